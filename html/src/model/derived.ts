// Values computed from the state and kept until the inputs change: the
// problems of the document and, per cue, its statistics. Views ask here
// instead of recomputing on every frame.

import type { CheckProfile } from "./check-profiles";
import { type CueProblem, type CueStats, type Problem, checkCue, checkUntimedCue, cueStats } from "./checks";
import type { Cue } from "./document";
import { type EditorState, defaultFrameRate } from "./state";

export interface ProblemIndex {
  /** Every problem, by cue then line (made when first asked for). */
  readonly all: readonly Problem[];
  /** The problems of the cue at an index, or undefined when it has none. */
  readonly byCue: readonly (readonly Problem[] | undefined)[];
  /** How many problems there are. */
  readonly count: number;
  /** How many cues have at least one. */
  readonly cuesWithProblems: number;
}

function problemIndex(byCue: (readonly Problem[] | undefined)[], count: number, cuesWithProblems: number): ProblemIndex {
  let all: Problem[] | null = null;
  return {
    byCue,
    count,
    cuesWithProblems,
    get all() {
      all ??= byCue.flatMap((list) => list ?? []);
      return all;
    },
  };
}

let lastInputs: { cues: readonly Cue[]; profile: CheckProfile; frameRate: number } | null = null;
let lastProblems: ProblemIndex = problemIndex([], 0, 0);

/** One cue's problems, and what they were computed from. */
interface CheckedCue {
  readonly next: Cue | undefined;
  readonly profile: CheckProfile;
  readonly frameRate: number;
  readonly problems: readonly CueProblem[];
  /** The problems placed at a list index, kept while the cue stays there. */
  placed: { index: number; list: Problem[] } | null;
}

// A cue's problems depend only on the cue, the one after it, the profile and
// the frame rate: typing into one cue rechecks that cue alone.
const checked = new WeakMap<Cue, CheckedCue>();

/** The cue's problems placed at `index`, checked unless the cache already holds them. */
function problemsPlaced(cue: Cue, next: Cue | undefined, index: number, profile: CheckProfile, frameRate: number): Problem[] | undefined {
  let entry = checked.get(cue);
  if (!entry || entry.next !== next || entry.profile !== profile || entry.frameRate !== frameRate) {
    entry = { next, profile, frameRate, problems: checkCue(cue, next, profile, frameRate), placed: null };
    checked.set(cue, entry);
  }
  if (entry.problems.length === 0) return undefined;
  if (entry.placed?.index !== index) {
    entry.placed = { index, list: entry.problems.map((problem) => ({ cue: index, ...problem })) };
  }
  return entry.placed.list;
}

export function problemsOf(state: EditorState): ProblemIndex {
  const frameRate = state.video?.frameRate ?? defaultFrameRate;
  const cues = state.doc.cues;
  const profile = state.profile;
  if (lastInputs && lastInputs.profile === profile && lastInputs.frameRate === frameRate) {
    if (lastInputs.cues === cues) return lastProblems;
    if (lastInputs.cues.length === cues.length) {
      lastProblems = recheckChanged(lastInputs.cues, cues, profile, frameRate);
      lastInputs = { cues, profile, frameRate };
      return lastProblems;
    }
  }
  // Rebuilt when cues come or go: one slot per cue and nothing else, the
  // problems themselves are kept per cue.
  const byCue: (readonly Problem[] | undefined)[] = new Array(cues.length);
  let count = 0;
  let cuesWithProblems = 0;
  for (let index = 0; index < cues.length; index++) {
    const list = problemsPlaced(cues[index]!, cues[index + 1], index, profile, frameRate);
    if (!list) continue;
    byCue[index] = list;
    count += list.length;
    cuesWithProblems += 1;
  }
  lastInputs = { cues, profile, frameRate };
  lastProblems = problemIndex(byCue, count, cuesWithProblems);
  return lastProblems;
}

/**
 * The index for `cues` from the one for `previous`, a list as long: an edit
 * that keeps the number of cues (typing, a changed time) replaces a few cues,
 * and only those and the cues before them (whose next cue they are) are
 * checked again.
 */
function recheckChanged(previous: readonly Cue[], cues: readonly Cue[], profile: CheckProfile, frameRate: number): ProblemIndex {
  const byCue = lastProblems.byCue.slice();
  let count = lastProblems.count;
  let cuesWithProblems = lastProblems.cuesWithProblems;
  const recheck = (index: number) => {
    const old = byCue[index];
    const list = problemsPlaced(cues[index]!, cues[index + 1], index, profile, frameRate);
    count += (list?.length ?? 0) - (old?.length ?? 0);
    cuesWithProblems += (list ? 1 : 0) - (old ? 1 : 0);
    byCue[index] = list;
  };
  let lastRechecked = -1;
  for (let index = 0; index < cues.length; index++) {
    if (cues[index] === previous[index]) continue;
    if (index > 0 && lastRechecked < index - 1) recheck(index - 1);
    recheck(index);
    lastRechecked = index;
  }
  return problemIndex(byCue, count, cuesWithProblems);
}

/**
 * The problems of the cue at `index`, the same as problemsOf(state).byCue
 * gives, without checking every other cue: the rows on screen of a newly
 * opened long file need only their own.
 */
export function problemsAt(state: EditorState, index: number): readonly Problem[] {
  const frameRate = state.video?.frameRate ?? defaultFrameRate;
  const cues = state.doc.cues;
  const profile = state.profile;
  if (lastInputs && lastInputs.cues === cues && lastInputs.profile === profile && lastInputs.frameRate === frameRate) {
    return lastProblems.byCue[index] ?? [];
  }
  const cue = cues[index];
  return (cue && problemsPlaced(cue, cues[index + 1], index, profile, frameRate)) ?? [];
}

// Cues are immutable, so their statistics can be kept by identity.
const statsCache = new WeakMap<Cue, CueStats>();

export function statsOf(cue: Cue): CueStats {
  let stats = statsCache.get(cue);
  if (!stats) {
    stats = cueStats(cue);
    statsCache.set(cue, stats);
  }
  return stats;
}

// An untimed cue's problems depend on its text and the profile only.
const untimedChecked = new WeakMap<Cue, { profile: CheckProfile; problems: readonly CueProblem[] }>();

/** The problems of a cue without times: those of its text (kept while the cue and the profile stay). */
export function untimedProblemsOf(state: EditorState, cue: Cue): readonly CueProblem[] {
  let entry = untimedChecked.get(cue);
  if (!entry || entry.profile !== state.profile) {
    entry = { profile: state.profile, problems: checkUntimedCue(cue, state.profile) };
    untimedChecked.set(cue, entry);
  }
  return entry.problems;
}
