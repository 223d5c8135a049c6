// Undo and redo. Each entry keeps the steps of one user action and the
// selection around it; undo applies the inverted steps. Typing into the same
// cue within a short pause joins the entry before it, as a text editor does.

import { type Step, type Transaction, type UserEvent, compactSteps } from "./transaction";

export interface HistoryEntry {
  readonly steps: readonly Step[];
  readonly selectionBefore: number | null;
  readonly selectionAfter: number | null;
  readonly userEvent: UserEvent;
  /** When the entry was last extended (ms), for grouping typing. */
  readonly time: number;
  /** The group of the transactions it holds (one drag), if any. */
  readonly group?: number;
}

export interface History {
  readonly done: readonly HistoryEntry[];
  readonly undone: readonly HistoryEntry[];
}

export const emptyHistory: History = { done: [], undone: [] };

/** Typing after a pause longer than this starts a new undo step (ms). */
export const typingGroupDelay = 1000;

/** The most entries kept; the oldest go first. */
export const historyLimit = 1000;

/** The one cue a step changes the text of, or null. */
function typedCueKey(steps: readonly Step[]): number | null {
  if (steps.length !== 1) return null;
  const step = steps[0]!;
  return step.kind === "replace" ? step.before.key : null;
}

function joinsPrevious(last: HistoryEntry | undefined, tr: Transaction): boolean {
  if (!last || tr.userEvent !== "input.type" || last.userEvent !== "input.type") return false;
  if (tr.time === undefined || tr.time - last.time > typingGroupDelay) return false;
  const key = typedCueKey(tr.steps);
  return key !== null && key === typedCueKey(last.steps);
}

/** The history after a user's transaction has been applied. */
export function record(
  history: History,
  tr: Transaction,
  selectionBefore: number | null,
  selectionAfter: number | null,
): History {
  const last = history.done[history.done.length - 1];
  const time = tr.time ?? 0;
  if (last && tr.group !== undefined && last.group === tr.group) {
    const steps = compactSteps([...last.steps, ...tr.steps]);
    const done = history.done.slice(0, -1);
    // A drag that ends where it began leaves nothing to undo.
    if (steps.length > 0) done.push({ ...last, steps, selectionAfter, time });
    return { done, undone: [] };
  }
  if (joinsPrevious(last, tr)) {
    const first = last!.steps[0]!;
    const next = tr.steps[0]!;
    if (first.kind === "replace" && next.kind === "replace") {
      const merged: HistoryEntry = {
        ...last!,
        steps: [{ kind: "replace", before: first.before, after: next.after }],
        selectionAfter,
        time,
      };
      return { done: [...history.done.slice(0, -1), merged], undone: [] };
    }
  }
  const entry: HistoryEntry = {
    steps: tr.steps,
    selectionBefore,
    selectionAfter,
    userEvent: tr.userEvent,
    time,
    ...(tr.group !== undefined ? { group: tr.group } : {}),
  };
  const done = [...history.done, entry];
  return { done: done.length > historyLimit ? done.slice(done.length - historyLimit) : done, undone: [] };
}
