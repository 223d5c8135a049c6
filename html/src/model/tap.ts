// Tap timing: the untimed cues are timed in script order while the video
// plays. The tap key held down shows the next cue: its start is the frame
// shown at key-down, its end the frame shown at key-up, and at key-up it
// moves among the timed cues as one undoable change. Here is what each key
// does to the mode and the document given the player's time; the page's
// controller (app/tap-mode.ts) feeds it the key events and carries out what it
// says.

import type { Cue } from "./document";
import { frameStartOf, nextFrameStartOf } from "./frames";
import { type EditorState, undoTransaction } from "./state";
import type { Step, Transaction } from "./transaction";

export interface TapSession {
  readonly active: boolean;
  /** The cue whose key is held down and where it starts (seconds, the frame shown), or null. */
  readonly hold: { readonly key: number; readonly start: number } | null;
}

export const tapOff: TapSession = { active: false, hold: null };
const tapOn: TapSession = { active: true, hold: null };

/** The tap key by default (KeyboardEvent.key). */
export const defaultTapKey = " ";

/** Playback rates while tapping, by the key that chooses them. */
export const tapRates: ReadonlyMap<string, number> = new Map([
  ["1", 0.5],
  ["2", 0.75],
  ["3", 1],
]);

/** How far before a cue put back the video goes again, seconds. */
export const replayLead = 1;

/** A key event as the mode sees it. */
export interface TapKeyEvent {
  readonly type: "down" | "up";
  /** KeyboardEvent.key */
  readonly key: string;
  /** Held down long enough to repeat. */
  readonly repeat: boolean;
  /** Ctrl, Alt or Meta held: the key is some other command's. */
  readonly withModifier: boolean;
}

/** What a key does in the mode. Nothing here has happened yet: the caller carries it out. */
export interface TapOutcome {
  readonly session: TapSession;
  /** The change to dispatch, or null. */
  readonly tr: Transaction | null;
  /** Where the player goes (seconds), or null. */
  readonly seek: number | null;
  /** The playback rate to set, or null. */
  readonly rate: number | null;
  /** The mode is over (the player pauses). */
  readonly ended: boolean;
  /** The key is the mode's: nothing else gets it (not even when it changed nothing). */
  readonly handled: boolean;
  /** A message for the status bar (Japanese), or null. */
  readonly notice: string | null;
}

const passed = (session: TapSession): TapOutcome => ({
  session,
  tr: null,
  seek: null,
  rate: null,
  ended: false,
  handled: false,
  notice: null,
});

const handled = (session: TapSession, fields: Partial<TapOutcome> = {}): TapOutcome => ({
  ...passed(session),
  handled: true,
  ...fields,
});

/** The mode starting, or why it cannot (no video, nothing to time). */
export function startTapping(state: EditorState): { session: TapSession } | { error: string } {
  if (!state.video) return { error: "動画が開かれていません。" };
  if (state.doc.untimed.length === 0) return { error: "未タイミングの字幕がありません。" };
  return { session: tapOn };
}

/**
 * What `event` does in the mode, the player showing `time` (seconds). Keys
 * with Ctrl, Alt or Meta pass (undo and the rest work as usual), except the
 * release of a held tap key, which always ends its cue.
 */
export function tapKey(session: TapSession, state: EditorState, event: TapKeyEvent, time: number, key = defaultTapKey): TapOutcome {
  if (!session.active) return passed(session);
  if (event.key === key) {
    if (event.type === "up") return tapUp(session, state, time);
    if (event.withModifier) return passed(session);
    return tapDown(session, state, time);
  }
  if (event.withModifier) return passed(session);
  if (event.type === "up") {
    return event.key === "Backspace" || event.key === "Escape" || tapRates.has(event.key) ? handled(session) : passed(session);
  }
  if (event.key === "Escape") return handled(tapOff, { ended: true });
  if (event.key === "Backspace") {
    if (event.repeat) return handled(session);
    // A cue held down is let go first; otherwise the last tap is taken back.
    if (session.hold) return handled({ ...session, hold: null }, { notice: "押している字幕を取り消しました。" });
    const undone = undoLastTap(state);
    if (!undone) return handled(session, { notice: "取り消せるタップがありません。" });
    return handled(session, { tr: undone.tr, seek: undone.seek });
  }
  const rate = tapRates.get(event.key);
  if (rate !== undefined) return handled(session, { rate });
  return passed(session);
}

/** Key-down: the next untimed cue starts at the frame shown. A repeat, or a second key-down, changes nothing. */
function tapDown(session: TapSession, state: EditorState, time: number): TapOutcome {
  if (session.hold) return handled(session);
  const next = state.doc.untimed[0];
  if (!next) return handled(session);
  return handled({ ...session, hold: { key: next.key, start: frameStartOf(state.video, Math.max(0, time)) } });
}

/**
 * Key-up: the held cue ends at the frame shown, one frame after its start at
 * the least (key-down and key-up within one frame still make a cue), and
 * moves from the untimed cues among the timed ones. A cue that started
 * before the previous one's end simply overlaps it, which the checks flag.
 */
function tapUp(session: TapSession, state: EditorState, time: number): TapOutcome {
  const hold = session.hold;
  if (!hold) return handled(session);
  const released = { ...session, hold: null };
  const index = state.doc.untimed.findIndex((cue) => cue.key === hold.key);
  // Deleted meanwhile: nothing to time.
  if (index < 0) return handled(released, { ended: state.doc.untimed.length === 0 });
  const cue = state.doc.untimed[index]!;
  const start = hold.start;
  const end = Math.max(frameStartOf(state.video, Math.max(0, time)), nextFrameStartOf(state.video, start));
  const steps: Step[] = [
    { kind: "remove-untimed", cue, index },
    { kind: "insert", cue: { ...cue, start, end } },
  ];
  const tr: Transaction = { steps, userEvent: "timing" };
  const ended = state.doc.untimed.length === 1;
  return handled(ended ? tapOff : released, { tr, ended });
}

/** The cue timed by a tap, when `steps` are those of one (as the tap made them), else null. */
export function tappedCue(steps: readonly Step[]): Cue | null {
  if (steps.length !== 2) return null;
  const [taken, put] = steps as [Step, Step];
  if (taken.kind !== "remove-untimed" || put.kind !== "insert" || taken.cue.key !== put.cue.key) return null;
  return put.cue;
}

/** The cue an undo puts back among the untimed ones, as it was timed, when `tr` is the undo of a tap; else null. */
export function untappedCue(tr: Transaction | null): Cue | null {
  if (!tr || tr.userEvent !== "undo" || tr.steps.length !== 2) return null;
  const [removed, put] = tr.steps as [Step, Step];
  if (removed.kind !== "remove" || put.kind !== "insert-untimed" || removed.cue.key !== put.cue.key) return null;
  return removed.cue;
}

/** The undo of the last change when it was a tap, and where the video goes again: a second before that cue. */
export function undoLastTap(state: EditorState): { tr: Transaction; seek: number } | null {
  const entry = state.history.done[state.history.done.length - 1];
  const cue = entry ? tappedCue(entry.steps) : null;
  const tr = cue ? undoTransaction(state) : null;
  if (!cue || !tr) return null;
  return { tr, seek: Math.max(0, cue.start - replayLead) };
}

/** The cues the overlay shows: the next to time and up to two after it. */
export function upcomingCues(state: EditorState): readonly Cue[] {
  return state.doc.untimed.slice(0, 3);
}
