// The line-breaking command over cues: which cues it works on, the one
// transaction that re-breaks them (one undo step), the cues that fit no
// layout with a split proposed for each that can be split, and what the
// status bar says about it all. A cue whose text needs no change is not
// touched.

import { type ProblemKind, checkUntimedCue } from "./checks";
import type { CheckProfile } from "./check-profiles";
import { type SplitProposal, proposeSplit, splitSteps } from "./cue-split";
import type { Cue } from "./document";
import { type NoFitReason, rebreakText } from "./rebreak";
import { type EditorState, selectedIndex, selectedUntimedIndex } from "./state";
import type { Step, Transaction } from "./transaction";

/** selected: the selected cue; problems: every cue whose lines the checks flag; all: every cue. */
export type RebreakScope = "selected" | "problems" | "all";

export interface UnfitCue {
  /** Its number in the list as the user sees it (timed cues first, from 1). */
  readonly number: number;
  readonly cue: Cue;
  readonly reason: NoFitReason;
}

export interface RebreakPlan {
  /** The re-broken cues as one change, or null when no text changes. */
  readonly tr: Transaction | null;
  /** How many cues it looked at, and how many of them it changes. */
  readonly looked: number;
  readonly changed: number;
  /** The list number of the one cue of the selected scope, else null. */
  readonly single: number | null;
  /** The cues that fit no layout: their text is left as it is. */
  readonly unfit: readonly UnfitCue[];
  /** A split for each of those that can be split at 、。！？ (timed cues only). */
  readonly splits: readonly SplitProposal[];
}

/** The problems of a cue's lines that re-breaking is for. */
const lineKinds: ReadonlySet<ProblemKind> = new Set<ProblemKind>(["line-too-long", "too-many-lines", "kinsoku-start", "kinsoku-end"]);

function hasLineProblem(cue: Cue, profile: CheckProfile): boolean {
  // The text's own problems: those of an untimed cue are the text kinds.
  return checkUntimedCue(cue, profile).some((problem) => lineKinds.has(problem.kind));
}

/** The cues the scope names, each with its list number and whether it has times. */
function targets(state: EditorState, scope: RebreakScope): { cue: Cue; number: number; timed: boolean }[] {
  const { cues, untimed } = state.doc;
  const all = [
    ...cues.map((cue, i) => ({ cue, number: i + 1, timed: true })),
    ...untimed.map((cue, i) => ({ cue, number: cues.length + i + 1, timed: false })),
  ];
  if (scope === "selected") {
    const timed = selectedIndex(state);
    if (timed !== null) return [all[timed]!];
    const loose = selectedUntimedIndex(state);
    return loose === null ? [] : [all[cues.length + loose]!];
  }
  return scope === "all" ? all : all.filter((target) => hasLineProblem(target.cue, state.profile));
}

/** How many cues the scope names. */
export function targetCount(state: EditorState, scope: RebreakScope): number {
  return targets(state, scope).length;
}

/** What the command would do; null when the scope names no cue (nothing selected). */
export function planRebreak(state: EditorState, scope: RebreakScope): RebreakPlan | null {
  const chosen = targets(state, scope);
  if (chosen.length === 0 && scope === "selected") return null;
  const steps: Step[] = [];
  const unfit: UnfitCue[] = [];
  const splits: SplitProposal[] = [];
  for (const { cue, number, timed } of chosen) {
    const result = rebreakText(cue.text, state.profile);
    if (result.fits) {
      if (result.text !== cue.text) steps.push({ kind: "replace", before: cue, after: { ...cue, text: result.text } });
      continue;
    }
    unfit.push({ number, cue, reason: result.reason });
    const split = timed && result.reason !== "speakers" ? proposeSplit(cue, state.profile, state.video) : null;
    if (split) splits.push(split);
  }
  const tr: Transaction | null = steps.length > 0 ? { steps, userEvent: "edit" } : null;
  const single = scope === "selected" ? chosen[0]!.number : null;
  return { tr, looked: chosen.length, changed: steps.length, single, unfit, splits };
}

/** The one change that carries out the proposed splits; the first first half is selected. */
export function splitTransaction(splits: readonly SplitProposal[]): Transaction | null {
  if (splits.length === 0) return null;
  return { steps: splitSteps(splits), select: splits[0]!.cue.key, userEvent: "edit", caret: null };
}

const reasonText: Readonly<Record<NoFitReason, string>> = {
  "too-long": "文字数が多すぎます",
  "no-break": "禁則を守れる文節の切れ目がありません",
  "speakers": "話者ごとの行が長すぎます",
};

/**
 * What the status bar says: what changed, which cues fit no layout, the
 * split that `acceptKeys` would make, and (for one cue) why it does not fit;
 * the part to act on comes before the reason, which a narrow bar may cut.
 */
export function rebreakNotice(plan: RebreakPlan, profile: CheckProfile, acceptKeys: string): string {
  const limit = `${profile.maxLineWidth} 文字 × ${profile.maxLines} 行`;
  const parts: string[] = [];
  let reason = "";
  if (plan.single !== null) {
    const one = plan.unfit[0];
    if (one) {
      parts.push(`字幕 ${one.number} は ${limit}に収まりません（変更なし）。`);
      reason = `（${reasonText[one.reason]}）`;
    } else {
      parts.push(plan.changed === 1 ? `字幕 ${plan.single} の改行を整えました。` : `字幕 ${plan.single} はこのままで整っています。`);
    }
  } else {
    parts.push(plan.changed === 0 ? "改行を変える字幕はありませんでした。" : `${plan.changed} 件の字幕の改行を整えました。`);
    if (plan.unfit.length > 0) {
      const numbers = plan.unfit.slice(0, 8).map((u) => u.number).join("・");
      parts.push(`${limit}に収まらない字幕: ${numbers}${plan.unfit.length > 8 ? " ほか" : ""}（変更なし）。`);
    }
  }
  if (plan.splits.length === 1) {
    parts.push(`もう一度 ${acceptKeys} で「${plan.splits[0]!.mark}」の後ろで 2 つに分けます。`);
  } else if (plan.splits.length > 1) {
    parts.push(`もう一度 ${acceptKeys} で ${plan.splits.length} 件を「、」「。」の後ろで 2 つに分けます。`);
  } else if (plan.unfit.length > 0) {
    parts.push("「、」「。」で分けても収まりません。");
  }
  return parts.join(" ") + reason;
}
