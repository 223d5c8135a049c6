// The line-breaking command in the page: the selected cue at once, or, after
// a question, the cues whose lines have problems or every cue. What it
// changes is one undo step. Cues that fit no layout are left as they are and
// named in the status bar with a split at 、。！？ where one fits; the same
// command again, before anything else changes, makes those splits (one undo
// step too).

import type { SubtitleDocument } from "../model/document";
import type { SplitProposal } from "../model/cue-split";
import { type RebreakScope, planRebreak, rebreakNotice, splitTransaction, targetCount } from "../model/rebreak-cues";
import { selectedIndex, selectedUntimedIndex } from "../model/state";
import type { Questions } from "./questions";
import type { Store } from "./store";

type Say = (message: string, kind?: "error" | "info") => void;

export class RebreakFlow {
  /** The splits the status bar offers, for the document and selection they were offered on. */
  private offered: { doc: SubtitleDocument; selected: number | null; splits: readonly SplitProposal[] } | null = null;

  constructor(
    private readonly store: Store,
    private readonly say: Say,
    /** The keys of the command as the user has them, for the offer ("Alt+L"). */
    private readonly keys: () => string,
    /** False while nothing may be edited (a video's cues being read). */
    private readonly editable: () => boolean,
    private readonly questions: Questions,
  ) {}

  /**
   * The command. "auto": the selected cue, or the question when none is
   * selected; "ask": the question first. Resolves to whether a text changed.
   */
  async run(mode: "auto" | "ask" = "auto"): Promise<boolean> {
    if (!this.editable()) {
      this.say("字幕を読み込んでいます。少し待ってから操作してください。");
      return false;
    }
    if (this.questions.isOpen()) return false;
    const state = this.store.state;
    const offered = this.offered;
    this.offered = null;
    if (mode === "auto" && offered && offered.doc === state.doc && offered.selected === state.selected) {
      return this.split(offered.splits);
    }
    const nothingSelected = selectedIndex(state) === null && selectedUntimedIndex(state) === null;
    const scope = mode === "ask" || nothingSelected ? await this.askScope() : "selected";
    if (scope === null) return false;
    const plan = planRebreak(this.store.state, scope);
    if (plan === null) return false;
    if (plan.tr) this.store.dispatch(plan.tr);
    this.say(rebreakNotice(plan, this.store.state.profile, this.keys()), plan.unfit.length > 0 ? "error" : "info");
    if (plan.splits.length > 0) {
      this.offered = { doc: this.store.state.doc, selected: this.store.state.selected, splits: plan.splits };
    }
    return plan.tr !== null;
  }

  private split(splits: readonly SplitProposal[]): boolean {
    const tr = splitTransaction(splits);
    if (!tr) return false;
    this.store.dispatch(tr);
    this.say(`${splits.length} 件の字幕を 2 つに分けました（Ctrl+Z で元に戻せます）。`);
    return true;
  }

  private async askScope(): Promise<RebreakScope | null> {
    const { doc, profile } = this.store.state;
    const count = doc.cues.length + doc.untimed.length;
    if (count === 0) return null;
    const problems = targetCount(this.store.state, "problems");
    const choice = await this.questions.ask<RebreakScope | "cancel">({
      title: "改行を整える",
      message: `どの字幕の改行を、文節の切れ目で ${profile.maxLineWidth} 文字 × ${profile.maxLines} 行に整えますか？ 元の改行はいったんつなぎます（1 回の Ctrl+Z で元に戻せます）。`,
      choices: [
        { value: "problems", label: `行に問題のある字幕（${problems} 件）`, primary: true },
        { value: "all", label: `すべての字幕（${count} 件）` },
        { value: "cancel", label: "キャンセル" },
      ],
      cancelValue: "cancel",
    });
    return choice === "cancel" ? null : choice;
  }
}
