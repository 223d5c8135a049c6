// The editing commands. Each has one shape: it looks at the state and gives
// the transaction that carries it out, or null when it does not apply (no
// cue selected, no room, nothing to undo). The keymap and the help overlay
// refer to commands by these names.

import { checkCues } from "./checks";
import { type Cue, makeCue, roundToMillisecond } from "./document";
import {
  type EditorState,
  cueInRow,
  cueIndexAt,
  redoTransaction,
  selectedIndex,
  selectedRow,
  selectedUntimedIndex,
  undoTransaction,
} from "./state";
import type { Step, Transaction } from "./transaction";

export type Command = (state: EditorState) => Transaction | null;

/** Length of a cue made by add or insert when there is room, seconds. */
export const newCueLength = 2;
/** The shortest cue add or insert makes rather than giving up, seconds. */
const shortestNewCue = 0.1;
/** One nudge of a cue edge, seconds. */
export const nudgeStep = 0.1;

const ms = roundToMillisecond;

function videoEnd(state: EditorState): number {
  return state.video && state.video.duration > 0 ? state.video.duration : Infinity;
}

function newCue(start: number, end: number): Transaction {
  const cue = makeCue({ start: ms(start), end: ms(end) });
  return { steps: [{ kind: "insert", cue }], select: cue.key, userEvent: "edit", caret: 0 };
}

/** A new cue at the playhead, up to the next cue or two seconds long. */
export const addCue: Command = (state) => {
  const start = Math.max(0, Math.min(state.playhead, videoEnd(state)));
  const next = state.doc.cues.find((cue) => cue.start > start);
  let end = Math.min(start + newCueLength, next ? next.start : Infinity, videoEnd(state));
  if (end - start < shortestNewCue) end = start + newCueLength;
  return newCue(start, end);
};

/** A new cue just before the selected one, in the gap before it where there is one. */
export const insertBefore: Command = (state) => {
  const index = selectedIndex(state);
  if (index === null) return addCue(state);
  const cues = state.doc.cues;
  const selected = cues[index]!;
  const previousEnd = index > 0 ? cues[index - 1]!.end : 0;
  const end = selected.start;
  let start = Math.max(previousEnd, end - newCueLength, 0);
  if (end - start < shortestNewCue) start = Math.max(0, end - newCueLength);
  if (end - start < shortestNewCue) return null;
  return newCue(start, end);
};

/** A new cue just after the selected one. */
export const insertAfter: Command = (state) => {
  const index = selectedIndex(state);
  if (index === null) return addCue(state);
  const cues = state.doc.cues;
  const selected = cues[index]!;
  const start = selected.end;
  const next = cues[index + 1];
  let end = Math.min(start + newCueLength, next ? next.start : Infinity, videoEnd(state));
  if (end - start < shortestNewCue) end = start + newCueLength;
  return newCue(start, end);
};

/** Deletes the selected cue; the notes that stood before it go to the cue after it. */
export const deleteCue: Command = (state) => {
  const index = selectedIndex(state);
  if (index === null) return deleteUntimed(state);
  const cues = state.doc.cues;
  const cue = cues[index]!;
  const steps: Step[] = [{ kind: "remove", cue }];
  const next = cues[index + 1];
  if (cue.before.length > 0 && next) {
    steps.push({ kind: "replace", before: next, after: { ...next, before: [...cue.before, ...next.before] } });
  }
  // Notes of the last cue would go nowhere: they stay in the file's tail.
  if (cue.before.length > 0 && !next) {
    steps.push({
      kind: "document",
      before: { ...state.doc, cues: cues.filter((c) => c !== cue) },
      after: { ...state.doc, cues: cues.filter((c) => c !== cue), trailing: [...cue.before, ...state.doc.trailing] },
    });
  }
  const neighbour = next ?? cues[index - 1];
  return { steps, select: neighbour ? neighbour.key : null, userEvent: "edit" };
};

/** Deletes the selected untimed cue; the selection goes to the untimed cue after it, or before it. */
function deleteUntimed(state: EditorState): Transaction | null {
  const index = selectedUntimedIndex(state);
  if (index === null) return null;
  const untimed = state.doc.untimed;
  const neighbour = untimed[index + 1] ?? untimed[index - 1] ?? state.doc.cues[state.doc.cues.length - 1];
  return {
    steps: [{ kind: "remove-untimed", cue: untimed[index]!, index }],
    select: neighbour ? neighbour.key : null,
    userEvent: "edit",
  };
}

/** Where a text splits when no caret says: between its halves by line, or mid-line. */
export function splitPoint(text: string): number {
  const lines = text.split("\n");
  if (lines.length > 1) {
    const firstCount = Math.ceil(lines.length / 2);
    return lines.slice(0, firstCount).join("\n").length;
  }
  const chars = Array.from(text);
  if (chars.length < 2) return text.length;
  // Prefer a space or a Japanese comma/period near the middle.
  const middle = Math.floor(chars.length / 2);
  for (let distance = 0; distance <= Math.floor(chars.length / 4); distance++) {
    for (const at of [middle - distance, middle + distance]) {
      const ch = chars[at - 1];
      if (at > 0 && at < chars.length && ch !== undefined && /[\s、。，．！？!?,.]/u.test(ch)) {
        return chars.slice(0, at).join("").length;
      }
    }
  }
  return chars.slice(0, middle).join("").length;
}

/**
 * Splits the selected cue in two: in time at the playhead when it lies inside
 * the cue (else in the middle), in text at the caret when the text field has
 * it (else in halves by line).
 */
export const splitCue: Command = (state) => {
  const index = selectedIndex(state);
  if (index === null) return null;
  const cue = state.doc.cues[index]!;
  if (cue.end - cue.start < 2 * 0.001) return null;
  const at = state.playhead > cue.start && state.playhead < cue.end ? ms(state.playhead) : ms((cue.start + cue.end) / 2);
  if (at <= cue.start || at >= cue.end) return null;
  const cut = state.caret !== null ? Math.max(0, Math.min(state.caret, cue.text.length)) : splitPoint(cue.text);
  const firstText = cue.text.slice(0, cut).replace(/\n+$/, "");
  const secondText = cue.text.slice(cut).replace(/^\n+/, "");
  const first: Cue = { ...cue, end: at, text: firstText };
  const second = makeCue({ start: at, end: cue.end, text: secondText, settings: cue.settings });
  return {
    steps: [
      { kind: "replace", before: cue, after: first },
      { kind: "insert", cue: second },
    ],
    select: second.key,
    userEvent: "edit",
    caret: null,
  };
};

/** Joins the selected cue with the next one: text on a new line, time to the later end. */
export const mergeNext: Command = (state) => {
  const index = selectedIndex(state);
  if (index === null) return null;
  const cue = state.doc.cues[index]!;
  const next = state.doc.cues[index + 1];
  if (!next) return null;
  const text = [cue.text, next.text].filter((part) => part.length > 0).join("\n");
  const merged: Cue = {
    ...cue,
    end: Math.max(cue.end, next.end),
    text,
    before: [...cue.before, ...next.before],
  };
  return {
    steps: [
      { kind: "remove", cue: next },
      { kind: "replace", before: cue, after: merged },
    ],
    select: cue.key,
    userEvent: "edit",
  };
};

function retime(state: EditorState, change: (cue: Cue) => { start: number; end: number } | null): Transaction | null {
  const index = selectedIndex(state);
  if (index === null) return null;
  const cue = state.doc.cues[index]!;
  const times = change(cue);
  if (!times) return null;
  const start = ms(times.start);
  const end = ms(times.end);
  if (start < 0 || end <= start || (start === cue.start && end === cue.end)) return null;
  return { steps: [{ kind: "replace", before: cue, after: { ...cue, start, end } }], userEvent: "timing" };
}

export const setStart: Command = (state) => retime(state, (cue) => ({ start: state.playhead, end: cue.end }));
export const setEnd: Command = (state) => retime(state, (cue) => ({ start: cue.start, end: state.playhead }));
const nudge = (edge: "start" | "end", by: number): Command => (state) =>
  retime(state, (cue) => (edge === "start" ? { start: Math.max(0, cue.start + by), end: cue.end } : { start: cue.start, end: cue.end + by }));

/** Sets both times of a cue, as typed in the editor's fields. */
export function setTimes(state: EditorState, key: number, start: number, end: number): Transaction | null {
  const cue = state.doc.cues.find((c) => c.key === key);
  if (!cue) return null;
  const s = ms(start);
  const e = ms(end);
  if (s < 0 || (s === cue.start && e === cue.end)) return null;
  return { steps: [{ kind: "replace", before: cue, after: { ...cue, start: s, end: e } }], userEvent: "timing" };
}

/**
 * One move of a drag on the waveform: the cue that was `original` when the
 * drag began gets `times`. Moves of one drag share `group`, so they undo
 * together; back at its first times it is the original cue again, so the
 * drag leaves nothing behind.
 */
export function dragTimes(
  state: EditorState,
  original: Cue,
  times: { start: number; end: number },
  group: number,
): Transaction | null {
  const current = state.doc.cues.find((cue) => cue.key === original.key);
  if (!current) return null;
  const start = ms(times.start);
  const end = ms(times.end);
  if (start === current.start && end === current.end) return null;
  const after = start === original.start && end === original.end ? original : { ...current, start, end };
  return { steps: [{ kind: "replace", before: current, after }], select: original.key, userEvent: "timing", group };
}

/** Replaces a cue's text, as typed in the editor's field (grouped for undo by the caller's event). */
export function setText(
  state: EditorState,
  key: number,
  text: string,
  userEvent: "input.type" | "input.compose" | "input.paste",
  time: number,
  caret: number | null,
): Transaction | null {
  const cue = state.doc.cues.find((c) => c.key === key) ?? state.doc.untimed.find((c) => c.key === key);
  if (!cue || cue.text === text) return null;
  return { steps: [{ kind: "replace", before: cue, after: { ...cue, text } }], userEvent, time, caret };
}

/** Selects the cue in list row `row` (the untimed cues follow the timed ones). */
function selectIndex(state: EditorState, row: number): Transaction | null {
  const cue = cueInRow(state.doc, row)?.cue;
  if (!cue || cue.key === state.selected) return null;
  return { steps: [], select: cue.key, userEvent: "select", caret: null };
}

/** The cue before the selection (or before the playhead when nothing is selected). */
export const selectPrevious: Command = (state) => {
  const index = selectedRow(state);
  if (index !== null) return selectIndex(state, index - 1);
  const at = cueIndexAt(state.doc.cues, state.playhead);
  const before = state.doc.cues.filter((cue) => cue.start < state.playhead).length - 1;
  return selectIndex(state, at ?? before);
};

export const selectNext: Command = (state) => {
  const index = selectedRow(state);
  if (index !== null) return selectIndex(state, index + 1);
  const after = state.doc.cues.findIndex((cue) => cue.start >= state.playhead);
  return after < 0 ? null : selectIndex(state, after);
};

/** The next cue after the selection that has a problem, wrapping around. */
export const nextProblem: Command = (state) => {
  const problems = checkCues(state.doc.cues, state.profile, state.video?.frameRate ?? 30);
  if (problems.length === 0) return null;
  const from = selectedIndex(state) ?? -1;
  const target = problems.find((p) => p.cue > from) ?? problems[0]!;
  if (target.cue === from) return null;
  return selectIndex(state, target.cue);
};

export const undo: Command = undoTransaction;
export const redo: Command = redoTransaction;

export interface CommandInfo {
  readonly name: string;
  /** Japanese, for the help overlay. */
  readonly label: string;
  readonly run: Command;
}

/** Every editing command, by the name the keymap and the scripting seam use. */
export const editingCommands: readonly CommandInfo[] = [
  { name: "add-cue", label: "再生位置に字幕を追加", run: addCue },
  { name: "insert-before", label: "選択中の字幕の前に挿入", run: insertBefore },
  { name: "insert-after", label: "選択中の字幕の後に挿入", run: insertAfter },
  { name: "delete-cue", label: "字幕を削除", run: deleteCue },
  { name: "split-cue", label: "再生位置で分割（テキストはカーソル位置）", run: splitCue },
  { name: "merge-next", label: "次の字幕と結合", run: mergeNext },
  { name: "set-start", label: "開始を再生位置に", run: setStart },
  { name: "set-end", label: "終了を再生位置に", run: setEnd },
  { name: "nudge-start-earlier", label: "開始を 0.1 秒早める", run: nudge("start", -nudgeStep) },
  { name: "nudge-start-later", label: "開始を 0.1 秒遅らせる", run: nudge("start", nudgeStep) },
  { name: "nudge-end-earlier", label: "終了を 0.1 秒早める", run: nudge("end", -nudgeStep) },
  { name: "nudge-end-later", label: "終了を 0.1 秒遅らせる", run: nudge("end", nudgeStep) },
  { name: "previous-cue", label: "前の字幕", run: selectPrevious },
  { name: "next-cue", label: "次の字幕", run: selectNext },
  { name: "next-problem", label: "次の問題へ", run: nextProblem },
  { name: "undo", label: "元に戻す", run: undo },
  { name: "redo", label: "やり直す", run: redo },
];

export function findCommand(name: string): CommandInfo | undefined {
  return editingCommands.find((command) => command.name === name);
}
