// Tap timing in the page: while the mode is on, the tap key, Backspace,
// Escape and the rate keys are the mode's, whatever has the focus. Each key
// event is handled as it comes, in the event's own task, with the time of
// the frame the player shows then, so a key-down and a key-up within one
// frame still make a cue. What a key does is model/tap.ts's to say.

import { type TapSession, replayLead, startTapping, tapKey, tapOff, untappedCue, upcomingCues } from "../model/tap";
import type { Cue } from "../model/document";
import type { Store } from "./store";

type Say = (message: string, kind?: "error" | "info") => void;

/** The player as the mode drives it. */
export interface TapPlayer {
  /** The time of the frame shown, seconds. */
  time(): number;
  seek(seconds: number): Promise<void>;
  play(): void;
  pause(): void;
  readonly playbackRate: number;
  setPlaybackRate(rate: number): void;
  onRateChange(listener: () => void): void;
}

/** What the mode's panel shows. */
export interface TapPanelView {
  readonly active: boolean;
  readonly holding: boolean;
  /** The next cue to time, then the ones after it. */
  readonly upcoming: readonly Cue[];
  /** How many untimed cues are left. */
  readonly remaining: number;
  readonly rate: number;
}

/** The mode's panel, and the focus. */
export interface TapScreen {
  render(view: TapPanelView): void;
  /** Takes the focus from any field or button to the cue list, where typed keys do nothing else. */
  focusList(): void;
}

export class TapMode {
  private session: TapSession = tapOff;
  /** True while the mode dispatches a change of its own (it does what goes with it itself). */
  private dispatching = false;

  constructor(
    private readonly store: Store,
    private readonly player: TapPlayer,
    private readonly screen: TapScreen,
    private readonly say: Say,
    /** False while nothing may be edited (a video's cues being read). */
    private readonly editable: () => boolean,
    /** Whether a question is on screen (its keys are not the mode's then). */
    private readonly questionOpen: () => boolean,
  ) {
    // Capturing on the window, the mode hears its keys before the page's keymap does.
    window.addEventListener("keydown", (event) => this.onKey(event, "down"), true);
    window.addEventListener("keyup", (event) => this.onKey(event, "up"), true);
    this.player.onRateChange(() => this.render());
    store.subscribe((state, previous, tr) => {
      if (!this.session.active) return;
      if (state.video?.path !== previous.video?.path) {
        this.stop();
        return;
      }
      // The usual undo of a tap goes back before that cue too, as Backspace does.
      const untapped = this.dispatching ? null : untappedCue(tr);
      if (untapped) void this.player.seek(Math.max(0, untapped.start - replayLead));
      if (state.doc.untimed.length === 0) {
        this.stop();
        this.say("未タイミングの字幕をすべてタイミングしました。");
        return;
      }
      if (state.doc.untimed !== previous.doc.untimed) this.render();
    });
  }

  active(): boolean {
    return this.session.active;
  }

  /** The command: starts the mode, or ends it when it is on. */
  toggle(): boolean {
    if (this.session.active) {
      this.stop();
      return true;
    }
    return this.start();
  }

  private start(): boolean {
    if (!this.editable()) {
      this.say("字幕を読み込んでいます。少し待ってから操作してください。");
      return false;
    }
    const started = startTapping(this.store.state);
    if ("error" in started) {
      this.say(`タップ入力: ${started.error}`);
      return false;
    }
    this.session = started.session;
    this.screen.focusList();
    this.player.play();
    this.render();
    return true;
  }

  private stop(): void {
    this.session = tapOff;
    this.player.pause();
    this.render();
  }

  private onKey(event: KeyboardEvent, type: "down" | "up"): void {
    if (!this.session.active || this.questionOpen()) return;
    // Keys typed into an input method belong to it.
    if (event.isComposing || event.keyCode === 229) return;
    const outcome = tapKey(
      this.session,
      this.store.state,
      { type, key: event.key, repeat: event.repeat, withModifier: event.ctrlKey || event.altKey || event.metaKey },
      this.player.time(),
    );
    if (!outcome.handled) return;
    event.preventDefault();
    event.stopPropagation();
    const wasHolding = this.session.hold !== null;
    if (outcome.tr) {
      this.dispatching = true;
      try {
        this.store.dispatch(outcome.tr);
      } finally {
        this.dispatching = false;
      }
      // The last cue timed: the change has ended the mode already.
      if (!this.session.active) return;
    }
    this.session = outcome.session;
    if (outcome.seek !== null) void this.player.seek(outcome.seek);
    if (outcome.rate !== null) this.player.setPlaybackRate(outcome.rate);
    if (outcome.notice) this.say(outcome.notice);
    if (outcome.ended) this.stop();
    else if (wasHolding !== (this.session.hold !== null)) this.render();
  }

  private render(): void {
    const state = this.store.state;
    this.screen.render({
      active: this.session.active,
      holding: this.session.hold !== null,
      upcoming: upcomingCues(state),
      remaining: state.doc.untimed.length,
      rate: this.player.playbackRate,
    });
  }
}
