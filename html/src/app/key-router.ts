// The page's keys: a key event becomes the command the keys in force bind it
// to, except while an input method composes, a question is open, or (for
// Escape and F1) the help overlay is open.

import type { KeysInForce } from "../model/key-bindings";
import { keyCombination } from "../model/keymap";
import { findCommand } from "../model/commands";
import type { Commands } from "./commands";

/** What the keys depend on in the page. */
export interface KeyScreen {
  /** Whether the cue editor's input method is composing. */
  composing(): boolean;
  questionOpen(): boolean;
  helpOpen(): boolean;
  closeHelp(): void;
  /** Whether the focus is in a field that takes typed text. */
  inTextField(target: EventTarget | null): boolean;
}

export class KeyRouter {
  constructor(
    private readonly keys: () => KeysInForce,
    private readonly commands: Commands,
    private readonly screen: KeyScreen,
    private readonly say: (message: string) => void,
  ) {}

  onKey(event: KeyboardEvent): void {
    // Keys typed into an input method belong to it until it commits.
    if (event.isComposing || event.keyCode === 229 || this.screen.composing()) return;
    if (this.screen.questionOpen()) return;
    if (this.screen.helpOpen() && (event.key === "Escape" || event.key === "F1")) {
      event.preventDefault();
      this.screen.closeHelp();
      return;
    }
    const binding = this.keys().find(keyCombination(event), this.screen.inTextField(event.target));
    if (!binding) return;
    event.preventDefault();
    event.stopPropagation();
    void this.commands.run(binding.command).then((applied) => {
      if (!applied && findCommand(binding.command)) this.say(`${this.commands.labelOf(binding.command)}: できません`);
    });
  }
}
