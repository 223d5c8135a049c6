// Holds the current editor state and tells the views when it changes. Views
// never change the state themselves: they dispatch transactions.

import { type EditorState, applyTransaction } from "../model/state";
import type { Transaction } from "../model/transaction";

export type Listener = (state: EditorState, previous: EditorState, tr: Transaction | null) => void;

/**
 * When a listener hears of changes. "now": on every change, as it happens.
 * "after-field-edits": the changes made while the user looks at the text
 * field (typing into it, undo and redo) reach it once the frame that shows
 * them in the field has been rendered, several keystrokes in one call when
 * they come faster than frames; every other change comes at once, and
 * brings any held back with it. The views around the field (the list, the
 * waveform, the counts) listen this way, so that what they redraw never
 * holds back the character the user has just typed.
 */
export type Timing = "now" | "after-field-edits";

export class Store {
  private current: EditorState;
  private readonly listeners = new Set<Listener>();
  /** The "after-field-edits" listeners, each with the last state it was given. */
  private readonly late = new Map<Listener, EditorState>();
  private lateScheduled = false;

  /**
   * `afterNextFrame` runs a task once the next frame has been rendered (the
   * engine's frames in the page, see main.ts; tests pass their own).
   */
  constructor(
    initial: EditorState,
    private readonly afterNextFrame: (task: () => void) => void,
  ) {
    this.current = initial;
  }

  get state(): EditorState {
    return this.current;
  }

  dispatch(tr: Transaction): void {
    this.replace(applyTransaction(this.current, tr), tr);
  }

  /** Swaps in a state made elsewhere (a loaded video, a save); `tr` is null then. */
  replace(next: EditorState, tr: Transaction | null = null): void {
    const previous = this.current;
    if (next === previous) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener(next, previous, tr);
    if (tr !== null && madeInTheField(tr)) this.scheduleLate();
    else this.tellLate({ previous, next, tr });
  }

  /** Calls `listener` on changes, as `timing` says; gives the function that stops it. */
  subscribe(listener: Listener, timing: Timing = "now"): () => void {
    if (timing === "now") {
      this.listeners.add(listener);
      return () => this.listeners.delete(listener);
    }
    this.late.set(listener, this.current);
    return () => this.late.delete(listener);
  }

  /** Brings every late listener up to the current state. */
  private tellLate(change: { previous: EditorState; next: EditorState; tr: Transaction | null } | null): void {
    for (const listener of [...this.late.keys()]) {
      // Read afresh for each listener: one that dispatches makes a newer
      // state, which the others must be given rather than this one.
      const seen = this.late.get(listener);
      const state = this.current;
      if (seen === undefined || seen === state) continue;
      this.late.set(listener, state);
      // Several changes may be folded into one call: the transaction is
      // only passed on when it is the one change since the last call.
      const one = change !== null && seen === change.previous && state === change.next;
      listener(state, seen, one ? change.tr : null);
    }
  }

  private scheduleLate(): void {
    if (this.lateScheduled) return;
    this.lateScheduled = true;
    this.afterNextFrame(() => {
      this.lateScheduled = false;
      this.tellLate(null);
    });
  }
}

function madeInTheField(tr: Transaction): boolean {
  switch (tr.userEvent) {
    case "input.type":
    case "input.compose":
    case "input.paste":
    case "undo":
    case "redo":
      return true;
    default:
      return false;
  }
}
