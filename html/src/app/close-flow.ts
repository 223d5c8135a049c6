// The window's close request: the shell asks the page and must have its
// answer at once, so any question (unsaved work, an export still running,
// a draft not yet answered for) is asked afterwards, and the page closes the
// window itself once the user has agreed.

import { isDirty } from "../model/state";
import type { DraftOffer } from "./draft-offer";
import type { DraftWriter } from "./drafts";
import type { QuestionTurn } from "./load-flow";
import type { Questions } from "./questions";
import type { Store } from "./store";

/** The music export, which closing stops once the user agrees. */
export interface ClosingExport {
  isExporting(): boolean;
  cancel(): Promise<unknown>;
  whenIdle(): Promise<void>;
}

export class CloseFlow {
  private closeConfirmed = false;
  /** The window's questions before closing: how many came, and how many of its waits for the answer ran out with the window kept. */
  readonly closeWatch = { asked: 0, waitsOver: 0 };

  constructor(
    private readonly store: Store,
    private readonly drafts: DraftWriter,
    private readonly draftOffer: DraftOffer,
    private readonly music: ClosingExport,
    private readonly questions: Questions,
    private readonly turn: QuestionTurn,
    private readonly save: () => Promise<boolean>,
    private readonly closeWindow: () => void,
  ) {}

  /** The window's wait for the answer ran out and it stayed open. */
  waitOver(): void {
    this.closeWatch.waitsOver++;
  }

  /** Asked by the window before it closes: it must answer at once, so the question runs afterwards. */
  canClose(): boolean {
    this.closeWatch.asked++;
    if (this.closeConfirmed) return true;
    if (this.draftOffer.isAsking()) {
      void this.askBeforeClosingWithDraftOpen();
      return false;
    }
    if (!isDirty(this.store.state) && !this.music.isExporting()) return true;
    void this.askBeforeClosing();
    return false;
  }

  /** The question about a draft is open: closing leaves the draft for the next start, once the user agrees. */
  private async askBeforeClosingWithDraftOpen(): Promise<void> {
    if (!(await this.draftOffer.confirmClose())) return;
    this.closeConfirmed = true;
    this.closeWindow();
  }

  private async askBeforeClosing(): Promise<void> {
    if (this.turn.busy || this.questions.isOpen()) return;
    await this.turn.take(async () => {
      if (this.music.isExporting()) {
        const stop = await this.questions.ask({
          title: "書き出し中です",
          message: "BGM付き動画の書き出しが終わっていません。書き出しを中止して閉じますか？",
          choices: [
            { value: "stop", label: "中止して閉じる", primary: true },
            { value: "cancel", label: "キャンセル" },
          ],
          cancelValue: "cancel",
        });
        if (stop === "cancel") return;
        await this.music.cancel();
        await this.music.whenIdle();
      }
      const choice = isDirty(this.store.state) ? await this.questions.askToSave("閉じる前に字幕を保存しますか？") : "discard";
      if (choice === "cancel") return;
      if (choice === "save" && !(await this.save())) return;
      if (choice === "discard" && isDirty(this.store.state)) await this.drafts.discard();
      this.closeConfirmed = true;
      this.closeWindow();
    }, undefined);
  }
}
