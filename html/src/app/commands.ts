// Runs a command by name: one of the page's own (app/command-names.ts, bound
// to functions in app/command-table.ts) or an editing command of the model.
// Keys, buttons, the help overlay and the scripting seam all come here, so
// that each reaches the same code.

import { editingCommands, findCommand } from "../model/commands";
import { cueInRow, selectedCue } from "../model/state";
import { type AppCommandName, appCommandLabels, appCommandNames, isAppCommand } from "./command-names";
import type { Store } from "./store";

export type Action = () => boolean | Promise<boolean>;

/** A function for each of the page's commands: no more, no fewer. */
export type AppActions = Readonly<Record<AppCommandName, Action>>;

/** What running a command touches besides the store. */
export interface CommandHost {
  /** The player's time, seconds (the frame shown). */
  playerTime(): number;
  seek(seconds: number): Promise<void>;
  /** Whether the player loops a cue (a loop keeps its place when cues are chosen). */
  looping(): boolean;
  /** Puts the focus into the selected cue's text. */
  focusText(): void;
  say(message: string): void;
  /** False while a newly opened video's cues are being read: an edit then would be lost when they come. */
  editable(): boolean;
}

export class Commands {
  constructor(
    private readonly store: Store,
    private readonly actions: AppActions,
    private readonly host: CommandHost,
  ) {}

  labelOf(name: string): string {
    return isAppCommand(name) ? appCommandLabels[name] : (findCommand(name)?.label ?? name);
  }

  /** Every command's name, as `run` takes it. */
  names(): string[] {
    return [...appCommandNames, ...editingCommands.map((command) => command.name)];
  }

  /** Runs a command by name; resolves to whether it applied. */
  async run(name: string): Promise<boolean> {
    const action = isAppCommand(name) ? this.actions[name] : undefined;
    const command = action ? undefined : findCommand(name);
    if (!action && !command) return false;
    // Editing, undo and saving wait while a newly opened video's cues are read.
    if ((command || name === "save") && !this.host.editable()) {
      this.host.say("字幕を読み込んでいます。少し待ってから操作してください。");
      return false;
    }
    if (action) return action();
    if (!command) return false;
    // Timing commands use where the picture stands now, not at the last frame tick.
    const time = Math.round(this.host.playerTime() * 1000) / 1000;
    if (time !== this.store.state.playhead) this.store.dispatch({ steps: [], userEvent: "view", playhead: time });
    const tr = command.run(this.store.state);
    if (!tr) return false;
    this.store.dispatch(tr);
    if (tr.notice) this.host.say(tr.notice);
    if (["add-cue", "insert-before", "insert-after"].includes(name)) this.host.focusText();
    if (["previous-cue", "next-cue", "next-problem"].includes(name)) {
      const cue = selectedCue(this.store.state);
      if (cue && !this.host.looping()) await this.host.seek(cue.start);
    }
    return true;
  }

  /** Selects the cue in list row `index` and moves the player to its start (an untimed cue has none). */
  async pick(index: number): Promise<boolean> {
    const row = cueInRow(this.store.state.doc, index);
    if (!row) return false;
    const cue = row.cue;
    this.store.dispatch({ steps: [], select: cue.key, userEvent: "select" });
    if (row.timed && !this.host.looping()) await this.host.seek(cue.start);
    return true;
  }

  select(index: number | null): boolean {
    if (index === null) {
      this.store.dispatch({ steps: [], select: null, userEvent: "select" });
      return true;
    }
    const cue = cueInRow(this.store.state.doc, index)?.cue;
    if (!cue) return false;
    this.store.dispatch({ steps: [], select: cue.key, userEvent: "select" });
    return true;
  }
}
