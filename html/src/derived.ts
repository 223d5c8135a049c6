// Values computed from the state and kept until the inputs change: the
// problems of the document and, per cue, its statistics. Views ask here
// instead of recomputing on every frame.

import { type CheckProfile, type CueStats, type Problem, checkCues, cueStats } from "./model/checks";
import type { Cue } from "./model/document";
import { type EditorState, defaultFrameRate } from "./model/state";

export interface ProblemIndex {
  readonly all: readonly Problem[];
  /** Problems by cue index. */
  readonly byCue: ReadonlyMap<number, readonly Problem[]>;
}

let lastInputs: { cues: readonly Cue[]; profile: CheckProfile; frameRate: number } | null = null;
let lastProblems: ProblemIndex = { all: [], byCue: new Map() };

export function problemsOf(state: EditorState): ProblemIndex {
  const frameRate = state.video?.frameRate ?? defaultFrameRate;
  if (
    lastInputs &&
    lastInputs.cues === state.doc.cues &&
    lastInputs.profile === state.profile &&
    lastInputs.frameRate === frameRate
  ) {
    return lastProblems;
  }
  const all = checkCues(state.doc.cues, state.profile, frameRate);
  const byCue = new Map<number, Problem[]>();
  for (const problem of all) {
    const list = byCue.get(problem.cue);
    if (list) list.push(problem);
    else byCue.set(problem.cue, [problem]);
  }
  lastInputs = { cues: state.doc.cues, profile: state.profile, frameRate };
  lastProblems = { all, byCue };
  return lastProblems;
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
