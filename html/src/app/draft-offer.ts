// What becomes of a newly opened video's draft: a draft left by an earlier
// run that differs from the file is offered to the user, who restores it or
// throws it away. Until the user has answered, the draft writer keeps its
// hands off the draft, and a close request asks first: closing without an
// answer leaves the draft for the next start.

import type { DraftInfo, Failure } from "../backend/bridge";
import type { DraftWriter } from "./drafts";
import type { SubtitleDocument } from "../model/document";
import { composeVtt, parseVtt } from "../model/vtt";
import type { Ask } from "./questions";
import type { Store } from "./store";

/** What a video's draft turned out to be, against the document read from its file. */
export type DraftFinding =
  | { kind: "none" }
  /** The back end could not say whether there is one. */
  | { kind: "failed"; error: string }
  | { kind: "same-as-file"; text: string }
  /** There is one, but it is not a subtitle document: it is left alone. */
  | { kind: "unreadable"; text: string; path: string; error: string }
  | { kind: "offer"; text: string; doc: SubtitleDocument; path: string; modified: number };

export function judgeDraft(reply: DraftInfo | Failure, fileDoc: SubtitleDocument): DraftFinding {
  if (!reply.success) return { kind: "failed", error: reply.error ?? "不明なエラー" };
  if (!reply.exists) return { kind: "none" };
  const text = reply.content;
  if (text === composeVtt(fileDoc).text) return { kind: "same-as-file", text };
  const parsed = parseVtt(text);
  if (!parsed.ok) return { kind: "unreadable", text, path: reply.draft_path, error: parsed.error };
  return { kind: "offer", text, doc: parsed.document, path: reply.draft_path, modified: reply.modified };
}

export class DraftOffer {
  private questionOpen = false;
  private closeQuestionOpen = false;

  constructor(
    private readonly store: Store,
    private readonly drafts: DraftWriter,
    private readonly say: (message: string, kind?: "error" | "info") => void,
    private readonly ask: Ask,
  ) {}

  /** Whether the question about a draft is waiting for the user. */
  isAsking(): boolean {
    return this.questionOpen;
  }

  /**
   * Settles the draft of the video just loaded from `fileDoc`, asking the
   * user when there is work to restore. `stillOpen` tells whether that video
   * is still the open one when the answer comes; if not, the answer changes
   * nothing and the draft stays. `notice`, if any, is shown in the question.
   */
  async settle(
    videoPath: string,
    finding: DraftFinding,
    stillOpen: () => boolean,
    notice: string | null = null,
  ): Promise<void> {
    switch (finding.kind) {
      case "none":
        this.drafts.settle(videoPath, { kind: "none" });
        return;
      case "same-as-file":
        this.drafts.settle(videoPath, { kind: "same-as-file", text: finding.text });
        return;
      case "failed":
        // Whatever may be there is kept: written over by an edit, never removed.
        this.say(`下書きを確認できませんでした: ${finding.error}`, "error");
        this.drafts.settle(videoPath, { kind: "earlier-work", text: null });
        return;
      case "unreadable":
        // Not settled: nothing is written over it for the rest of this run.
        this.say(
          `下書き ${finding.path} を読み込めません（${finding.error}）。このファイルを移すか削除するまで、この動画の下書きは保存しません。`,
          "error",
        );
        return;
      case "offer":
        await this.offer(videoPath, finding, stillOpen, notice);
        return;
    }
  }

  /**
   * Asked when the window is to close while the question is open: resolves
   * true when the user closes all the same (the draft stays on disk).
   */
  async confirmClose(): Promise<boolean> {
    if (this.closeQuestionOpen) return false;
    this.closeQuestionOpen = true;
    try {
      const choice = await this.ask<"close" | "cancel">({
        title: "下書きの確認が済んでいません",
        message:
          "前回保存されなかった編集を復元するかどうか、まだ選ばれていません。閉じても下書きは残り、次にこの動画を開いたときにもう一度確認します。閉じますか？",
        choices: [
          { value: "close", label: "閉じる" },
          { value: "cancel", label: "キャンセル", primary: true },
        ],
        cancelValue: "cancel",
      });
      return choice === "close";
    } finally {
      this.closeQuestionOpen = false;
    }
  }

  private async offer(
    videoPath: string,
    finding: Extract<DraftFinding, { kind: "offer" }>,
    stillOpen: () => boolean,
    notice: string | null,
  ): Promise<void> {
    const when = finding.modified > 0 ? new Date(finding.modified * 1000).toLocaleString("ja-JP") : "不明";
    this.questionOpen = true;
    let choice: "restore" | "discard";
    try {
      choice = await this.ask<"restore" | "discard">({
        title: "保存されていない下書きがあります",
        message: `前回保存されなかった編集（${when}、字幕 ${finding.doc.cues.length} 件）が残っています。復元しますか？`,
        details: notice ? [notice] : [],
        choices: [
          { value: "restore", label: "復元", primary: true },
          { value: "discard", label: "破棄" },
        ],
        cancelValue: "restore",
      });
    } finally {
      this.questionOpen = false;
    }
    if (!stillOpen()) return;
    // The disk holds that work until the user's answer has been carried out.
    this.drafts.settle(videoPath, { kind: "earlier-work", text: finding.text });
    if (choice === "discard") {
      await this.drafts.discard();
      return;
    }
    const first = finding.doc.cues[0];
    this.store.dispatch({
      steps: [{ kind: "document", before: this.store.state.doc, after: finding.doc }],
      select: first ? first.key : null,
      userEvent: "restore",
    });
    this.say("下書きを復元しました（Ctrl+Z で元に戻せます）。");
  }
}
