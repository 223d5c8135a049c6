// Changes to the document as data. Every change is a list of steps; each step
// knows what it replaced, so it can be inverted exactly, which is what undo
// stores.

import { type Cue, type SubtitleDocument, compareCues } from "./document";

export type Step =
  /** A new cue. */
  | { readonly kind: "insert"; readonly cue: Cue }
  /** A cue taken out; the cue as it was, so that undo can put it back. */
  | { readonly kind: "remove"; readonly cue: Cue }
  /** A cue changed in place: both versions carry the same key (timed or untimed, it stays where it is). */
  | { readonly kind: "replace"; readonly before: Cue; readonly after: Cue }
  /** A cue without times put into the untimed cues at `index` (or at their end, when they are fewer). */
  | { readonly kind: "insert-untimed"; readonly cue: Cue; readonly index: number }
  /** A cue taken out of the untimed cues, from `index`, so that undo puts it back there. */
  | { readonly kind: "remove-untimed"; readonly cue: Cue; readonly index: number }
  /** The whole document exchanged (restoring a draft). */
  | { readonly kind: "document"; readonly before: SubtitleDocument; readonly after: SubtitleDocument };

/**
 * What a user action means for undo: typing into one cue's text is grouped
 * with the typing just before it; everything else is a step of its own.
 */
export type UserEvent =
  | "input.type"
  | "input.compose"
  | "input.paste"
  | "edit"
  | "timing"
  | "select"
  | "view"
  | "restore"
  | "reload"
  | "undo"
  | "redo";

export interface Transaction {
  readonly steps: readonly Step[];
  /** The key of the cue selected afterwards; undefined keeps the selection. */
  readonly select?: number | null;
  readonly userEvent: UserEvent;
  /** False for changes that undo must not revert (none by default). */
  readonly addToHistory?: boolean;
  /** When the user made the change (ms, any monotonic clock), for grouping typing. */
  readonly time?: number;
  /** The playhead afterwards, seconds (for view updates). */
  readonly playhead?: number;
  /** The caret in the selected cue's text afterwards; null when the text field has no focus. */
  readonly caret?: number | null;
  /** A message for the status bar about what happened (Japanese). */
  readonly notice?: string;
  /**
   * Transactions with the same group, one right after another, are one undo
   * step (the moves of one drag on the waveform).
   */
  readonly group?: number;
}

export function invertStep(step: Step): Step {
  switch (step.kind) {
    case "insert":
      return { kind: "remove", cue: step.cue };
    case "remove":
      return { kind: "insert", cue: step.cue };
    case "replace":
      return { kind: "replace", before: step.after, after: step.before };
    case "insert-untimed":
      return { kind: "remove-untimed", cue: step.cue, index: step.index };
    case "remove-untimed":
      return { kind: "insert-untimed", cue: step.cue, index: step.index };
    case "document":
      return { kind: "document", before: step.after, after: step.before };
  }
}

/** The steps that undo `steps`: each inverted, in reverse order. */
export function invertSteps(steps: readonly Step[]): Step[] {
  return steps.map(invertStep).reverse();
}

/**
 * The document after the steps. Cues stay in time order; a step that names a
 * cue the document does not hold is a programming error and throws.
 */
export function applySteps(doc: SubtitleDocument, steps: readonly Step[]): SubtitleDocument {
  let cues = doc.cues;
  let untimed = doc.untimed;
  let current = doc;
  let timesChanged = false;
  for (const step of steps) {
    switch (step.kind) {
      case "document":
        current = step.after;
        cues = current.cues;
        untimed = current.untimed;
        break;
      case "insert":
        cues = insertSorted(cues, step.cue);
        break;
      case "remove": {
        const index = indexOfKey(cues, step.cue.key);
        cues = [...cues.slice(0, index), ...cues.slice(index + 1)];
        break;
      }
      case "replace": {
        const index = cues.findIndex((cue) => cue.key === step.before.key);
        if (index < 0) {
          // An untimed cue's text: it keeps its place among them.
          const at = indexOfKey(untimed, step.before.key);
          untimed = [...untimed.slice(0, at), step.after, ...untimed.slice(at + 1)];
          break;
        }
        const copy = [...cues];
        copy[index] = step.after;
        cues = copy;
        if (step.after.start !== step.before.start || step.after.end !== step.before.end) timesChanged = true;
        break;
      }
      case "insert-untimed": {
        const at = Math.max(0, Math.min(step.index, untimed.length));
        untimed = [...untimed.slice(0, at), step.cue, ...untimed.slice(at)];
        break;
      }
      case "remove-untimed": {
        const at = indexOfKey(untimed, step.cue.key);
        untimed = [...untimed.slice(0, at), ...untimed.slice(at + 1)];
        break;
      }
    }
  }
  if (timesChanged) cues = restoreOrder(cues);
  if (cues === current.cues && untimed === current.untimed) return current;
  return { ...current, cues, untimed };
}

export function indexOfKey(cues: readonly Cue[], key: number): number {
  const index = cues.findIndex((cue) => cue.key === key);
  if (index < 0) throw new Error(`no cue with key ${key}`);
  return index;
}

/** Inserts after every cue that does not sort after it (stable). */
function insertSorted(cues: readonly Cue[], cue: Cue): Cue[] {
  let low = 0;
  let high = cues.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (compareCues(cues[middle]!, cue) <= 0) low = middle + 1;
    else high = middle;
  }
  return [...cues.slice(0, low), cue, ...cues.slice(low)];
}

/** Sorts only when needed: a retimed cue usually keeps its place. */
function restoreOrder(cues: readonly Cue[]): readonly Cue[] {
  for (let i = 1; i < cues.length; i++) {
    if (compareCues(cues[i - 1]!, cues[i]!) > 0) return [...cues].sort(compareCues);
  }
  return cues;
}

/**
 * Steps that do the same as `steps`, with the changes to one cue folded
 * together: an insert then a replace of that cue is one insert, two replaces
 * one replace, and a replace that ends where it began disappears.
 */
export function compactSteps(steps: readonly Step[]): Step[] {
  const out: Step[] = [];
  for (const step of steps) {
    if (step.kind === "replace") {
      const key = step.before.key;
      const at = out.findIndex(
        (earlier) =>
          (earlier.kind === "insert" && earlier.cue.key === key && earlier.cue === step.before) ||
          (earlier.kind === "replace" && earlier.after.key === key && earlier.after === step.before),
      );
      // Only when nothing after it touched the cue (or the whole document).
      const untouchedSince =
        at >= 0 &&
        out.slice(at + 1).every((later) => later.kind !== "document" && cueKeyOf(later) !== key);
      if (untouchedSince) {
        const earlier = out[at]!;
        if (earlier.kind === "insert") {
          out[at] = { kind: "insert", cue: step.after };
        } else if (earlier.kind === "replace") {
          if (earlier.before === step.after) out.splice(at, 1);
          else out[at] = { kind: "replace", before: earlier.before, after: step.after };
        }
        continue;
      }
    }
    out.push(step);
  }
  return out;
}

function cueKeyOf(step: Step): number | null {
  switch (step.kind) {
    case "insert":
    case "remove":
    case "insert-untimed":
    case "remove-untimed":
      return step.cue.key;
    case "replace":
      return step.before.key;
    case "document":
      return null;
  }
}
