// The editor's state: one immutable value holding the document, the
// selection, the facts of the video and the undo history. A transaction
// makes the next state; nothing changes in place.

import { type CheckProfile, builtInProfiles } from "./check-profiles";
import { type Cue, type SubtitleDocument, emptyDocument } from "./document";
import { type History, emptyHistory, record } from "./history";
import { intervalIndex } from "./interval-index";
import { type Transaction, applySteps, invertSteps } from "./transaction";

export interface VideoFacts {
  readonly path: string;
  readonly filename: string;
  /** Seconds; 0 when unknown. */
  readonly duration: number;
  /** Frames per second, for frame steps and the gap check; an estimate until known. */
  readonly frameRate: number;
  /** Presentation time of the first frame, seconds. */
  readonly firstFrame: number;
  /** Whether every frame starts at firstFrame + n / frameRate (a constant frame rate read from the file). */
  readonly exactFrameTiming: boolean;
}

export interface EditorState {
  readonly doc: SubtitleDocument;
  /** The document as last loaded or saved: the state is dirty when it differs. */
  readonly savedDoc: SubtitleDocument;
  /** Key of the selected cue, or null. */
  readonly selected: number | null;
  /** Where the player stands, seconds. */
  readonly playhead: number;
  /** The caret in the selected cue's text while the text field has focus, else null. */
  readonly caret: number | null;
  readonly video: VideoFacts | null;
  readonly profile: CheckProfile;
  readonly history: History;
}

export const defaultFrameRate = 30;

export function createState(fields: {
  doc?: SubtitleDocument;
  video?: VideoFacts | null;
  profile?: CheckProfile;
}): EditorState {
  const doc = fields.doc ?? emptyDocument;
  return {
    doc,
    savedDoc: doc,
    selected: (doc.cues[0] ?? doc.untimed[0])?.key ?? null,
    playhead: 0,
    caret: null,
    video: fields.video ?? null,
    profile: fields.profile ?? builtInProfiles[0]!,
    history: emptyHistory,
  };
}

function keyStillThere(doc: SubtitleDocument, key: number | null): number | null {
  if (key === null) return null;
  return doc.cues.some((cue) => cue.key === key) || doc.untimed.some((cue) => cue.key === key) ? key : null;
}

/** The state after a transaction; undo and redo move entries between the stacks. */
export function applyTransaction(state: EditorState, tr: Transaction): EditorState {
  const doc = tr.steps.length > 0 ? applySteps(state.doc, tr.steps) : state.doc;
  const selected = keyStillThere(doc, tr.select === undefined ? state.selected : tr.select);
  let history = state.history;
  if (tr.userEvent === "undo") {
    const entry = history.done[history.done.length - 1]!;
    history = { done: history.done.slice(0, -1), undone: [...history.undone, entry] };
  } else if (tr.userEvent === "redo") {
    const entry = history.undone[history.undone.length - 1]!;
    history = { done: [...history.done, entry], undone: history.undone.slice(0, -1) };
  } else if (tr.steps.length > 0 && tr.addToHistory !== false) {
    history = record(history, tr, state.selected, selected);
  }
  const caret = tr.caret !== undefined ? tr.caret : selected === state.selected ? state.caret : null;
  return {
    ...state,
    doc,
    selected,
    history,
    caret,
    playhead: tr.playhead ?? state.playhead,
  };
}

/** The transaction that undoes the last entry, or null when there is none. */
export function undoTransaction(state: EditorState): Transaction | null {
  const entry = state.history.done[state.history.done.length - 1];
  if (!entry) return null;
  return { steps: invertSteps(entry.steps), select: entry.selectionBefore, userEvent: "undo" };
}

export function redoTransaction(state: EditorState): Transaction | null {
  const entry = state.history.undone[state.history.undone.length - 1];
  if (!entry) return null;
  return { steps: entry.steps, select: entry.selectionAfter, userEvent: "redo" };
}

/** Whether the document differs from the one last loaded or saved. */
export function isDirty(state: EditorState): boolean {
  const a = state.doc;
  const b = state.savedDoc;
  if (a === b) return false;
  if (a.header !== b.header || a.preamble !== b.preamble || a.trailing !== b.trailing) return true;
  // Undo puts back the very cue objects it took away, so identity suffices.
  return !sameCueObjects(a.cues, b.cues) || !sameCueObjects(a.untimed, b.untimed);
}

function sameCueObjects(a: readonly Cue[], b: readonly Cue[]): boolean {
  return a === b || (a.length === b.length && a.every((cue, i) => cue === b[i]));
}

/** The state as just saved: the same document, now clean. */
export function markSaved(state: EditorState, saved: SubtitleDocument = state.doc): EditorState {
  return { ...state, savedDoc: saved };
}

export function selectedIndex(state: EditorState): number | null {
  if (state.selected === null) return null;
  const index = state.doc.cues.findIndex((cue) => cue.key === state.selected);
  return index < 0 ? null : index;
}

export function selectedCue(state: EditorState): Cue | null {
  const index = selectedIndex(state);
  return index === null ? null : state.doc.cues[index]!;
}

/** Where the selected cue stands among the untimed cues, or null when none of them is selected. */
export function selectedUntimedIndex(state: EditorState): number | null {
  if (state.selected === null || state.doc.untimed.length === 0) return null;
  const index = state.doc.untimed.findIndex((cue) => cue.key === state.selected);
  return index < 0 ? null : index;
}

/**
 * The cue in row `row` of the list, where the untimed cues follow the timed
 * ones, and whether it is timed; null past the end.
 */
export function cueInRow(doc: SubtitleDocument, row: number): { cue: Cue; timed: boolean } | null {
  if (row < 0) return null;
  if (row < doc.cues.length) return { cue: doc.cues[row]!, timed: true };
  const cue = doc.untimed[row - doc.cues.length];
  return cue ? { cue, timed: false } : null;
}

/** The list row of the selected cue, timed or untimed, or null. */
export function selectedRow(state: EditorState): number | null {
  const index = selectedIndex(state);
  if (index !== null) return index;
  const untimed = selectedUntimedIndex(state);
  return untimed === null ? null : state.doc.cues.length + untimed;
}

/** Index of the cue shown at `time` (the latest-starting one when several are), or null. */
export function cueIndexAt(cues: readonly Cue[], time: number): number | null {
  return intervalIndex(cues).lastContaining(time);
}
