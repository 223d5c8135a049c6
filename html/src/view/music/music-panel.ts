// The music panel: choose the background music, hear it under the video as
// the export will mix it, set the mix, choose where the mixed video goes and
// export it with progress and a way to stop. The choice and the settings are
// remembered per video while the program runs. The music can be lowered
// under the subtitles (the cues come from the store, and the preview follows
// their edits) and crossfaded at its loop point.

import { type ExportProgressMessage, type MusicChoice, backend, onBackendMessage } from "../../backend/bridge";
import type { CueSpan } from "../../model/ducking";
import {
  type MixInput,
  type MixSettings,
  type MusicShaping,
  type ShapingInput,
  checkMix,
  checkShaping,
  defaultMix,
  defaultOutputPath,
  defaultShapingInput,
  exportProgress,
} from "../../model/music";
import type { EditorState } from "../../model/state";
import { formatTimestamp } from "../../model/time";
import { MusicPreview } from "./music-preview";
import type { Store } from "../../app/store";
import { byId, element } from "../dom";
import { type OutputAgreement, agreeOnOutput } from "./output-question";

interface VideoMusic {
  choice: MusicChoice | null;
  input: MixInput;
  shaping: ShapingInput;
  /** Chosen through the save dialog; null for the default beside the video. */
  output: string | null;
}

export interface MusicPanelMetrics {
  /** From the dialog's answer to a decoded, playable preview (its beginning, for a long file), ms. */
  musicReady: number;
  /** From the dialog's answer to the whole music decoded, ms. */
  musicComplete: number;
  /** Of which: reading the file's bytes, ms. */
  musicTransfer: number;
  /** Bytes read. */
  musicBytes: number;
}

export type ExportOutcome = { success: true; output_path: string; message: string } | { success: false; error?: string };

/** Bytes of a long music file decoded first, so that its beginning plays at once (half a minute of an MP3). */
const headBytes = 512 * 1024;

const defaultInput: MixInput = {
  volumePercent: String(defaultMix.volume * 100),
  loop: defaultMix.loop,
  fadeIn: String(defaultMix.fadeIn),
  fadeOut: String(defaultMix.fadeOut),
};

function clock(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = whole % 60;
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}` : `${m}:${String(s).padStart(2, "0")}`;
}

export class MusicPanel {
  private readonly root = byId("music-slot");
  private readonly chooseButton = element("button", { text: "BGMを選ぶ", className: "primary" });
  private readonly clearButton = element("button", { text: "外す", title: "BGMを使わない" });
  private readonly fileLabel = element("span", { className: "music-file", text: "BGM なし" });
  private readonly loadLabel = element("span", { className: "music-load" });
  private readonly muteToggle = element("input");
  private readonly volumeSlider = element("input");
  private readonly volumeNumber = element("input");
  private readonly loopToggle = element("input");
  private readonly fadeInField = element("input");
  private readonly fadeOutField = element("input");
  private readonly duckToggle = element("input");
  private readonly duckDepthField = element("input");
  private readonly duckRampField = element("input");
  private readonly crossfadeField = element("input");
  private readonly outputLabel = element("span", { className: "music-output" });
  private readonly outputButton = element("button", { text: "変更…", title: "書き出し先を選ぶ" });
  private readonly exportButton = element("button", { text: "BGM付きで書き出す", className: "primary" });
  private readonly cancelButton = element("button", { text: "中止" });
  private readonly progressBar = element("progress");
  private readonly progressLabel = element("span", { className: "music-progress-label" });
  private readonly message = element("div", { className: "music-message", text: "" });
  private readonly preview: MusicPreview;
  private readonly memory = new Map<string, VideoMusic>();
  /** Decoded music by path, so that coming back to a video does not decode it again. */
  private readonly decoded = new Map<string, AudioBuffer>();
  private videoPath: string | null = null;
  private videoDuration = 0;
  private current: VideoMusic = { choice: null, input: defaultInput, shaping: defaultShapingInput, output: null };
  /** The timed cues' times as the store last had them. */
  private cues: CueSpan[] = [];
  private cuesOf: EditorState["doc"]["cues"] | null = null;
  private loadToken = 0;
  private exporting: { startedAt: number; duration: number } | null = null;
  /** Between the export button and the export's start: the output is looked at, and asked about. */
  private preparing = false;
  readonly metrics: MusicPanelMetrics = { musicReady: 0, musicComplete: 0, musicTransfer: 0, musicBytes: 0 };
  /** The last export's outcome (for tests). */
  lastOutcome: ExportOutcome | null = null;

  constructor(
    video: HTMLVideoElement,
    private readonly say: (message: string, kind?: "error" | "info") => void,
    store: Store | null = null,
  ) {
    this.preview = new MusicPreview(video);
    this.build();
    if (store) {
      this.takeCues(store.state);
      store.subscribe((state) => this.takeCues(state), "after-field-edits");
    }
    onBackendMessage<ExportProgressMessage>("export_progress", (message) => this.showProgress(message));
    this.setVideo(null, 0);
  }

  private field(input: HTMLInputElement, type: string, className: string, title: string): HTMLInputElement {
    input.type = type;
    input.className = className;
    input.title = title;
    input.spellcheck = false;
    input.autocomplete = "off";
    return input;
  }

  private build(): void {
    this.field(this.muteToggle, "checkbox", "", "再生中に BGM を重ねて試聴する");
    this.muteToggle.checked = true;
    this.field(this.volumeSlider, "range", "music-volume-slider", "BGM の音量");
    this.volumeSlider.min = "0";
    this.volumeSlider.max = "200";
    this.volumeSlider.step = "1";
    this.field(this.volumeNumber, "text", "music-number", "BGM の音量 (0〜400%)");
    this.field(this.loopToggle, "checkbox", "", "BGM を繰り返す");
    this.field(this.fadeInField, "text", "music-number", "動画の始めからのフェードイン (秒)");
    this.field(this.fadeOutField, "text", "music-number", "動画の終わりに向けたフェードアウト (秒)");
    this.field(this.duckToggle, "checkbox", "", "字幕が出ている間は BGM の音量を下げる");
    this.field(this.duckDepthField, "text", "music-number", "字幕の間に BGM を下げる量 (dB, -60〜0)");
    this.field(this.duckRampField, "text", "music-number", "BGM を下げ上げする時間 (秒, 0〜5)");
    this.field(this.crossfadeField, "text", "music-number", "ループのつなぎ目で重ねる時間 (秒, 0〜10)。BGM が動画より短いときだけ使います");
    this.progressBar.max = 1;
    this.progressBar.value = 0;
    for (const button of [this.chooseButton, this.clearButton, this.outputButton, this.exportButton, this.cancelButton]) {
      button.type = "button";
    }
    this.chooseButton.id = "music-choose";
    this.clearButton.id = "music-clear";
    this.outputButton.id = "music-output";
    this.exportButton.id = "music-export";
    this.cancelButton.id = "music-cancel";
    this.muteToggle.id = "music-preview-toggle";
    this.volumeNumber.id = "music-volume";
    this.fadeInField.id = "music-fade-in";
    this.fadeOutField.id = "music-fade-out";
    this.loopToggle.id = "music-loop";
    this.duckToggle.id = "music-duck";
    this.duckDepthField.id = "music-duck-depth";
    this.duckRampField.id = "music-duck-ramp";
    this.crossfadeField.id = "music-crossfade";
    this.message.id = "music-message";
    const label = (text: string, ...children: Node[]) => element("label", { className: "music-field", text }, children);
    this.root.append(
      element("div", { className: "music-row" }, [
        element("span", { className: "music-title", text: "BGM" }),
        this.chooseButton,
        this.fileLabel,
        this.loadLabel,
        element("span", { className: "spacer" }),
        this.clearButton,
        element("label", { className: "music-field", text: "試聴" }, [this.muteToggle]),
      ]),
      element("div", { className: "music-row" }, [
        label("音量", this.volumeSlider, this.volumeNumber, element("span", { text: "%" })),
        element("label", { className: "music-field", text: "ループ" }, [this.loopToggle]),
        label("フェードイン", this.fadeInField, element("span", { text: "秒" })),
        label("フェードアウト", this.fadeOutField, element("span", { text: "秒" })),
      ]),
      element("div", { className: "music-row" }, [
        element("label", { className: "music-field", text: "字幕の間は BGM を下げる" }, [this.duckToggle]),
        label("下げる量", this.duckDepthField, element("span", { text: "dB" })),
        label("切り替え", this.duckRampField, element("span", { text: "秒" })),
        label("ループのクロスフェード", this.crossfadeField, element("span", { text: "秒" })),
      ]),
      element("div", { className: "music-row" }, [
        element("span", { className: "music-caption", text: "書き出し先" }),
        this.outputLabel,
        this.outputButton,
      ]),
      element("div", { className: "music-row" }, [this.exportButton, this.progressBar, this.progressLabel, this.cancelButton]),
      this.message,
    );

    this.chooseButton.addEventListener("click", () => void this.choose());
    this.clearButton.addEventListener("click", () => this.clear());
    this.muteToggle.addEventListener("change", () => this.preview.setMuted(!this.muteToggle.checked));
    this.volumeSlider.addEventListener("input", () => {
      this.volumeNumber.value = this.volumeSlider.value;
      this.readInput();
    });
    for (const input of [this.volumeNumber, this.fadeInField, this.fadeOutField, this.duckDepthField, this.duckRampField, this.crossfadeField]) {
      input.addEventListener("input", () => this.readInput());
    }
    for (const toggle of [this.loopToggle, this.duckToggle]) toggle.addEventListener("change", () => this.readInput());
    this.outputButton.addEventListener("click", () => void this.chooseOutput());
    this.exportButton.addEventListener("click", () => void this.exportVideo());
    this.cancelButton.addEventListener("click", () => void this.cancel());
    // Keys typed here are the panel's, not the editor's shortcuts for single keys.
    this.root.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && event.target instanceof HTMLInputElement && event.target.type === "text") {
        event.preventDefault();
        this.readInput();
      }
    });
  }

  /** The open video changed (null: none); brings back what was chosen for it earlier in this run. */
  setVideo(path: string | null, duration: number): void {
    if (this.videoPath !== null) this.memory.set(this.videoPath, this.current);
    this.videoPath = path;
    this.videoDuration = duration;
    this.current = (path !== null ? this.memory.get(path) : undefined) ?? {
      choice: null,
      input: defaultInput,
      shaping: defaultShapingInput,
      output: null,
    };
    this.root.hidden = path === null;
    this.showInput();
    this.showChoice();
    this.readInput();
    const choice = this.current.choice;
    this.preview.setMusic(choice ? this.decoded.get(choice.path) ?? null : null);
    if (choice && !this.decoded.has(choice.path)) void this.loadMusic(choice, performance.now());
  }

  isExporting(): boolean {
    return this.exporting !== null;
  }

  /** What the panel shows and holds, for tests. */
  snapshot(): Record<string, unknown> {
    return {
      music: this.current.choice?.path ?? null,
      musicReady: this.current.choice ? this.decoded.has(this.current.choice.path) : false,
      input: this.current.input,
      shaping: this.current.shaping,
      cues: this.cues.length,
      output: this.outputPath(),
      exporting: this.exporting !== null,
      progress: this.progressBar.value,
      progressText: this.progressLabel.textContent,
      message: this.message.textContent,
      outcome: this.lastOutcome,
      preview: this.preview.state(),
      muted: this.preview.isMuted(),
    };
  }

  private showInput(): void {
    const input = this.current.input;
    this.volumeNumber.value = input.volumePercent;
    this.volumeSlider.value = input.volumePercent;
    this.loopToggle.checked = input.loop;
    this.fadeInField.value = input.fadeIn;
    this.fadeOutField.value = input.fadeOut;
    const shaping = this.current.shaping;
    this.duckToggle.checked = shaping.duck;
    this.duckDepthField.value = shaping.depthDb;
    this.duckRampField.value = shaping.ramp;
    this.crossfadeField.value = shaping.crossfade;
    this.showDuckFields();
  }

  /** The depth and the ramp mean something only while ducking is on. */
  private showDuckFields(): void {
    this.duckDepthField.disabled = !this.duckToggle.checked;
    this.duckRampField.disabled = !this.duckToggle.checked;
  }

  /** Takes the timed cues' times from the store when they changed; the preview follows them. */
  private takeCues(state: EditorState): void {
    const cues = state.doc.cues;
    if (cues === this.cuesOf) return;
    this.cuesOf = cues;
    this.cues = cues.map((cue) => [cue.start, cue.end]);
    this.preview.setCues(this.cues);
  }

  private showChoice(): void {
    const choice = this.current.choice;
    this.fileLabel.textContent = choice ? `${choice.filename}（${clock(choice.duration)}）` : "BGM なし";
    this.fileLabel.title = choice?.path ?? "";
    this.clearButton.hidden = choice === null;
    const output = this.outputPath() ?? "";
    // The end of a long path says most: the file's name and its folder.
    this.outputLabel.textContent = output.length > 64 ? `…${output.slice(-63)}` : output;
    this.outputLabel.title = this.outputPath() ?? "";
    this.updateButtons();
  }

  private outputPath(): string | null {
    if (this.videoPath === null) return null;
    return this.current.output ?? defaultOutputPath(this.videoPath);
  }

  private updateButtons(): void {
    const busy = this.exporting !== null;
    this.exportButton.disabled = this.preparing || busy || this.current.choice === null || this.videoPath === null;
    this.cancelButton.hidden = !busy;
    this.progressBar.hidden = !busy && this.progressBar.value === 0;
  }

  /** Reads the fields; valid settings go to the preview at once, a mistake is shown beside them. */
  private readInput(): { settings: MixSettings; shaping: MusicShaping } | null {
    this.current.input = {
      volumePercent: this.volumeNumber.value,
      loop: this.loopToggle.checked,
      fadeIn: this.fadeInField.value,
      fadeOut: this.fadeOutField.value,
    };
    this.current.shaping = {
      duck: this.duckToggle.checked,
      depthDb: this.duckDepthField.value,
      ramp: this.duckRampField.value,
      crossfade: this.crossfadeField.value,
    };
    this.showDuckFields();
    if (this.volumeSlider.value !== this.volumeNumber.value && Number.isFinite(Number(this.volumeNumber.value))) {
      this.volumeSlider.value = this.volumeNumber.value;
    }
    const checked = checkMix(this.current.input, this.videoDuration);
    const shaping = checkShaping(this.current.shaping);
    const fields = [this.volumeNumber, this.fadeInField, this.fadeOutField, this.duckDepthField, this.duckRampField, this.crossfadeField];
    for (const field of fields) field.classList.remove("invalid");
    const mistake = typeof checked === "string" ? checked : typeof shaping === "string" ? shaping : null;
    if (mistake !== null) {
      const field = /音量/.test(mistake)
        ? this.volumeNumber
        : /フェードイン/.test(mistake)
          ? this.fadeInField
          : /フェードアウト/.test(mistake)
            ? this.fadeOutField
            : /クロスフェード/.test(mistake)
              ? this.crossfadeField
              : /下げる量/.test(mistake)
                ? this.duckDepthField
                : this.duckRampField;
      field.classList.add("invalid");
      this.showMessage(mistake, "error");
      return null;
    }
    if (this.message.classList.contains("error") && this.exporting === null) this.showMessage("");
    const read = { settings: checked as MixSettings, shaping: shaping as MusicShaping };
    this.preview.setSettings(read.settings, this.videoDuration, read.shaping);
    return read;
  }

  private showMessage(text: string, kind: "error" | "info" | "done" = "info"): void {
    this.message.textContent = text;
    this.message.className = `music-message ${kind}`;
  }

  private async choose(): Promise<void> {
    const reply = await backend.selectAudio();
    const answeredAt = performance.now();
    if (!reply.success) {
      // Cancelled: nothing changes. A failure is said.
      if (reply.error) this.showMessage(`BGM を選べませんでした: ${reply.error}`, "error");
      return;
    }
    this.current.choice = reply;
    this.showChoice();
    this.preview.setMusic(this.decoded.get(reply.path) ?? null);
    if (!this.decoded.has(reply.path)) await this.loadMusic(reply, answeredAt);
    else this.metrics.musicReady = performance.now() - answeredAt;
  }

  private clear(): void {
    this.current.choice = null;
    this.preview.setMusic(null);
    this.loadLabel.textContent = "";
    this.showChoice();
  }

  /** Fetches and decodes the music for the preview, showing how far it got. */
  private async loadMusic(choice: MusicChoice, since: number): Promise<void> {
    const token = ++this.loadToken;
    this.metrics.musicReady = 0;
    this.metrics.musicComplete = 0;
    this.loadLabel.textContent = "読み込み中…";
    try {
      const bytes = await this.readMusic(choice, (fraction) => {
        if (token === this.loadToken) this.loadLabel.textContent = `読み込み中… ${Math.floor(fraction * 100)}%`;
      });
      this.metrics.musicTransfer = performance.now() - since;
      this.metrics.musicBytes = bytes.byteLength;
      if (token !== this.loadToken) return;
      this.loadLabel.textContent = "デコード中…";
      // A long file takes seconds to decode whole: its beginning is decoded
      // first, so that it can be heard at once, and replaced by the whole.
      // The engine decodes one file at a time, in the order asked: the
      // beginning goes first.
      const head = bytes.byteLength > headBytes ? this.preview.decode(bytes.slice(0, headBytes)).catch(() => null) : null;
      const whole = this.preview.decode(bytes);
      if (head) {
        const beginning = await head;
        if (token !== this.loadToken) return;
        if (beginning && this.current.choice?.path === choice.path && !this.decoded.has(choice.path)) {
          this.metrics.musicReady = performance.now() - since;
          this.preview.setMusic(beginning, choice.duration);
        }
      }
      const buffer = await whole;
      this.decoded.set(choice.path, buffer);
      if (token !== this.loadToken) return;
      if (this.metrics.musicReady === 0 || bytes.byteLength <= headBytes) this.metrics.musicReady = performance.now() - since;
      this.metrics.musicComplete = performance.now() - since;
      this.loadLabel.textContent = "";
      if (this.current.choice?.path === choice.path) this.preview.setMusic(buffer);
    } catch (error) {
      if (token !== this.loadToken) return;
      this.loadLabel.textContent = "";
      this.showMessage(`BGM を試聴用に読み込めませんでした（書き出しはできます）: ${error instanceof Error ? error.message : String(error)}`, "error");
    }
  }

  private async readMusic(choice: MusicChoice, progress: (fraction: number) => void): Promise<ArrayBuffer> {
    if (choice.url) {
      const response = await fetch(choice.url, { cache: "no-store" });
      if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
      const length = Number(response.headers.get("Content-Length") ?? "0");
      const whole = new Uint8Array(length > 0 ? length : 0);
      const parts: Uint8Array[] = [];
      let received = 0;
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (received + value.length <= whole.length) whole.set(value, received);
        else parts.push(value);
        received += value.length;
        if (length > 0) progress(received / length);
      }
      if (parts.length === 0 && received === whole.length) return whole.buffer;
      // The length was not announced (or was wrong): join what came.
      const joined = new Uint8Array(received);
      joined.set(whole.subarray(0, Math.min(received, whole.length)));
      let offset = Math.min(received, whole.length);
      for (const part of parts) {
        joined.set(part, offset);
        offset += part.length;
      }
      return joined.buffer;
    }
    // Older back ends hand the file over as Base64 only.
    const reply = await backend.audioBase64(choice.path);
    if (!reply.success) throw new Error(reply.error ?? "読み込めません");
    const text = atob(reply.data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  private async chooseOutput(): Promise<void> {
    const suggested = this.outputPath();
    if (suggested === null) return;
    const reply = await backend.selectOutputFile(suggested);
    if (!reply.success) {
      if (reply.error) this.showMessage(`書き出し先を選べませんでした: ${reply.error}`, "error");
      return;
    }
    this.current.output = reply.path === defaultOutputPath(this.videoPath!) ? null : reply.path;
    this.showChoice();
  }

  /** Runs the export; resolves with its outcome (null when it did not start). */
  async exportVideo(): Promise<ExportOutcome | null> {
    if (this.exporting || this.preparing) {
      this.showMessage("書き出しはすでに実行中です。", "error");
      return null;
    }
    const choice = this.current.choice;
    const videoPath = this.videoPath;
    const output = this.outputPath();
    if (!choice || videoPath === null || output === null) {
      this.showMessage("先に BGM を選んでください。", "error");
      return null;
    }
    const read = this.readInput();
    if (!read) return null;
    const { settings, shaping } = read;
    // Writing over the video (or the music) while ffmpeg reads it would destroy it.
    if (output === videoPath || output === choice.path) {
      this.showMessage("書き出し先が元の動画または BGM と同じファイルです。別のファイルを選んでください。", "error");
      return null;
    }
    this.preparing = true;
    this.updateButtons();
    let agreement: OutputAgreement;
    try {
      agreement = await agreeOnOutput(output);
    } finally {
      this.preparing = false;
      this.updateButtons();
    }
    if ("refusal" in agreement) {
      this.showMessage(agreement.refusal, agreement.failed ? "error" : "info");
      return null;
    }
    this.exporting = { startedAt: performance.now(), duration: this.videoDuration };
    this.lastOutcome = null;
    this.progressBar.value = 0;
    this.progressLabel.textContent = "書き出しを始めています…";
    this.showMessage("");
    this.updateButtons();
    const reply = await backend.exportWithMusic({
      video_path: videoPath,
      bgm_path: choice.path,
      volume: settings.volume,
      loop: settings.loop,
      fade_in: settings.fadeIn,
      fade_out: settings.fadeOut,
      output_path: output,
      replace_existing: agreement.replace,
      ...(shaping.ducking
        ? { ducking: { depth_db: shaping.ducking.depthDb, ramp: shaping.ducking.ramp, cues: this.cues.filter(([start, end]) => start >= 0 && end >= start).map(([start, end]) => [start, end] as [number, number]) } }
        : {}),
      crossfade: shaping.crossfade,
    });
    this.exporting = null;
    this.lastOutcome = reply;
    if (reply.success) {
      this.progressBar.value = 1;
      this.progressLabel.textContent = "100%";
      this.showMessage(`${reply.message}\n${reply.output_path}`, "done");
      this.say(reply.message);
    } else {
      this.progressBar.value = 0;
      this.progressLabel.textContent = "";
      this.showMessage(reply.error ?? "書き出しに失敗しました。", "error");
    }
    this.updateButtons();
    return reply;
  }

  /** Stops a running export; resolves once the back end has taken the request. */
  async cancel(): Promise<boolean> {
    if (!this.exporting) return false;
    this.progressLabel.textContent = "中止しています…";
    this.cancelButton.disabled = true;
    const reply = await backend.cancelExport();
    this.cancelButton.disabled = false;
    return reply.success && reply.cancelled;
  }

  /** Waits for a running export's call to end. */
  async whenIdle(): Promise<void> {
    while (this.exporting) await new Promise((resolve) => setTimeout(resolve, 50));
  }

  private showProgress(message: ExportProgressMessage): void {
    const running = this.exporting;
    if (!running) return;
    const duration = message.duration > 0 ? message.duration : running.duration;
    const elapsed = (performance.now() - running.startedAt) / 1000;
    const { fraction, remaining } = exportProgress(message.seconds, duration, elapsed);
    this.progressBar.value = fraction;
    const percent = `${Math.floor(fraction * 100)}%`;
    this.progressLabel.textContent = remaining === null ? percent : `${percent}　残り約 ${clock(remaining)}`;
    this.progressLabel.title = `${formatTimestamp(message.seconds)} / ${formatTimestamp(duration)}`;
  }
}
