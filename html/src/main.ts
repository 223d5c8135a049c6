// Wiring: the store, the views, the keyboard, and the flows that talk to the
// back end (open, load, save, close). Everything the user can do is a named
// command here, so that keys, buttons, the help overlay and the scripting
// seam all reach the same code.

import { type CloseQuestionTimeoutMessage, type WaveformDoneMessage, type WaveformProgressMessage, backend, onBackendMessage } from "./backend/bridge";
import { DraftOffer, judgeDraft } from "./app/draft-offer";
import { DraftWriter } from "./app/drafts";
import { displayCombination, keyCombination } from "./model/keymap";
import { editingCommands, findCommand } from "./model/commands";
import { KeysInForce } from "./model/key-bindings";
import { createState, cueInRow, defaultFrameRate, isDirty, selectedCue } from "./model/state";
import { encodingLabel } from "./model/formats/encoding";
import { problemLines } from "./model/subtitle-reading";
import { type OpenFile, SubtitleSaver } from "./app/saving";
import { installSeam } from "./app/seam";
import { RebreakFlow } from "./app/rebreak-flow";
import { readOpenedSubtitles } from "./app/subtitle-sources";
import { SubtitleTransfer } from "./app/subtitle-transfer";
import { type Settings, chosenProfile, defaultSettings, loadSettings, profilesOf, storeSettings } from "./app/settings";
import { Store } from "./app/store";
import { TapMode } from "./app/tap-mode";
import { BusyCover } from "./view/busy";
import { CueEditor } from "./view/cue-editor";
import { CueList } from "./view/cue-list";
import { ask, askToSave, dialogOpen } from "./view/dialogs";
import { byId, element, isTextField } from "./view/dom";
import { HelpOverlay } from "./view/help";
import { editKeys } from "./view/key-dialog";
import { Player } from "./view/player";
import { editProfile } from "./view/profile-dialog";
import { StatusBar } from "./view/status-bar";
import { MusicPanel } from "./view/music/music-panel";
import { Waveform } from "./view/waveform/waveform";

type Action = () => boolean | Promise<boolean>;

export class EditorApp {
  readonly store = new Store(createState({}));
  readonly player = new Player(this.store);
  readonly status = new StatusBar(this.store);
  readonly editor = new CueEditor(this.store, (message, kind) => this.status.say(message, kind));
  readonly list = new CueList(
    this.store,
    (index) => void this.pick(index),
    () => !this.player.video.paused,
  );
  readonly music = new MusicPanel(this.player.video, (message, kind) => this.status.say(message, kind), this.store);
  readonly drafts = new DraftWriter(this.store, (message, kind) => this.status.say(message, kind));
  private readonly saver = new SubtitleSaver(this.store, this.drafts, (message, kind) => this.status.say(message, kind));
  readonly draftOffer = new DraftOffer(this.store, this.drafts, (message, kind) => this.status.say(message, kind));
  readonly tap = new TapMode(this.store, this.player, (message, kind) => this.status.say(message, kind), () => this.editable());
  /** The default keys with the user's own over them. */
  private keys = new KeysInForce();
  private readonly rebreak = new RebreakFlow(
    this.store,
    (message, kind) => this.status.say(message, kind),
    () => (this.keys.table.get("rebreak-lines") ?? []).map(displayCombination).join(" / ") || "「改行を整える」",
    () => this.editable(),
  );
  readonly help = new HelpOverlay(() => this.keys.groups, (name) => this.labelOf(name));
  readonly waveform = new Waveform(
    this.store,
    {
      playerTime: () => this.player.time(),
      playing: () => !this.player.video.paused,
      seek: (seconds) => void this.player.seek(seconds),
      editText: () => this.editor.focusText(),
      editable: () => this.editable(),
    },
    (mode) => void this.updateSettings({ ...this.settings, waveformFollow: mode }),
  );
  private readonly transfer = new SubtitleTransfer(
    this.store,
    () => this.file,
    (message, kind) => this.status.say(message, kind),
  );
  private readonly app = byId("app");
  private readonly busy = new BusyCover();
  private file: OpenFile | null = null;
  private settings: Settings = defaultSettings;
  private closeConfirmed = false;
  /** The window's questions before closing: how many came, and how many of its waits for the answer ran out with the window kept. */
  readonly closeWatch = { asked: 0, waitsOver: 0 };
  /** Why the page was loaded again, said with the first video it loads (from the window shell). */
  private restartNotice: string | null = window.mirelka_restart_notice ?? null;
  private asking = false;
  /** Counts the loads begun: a load that another has overtaken stops where it stands. */
  private loadSerial = 0;
  /** Timings of the last load, ms (for the page benchmark). */
  readonly metrics = { replyToReady: 0, editableAt: 0 };

  private readonly actions = new Map<string, { label: string; run: Action }>([
    ["open-video", { label: "動画を開く", run: () => this.openVideo() }],
    ["save", { label: "保存（字幕ファイルと一覧ファイル）", run: () => this.save() }],
    [
      "import-subtitles",
      { label: "字幕ファイル・台本を読み込む（SRT・ASS・SBV・テキストなど）", run: () => this.importSubtitles() },
    ],
    ["export-srt", { label: "SRT で書き出す", run: () => this.transfer.exportSrt() }],
    [
      "reread-encoding",
      { label: "文字コードを変えて読み直す", run: () => this.transfer.rereadInEncoding().then((done) => (this.showOrigin(), done)) },
    ],
    ["help", { label: "キー操作の一覧を表示／閉じる", run: () => (this.help.toggle(), true) }],
    ["key-settings", { label: "キー設定", run: () => this.editKeys() }],
    ["play-pause", { label: "再生／一時停止", run: () => (this.player.togglePlay(), true) }],
    ["seek-back-1", { label: "1 秒戻る", run: () => (this.player.seekBy(-1), true) }],
    ["seek-forward-1", { label: "1 秒進む", run: () => (this.player.seekBy(1), true) }],
    ["seek-back-5", { label: "5 秒戻る", run: () => (this.player.seekBy(-5), true) }],
    ["seek-forward-5", { label: "5 秒進む", run: () => (this.player.seekBy(5), true) }],
    ["frame-back", { label: "1 フレーム戻る", run: () => this.player.stepFrame(-1).then(() => true) }],
    ["frame-forward", { label: "1 フレーム進む", run: () => this.player.stepFrame(1).then(() => true) }],
    ["slower", { label: "再生速度を下げる", run: () => (this.player.setRate(-1), true) }],
    ["faster", { label: "再生速度を上げる", run: () => (this.player.setRate(1), true) }],
    ["play-cue", { label: "選択中の字幕を再生", run: () => this.playCue(false) }],
    ["loop-cue", { label: "選択中の字幕を繰り返し再生（入力しながら）／止める", run: () => this.playCue(true) }],
    ["tap-timing", { label: "タップ入力：未タイミングの字幕を、キーを押している間で時間指定／終了", run: () => this.tap.toggle() }],
    ["focus-list", { label: "字幕の一覧へ移る／画面を閉じる", run: () => this.focusList() }],
    ["focus-text", { label: "選択中の字幕のテキストを編集", run: () => (this.editor.focusText(), true) }],
    ["wave-zoom-in", { label: "波形を拡大", run: () => this.waveform.zoomBy(1.5) }],
    ["wave-zoom-out", { label: "波形を縮小", run: () => this.waveform.zoomBy(1 / 1.5) }],
    ["wave-fit-cue", { label: "選択中の字幕が収まるように波形を拡大", run: () => this.waveform.fitSelected() }],
    ["wave-fit-all", { label: "波形に動画全体を表示", run: () => this.waveform.fitAll() }],
    ["focus-waveform", { label: "波形へ移る", run: () => this.focusWaveform() }],
    ["rebreak-lines", { label: "改行を整える（文節で）", run: () => this.rebreak.run() }],
  ]);

  constructor() {
    onBackendMessage<CloseQuestionTimeoutMessage>("close_question_timeout", () => this.closeWatch.waitsOver++);
    onBackendMessage<WaveformProgressMessage>("waveform_progress", (m) => this.waveform.progress(m.generation, m.samples));
    onBackendMessage<WaveformDoneMessage>("waveform_done", (m) => {
      if (!this.waveform.done(m)) return;
      // The editing goes on; the user learns why the waveform ends where it does.
      if (!m.complete) this.status.say(m.error ?? "音声を最後まで読み込めませんでした。", "error");
    });
    document.addEventListener("keydown", (event) => this.onKey(event));
    for (const button of document.querySelectorAll<HTMLElement>("[data-action]")) {
      button.addEventListener("click", () => void this.run(button.dataset["action"]!));
    }
    byId("open-video").addEventListener("click", () => void this.run("open-video"));
    byId("empty-open").addEventListener("click", () => void this.run("open-video"));
    byId("save").addEventListener("click", () => void this.run("save"));
    byId("import-subtitles").addEventListener("click", () => void this.run("import-subtitles"));
    byId("export-srt").addEventListener("click", () => void this.run("export-srt"));
    byId("file-encoding").addEventListener("click", () => void this.run("reread-encoding"));
    byId("show-help").addEventListener("click", () => void this.run("help"));
    byId("edit-profile").addEventListener("click", () => void this.editProfile());
    byId("key-settings").addEventListener("click", () => void this.run("key-settings"));
    byId<HTMLSelectElement>("profile-select").addEventListener("change", (event) =>
      void this.chooseProfile((event.target as HTMLSelectElement).value),
    );
    byId("cue-list").addEventListener("keydown", (event) => {
      if (event.isComposing || event.altKey || event.ctrlKey) return;
      if (event.key === "ArrowUp" || event.key === "ArrowDown") {
        event.preventDefault();
        void this.run(event.key === "ArrowUp" ? "previous-cue" : "next-cue");
      }
    });
    this.player.whenFrameRateKnown((frameRate) => {
      const state = this.store.state;
      // A rate read from the file is exact; a measured one only stands in for a missing one.
      if (state.video && !state.video.exactFrameTiming && Math.abs(state.video.frameRate - frameRate) > 0.01) {
        this.store.replace({ ...state, video: { ...state.video, frameRate } });
      }
    });
    this.store.subscribe((state, previous) => {
      if (state.selected !== previous.selected || state.doc !== previous.doc) {
        const cue = selectedCue(state);
        if (cue && this.player.looping()) this.player.retargetLoop(cue.start, cue.end);
      }
    });
    window.mirelka_can_close = () => this.canClose();
  }

  async start(): Promise<void> {
    if (this.restartNotice) this.status.say(this.restartNotice, "error");
    this.settings = await loadSettings();
    this.keys = new KeysInForce(this.settings.keys);
    this.waveform.setFollowMode(this.settings.waveformFollow);
    this.showProfiles();
    this.store.replace({ ...this.store.state, profile: chosenProfile(this.settings) });
    await this.loadCurrentVideo();
  }

  labelOf(name: string): string {
    return this.actions.get(name)?.label ?? findCommand(name)?.label ?? name;
  }

  /** Every command's name, as `run` takes it. */
  commandNames(): string[] {
    return [...this.actions.keys(), ...editingCommands.map((command) => command.name)];
  }

  /** False while a newly opened video's cues are being read: an edit then would be lost when they come. */
  editable(): boolean {
    return this.app.dataset["phase"] !== "cues";
  }

  /** Runs a command by name; resolves to whether it applied. */
  async run(name: string): Promise<boolean> {
    const action = this.actions.get(name);
    const command = action ? undefined : findCommand(name);
    if (!action && !command) return false;
    // Editing, undo and saving wait while a newly opened video's cues are read.
    if ((command || name === "save") && !this.editable()) {
      this.status.say("字幕を読み込んでいます。少し待ってから操作してください。");
      return false;
    }
    if (action) return action.run();
    if (!command) return false;
    // Timing commands use where the picture stands now, not at the last frame tick.
    const time = Math.round(this.player.time() * 1000) / 1000;
    if (time !== this.store.state.playhead) this.store.dispatch({ steps: [], userEvent: "view", playhead: time });
    const tr = command.run(this.store.state);
    if (!tr) return false;
    this.store.dispatch(tr);
    if (tr.notice) this.status.say(tr.notice);
    if (["add-cue", "insert-before", "insert-after"].includes(name)) this.editor.focusText();
    if (["previous-cue", "next-cue", "next-problem"].includes(name)) {
      const cue = selectedCue(this.store.state);
      if (cue && !this.player.looping()) await this.player.seek(cue.start);
    }
    return true;
  }

  /** Selects the cue in list row `index` and moves the player to its start (an untimed cue has none). */
  async pick(index: number): Promise<boolean> {
    const row = cueInRow(this.store.state.doc, index);
    if (!row) return false;
    const cue = row.cue;
    this.store.dispatch({ steps: [], select: cue.key, userEvent: "select" });
    if (row.timed && !this.player.looping()) await this.player.seek(cue.start);
    return true;
  }

  select(index: number | null): boolean {
    if (index === null) {
      this.store.dispatch({ steps: [], select: null, userEvent: "select" });
      return true;
    }
    const cue = cueInRow(this.store.state.doc, index)?.cue;
    if (!cue) return false;
    this.store.dispatch({ steps: [], select: cue.key, userEvent: "select" });
    return true;
  }

  // ---------------------------------------------------------------- keys

  private onKey(event: KeyboardEvent): void {
    // Keys typed into an input method belong to it until it commits.
    if (event.isComposing || event.keyCode === 229 || this.editor.isComposing()) return;
    if (dialogOpen()) return;
    if (this.help.isOpen() && (event.key === "Escape" || event.key === "F1")) {
      event.preventDefault();
      this.help.close();
      return;
    }
    const binding = this.keys.find(keyCombination(event), isTextField(event.target));
    if (!binding) return;
    event.preventDefault();
    event.stopPropagation();
    void this.run(binding.command).then((applied) => {
      if (!applied && findCommand(binding.command)) this.status.say(`${this.labelOf(binding.command)}: できません`);
    });
  }

  private focusList(): boolean {
    if (this.help.isOpen()) {
      this.help.close();
      return true;
    }
    byId("cue-list").focus();
    return true;
  }

  private focusWaveform(): boolean {
    const canvas = document.querySelector<HTMLElement>(".wave-detail");
    if (!canvas || !this.file) return false;
    canvas.focus();
    return true;
  }

  private async updateSettings(settings: Settings): Promise<void> {
    this.settings = settings;
    const error = await storeSettings(settings);
    if (error) this.status.say(`設定を保存できませんでした: ${error}`, "error");
  }

  /** The key settings dialog; what it saves applies at once. */
  private async editKeys(): Promise<boolean> {
    if (dialogOpen()) return false;
    this.help.close();
    const edited = await editKeys(this.settings.keys, (name) => this.labelOf(name));
    if (!edited) return false;
    this.keys = new KeysInForce(edited);
    this.settings = { ...this.settings, keys: edited };
    const error = await storeSettings(this.settings);
    this.status.say(
      error ? `キー設定は使えるようになりましたが、保存できませんでした: ${error}` : "キー設定を保存しました。",
      error ? "error" : "info",
    );
    return true;
  }

  private async playCue(loop: boolean): Promise<boolean> {
    if (loop && this.player.looping()) {
      this.player.stopLoop();
      this.player.video.pause();
      return true;
    }
    const cue = selectedCue(this.store.state);
    if (!cue || cue.end <= cue.start) return false;
    await this.player.playRange(cue.start, cue.end, loop);
    return true;
  }

  // --------------------------------------------------------- open and load

  /**
   * loading: a video is being opened (the cover over everything); cues: the
   * video and its sound show while the cues are read (the list says so,
   * editing waits); ready; empty: no video.
   */
  private showPhase(phase: "loading" | "cues" | "ready" | "empty", message = ""): void {
    this.app.dataset["phase"] = phase;
    byId("cues-loading").hidden = phase !== "cues";
    if (phase === "loading") this.busy.show(message);
    else this.busy.hide();
    byId("empty-state").hidden = phase !== "empty";
    if (phase === "empty") byId("empty-message").textContent = message;
  }

  /** Asks about unsaved work before it would go; false when the user cancels. */
  private async settleUnsavedWork(question: string): Promise<boolean> {
    if (!isDirty(this.store.state)) return true;
    const choice = await askToSave(question);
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
        if (chosen.error) this.status.say(`動画を選べませんでした: ${chosen.error}`, "error");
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
    if (this.asking) return false;
    if (this.draftOffer.isAsking()) {
      this.status.say("先に、下書きを復元するか破棄するかを選んでください。");
      return false;
    }
    this.asking = true;
    try {
      return await flow();
    } finally {
      this.asking = false;
    }
  }

  private async loadCurrentVideo(): Promise<void> {
    const serial = ++this.loadSerial;
    this.showPhase("loading", "動画を読み込んでいます…");
    this.player.video.pause();
    // One probe and the subtitle file: the sound is decoded afterwards, in
    // the background, and comes into the waveform as it goes.
    const pending = backend.openVideo();
    // The waveform's first drawing, rehearsed off screen while the probe runs.
    this.waveform.warmUp();
    const info = await pending;
    const replyAt = performance.now();
    if (serial !== this.loadSerial) return;
    this.busy.settle();
    if (!info.success) {
      await this.drafts.switchTo(null);
      // A draft of that video stays where it is; the user is told that it is there.
      const stream = await backend.streamUrl();
      const kept = stream.success ? await this.keptDraftNote(stream.video_path) : "";
      if (serial !== this.loadSerial) return;
      this.file = null;
      this.showOrigin();
      this.player.unload();
      this.waveform.unload();
      this.music.setVideo(null, 0);
      this.store.replace(createState({ profile: this.store.state.profile }));
      byId("file-name").textContent = "";
      byId("video-placeholder").hidden = false;
      // With no video at all the back end's message says just that; other failures are worth showing.
      const error = info.error ?? "";
      this.showPhase("empty", [error === "動画ファイルが指定されていません。" ? "" : error, kept].filter(Boolean).join(" "));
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
    byId("file-name").textContent = info.filename;
    byId("file-name").title = info.video_path;
    byId("video-placeholder").hidden = true;
    this.player.load(info.stream_url);
    this.waveform.load(
      {
        duration: info.duration,
        url: info.waveform_url,
        rate: info.waveform_rate,
        levels: info.waveform_levels,
        generation: info.waveform_generation,
      },
      replyAt,
    );
    this.music.setVideo(info.video_path, info.duration);
    this.showPhase("cues");

    // May ask which encoding to read the file in, when none reads all of it.
    const opened = await readOpenedSubtitles(info);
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
    this.list.renderNow();
    this.showPhase("ready");
    this.metrics.replyToReady = performance.now() - replyAt;
    this.metrics.editableAt = performance.now();

    const warnings = opened.notices;
    if (unreadable !== null) {
      await ask({
        title: "字幕ファイルを読み込めませんでした",
        message: `${info.vtt_path} を読み込めないため、字幕なしで始めます。保存するときは、このファイルを置き換えてよいか確認します。`,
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
      this.status.say(`字幕ファイルの読み込み: ${warnings.length} 件の注意（${warnings[0]}${warnings.length > 1 ? " ほか" : ""}）`);
    }
    if (opened.fromOtherFile !== null) {
      this.status.say(opened.fromOtherFile);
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
    const notice = this.restartNotice;
    this.restartNotice = null;
    await this.draftOffer.settle(info.video_path, draft, () => serial === this.loadSerial, notice);
  }

  /** A sentence naming the draft kept for a video that could not be opened, or "". */
  private async keptDraftNote(videoPath: string): Promise<string> {
    const draft = await backend.loadDraft(videoPath);
    if (!draft.success || !draft.exists) return "";
    return `この動画の保存されていない下書きは ${draft.draft_path} に残してあります。動画を開けるようになれば、復元できます。`;
  }

  /** Reads a subtitle file or script into the editor (never while another question is open). */
  private async importSubtitles(): Promise<boolean> {
    const imported = await this.asQuestion(() => this.transfer.importFile());
    this.showOrigin();
    return imported;
  }

  /** The encoding (and the file, when not the video's .vtt) the cues were read from, beside the video's name. */
  private showOrigin(): void {
    const button = byId<HTMLButtonElement>("file-encoding");
    const origin = this.file?.origin ?? null;
    button.hidden = origin === null;
    if (origin === null) return;
    const label = encodingLabel(origin.encoding);
    button.textContent = origin.isVideoVtt ? label : `${origin.filename} · ${label}`;
    button.title = `字幕は ${origin.filename} から ${label} として読みました。クリックすると別の文字コードで読み直せます（編集する前だけ）。`;
  }

  // ------------------------------------------------------------------ save

  /** Saves both files (after any save that runs now); true when they were written. */
  save(): Promise<boolean> {
    return this.saver.save(this.file).then((saved) => {
      this.showOrigin();
      return saved;
    });
  }

  // ----------------------------------------------------------------- close

  /** Asked by the window before it closes: it must answer at once, so the question runs afterwards. */
  private canClose(): boolean {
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
    window.close();
  }

  private async askBeforeClosing(): Promise<void> {
    if (this.asking || dialogOpen()) return;
    this.asking = true;
    try {
      if (this.music.isExporting()) {
        const stop = await ask({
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
      const choice = isDirty(this.store.state) ? await askToSave("閉じる前に字幕を保存しますか？") : "discard";
      if (choice === "cancel") return;
      if (choice === "save" && !(await this.save())) return;
      if (choice === "discard" && isDirty(this.store.state)) await this.drafts.discard();
      this.closeConfirmed = true;
      window.close();
    } finally {
      this.asking = false;
    }
  }

  // -------------------------------------------------------------- profiles

  private showProfiles(): void {
    const select = byId<HTMLSelectElement>("profile-select");
    select.replaceChildren(
      ...profilesOf(this.settings).map((profile) => {
        const option = element("option", { text: profile.name });
        option.value = profile.id;
        return option;
      }),
    );
    select.value = this.settings.profileId;
  }

  private async chooseProfile(id: string): Promise<void> {
    this.settings = { ...this.settings, profileId: id };
    this.store.replace({ ...this.store.state, profile: chosenProfile(this.settings) });
    const error = await storeSettings(this.settings);
    if (error) this.status.say(`設定を保存できませんでした: ${error}`, "error");
  }

  private async editProfile(): Promise<void> {
    const edited = await editProfile(chosenProfile(this.settings));
    if (!edited) return;
    this.settings = { ...this.settings, profiles: { ...this.settings.profiles, [edited.id]: edited } };
    this.showProfiles();
    this.store.replace({ ...this.store.state, profile: chosenProfile(this.settings) });
    const error = await storeSettings(this.settings);
    this.status.say(error ? `設定を保存できませんでした: ${error}` : "チェック基準を保存しました。", error ? "error" : "info");
  }
}

declare global {
  interface Window {
    mirelka_can_close?: () => boolean | Promise<boolean>;
    /** Set by the window shell when it loaded the page again after its process ended: what to tell the user. */
    mirelka_restart_notice?: string;
  }
}

const app = new EditorApp();
installSeam(app);
console.log("Mirelka page ready");
void app.start();
