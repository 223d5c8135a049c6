// Keeps a draft of the working document on disk, so that nothing typed is
// lost when the program, its page or the machine stops: shortly after every
// change (within a second) the whole document goes to the back end, which
// writes it atomically into the user's state folder.
//
// A newly opened video may have a draft of an earlier run's work. Until the
// load has settled what becomes of it (there was none, or the user has
// answered the question about it), nothing at all is written for that video:
// neither the clean document just loaded nor anything else replaces or
// removes it. Afterwards a clean document removes the draft only when the
// draft holds nothing but this run's own edits; an earlier run's work goes
// only when the user discards it or a save has put it into the file.

import { backend } from "../backend/bridge";
import { type EditorState, isDirty } from "../model/state";
import { composeVtt } from "../model/vtt";
import type { Store } from "./store";

/** Quiet time after a change before the draft is written, ms. */
export const settleDelay = 300;
/** A draft is written at the latest this long after the first unsaved change, ms. */
export const longestDelay = 1000;

/** Where drafts go: the back end's files, one per video. */
export interface DraftFiles {
  save(videoPath: string, text: string): Promise<{ success: boolean; error?: string }>;
  discard(videoPath: string): Promise<{ success: boolean; error?: string }>;
}

/** The clock and timers the writer waits with (the page's own; tests pass theirs). */
export interface Timers {
  /** ms */
  now(): number;
  start(run: () => void, ms: number): unknown;
  stop(handle: unknown): void;
}

/** What the disk holds for a video once its load has settled. */
export type SettledDraft =
  /** No draft. */
  | { kind: "none" }
  /** A draft with nothing the file lacks: a clean document removes it. */
  | { kind: "same-as-file"; text: string }
  /**
   * An earlier run's work, restored into the document or not known (its
   * text null): only a discard or a save removes it.
   */
  | { kind: "earlier-work"; text: string | null };

const backendFiles: DraftFiles = {
  save: (videoPath, text) => backend.saveDraft(videoPath, text),
  discard: (videoPath) => backend.discardDraft(videoPath),
};

const pageTimers: Timers = {
  now: () => performance.now(),
  start: (run, ms) => setTimeout(run, ms),
  stop: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class DraftWriter {
  private timer: unknown = null;
  private firstPending = 0;
  private writing: Promise<void> = Promise.resolve();
  /** The video whose document the store holds; drafts are kept per video. */
  private videoPath: string | null = null;
  /** True from a switch until the load settles: nothing is written meanwhile. */
  private held = false;
  /** The draft on disk for this video: its text, null for none, undefined when not known. */
  private written: string | null | undefined = undefined;
  /** The draft may hold an earlier run's work: a clean document leaves it. */
  private keepWhenClean = false;
  private failed = false;

  constructor(
    private readonly store: Store,
    private readonly say: (message: string, kind?: "error" | "info") => void,
    private readonly files: DraftFiles = backendFiles,
    private readonly timers: Timers = pageTimers,
  ) {
    store.subscribe((state, previous) => {
      // A save has put the document into the file: the draft holds nothing more.
      if (state.savedDoc !== previous.savedDoc && !this.held) this.keepWhenClean = false;
      if (state.doc !== previous.doc || state.savedDoc !== previous.savedDoc) this.schedule();
    });
  }

  /**
   * Follows another video, held until `settle`; a draft pending for the old
   * one is written first (unless that one was still held).
   */
  async switchTo(videoPath: string | null): Promise<void> {
    await this.flush();
    this.videoPath = videoPath;
    this.held = videoPath !== null;
    this.written = undefined;
    this.keepWhenClean = true;
  }

  /** The load of `videoPath` has settled what its draft is: drafts are written from now on. */
  settle(videoPath: string, disk: SettledDraft): void {
    if (videoPath !== this.videoPath || !this.held) return;
    this.held = false;
    this.written = disk.kind === "none" ? null : disk.text === null ? undefined : disk.text;
    this.keepWhenClean = disk.kind === "earlier-work";
    this.schedule();
  }

  /** Whether the current video's draft is still waiting for its load to settle. */
  isHeld(): boolean {
    return this.held;
  }

  /** Writes what is pending now; resolves when the disk has it. */
  async flush(): Promise<void> {
    if (this.timer !== null) {
      this.stopTimer();
      this.write(this.store.state);
    }
    await this.writing;
  }

  /**
   * Removes this video's draft (the user discards the work). Does nothing
   * while held: an unsettled draft is the user's to answer for.
   */
  async discard(): Promise<void> {
    this.stopTimer();
    await this.writing;
    const path = this.videoPath;
    if (!path || this.held) return;
    this.writing = this.files.discard(path).then((reply) => {
      if (reply.success) {
        this.written = null;
        this.keepWhenClean = false;
      } else {
        this.say(`下書きを削除できませんでした: ${reply.error ?? "不明なエラー"}`, "error");
      }
    });
    await this.writing;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.stop(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    if (!this.videoPath || this.held) return;
    const now = this.timers.now();
    if (this.timer === null) this.firstPending = now;
    this.stopTimer();
    const wait = Math.max(0, Math.min(settleDelay, this.firstPending + longestDelay - now));
    this.timer = this.timers.start(() => {
      this.timer = null;
      this.write(this.store.state);
    }, wait);
  }

  private write(state: EditorState): void {
    const path = this.videoPath;
    if (!path || this.held) return;
    const text = isDirty(state) ? composeVtt(state.doc).text : null;
    if (text === this.written) return;
    if (text === null && this.keepWhenClean) return;
    // One write at a time, in order: the last one leaves the newest text.
    this.writing = this.writing.then(async () => {
      const reply = text === null ? await this.files.discard(path) : await this.files.save(path, text);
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
