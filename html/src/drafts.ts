// Keeps a draft of the working document on disk, so that nothing typed is
// lost when the program or the machine stops: shortly after every change
// (within a second) the whole document goes to the back end, which writes it
// atomically into the user's state folder. A document equal to the saved one
// needs no draft, and its draft is removed.

import { backend } from "./bridge";
import { type EditorState, isDirty } from "./model/state";
import { composeVtt } from "./model/vtt";
import type { Store } from "./store";

/** Quiet time after a change before the draft is written, ms. */
const settleDelay = 300;
/** A draft is written at the latest this long after the first unsaved change, ms. */
const longestDelay = 1000;

export class DraftWriter {
  private timer = 0;
  private firstPending = 0;
  private writing: Promise<void> = Promise.resolve();
  /** The video whose document the store holds; drafts are kept per video. */
  private videoPath: string | null = null;
  /** The draft on disk for this video: its text, null for none, undefined when not known. */
  private written: string | null | undefined = undefined;
  private failed = false;

  constructor(
    private readonly store: Store,
    private readonly say: (message: string, kind?: "error" | "info") => void,
  ) {
    store.subscribe((state, previous) => {
      if (state.doc !== previous.doc || state.savedDoc !== previous.savedDoc) this.schedule();
    });
  }

  /** Follows another video; a draft pending for the old one is written first. */
  async switchTo(videoPath: string | null): Promise<void> {
    await this.flush();
    this.videoPath = videoPath;
    this.written = undefined;
  }

  /** Writes what is pending now; resolves when the disk has it. */
  async flush(): Promise<void> {
    if (this.timer) {
      window.clearTimeout(this.timer);
      this.timer = 0;
      this.write(this.store.state);
    }
    await this.writing;
  }

  /** Removes this video's draft (after a save, or when the user discards the work). */
  async discard(): Promise<void> {
    window.clearTimeout(this.timer);
    this.timer = 0;
    await this.writing;
    if (!this.videoPath) return;
    const path = this.videoPath;
    this.writing = backend.discardDraft(path).then((reply) => {
      if (reply.success) this.written = null;
    });
    await this.writing;
  }

  private schedule(): void {
    if (!this.videoPath) return;
    const now = performance.now();
    if (!this.timer) this.firstPending = now;
    window.clearTimeout(this.timer);
    const wait = Math.max(0, Math.min(settleDelay, this.firstPending + longestDelay - now));
    this.timer = window.setTimeout(() => {
      this.timer = 0;
      this.write(this.store.state);
    }, wait);
  }

  private write(state: EditorState): void {
    const path = this.videoPath;
    if (!path) return;
    const dirty = isDirty(state);
    const text = dirty ? composeVtt(state.doc).text : null;
    if (text === this.written) return;
    // One write at a time, in order: the last one leaves the newest text.
    this.writing = this.writing.then(async () => {
      const reply = text === null ? await backend.discardDraft(path) : await backend.saveDraft(path, text);
      if (reply.success) {
        this.written = text;
        if (this.failed) this.say("下書きを保存できるようになりました。");
        this.failed = false;
      } else if (!this.failed) {
        this.failed = true;
        this.say(`下書きを保存できません: ${reply.error ?? "不明なエラー"}`, "error");
      }
    });
  }
}
