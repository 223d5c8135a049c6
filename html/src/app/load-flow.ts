// Opening a video and loading it: the probe's reply shows the video, its
// sound and the waveform at once; the cues follow (editing waits for them),
// with any question about the file's encoding, its problems or a draft of an
// earlier run. Saving, importing and reading again in another encoding go
// through here too, since they change what the open file is.

import { backend } from "../backend/bridge";
import { encodingLabel } from "../model/formats/encoding";
import { createState, defaultFrameRate, isDirty } from "../model/state";
import { problemLines } from "../model/subtitle-reading";
import { type DraftOffer, judgeDraft } from "./draft-offer";
import type { DraftWriter } from "./drafts";
import type { Questions } from "./questions";
import type { OpenFile, SubtitleSaver } from "./saving";
import type { Store } from "./store";
import { type OpenedSubtitles, readOpenedSubtitles } from "./subtitle-sources";
import type { SubtitleTransfer } from "./subtitle-transfer";

/**
 * loading: a video is being opened (the cover over everything); cues: the
 * video and its sound show while the cues are read (the list says so,
 * editing waits); ready; empty: no video.
 */
export type LoadPhase = "loading" | "cues" | "ready" | "empty";

/** The parts of the page the load shows its progress in. */
export interface LoadScreen {
  showPhase(phase: LoadPhase, message: string): void;
  /** The cover's spinner stops turning: the reply has come. */
  settleBusy(): void;
  /** The open video's name (its path as the title), or none with the placeholder shown. */
  showVideo(video: { filename: string; path: string } | null): void;
  /** The encoding (and file) the cues were read from, or nothing. */
  showOrigin(origin: { text: string; title: string } | null): void;
}

/** A video as the waveform takes it: its length and where its decoded sound is served. */
export interface LoadedSound {
  duration: number;
  url: string;
  rate: number;
  levels: readonly number[];
  generation: number;
}

/** The views a load changes. */
export interface LoadViews {
  readonly player: { pause(): void; load(url: string): void; unload(): void };
  readonly waveform: { warmUp(): void; load(video: LoadedSound, replyAt: number): void; unload(): void };
  readonly music: { setVideo(path: string | null, duration: number): void };
  readonly list: { renderNow(): void };
}

/** The flows that ask their own questions take turns: one at a time. */
export class QuestionTurn {
  private taken = false;

  get busy(): boolean {
    return this.taken;
  }

  async take<T>(flow: () => Promise<T>, whenBusy: T): Promise<T> {
    if (this.taken) return whenBusy;
    this.taken = true;
    try {
      return await flow();
    } finally {
      this.taken = false;
    }
  }
}

type Say = (message: string, kind?: "error" | "info") => void;

export class LoadFlow {
  private file: OpenFile | null = null;
  private phase: LoadPhase | "starting" = "starting";
  /** Counts the loads begun: a load that another has overtaken stops where it stands. */
  private loadSerial = 0;
  /** Timings of the last load, ms (for the page benchmark). */
  readonly metrics = { replyToReady: 0, editableAt: 0 };

  constructor(
    private readonly store: Store,
    private readonly screen: LoadScreen,
    private readonly views: LoadViews,
    private readonly drafts: DraftWriter,
    private readonly draftOffer: DraftOffer,
    private readonly saver: SubtitleSaver,
    private readonly transfer: SubtitleTransfer,
    private readonly questions: Questions,
    private readonly turn: QuestionTurn,
    private readonly say: Say,
    /** Why the page was loaded again, said with the first video it loads (from the window shell). */
    private restartNotice: string | null,
  ) {}

  /** The open video's subtitle files, or null. */
  openFile(): OpenFile | null {
    return this.file;
  }

  /** False while a newly opened video's cues are being read: an edit then would be lost when they come. */
  editable(): boolean {
    return this.phase !== "cues";
  }

  private showPhase(phase: LoadPhase, message = ""): void {
    this.phase = phase;
    this.screen.showPhase(phase, message);
  }

  /** Asks about unsaved work before it would go; false when the user cancels. */
  private async settleUnsavedWork(question: string): Promise<boolean> {
    if (!isDirty(this.store.state)) return true;
    const choice = await this.questions.askToSave(question);
    if (choice === "cancel") return false;
    if (choice === "save") return this.save();
    await this.drafts.discard();
    return true;
  }

  openVideo(): Promise<boolean> {
    return this.asQuestion(async () => {
      if (!(await this.settleUnsavedWork("別の動画を開く前に、いまの字幕を保存しますか？"))) return false;
      const chosen = await backend.selectVideo();
      if (!chosen.success) {
        if (chosen.error) this.say(`動画を選べませんでした: ${chosen.error}`, "error");
        return false;
      }
      await this.loadCurrentVideo();
      return true;
    });
  }

  /**
   * Runs a flow that asks its own questions, one at a time: not while
   * another such flow asks, nor while the draft's question is open (the
   * draft belongs to the video that is open; its question comes first).
   */
  private async asQuestion(flow: () => Promise<boolean>): Promise<boolean> {
    if (this.turn.busy) return false;
    if (this.draftOffer.isAsking()) {
      this.say("先に、下書きを復元するか破棄するかを選んでください。");
      return false;
    }
    return this.turn.take(flow, false);
  }

  async loadCurrentVideo(): Promise<void> {
    const serial = ++this.loadSerial;
    this.showPhase("loading", "動画を読み込んでいます…");
    this.views.player.pause();
    // One probe and the subtitle file: the sound is decoded afterwards, in
    // the background, and comes into the waveform as it goes.
    const pending = backend.openVideo();
    // The waveform's first drawing, rehearsed off screen while the probe runs.
    this.views.waveform.warmUp();
    const info = await pending;
    const replyAt = performance.now();
    if (serial !== this.loadSerial) return;
    this.screen.settleBusy();
    if (!info.success) {
      await this.showNoVideo(info.error ?? "", serial);
      return;
    }
    await this.drafts.switchTo(info.video_path);
    if (serial !== this.loadSerial) return;
    // Asked for now, read with the cues: the question about it comes with them.
    const pendingDraft = backend.loadDraft(info.video_path);
    // The video first: player, waveform and music panel show at once, the
    // cue list says that the cues are coming and editing waits for them.
    const exact = info.frame_rate > 0;
    const video = {
      path: info.video_path,
      filename: info.filename,
      duration: info.duration,
      frameRate: exact ? info.frame_rate : defaultFrameRate,
      firstFrame: exact ? info.start_time : 0,
      exactFrameTiming: exact,
    };
    this.file = null;
    this.showOrigin();
    this.store.replace(createState({ profile: this.store.state.profile, video }));
    this.screen.showVideo({ filename: info.filename, path: info.video_path });
    this.views.player.load(info.stream_url);
    this.views.waveform.load(
      {
        duration: info.duration,
        url: info.waveform_url,
        rate: info.waveform_rate,
        levels: info.waveform_levels,
        generation: info.waveform_generation,
      },
      replyAt,
    );
    this.views.music.setVideo(info.video_path, info.duration);
    this.showPhase("cues");

    // May ask which encoding to read the file in, when none reads all of it.
    const opened = await readOpenedSubtitles(this.questions.ask, info);
    if (serial !== this.loadSerial) return;
    const doc = opened.doc;
    const unreadable = opened.unreadable;
    const draft = judgeDraft(await pendingDraft, doc);
    if (serial !== this.loadSerial) return;
    const origin = opened.origin;
    this.file = {
      info,
      unreadable,
      stamp: info.vtt_stamp ?? null,
      origin,
      convertFrom: origin?.isVideoVtt && origin.encoding !== "utf-8" ? origin.encoding : null,
    };
    this.showOrigin();
    // The video facts as they stand now: the player may have measured its frame rate meanwhile.
    this.store.replace(createState({ doc, profile: this.store.state.profile, video: this.store.state.video ?? video }));
    this.views.list.renderNow();
    this.showPhase("ready");
    this.metrics.replyToReady = performance.now() - replyAt;
    this.metrics.editableAt = performance.now();

    await this.tellAboutReading(info.vtt_path, opened);
    const notice = this.restartNotice;
    this.restartNotice = null;
    await this.draftOffer.settle(info.video_path, draft, () => serial === this.loadSerial, notice);
  }

  /** The video could not be opened (or none was named): the page shows none, and says why. */
  private async showNoVideo(error: string, serial: number): Promise<void> {
    await this.drafts.switchTo(null);
    // A draft of that video stays where it is; the user is told that it is there.
    const stream = await backend.streamUrl();
    const kept = stream.success ? await this.keptDraftNote(stream.video_path) : "";
    if (serial !== this.loadSerial) return;
    this.file = null;
    this.showOrigin();
    this.views.player.unload();
    this.views.waveform.unload();
    this.views.music.setVideo(null, 0);
    this.store.replace(createState({ profile: this.store.state.profile }));
    this.screen.showVideo(null);
    // With no video at all the back end's message says just that; other failures are worth showing.
    this.showPhase("empty", [error === "動画ファイルが指定されていません。" ? "" : error, kept].filter(Boolean).join(" "));
  }

  /** What reading the cues found (an unreadable file, lines with problems, notes), told once they show. */
  private async tellAboutReading(vttPath: string, opened: OpenedSubtitles): Promise<void> {
    const { unreadable, origin } = opened;
    const warnings = opened.notices;
    const ask = this.questions.ask;
    if (unreadable !== null) {
      await ask({
        title: "字幕ファイルを読み込めませんでした",
        message: `${vttPath} を読み込めないため、字幕なしで始めます。保存するときは、このファイルを置き換えてよいか確認します。`,
        details: [unreadable],
        choices: [{ value: "ok", label: "OK", primary: true }],
        cancelValue: "ok",
      });
    } else if (opened.problems.length > 0) {
      await ask({
        title: "字幕ファイルに問題があります",
        message: `${origin?.filename ?? "字幕ファイル"} の読めた部分を表示しています。次の行を確かめてください。`,
        details: [...problemLines(opened.problems), ...warnings],
        choices: [{ value: "ok", label: "OK", primary: true }],
        cancelValue: "ok",
      });
    } else if (warnings.length > 0 && opened.fromOtherFile === null) {
      this.say(`字幕ファイルの読み込み: ${warnings.length} 件の注意（${warnings[0]}${warnings.length > 1 ? " ほか" : ""}）`);
    }
    if (opened.fromOtherFile !== null) {
      this.say(opened.fromOtherFile);
      // What another format holds that WebVTT cannot (styles, positions) goes at the first save: said now.
      if (opened.problems.length === 0 && warnings.length > 0) {
        await ask({
          title: "字幕ファイルを読み込みました",
          message: opened.fromOtherFile,
          details: warnings,
          choices: [{ value: "ok", label: "OK", primary: true }],
          cancelValue: "ok",
        });
      }
    }
  }

  /** A sentence naming the draft kept for a video that could not be opened, or "". */
  private async keptDraftNote(videoPath: string): Promise<string> {
    const draft = await backend.loadDraft(videoPath);
    if (!draft.success || !draft.exists) return "";
    return `この動画の保存されていない下書きは ${draft.draft_path} に残してあります。動画を開けるようになれば、復元できます。`;
  }

  /** Reads a subtitle file or script into the editor (never while another question is open). */
  async importSubtitles(): Promise<boolean> {
    const imported = await this.asQuestion(() => this.transfer.importFile());
    this.showOrigin();
    return imported;
  }

  /** Reads the open file's bytes again in another encoding (before any edit). */
  rereadEncoding(): Promise<boolean> {
    return this.transfer.rereadInEncoding().then((done) => (this.showOrigin(), done));
  }

  /** Saves both files (after any save that runs now); true when they were written. */
  save(): Promise<boolean> {
    return this.saver.save(this.file).then((saved) => {
      this.showOrigin();
      return saved;
    });
  }

  /** The encoding (and the file, when not the video's .vtt) the cues were read from, beside the video's name. */
  private showOrigin(): void {
    const origin = this.file?.origin ?? null;
    if (origin === null) {
      this.screen.showOrigin(null);
      return;
    }
    const label = encodingLabel(origin.encoding);
    this.screen.showOrigin({
      text: origin.isVideoVtt ? label : `${origin.filename} · ${label}`,
      title: `字幕は ${origin.filename} から ${label} として読みました。クリックすると別の文字コードで読み直せます（編集する前だけ）。`,
    });
  }
}
