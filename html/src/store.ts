// Holds the current editor state and tells the views when it changes. Views
// never change the state themselves: they dispatch transactions.

import { type EditorState, applyTransaction } from "./model/state";
import type { Transaction } from "./model/transaction";

export type Listener = (state: EditorState, previous: EditorState, tr: Transaction | null) => void;

export class Store {
  private current: EditorState;
  private readonly listeners = new Set<Listener>();

  constructor(initial: EditorState) {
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
  }

  /** Calls `listener` on every change; gives the function that stops it. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
