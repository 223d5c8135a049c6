// The waveform: an overview of the whole video and a detail view of a
// window of the sound, drawn from the decoded samples with a min/max per
// device pixel column, where cues are regions to drag into place. The sound
// comes in while the back end decodes it (signal-feed.ts): the overview
// fills as it goes, and the detail view says where it has no sound yet. Every
// drag goes through the model as one undoable change (pointer.ts); the view
// keeps only its zoom and position. This class composes the parts: the
// signal feed, the paint functions (paint.ts), the pointer, follow mode
// (follow.ts) and the benchmark's meter (metrics.ts).

import type { Store } from "../../app/store";
import { makeCue } from "../../model/document";
import type { EditorState } from "../../model/state";
import { type SignalChunks, chunksFromSamples } from "../../model/signal";
import {
  type FollowMode,
  type Viewport,
  clampViewport,
  fitRange,
  scrollTo,
  viewEnd,
  xAtTime,
  zoomAt,
} from "../../model/timeline";
import { byId, element } from "../dom";
import { Follower } from "./follow";
import { WaveformMeter } from "./metrics";
import {
  WaveLayerBuffers,
  cueRuns,
  drawCueEdges,
  drawCueLabels,
  drawDetailOverlay,
  drawOverviewMarks,
  drawRuler,
  paintWaveLayer,
  renderOverviewPeaks,
} from "./paint";
import { WaveformPointer } from "./pointer";
import { SignalFeed } from "./signal-feed";
import { canvasOptions, rulerHeight } from "./style";
import { TextImages } from "./text-images";

/** One zoom step by key or button. */
const zoomStep = 1.5;
/** The view a newly opened video starts with, seconds across. */
const initialSpan = 20;

export interface WaveformHost {
  /** The player's time, seconds (the frame shown). */
  playerTime(): number;
  playing(): boolean;
  seek(seconds: number): void;
  /** After a cue was made by dragging: where its text goes. */
  editText(): void;
  /** Whether the cues may be changed now (not while a video's cues are still being read). */
  editable(): boolean;
}

/** A video as the waveform takes it: its length and where its decoded sound is served. */
export interface WaveformVideo {
  duration: number;
  /** The raw signal's URL; its levels are at "&level=k". */
  url: string;
  rate: number;
  /** Samples per min/max pair of each level. */
  levels: readonly number[];
  /** The decode's number, which its reports carry. */
  generation: number;
}

/** The decoder's last report. */
export interface WaveformDone {
  generation: number;
  samples: number;
  complete: boolean;
  /** The overview of the whole sound (as many points as the back end makes). */
  peaks: number[];
  error: string | null;
}

export class Waveform {
  private readonly root = byId("waveform-slot");
  private readonly overviewCanvas = element("canvas", { className: "wave-overview" });
  private readonly detailCanvas = element("canvas", { className: "wave-detail" });
  private readonly scrollTrack = element("div", { className: "wave-scroll" });
  private readonly scrollThumb = element("div", { className: "wave-scroll-thumb" });
  private readonly scaleLabel = element("span", { className: "wave-scale" });
  private readonly statusLabel = element("span", { className: "wave-status" });
  private readonly followSelect = element("select", { className: "wave-follow" });
  private view: Viewport = { start: 0, secondsPerPixel: 0.02, width: 1000 };
  private duration = 0;
  private peaks: readonly number[] = [];
  private signal: SignalChunks | null = null;
  private feed: SignalFeed | null = null;
  private generation = -1;
  /** The decoder's reports for a video whose reply has not been taken yet (they may come first). */
  private early = new Map<number, { progress?: number; done?: WaveformDone }>();
  private loadToken = 0;
  private readonly follower = new Follower();
  private readonly pointer: WaveformPointer;
  private frame = 0;
  private readonly layer = new WaveLayerBuffers();
  private overviewCache: HTMLCanvasElement | null = null;
  private overviewCacheKey: unknown = null;
  private overviewCues: { cues: EditorState["doc"]["cues"]; runs: number[] } | null = null;
  private readonly texts = new TextImages();
  private warmedUp = false;
  private readonly meter = new WaveformMeter();
  /** For the page benchmark (the seam's metrics()). */
  readonly metrics = this.meter.metrics;

  constructor(
    private readonly store: Store,
    private readonly host: WaveformHost,
    private readonly onFollowModeChange: (mode: FollowMode) => void,
  ) {
    const toolbar = element("div", { className: "wave-toolbar" }, [
      this.button("−", "縮小 (Ctrl+-)", () => this.zoomBy(1 / zoomStep)),
      this.button("＋", "拡大 (Ctrl+=)", () => this.zoomBy(zoomStep)),
      this.button("字幕に合わせる", "選択中の字幕が収まるように拡大 (Ctrl+0)", () => this.fitSelected()),
      this.button("全体", "動画全体を表示 (Ctrl+9)", () => this.fitAll()),
      element("label", { className: "wave-follow-label", text: "再生中の追従" }, [this.followSelect]),
      this.scaleLabel,
      element("span", { className: "spacer" }),
      this.statusLabel,
    ]);
    for (const [value, label] of [
      ["page", "ページ送り"],
      ["center", "中央に固定"],
    ] as const) {
      const option = element("option", { text: label });
      option.value = value;
      this.followSelect.append(option);
    }
    this.followSelect.addEventListener("change", () => {
      this.setFollowMode(this.followSelect.value === "center" ? "center" : "page");
      this.onFollowModeChange(this.follower.followMode);
    });
    this.detailCanvas.tabIndex = 0;
    this.detailCanvas.setAttribute("aria-label", "波形（ドラッグで字幕の時間を調整、Ctrl+ホイールで拡大縮小）");
    this.scrollTrack.append(this.scrollThumb);
    this.root.append(toolbar, this.overviewCanvas, this.detailCanvas, this.scrollTrack);
    this.root.hidden = true;

    new ResizeObserver(() => this.resize()).observe(this.root);
    this.pointer = new WaveformPointer(
      store,
      {
        detail: this.detailCanvas,
        overview: this.overviewCanvas,
        scrollTrack: this.scrollTrack,
        scrollThumb: this.scrollThumb,
        view: () => this.view,
        duration: () => this.duration,
        setView: (view, byUser) => this.setView(view, byUser),
        zoomBy: (factor, x) => this.zoomBy(factor, x),
        playhead: () => this.playhead(),
        requestDraw: () => this.requestDraw(),
        seek: (seconds) => this.host.seek(seconds),
        editText: () => this.host.editText(),
        editable: () => this.host.editable(),
      },
      this.meter,
    );
    store.subscribe((state, previous) => this.onState(state, previous), "after-field-edits");
  }

  private button(text: string, title: string, run: () => void): HTMLButtonElement {
    const button = element("button", { text, title });
    button.type = "button";
    button.addEventListener("click", run);
    return button;
  }

  setFollowMode(mode: FollowMode): void {
    this.follower.setMode(mode);
    this.followSelect.value = mode;
  }

  /** Shows a newly opened video's sound as the back end decodes it (generation: the decode's number in its reports). */
  load(video: WaveformVideo, replyAt: number): void {
    const token = ++this.loadToken;
    this.feed?.stop();
    this.meter.videoLoaded(replyAt);
    this.duration = video.duration;
    this.peaks = [];
    this.generation = video.generation;
    this.feed = new SignalFeed(
      { url: video.url, rate: video.rate, levels: video.levels, duration: video.duration },
      () => {
        if (token === this.loadToken) this.onFeedChange();
      },
    );
    this.signal = this.feed.chunks;
    this.overviewCacheKey = null;
    this.root.hidden = false;
    this.resize();
    this.view = clampViewport({ ...this.view, start: 0, secondsPerPixel: initialSpan / this.view.width }, this.duration);
    const early = this.early.get(video.generation);
    this.early.clear();
    if (early?.progress !== undefined) this.feed.progress(early.progress);
    if (early?.done) this.done(early.done);
    this.showStatus();
    this.requestDraw();
  }

  /** The decoder's progress report: samples made so far. */
  progress(generation: number, samples: number): void {
    if (generation !== this.generation || !this.feed) {
      if (generation > this.generation) this.remember(generation).progress = samples;
      return;
    }
    this.feed.progress(samples);
  }

  /** The decoder's end: all of the sound, or what it made before it failed. True when it is the open video's. */
  done(message: WaveformDone): boolean {
    if (message.generation !== this.generation || !this.feed) {
      if (message.generation > this.generation) this.remember(message.generation).done = message;
      return false;
    }
    this.feed.done(message.samples, message.complete, message.peaks, message.error);
    if (message.complete && message.peaks.length > 0) this.peaks = message.peaks;
    this.overviewCacheKey = null;
    return true;
  }

  private remember(generation: number): { progress?: number; done?: WaveformDone } {
    let entry = this.early.get(generation);
    if (!entry) {
      if (this.early.size > 4) this.early.clear();
      entry = {};
      this.early.set(generation, entry);
    }
    return entry;
  }

  private onFeedChange(): void {
    this.showStatus();
    this.requestDraw();
  }

  private get signalState(): "none" | "loading" | "ready" | "silent" | "failed" {
    return this.feed?.state ?? "none";
  }

  /**
   * Draws once, off screen, from a made-up sound, so that the first real
   * drawing after a video's reply finds its code compiled and the canvas
   * machinery started (cold, that drawing took some 50 ms, rehearsed 15 to
   * 40). Meant for the moments while the first video is being opened. It
   * calls the paint functions on inputs of its own: the view's are not
   * touched.
   */
  warmUp(): void {
    if (this.feed !== null || this.warmedUp) return;
    this.warmedUp = true;
    const width = 1200;
    const height = 140;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d", canvasOptions)!;
    const rate = 4000;
    const samples = new Int16Array(rate * 120);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.round(Math.sin(i / 7) * (i % 20000));
    const signal = chunksFromSamples(samples, rate, [16, 256, 4096]);
    const peaks = Array.from({ length: 1200 }, (_, i) => (i % 50) / 50);
    const buffers = new WaveLayerBuffers();
    for (const secondsPerPixel of [0.001, 0.01, 0.1]) {
      const view = { start: 0, secondsPerPixel, width };
      paintWaveLayer(ctx, buffers, { dpr: 1, view, top: rulerHeight, cues: [], selected: null, signal });
      drawRuler(ctx, this.texts, 1, view, width);
    }
    ctx.drawImage(renderOverviewPeaks(width, 40, 1, peaks), 0, 0);
    // A cue label in the Japanese font: its first use loads the font, and
    // the kana are then ready to be drawn.
    const kana = Array.from({ length: 0x30fc - 0x3041 + 1 }, (_, i) => String.fromCharCode(0x3041 + i)).join("");
    ctx.drawImage(new TextImages().cueLabel(makeCue({ start: 0, end: 1, text: `${kana}、。「」？！` }), 1, false, window.devicePixelRatio || 1), 0, 0);
  }

  unload(): void {
    ++this.loadToken;
    this.feed?.stop();
    this.feed = null;
    this.signal = null;
    this.generation = -1;
    this.root.hidden = true;
  }

  private showStatus(): void {
    const signal = this.signal;
    let text = "";
    const state = this.signalState;
    if (state === "loading" && signal && signal.totalSamples > 0) {
      const percent = Math.min(99, Math.floor((100 * signal.decoded) / signal.totalSamples));
      text = `音声を読み込んでいます… ${percent}%`;
    } else if (state === "loading") {
      text = "音声を読み込んでいます…";
    } else if (state === "silent") {
      text = "この動画には音声がありません";
    } else if (state === "failed") {
      text = this.feed?.error ?? "音声の波形を読み込めませんでした";
    }
    if (this.statusLabel.textContent !== text) {
      this.statusLabel.textContent = text;
      this.statusLabel.title = text;
    }
  }

  // --- Commands -----------------------------------------------------------

  zoomBy(factor: number, x?: number): boolean {
    const playheadX = xAtTime(this.view, this.playhead());
    const anchor = x ?? (playheadX >= 0 && playheadX <= this.view.width ? playheadX : this.view.width / 2);
    this.setView(zoomAt(this.view, factor, anchor, this.duration), true);
    return true;
  }

  fitSelected(): boolean {
    const state = this.store.state;
    const cue = state.doc.cues.find((c) => c.key === state.selected);
    if (!cue) return false;
    this.setView(fitRange(this.view, cue.start, cue.end, this.duration), true);
    return true;
  }

  fitAll(): boolean {
    this.setView(clampViewport({ ...this.view, start: 0, secondsPerPixel: Infinity }, this.duration), true);
    return true;
  }

  /** Puts the focus into the detail view (its keys and pointer). */
  focus(): void {
    this.detailCanvas.focus();
  }

  /** The current view (for tests and the benchmark). */
  viewport(): Viewport {
    return this.view;
  }

  setView(view: Viewport, byUser = false): void {
    const next = clampViewport(view, this.duration);
    if (byUser) this.follower.movedByUser(this.host.playing());
    if (next === this.view) return;
    this.view = next;
    this.requestDraw();
  }

  signalFacts(): { state: string; available: number; total: number; rate: number; peak: number; complete: boolean; url: string; bytes: number; error: string | null } {
    const s = this.feed?.chunks;
    return {
      state: this.signalState,
      available: s?.decoded ?? 0,
      total: s?.totalSamples ?? 0,
      rate: s?.rate ?? 0,
      peak: s?.peak ?? 0,
      // All of the sound is there (a decode that failed ended without it).
      complete: this.signalState === "ready" || this.signalState === "silent",
      url: this.feed?.url ?? "",
      bytes: s?.bytesKept ?? 0,
      error: this.feed?.error ?? null,
    };
  }

  /** Where the detail view's time line lies on the page, for driving it with a pointer. */
  detailBox(): { left: number; top: number; width: number; height: number; rulerHeight: number } {
    const box = this.detailCanvas.getBoundingClientRect();
    return { left: box.left, top: box.top, width: box.width, height: box.height, rulerHeight };
  }

  // --- State and drawing --------------------------------------------------

  private playhead(): number {
    return this.host.playing() ? this.host.playerTime() : this.store.state.playhead;
  }

  private onState(state: EditorState, previous: EditorState): void {
    if (this.root.hidden) return;
    if (state.doc.cues !== previous.doc.cues || state.selected !== previous.selected || state.playhead !== previous.playhead) {
      this.requestDraw();
    }
    if (this.pointer.dragging) return;
    // A cue chosen elsewhere (the list, the keys) comes into view.
    if (state.selected !== previous.selected && state.selected !== null) {
      const cue = state.doc.cues.find((c) => c.key === state.selected);
      if (cue) this.reveal(cue.start, cue.end);
    }
    // So does a playhead moved while paused (a seek, a frame step).
    if (state.playhead !== previous.playhead && !this.host.playing()) this.reveal(state.playhead, state.playhead);
  }

  /** Scrolls (zoom kept) so that start..end is in view, if it is not already. */
  private reveal(start: number, end: number): void {
    const span = viewEnd(this.view) - this.view.start;
    const margin = span * 0.05;
    if (start >= this.view.start && end <= viewEnd(this.view)) return;
    const target = end - start > span - 2 * margin ? start - margin : start < this.view.start ? start - margin : end + margin - span;
    this.setView(scrollTo(this.view, target, this.duration));
  }

  private resize(): void {
    const width = Math.max(1, this.detailCanvas.clientWidth);
    if (width !== this.view.width) {
      // Keep the zoom (seconds per pixel) and the left edge.
      this.view = clampViewport({ ...this.view, width }, this.duration);
      this.overviewCacheKey = null;
    }
    this.requestDraw();
  }

  requestDraw(): void {
    if (this.frame !== 0 || this.root.hidden) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  private draw(): void {
    const playing = this.host.playing();
    const playhead = this.playhead();
    this.view = this.follower.frame(this.view, playhead, playing, this.pointer.dragging, this.duration);
    const began = performance.now();
    this.drawDetail(playhead);
    this.meter.repainted(performance.now() - began);
    this.drawOverview(playhead);
    this.drawScrollBar();
    this.scaleLabel.textContent = scaleText(this.view.secondsPerPixel);
    this.meter.drawn(this.detailShowsSound(), this.feed?.chunks, this.feed !== null && this.feed.state !== "loading");
    if (playing || this.pointer.dragging) this.requestDraw();
  }

  /**
   * Whether the detail view now shows the sound of its window as far as it
   * is decoded (or says that there is none, or that it is still coming).
   */
  private detailShowsSound(): boolean {
    const signal = this.feed?.chunks;
    if (!signal) return false;
    if (this.signalState !== "loading") return signal.lastComplete;
    return signal.lastComplete && (signal.decoded > 0 || this.view.start * signal.rate >= signal.decoded);
  }

  /** Forgets the repaint times so far (the benchmark measures one situation at a time). */
  resetRepaints(): void {
    this.meter.resetRepaints();
  }

  private fitCanvas(canvas: HTMLCanvasElement): { ctx: CanvasRenderingContext2D; dpr: number; width: number; height: number } {
    const dpr = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const pixelWidth = Math.max(1, Math.round(width * dpr));
    const pixelHeight = Math.max(1, Math.round(height * dpr));
    if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
      canvas.width = pixelWidth;
      canvas.height = pixelHeight;
    }
    const ctx = canvas.getContext("2d", canvasOptions)!;
    return { ctx, dpr, width, height };
  }

  private drawDetail(playhead: number): void {
    const { ctx, dpr, width, height } = this.fitCanvas(this.detailCanvas);
    const view = this.view;
    const state = this.store.state;
    const top = rulerHeight;
    const waveHeight = height - top;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const signal = this.signal;
    const cues = state.doc.cues;
    const selected = state.selected;
    const painted = paintWaveLayer(ctx, this.layer, { dpr, view, top: Math.round(top * dpr), cues, selected, signal });
    // What that paint lacked of the open video's sound is fetched.
    if (painted && signal && signal === this.feed?.chunks) this.feed.request(signal.takeWanted());
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const marks = { view, top, waveHeight, width, cues, selected };
    drawCueEdges(ctx, marks);
    drawRuler(ctx, this.texts, dpr, view, width);
    drawCueLabels(ctx, this.texts, dpr, marks);
    drawDetailOverlay(ctx, {
      dpr,
      view,
      top,
      width,
      height,
      snappedAt: this.pointer.snappedAt,
      playhead,
      message: this.detailMessage(view, width),
    });
  }

  /** What the detail view says over the part of its window that has no sound, and where. */
  private detailMessage(view: Viewport, width: number): { text: string; x: number } | null {
    const state = this.signalState;
    if (state === "silent") return { text: this.statusLabel.textContent ?? "", x: width / 2 };
    const signal = this.feed?.chunks;
    if (!signal || (state !== "loading" && state !== "failed")) return null;
    // From where the decoded sound ends (or the left edge) to the right edge.
    const from = Math.max(0, xAtTime(view, signal.decoded / signal.rate));
    if (from >= width - 40) return null;
    const text = state === "loading" ? "音声を読み込んでいます" : "ここから先の音声はありません";
    return { text, x: (from + width) / 2 };
  }

  private drawOverview(playhead: number): void {
    const { ctx, dpr, width, height } = this.fitCanvas(this.overviewCanvas);
    const state = this.store.state;
    const cues = state.doc.cues;
    // While the sound comes in, the overview is drawn again as it fills.
    const filling = this.peaks.length === 0 && this.signal !== null;
    const key = `${width}x${height}@${dpr}${filling ? `#${this.signal!.version}` : ""}`;
    if (!this.overviewCache || this.overviewCacheKey !== key) {
      // The back end's overview once the sound is decoded; until then the one
      // made from what has come (NaN where nothing has yet).
      const peaks: ArrayLike<number> = this.peaks.length > 0 || !this.signal ? this.peaks : this.signal.overview(1200);
      this.overviewCache = renderOverviewPeaks(width, height, dpr, peaks);
      this.overviewCacheKey = key;
      this.overviewCues = null;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.overviewCache, 0, 0);
    // The cues as a strip along the bottom, one run of columns at a time.
    if (this.overviewCues?.cues !== cues) {
      this.overviewCues = { cues, runs: cueRuns(cues, this.overviewCanvas.width, this.duration) };
    }
    drawOverviewMarks(ctx, {
      dpr,
      width,
      height,
      runs: this.overviewCues.runs,
      duration: this.duration,
      selected: cues.find((cue) => cue.key === state.selected),
      view: this.view,
      playhead,
    });
  }

  private drawScrollBar(): void {
    const trackWidth = this.scrollTrack.clientWidth;
    if (this.duration <= 0 || trackWidth <= 0) return;
    const fraction = Math.min(1, (viewEnd(this.view) - this.view.start) / this.duration);
    const thumbWidth = Math.max(24, fraction * trackWidth);
    const left = (this.view.start / this.duration) * trackWidth;
    this.scrollThumb.style.width = `${thumbWidth}px`;
    this.scrollThumb.style.transform = `translateX(${Math.min(left, trackWidth - thumbWidth)}px)`;
  }
}

function scaleText(secondsPerPixel: number): string {
  const ms = secondsPerPixel * 1000;
  if (ms < 1000) return `${ms < 100 ? ms.toFixed(ms < 10.05 ? 0 : 1) : Math.round(ms)} ms/px`;
  return `${(ms / 1000).toFixed(ms < 10000 ? 2 : 1)} s/px`;
}

