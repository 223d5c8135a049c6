// The waveform: an overview of the whole video and a detail view of a
// window of the sound, drawn from the decoded samples with a min/max per
// device pixel column, where cues are regions to drag into place. The sound
// comes in while the back end decodes it (see SignalFeed): the overview
// fills as it goes, and the detail view says where it has no sound yet. Every drag goes through the model
// as one undoable change; the view keeps only its zoom and position.

import { displayText } from "../../model/display-text";
import { dragTimes } from "../../model/commands";
import { type Cue, makeCue, sameTiming } from "../../model/document";
import type { EditorState } from "../../model/state";
import { intervalIndex } from "../../model/interval-index";
import { type SignalChunks, chunksFromSamples } from "../../model/signal";
import {
  type FollowMode,
  type Viewport,
  clampViewport,
  cueAtTime,
  dragBody,
  dragEdge,
  dragNew,
  fitRange,
  follow,
  gapAround,
  panBy,
  rulerTicks,
  scrollTo,
  snapDistance,
  snapMarks,
  snapTime,
  timeAtX,
  viewEnd,
  xAtTime,
  zoomAt,
} from "../../model/timeline";
import type { Store } from "../../app/store";
import { byId, element } from "../dom";
import { SignalFeed } from "./signal-feed";

/** Height of the time ruler at the top of the detail view, CSS pixels. */
export const rulerHeight = 20;
/** How far (CSS pixels) the pointer may be from a region's edge to take the edge. */
const edgeReach = 5;
/** Movement (CSS pixels) before a press becomes a drag. */
const dragThreshold = 3;
/** One zoom step by key or button. */
const zoomStep = 1.5;
/** The view a newly opened video starts with, seconds across. */
const initialSpan = 20;

const colours = {
  background: "#101114",
  ruler: "#1a1c21",
  rulerText: "#9aa1ae",
  tick: "#3a3f4a",
  wave: "#4fb0c6",
  waveLoading: "#2c3b44",
  centreLine: "#262a31",
  cueBorder: "rgba(120, 165, 255, 0.55)",
  cueSelectedBorder: "#8db4ff",
  startEdge: "#5fcf8a",
  endEdge: "#ff8a80",
  label: "#e4e6eb",
  labelMuted: "#aeb6c4",
  playhead: "#ffc43d",
  snap: "#ffffff",
  message: "#9aa1ae",
  overviewBar: "#3f7f90",
  overviewCue: "rgba(120, 165, 255, 0.75)",
  overviewRange: "rgba(255, 255, 255, 0.12)",
  overviewRangeBorder: "rgba(255, 255, 255, 0.45)",
};

/** A colour as one little-endian RGBA pixel of ImageData. */
function rgba(hex: string, alpha = 1, over = "#101114"): number {
  const parse = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const [r, g, b] = parse(hex);
  const [br, bg, bb] = parse(over);
  const mix = (c: number, d: number) => Math.round(c * alpha + d * (1 - alpha));
  return ((255 << 24) | (mix(b!, bb!) << 16) | (mix(g!, bg!) << 8) | mix(r!, br!)) >>> 0;
}

const pixel = {
  background: rgba(colours.background),
  cue: rgba("#4f8cff", 0.16),
  cueOverlap: rgba("#4f8cff", 0.26),
  cueSelected: rgba("#4f8cff", 0.34),
  wave: rgba(colours.wave),
  // The sound inside a region takes the region's tint, so that regions show over loud passages too.
  waveInCue: rgba("#6fb7f0"),
  waveInSelected: rgba("#a9cdff"),
  waveLoading: rgba(colours.waveLoading),
  centreLine: rgba("#2a2f38"),
};

/**
 * How every canvas here is made. They are drawn with the page's own pixel
 * code and small images, so they are kept in memory rather than on the
 * graphics card: writing pixels is then a copy, and no canvas needs a GPU
 * surface of its own. Under a software GL (no graphics card) the first draw
 * on a GPU canvas took 100 to 250 ms.
 */
const canvasOptions: CanvasRenderingContext2DSettings = { alpha: false, willReadFrequently: true };

/**
 * Text drawn once into small images and reused: the canvas draws an image
 * far faster than it lays out text, and the same labels come back frame
 * after frame.
 */
class TextImages {
  private readonly ruler = new Map<string, HTMLCanvasElement>();
  private readonly labels = new WeakMap<Cue, { key: string; image: HTMLCanvasElement }>();

  private render(parts: { text: string; font: string; colour: string; y: number }[], dpr: number, height: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    const ctx = canvas.getContext("2d", { ...canvasOptions, alpha: true })!;
    let width = 1;
    for (const part of parts) {
      ctx.font = part.font;
      width = Math.max(width, Math.ceil(ctx.measureText(part.text).width) + 2);
    }
    // Sizing the canvas resets its context's state (font, transform).
    canvas.width = Math.ceil(width * dpr);
    canvas.height = Math.ceil(height * dpr);
    ctx.scale(dpr, dpr);
    ctx.textBaseline = "top";
    for (const part of parts) {
      ctx.font = part.font;
      ctx.fillStyle = part.colour;
      ctx.fillText(part.text, 0, part.y);
    }
    return canvas;
  }

  rulerLabel(text: string, dpr: number): HTMLCanvasElement {
    const key = `${text}@${dpr}`;
    let image = this.ruler.get(key);
    if (!image) {
      if (this.ruler.size > 2000) this.ruler.clear();
      image = this.render([{ text, font: "11px 'DejaVu Sans Mono', monospace", colour: colours.rulerText, y: 0 }], dpr, 14);
      this.ruler.set(key, image);
    }
    return image;
  }

  /** "number" over the first line of the cue's text as shown. */
  cueLabel(cue: Cue, number: number, selected: boolean, dpr: number): HTMLCanvasElement {
    const key = `${number}|${selected}|${dpr}`;
    const cached = this.labels.get(cue);
    if (cached && cached.key === key) return cached.image;
    const line = displayText(cue.text).split("\n", 1)[0] ?? "";
    const font = "12px 'Noto Sans CJK JP', sans-serif";
    const image = this.render(
      [
        { text: String(number), font, colour: selected ? colours.label : colours.labelMuted, y: 1 },
        { text: line, font, colour: colours.label, y: 16 },
      ],
      dpr,
      32,
    );
    this.labels.set(cue, { key, image });
    return image;
  }
}

type Drag =
  | { kind: "pan"; pointer: number; lastX: number }
  | { kind: "seek"; pointer: number }
  | { kind: "press"; pointer: number; x: number; time: number; cueIndex: number | null; shift: boolean }
  | { kind: "edge"; pointer: number; original: Cue; edge: "start" | "end"; offset: number; group: number }
  | { kind: "body"; pointer: number; original: Cue; grabTime: number; group: number }
  | { kind: "create"; pointer: number; anchor: number; gap: { min: number; max: number }; original: Cue | null; group: number };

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

export interface WaveformMetrics {
  /** From the video information's reply to the detail view drawn with its sound (or its absence), ms. */
  readyAfterReply: number;
  /** From the reply to the first sound drawn in the detail view, ms. */
  signalFirstBytes: number;
  /** From the reply to the whole sound decoded and drawn (overview included), ms. */
  signalComplete: number;
  /** The same moment from the page's start (performance.now()), ms; 0 until then. */
  wholeSoundAt: number;
  /** Bytes of the sound's pieces the page holds now. */
  signalBytes: number;
  /** Mean and worst repaint of the detail view over the last frames, ms. */
  repaintMean: number;
  repaintMax: number;
  /** Moves of the last drag: from the pointer event to the model and views updated, mean and worst, ms. */
  dragStepMean: number;
  dragStepMax: number;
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

let dragGroups = 0;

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
  private replyAt = 0;
  private drag: Drag | null = null;
  private snappedAt: number | null = null;
  private followMode: FollowMode = "page";
  /** The user moved the view while playing: leave it until the playhead comes back into it. */
  private followPaused = false;
  private frame = 0;
  private columns = new Int16Array(0);
  private overviewCache: HTMLCanvasElement | null = null;
  private overviewCacheKey: unknown = null;
  private readonly repaints: number[] = [];
  private readonly texts = new TextImages();
  private readonly dragSteps: number[] = [];
  private warmedUp = false;
  readonly metrics: WaveformMetrics = { readyAfterReply: 0, signalFirstBytes: 0, signalComplete: 0, wholeSoundAt: 0, signalBytes: 0, repaintMean: 0, repaintMax: 0, dragStepMean: 0, dragStepMax: 0 };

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
      this.onFollowModeChange(this.followMode);
    });
    this.detailCanvas.tabIndex = 0;
    this.detailCanvas.setAttribute("aria-label", "波形（ドラッグで字幕の時間を調整、Ctrl+ホイールで拡大縮小）");
    this.scrollTrack.append(this.scrollThumb);
    this.root.append(toolbar, this.overviewCanvas, this.detailCanvas, this.scrollTrack);
    this.root.hidden = true;

    new ResizeObserver(() => this.resize()).observe(this.root);
    this.detailCanvas.addEventListener("pointerdown", (event) => this.onDetailDown(event));
    this.detailCanvas.addEventListener("pointermove", (event) => this.onDetailMove(event));
    this.detailCanvas.addEventListener("pointerup", (event) => this.onDetailUp(event));
    this.detailCanvas.addEventListener("pointercancel", () => this.endDrag());
    this.detailCanvas.addEventListener("wheel", (event) => this.onWheel(event), { passive: false });
    this.detailCanvas.addEventListener("dblclick", (event) => {
      const index = cueAtTime(this.store.state.doc.cues, this.timeAtEvent(event), this.store.state.selected);
      if (index !== null) this.host.editText();
    });
    this.overviewCanvas.addEventListener("pointerdown", (event) => this.onOverviewPointer(event, true));
    this.overviewCanvas.addEventListener("pointermove", (event) => this.onOverviewPointer(event, false));
    this.overviewCanvas.addEventListener("pointerup", (event) => this.overviewCanvas.releasePointerCapture(event.pointerId));
    this.scrollTrack.addEventListener("pointerdown", (event) => this.onScrollDown(event));
    this.scrollTrack.addEventListener("pointermove", (event) => this.onScrollMove(event));
    this.scrollTrack.addEventListener("pointerup", (event) => this.scrollTrack.releasePointerCapture(event.pointerId));
    store.subscribe((state, previous) => this.onState(state, previous), "after-field-edits");
  }

  private button(text: string, title: string, run: () => void): HTMLButtonElement {
    const button = element("button", { text, title });
    button.type = "button";
    button.addEventListener("click", run);
    return button;
  }

  setFollowMode(mode: FollowMode): void {
    this.followMode = mode;
    this.followSelect.value = mode;
    this.followPaused = false;
  }

  /** Shows a newly opened video's sound as the back end decodes it (generation: the decode's number in its reports). */
  load(video: WaveformVideo, replyAt: number): void {
    const token = ++this.loadToken;
    this.feed?.stop();
    this.replyAt = replyAt;
    this.metrics.readyAfterReply = 0;
    this.metrics.signalFirstBytes = 0;
    this.metrics.signalComplete = 0;
    this.metrics.wholeSoundAt = 0;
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
    if (message.peaks.length > 0) this.peaks = message.peaks;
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
   * 40). Meant for the moments while the first video is being opened.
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
    const saved = { peaks: this.peaks, view: this.view, signal: this.signal };
    try {
      this.signal = signal;
      this.peaks = Array.from({ length: 1200 }, (_, i) => (i % 50) / 50);
      for (const secondsPerPixel of [0.001, 0.01, 0.1]) {
        this.view = { start: 0, secondsPerPixel, width };
        this.paintWaveLayer(ctx, 1, this.view, rulerHeight);
        this.drawRuler(ctx, 1, this.view, width);
      }
      ctx.drawImage(this.renderOverviewPeaks(width, 40, 1), 0, 0);
      // A cue label in the Japanese font: its first use loads the font, and
      // the kana are then ready to be drawn.
      const kana = Array.from({ length: 0x30fc - 0x3041 + 1 }, (_, i) => String.fromCharCode(0x3041 + i)).join("");
      ctx.drawImage(new TextImages().cueLabel(makeCue({ start: 0, end: 1, text: `${kana}、。「」？！` }), 1, false, window.devicePixelRatio || 1), 0, 0);
    } finally {
      this.signal = saved.signal;
      this.peaks = saved.peaks;
      this.view = saved.view;
      this.layer = null;
      this.layerKey = [];
    }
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
    if (byUser && this.host.playing()) this.followPaused = true;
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
      complete: s?.complete ?? false,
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
    if (this.drag !== null) return;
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
    if (playing && this.drag === null) {
      if (this.followPaused && playhead >= this.view.start && playhead < viewEnd(this.view)) this.followPaused = false;
      if (!this.followPaused) this.view = follow(this.view, playhead, this.followMode, this.duration);
    } else if (!playing) {
      this.followPaused = false;
    }
    const began = performance.now();
    this.drawDetail(playhead);
    const took = performance.now() - began;
    this.noteRepaint(took);
    this.drawOverview(playhead);
    this.drawScrollBar();
    this.scaleLabel.textContent = scaleText(this.view.secondsPerPixel);
    if (this.metrics.readyAfterReply === 0 && this.detailShowsSound()) {
      this.metrics.readyAfterReply = performance.now() - this.replyAt;
    }
    const signal = this.feed?.chunks;
    if (signal && signal.decoded > 0 && this.metrics.signalFirstBytes === 0 && signal.lastComplete) {
      this.metrics.signalFirstBytes = performance.now() - this.replyAt;
    }
    if (this.metrics.wholeSoundAt === 0 && this.feed && this.feed.state !== "loading" && signal?.lastComplete) {
      this.metrics.wholeSoundAt = performance.now();
      this.metrics.signalComplete = this.metrics.wholeSoundAt - this.replyAt;
    }
    this.metrics.signalBytes = signal?.bytesKept ?? 0;
    if (playing || this.drag !== null) this.requestDraw();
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

  private noteRepaint(ms: number): void {
    this.repaints.push(ms);
    if (this.repaints.length > 120) this.repaints.shift();
    this.metrics.repaintMean = this.repaints.reduce((a, b) => a + b, 0) / this.repaints.length;
    this.metrics.repaintMax = Math.max(...this.repaints);
  }

  /** Forgets the repaint times so far (the benchmark measures one situation at a time). */
  resetRepaints(): void {
    this.repaints.length = 0;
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
    const top = rulerHeight;
    const waveHeight = height - top;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    // The sound and the cue regions behind it, written as pixels: one image
    // per frame instead of thousands of shapes.
    this.paintWaveLayer(ctx, dpr, view, Math.round(top * dpr));
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    this.drawCueEdges(ctx, view, top, waveHeight, width);
    this.drawRuler(ctx, dpr, view, width);
    this.drawCueLabels(ctx, dpr, view, top, width);

    if (this.snappedAt !== null) {
      const x = Math.round(xAtTime(view, this.snappedAt) * dpr) / dpr;
      ctx.fillStyle = colours.snap;
      for (let y = top; y < height; y += 6) ctx.fillRect(x, y, 1 / dpr, 3);
    }
    const px = xAtTime(view, playhead);
    if (px >= -1 && px <= width + 1) {
      ctx.fillStyle = colours.playhead;
      ctx.fillRect(Math.round(px * dpr) / dpr, 0, Math.max(1, dpr) / dpr, height);
    }
    const message = this.detailMessage(view, width);
    if (message !== null) {
      ctx.fillStyle = colours.message;
      ctx.font = "13px sans-serif";
      ctx.textAlign = "center";
      ctx.fillText(message.text, message.x, top + waveHeight / 2 - 6);
      ctx.textAlign = "left";
    }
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

  private layer: ImageData | null = null;
  /** What the layer was last painted from. */
  private layerKey: unknown[] = [];
  private layerCues: readonly Cue[] = [];
  private layerPixels = new Uint32Array(0);
  /** Per device pixel column: the region's colour behind the wave, and the wave's top and bottom row. */
  private columnColour = new Uint32Array(0);
  private columnTop = new Int32Array(0);
  private columnBottom = new Int32Array(0);

  private paintWaveLayer(ctx: CanvasRenderingContext2D, dpr: number, view: Viewport, top: number): void {
    const columns = ctx.canvas.width;
    const rows = ctx.canvas.height - top;
    if (columns <= 0 || rows <= 0) return;
    if (!this.layer || this.layer.width !== columns || this.layer.height !== rows) {
      this.layer = ctx.createImageData(columns, rows);
      this.layerPixels = new Uint32Array(this.layer.data.buffer);
      this.columnColour = new Uint32Array(columns);
      this.columnTop = new Int32Array(columns);
      this.columnBottom = new Int32Array(columns);
      this.layerKey = [];
    }
    const state = this.store.state;
    // While playing with the view standing still (the whole video, or a page
    // not yet turned) only the playhead moves: the last image is still right.
    const signal = this.signal;
    // The regions depend on the cues' times only: typing into a cue's text
    // keeps the image.
    const key = [
      view.start, view.secondsPerPixel, columns, rows, state.selected,
      signal, signal?.version ?? 0,
    ];
    const unchanged =
      this.layerKey.length === key.length &&
      key.every((part, i) => part === this.layerKey[i]) &&
      sameTiming(this.layerCues, state.doc.cues);
    if (unchanged) {
      this.layerCues = state.doc.cues;
      ctx.putImageData(this.layer, 0, top);
      return;
    }
    this.layerKey = key;
    this.layerCues = state.doc.cues;
    const colour = this.columnColour;
    const waveTop = this.columnTop;
    const waveBottom = this.columnBottom;

    // Regions: each cue's columns take its colour; the selected one wins, overlaps show brighter.
    colour.fill(pixel.background);
    const cues = state.doc.cues;
    const scale = dpr / view.secondsPerPixel;
    for (const i of this.visibleCues(cues, view)) {
      const cue = cues[i]!;
      const c0 = Math.max(0, Math.floor((cue.start - view.start) * scale));
      const c1 = Math.min(columns, Math.max(c0 + 1, Math.round((cue.end - view.start) * scale)));
      const selected = cue.key === state.selected;
      for (let c = c0; c < c1; c++) {
        const was = colour[c]!;
        colour[c] = selected ? pixel.cueSelected : was === pixel.background ? pixel.cue : was === pixel.cueSelected ? was : pixel.cueOverlap;
      }
    }

    // The wave: min and max of the samples under each column.
    const middle = Math.floor(rows / 2);
    waveTop.fill(middle);
    waveBottom.fill(middle - 1);
    let arrived = columns;
    if (signal) {
      if (this.columns.length < 2 * columns) this.columns = new Int16Array(2 * columns);
      const perColumn = (view.secondsPerPixel / dpr) * signal.rate;
      signal.columns(view.start * signal.rate, perColumn, columns, this.columns);
      if (signal === this.feed?.chunks) this.feed.request(signal.takeWanted());
      // Scaled to the loudest sample so that quiet recordings still show.
      const gain = (rows / 2 - 2 * dpr) / Math.max(signal.peak, 512);
      const out = this.columns;
      for (let c = 0; c < columns; c++) {
        const min = out[2 * c]!;
        const max = out[2 * c + 1]!;
        if (min > max) continue;
        waveTop[c] = Math.max(0, Math.floor(middle - max * gain));
        waveBottom[c] = Math.min(rows - 1, Math.max(waveTop[c]!, Math.ceil(middle - min * gain) - 1));
      }
      if (!signal.complete) arrived = Math.max(0, Math.round(xAtTime(view, signal.decoded / signal.rate) * dpr));
    }

    // Row by row the regions, then the centre line and the band still
    // loading, then the wave over them, column by column. Whole runs go in
    // with set and fill, so that even the first paint, before the engine has
    // compiled this, takes milliseconds.
    const pixels = this.layerPixels;
    for (let y = 0; y < rows; y++) pixels.set(colour, y * columns);
    pixels.fill(pixel.centreLine, middle * columns, (middle + 1) * columns);
    if (arrived < columns) {
      const band = Math.max(1, Math.round(2 * dpr));
      for (let y = Math.max(0, middle - band); y <= Math.min(rows - 1, middle + band); y++) {
        pixels.fill(pixel.waveLoading, y * columns + arrived, (y + 1) * columns);
      }
    }
    for (let c = 0; c < columns; c++) {
      const bottom = waveBottom[c]!;
      let at = waveTop[c]! * columns + c;
      if (at > bottom * columns + c) continue;
      const behind = colour[c]!;
      const wave = behind === pixel.background ? pixel.wave : behind === pixel.cueSelected ? pixel.waveInSelected : pixel.waveInCue;
      for (const last = bottom * columns + c; at <= last; at += columns) pixels[at] = wave;
    }
    ctx.putImageData(this.layer!, 0, top);
  }

  /** The indices of the cues that show in the view (those that began before it and reach into it too), in order. */
  private visibleCues(cues: readonly Cue[], view: Viewport): number[] {
    return intervalIndex(cues).overlapping(view.start, viewEnd(view));
  }

  /** The edges of the regions wide enough to show them: start green, end red. */
  private drawCueEdges(ctx: CanvasRenderingContext2D, view: Viewport, top: number, waveHeight: number, width: number): void {
    const state = this.store.state;
    const cues = state.doc.cues;
    const visible = this.visibleCues(cues, view);
    if (visible.length > 2000) return;
    for (const i of visible) {
      const cue = cues[i]!;
      const x0 = xAtTime(view, cue.start);
      const x1 = xAtTime(view, cue.end);
      if (x1 - x0 < 3 || x1 < 0 || x0 > width) continue;
      const selected = cue.key === state.selected;
      const thickness = selected ? 2 : 1;
      ctx.fillStyle = selected ? colours.cueSelectedBorder : colours.cueBorder;
      ctx.fillRect(x0, top, x1 - x0, 1);
      ctx.fillStyle = colours.startEdge;
      ctx.fillRect(Math.round(x0), top, thickness, waveHeight);
      ctx.fillStyle = colours.endEdge;
      ctx.fillRect(Math.round(x1) - thickness, top, thickness, waveHeight);
    }
  }

  private drawCueLabels(ctx: CanvasRenderingContext2D, dpr: number, view: Viewport, top: number, width: number): void {
    const state = this.store.state;
    const cues = state.doc.cues;
    const visible = this.visibleCues(cues, view);
    if (visible.length > 400) return;
    for (const i of visible) {
      const cue = cues[i]!;
      const x0 = Math.max(0, xAtTime(view, cue.start));
      const x1 = Math.min(width, xAtTime(view, cue.end));
      const room = x1 - x0 - 7;
      if (room < 10) continue;
      const image = this.texts.cueLabel(cue, i + 1, cue.key === state.selected, dpr);
      // Cut to the region by drawing only the part of the label that fits.
      const shown = Math.min(image.width, Math.floor(room * dpr));
      ctx.drawImage(image, 0, 0, shown, image.height, x0 + 4, top + 2, shown / dpr, image.height / dpr);
    }
  }

  private drawRuler(ctx: CanvasRenderingContext2D, dpr: number, view: Viewport, width: number): void {
    ctx.fillStyle = colours.ruler;
    ctx.fillRect(0, 0, width, rulerHeight);
    ctx.fillStyle = colours.tick;
    const ticks = rulerTicks(view);
    for (const tick of ticks) {
      const x = Math.round(tick.x);
      if (tick.label === null) ctx.fillRect(x, rulerHeight - 5, 1, 5);
      else ctx.fillRect(x, rulerHeight - 10, 1, 10);
    }
    for (const tick of ticks) {
      if (tick.label === null) continue;
      const image = this.texts.rulerLabel(tick.label, dpr);
      ctx.drawImage(image, Math.round(tick.x) + 3, 3, image.width / dpr, image.height / dpr);
    }
  }

  private drawOverview(playhead: number): void {
    const { ctx, dpr, width, height } = this.fitCanvas(this.overviewCanvas);
    const cues = this.store.state.doc.cues;
    // While the sound comes in, the overview is drawn again as it fills.
    const filling = this.peaks.length === 0 && this.signal !== null;
    const key = `${width}x${height}@${dpr}${filling ? `#${this.signal!.version}` : ""}`;
    if (!this.overviewCache || this.overviewCacheKey !== key) {
      this.overviewCache = this.renderOverviewPeaks(width, height, dpr);
      this.overviewCacheKey = key;
      this.overviewCues = null;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.overviewCache, 0, 0);
    // The cues as a strip along the bottom, one run of columns at a time.
    if (this.overviewCues?.cues !== cues) this.overviewCues = { cues, runs: this.cueRuns(cues, this.overviewCanvas.width) };
    ctx.fillStyle = colours.overviewCue;
    const runs = this.overviewCues.runs;
    for (let i = 0; i < runs.length; i += 2) ctx.fillRect(runs[i]!, this.overviewCanvas.height - 6 * dpr, runs[i + 1]!, 5 * dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const toX = (t: number) => (this.duration > 0 ? (t / this.duration) * width : 0);
    const selected = cues.find((cue) => cue.key === this.store.state.selected);
    if (selected) {
      ctx.fillStyle = colours.cueSelectedBorder;
      ctx.fillRect(toX(selected.start), height - 7, Math.max(2, toX(selected.end) - toX(selected.start)), 7);
    }
    const x0 = toX(this.view.start);
    const x1 = toX(viewEnd(this.view));
    ctx.fillStyle = colours.overviewRange;
    ctx.fillRect(x0, 0, Math.max(2, x1 - x0), height);
    ctx.strokeStyle = colours.overviewRangeBorder;
    ctx.lineWidth = 1;
    ctx.strokeRect(x0 + 0.5, 0.5, Math.max(2, x1 - x0) - 1, height - 1);
    ctx.fillStyle = colours.playhead;
    ctx.fillRect(Math.round(toX(playhead)), 0, 1, height);
  }

  private overviewCues: { cues: readonly Cue[]; runs: number[] } | null = null;

  /** The device pixel columns the cues cover across the whole video, as (start, length) runs. */
  private cueRuns(cues: readonly Cue[], columns: number): number[] {
    const runs: number[] = [];
    if (!(this.duration > 0)) return runs;
    const scale = columns / this.duration;
    let runStart = -1;
    let runEnd = -1;
    for (const cue of cues) {
      const c0 = Math.floor(cue.start * scale);
      const c1 = Math.max(c0 + 1, Math.ceil(cue.end * scale));
      if (c0 <= runEnd) {
        runEnd = Math.max(runEnd, c1);
        continue;
      }
      if (runEnd > runStart) runs.push(runStart, runEnd - runStart);
      runStart = c0;
      runEnd = c1;
    }
    if (runEnd > runStart) runs.push(runStart, runEnd - runStart);
    return runs;
  }

  private renderOverviewPeaks(width: number, height: number, dpr: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(width * dpr));
    canvas.height = Math.max(1, Math.round(height * dpr));
    const ctx = canvas.getContext("2d", canvasOptions)!;
    ctx.fillStyle = colours.background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    // The back end's overview once the sound is decoded; until then the one
    // made from what has come (NaN where nothing has yet).
    const peaks: ArrayLike<number> = this.peaks.length > 0 || !this.signal ? this.peaks : this.signal.overview(1200);
    const columns = canvas.width;
    const waveHeight = canvas.height - 8 * dpr;
    const middle = waveHeight / 2;
    if (peaks.length > 0) {
      for (let c = 0; c < columns; c++) {
        const p0 = Math.floor((c / columns) * peaks.length);
        const p1 = Math.max(p0 + 1, Math.floor(((c + 1) / columns) * peaks.length));
        let peak = -1;
        for (let p = p0; p < p1 && p < peaks.length; p++) {
          const v = peaks[p]!;
          if (!Number.isNaN(v)) peak = Math.max(peak, v);
        }
        if (peak < 0) {
          ctx.fillStyle = colours.waveLoading;
          ctx.fillRect(c, middle - dpr, 1, 2 * dpr);
          continue;
        }
        ctx.fillStyle = colours.overviewBar;
        const h = Math.max(1, peak * (waveHeight - 2));
        ctx.fillRect(c, middle - h / 2, 1, h);
      }
    }
    return canvas;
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

  // --- Pointer ------------------------------------------------------------

  private timeAtEvent(event: MouseEvent): number {
    const box = this.detailCanvas.getBoundingClientRect();
    return timeAtX(this.view, event.clientX - box.left);
  }

  private xOf(event: MouseEvent): number {
    return event.clientX - this.detailCanvas.getBoundingClientRect().left;
  }

  /** The cue edge within reach of `x`, the selected cue's first. */
  private edgeAt(x: number): { index: number; edge: "start" | "end" } | null {
    const state = this.store.state;
    const cues = state.doc.cues;
    let best: { index: number; edge: "start" | "end"; distance: number; selected: boolean } | null = null;
    for (const i of this.visibleCues(cues, this.view)) {
      const cue = cues[i]!;
      const xs = xAtTime(this.view, cue.start);
      const xe = xAtTime(this.view, cue.end);
      // A narrow region keeps its middle for moving it.
      const reach = Math.min(edgeReach, (xe - xs) / 3);
      const selected = cue.key === state.selected;
      for (const [edge, at] of [
        ["start", xs],
        ["end", xe],
      ] as const) {
        const distance = Math.abs(x - at);
        if (distance > reach) continue;
        if (!best || (selected && !best.selected) || (selected === best.selected && distance < best.distance)) {
          best = { index: i, edge, distance, selected };
        }
      }
    }
    return best ? { index: best.index, edge: best.edge } : null;
  }

  private onDetailDown(event: PointerEvent): void {
    if (this.duration <= 0) return;
    this.detailCanvas.focus({ preventScroll: true });
    this.detailCanvas.setPointerCapture(event.pointerId);
    const x = this.xOf(event);
    const y = event.clientY - this.detailCanvas.getBoundingClientRect().top;
    if (event.button === 1 || (event.button === 0 && y < rulerHeight)) {
      event.preventDefault();
      this.drag = { kind: "pan", pointer: event.pointerId, lastX: x };
      this.detailCanvas.style.cursor = "grabbing";
      return;
    }
    if (event.button !== 0 || !this.host.editable()) return;
    const state = this.store.state;
    const time = timeAtX(this.view, x);
    const edge = this.edgeAt(x);
    this.dragSteps.length = 0;
    if (edge) {
      const original = state.doc.cues[edge.index]!;
      this.drag = {
        kind: "edge",
        pointer: event.pointerId,
        original,
        edge: edge.edge,
        offset: (edge.edge === "start" ? original.start : original.end) - time,
        group: ++dragGroups,
      };
      if (original.key !== state.selected) this.store.dispatch({ steps: [], select: original.key, userEvent: "select" });
      return;
    }
    this.drag = {
      kind: "press",
      pointer: event.pointerId,
      x,
      time,
      cueIndex: cueAtTime(state.doc.cues, time, state.selected),
      shift: event.shiftKey,
    };
  }

  private onDetailMove(event: PointerEvent): void {
    const drag = this.drag;
    const x = this.xOf(event);
    if (!drag) {
      this.detailCanvas.style.cursor = this.hoverCursor(event, x);
      return;
    }
    if (drag.pointer !== event.pointerId) return;
    const began = performance.now();
    const state = this.store.state;
    const cues = state.doc.cues;
    const time = timeAtX(this.view, x);
    switch (drag.kind) {
      case "pan":
        this.setView(panBy(this.view, drag.lastX - x, this.duration), true);
        drag.lastX = x;
        return;
      case "press": {
        if (Math.abs(x - drag.x) < dragThreshold) return;
        if (drag.cueIndex !== null) {
          const original = cues[drag.cueIndex]!;
          this.drag = { kind: "body", pointer: drag.pointer, original, grabTime: drag.time, group: ++dragGroups };
          if (original.key !== state.selected) this.store.dispatch({ steps: [], select: original.key, userEvent: "select" });
        } else {
          const gap = gapAround(cues, drag.time, this.duration);
          if (!gap) return;
          this.drag = { kind: "create", pointer: drag.pointer, anchor: drag.time, gap, original: null, group: ++dragGroups };
        }
        this.onDetailMove(event);
        return;
      }
      case "edge": {
        const index = cues.findIndex((cue) => cue.key === drag.original.key);
        if (index < 0) return this.endDrag();
        const proposed = this.snapped(time + drag.offset, cues, index, event.shiftKey);
        const times = dragEdge(cues, index, drag.edge, proposed, this.minimumLength(), this.duration);
        this.apply(dragTimes(state, drag.original, times, drag.group));
        break;
      }
      case "body": {
        const index = cues.findIndex((cue) => cue.key === drag.original.key);
        if (index < 0) return this.endDrag();
        const current = cues[index]!;
        const length = drag.original.end - drag.original.start;
        let start = drag.original.start + (time - drag.grabTime);
        this.snappedAt = null;
        if (!event.shiftKey) {
          const reach = this.view.secondsPerPixel * 2 * snapDistance;
          const marks = snapMarks(cues, index, this.playhead(), start - reach, start + length + reach);
          const byStart = snapTime(start, marks, this.view.secondsPerPixel);
          const byEnd = snapTime(start + length, marks, this.view.secondsPerPixel);
          const startGap = byStart.snapped === null ? Infinity : Math.abs(byStart.time - start);
          const endGap = byEnd.snapped === null ? Infinity : Math.abs(byEnd.time - (start + length));
          if (startGap <= endGap && byStart.snapped !== null) {
            start = byStart.time;
            this.snappedAt = byStart.snapped;
          } else if (byEnd.snapped !== null) {
            start = byEnd.time - length;
            this.snappedAt = byEnd.snapped;
          }
        }
        const times = dragBody(cues, index, start - current.start, this.duration);
        this.apply(dragTimes(state, drag.original, times, drag.group));
        break;
      }
      case "create": {
        let pointer = time;
        this.snappedAt = null;
        if (!event.shiftKey) {
          const index = drag.original ? cues.findIndex((cue) => cue.key === drag.original!.key) : -1;
          const reach = this.view.secondsPerPixel * 2 * snapDistance;
          const marks = snapMarks(cues, index >= 0 ? index : null, this.playhead(), pointer - reach, pointer + reach);
          const snapped = snapTime(pointer, marks, this.view.secondsPerPixel);
          pointer = snapped.time;
          this.snappedAt = snapped.snapped;
        }
        const times = dragNew(drag.gap, drag.anchor, pointer);
        if (times.end - times.start < 0.001) return;
        if (!drag.original) {
          const cue = makeCue({ start: times.start, end: times.end });
          drag.original = cue;
          this.apply({ steps: [{ kind: "insert", cue }], select: cue.key, userEvent: "timing", group: drag.group, caret: null });
        } else {
          this.apply(dragTimes(state, drag.original, times, drag.group));
        }
        break;
      }
      case "seek":
        return;
    }
    this.dragSteps.push(performance.now() - began);
    this.metrics.dragStepMean = this.dragSteps.reduce((a, b) => a + b, 0) / this.dragSteps.length;
    this.metrics.dragStepMax = Math.max(...this.dragSteps);
    this.requestDraw();
  }

  private apply(tr: Parameters<Store["dispatch"]>[0] | null): void {
    if (tr) this.store.dispatch(tr);
  }

  private snapped(time: number, cues: readonly Cue[], index: number, shift: boolean): number {
    this.snappedAt = null;
    if (shift) return time;
    const reach = this.view.secondsPerPixel * 2 * snapDistance;
    const marks = snapMarks(cues, index, this.playhead(), time - reach, time + reach);
    const result = snapTime(time, marks, this.view.secondsPerPixel);
    this.snappedAt = result.snapped;
    return result.time;
  }

  private minimumLength(): number {
    const fps = this.store.state.video?.frameRate ?? 30;
    return fps > 0 ? Math.max(0.01, 1 / fps) : 0.04;
  }

  private onDetailUp(event: PointerEvent): void {
    const drag = this.drag;
    if (!drag || drag.pointer !== event.pointerId) return;
    if (drag.kind === "press") {
      const state = this.store.state;
      if (drag.cueIndex !== null) {
        const cue = state.doc.cues[drag.cueIndex]!;
        if (cue.key !== state.selected) this.store.dispatch({ steps: [], select: cue.key, userEvent: "select", caret: null });
      } else {
        this.host.seek(Math.max(0, Math.min(drag.time, this.duration)));
      }
    }
    const created = drag.kind === "create" && drag.original !== null;
    this.endDrag();
    if (created) this.host.editText();
  }

  private endDrag(): void {
    this.drag = null;
    this.snappedAt = null;
    this.detailCanvas.style.cursor = "";
    this.requestDraw();
  }

  private hoverCursor(event: PointerEvent, x: number): string {
    const y = event.clientY - this.detailCanvas.getBoundingClientRect().top;
    if (y < rulerHeight) return "grab";
    if (this.edgeAt(x)) return "ew-resize";
    const time = timeAtX(this.view, x);
    return cueAtTime(this.store.state.doc.cues, time) !== null ? "move" : "crosshair";
  }

  private onWheel(event: WheelEvent): void {
    event.preventDefault();
    const unit = event.deltaMode === 1 ? 33 : event.deltaMode === 2 ? this.view.width : 1;
    if (event.ctrlKey) {
      this.zoomBy(Math.exp(-event.deltaY * unit * 0.002), this.xOf(event));
    } else {
      const delta = (Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY) * unit;
      this.setView(panBy(this.view, delta, this.duration), true);
    }
  }

  private onOverviewPointer(event: PointerEvent, down: boolean): void {
    if (down) this.overviewCanvas.setPointerCapture(event.pointerId);
    else if (!this.overviewCanvas.hasPointerCapture(event.pointerId)) return;
    const box = this.overviewCanvas.getBoundingClientRect();
    const time = Math.max(0, Math.min(this.duration, ((event.clientX - box.left) / box.width) * this.duration));
    this.host.seek(time);
    // Bring the detail view there too, whatever the follow mode.
    const span = viewEnd(this.view) - this.view.start;
    if (time < this.view.start || time > viewEnd(this.view)) this.setView(scrollTo(this.view, time - span / 2, this.duration));
  }

  private scrollGrab: { pointer: number; offset: number } | null = null;

  private onScrollDown(event: PointerEvent): void {
    if (this.duration <= 0) return;
    this.scrollTrack.setPointerCapture(event.pointerId);
    const box = this.scrollTrack.getBoundingClientRect();
    const thumb = this.scrollThumb.getBoundingClientRect();
    const x = event.clientX - box.left;
    if (event.clientX < thumb.left || event.clientX > thumb.right) {
      // A click beside the thumb pages towards it.
      const span = viewEnd(this.view) - this.view.start;
      this.setView(scrollTo(this.view, this.view.start + (event.clientX < thumb.left ? -span : span), this.duration), true);
      this.scrollGrab = null;
      return;
    }
    this.scrollGrab = { pointer: event.pointerId, offset: x - (thumb.left - box.left) };
  }

  private onScrollMove(event: PointerEvent): void {
    const grab = this.scrollGrab;
    if (!grab || grab.pointer !== event.pointerId || !this.scrollTrack.hasPointerCapture(event.pointerId)) return;
    const box = this.scrollTrack.getBoundingClientRect();
    const left = event.clientX - box.left - grab.offset;
    this.setView(scrollTo(this.view, (left / box.width) * this.duration, this.duration), true);
  }
}

function scaleText(secondsPerPixel: number): string {
  const ms = secondsPerPixel * 1000;
  if (ms < 1000) return `${ms < 100 ? ms.toFixed(ms < 10.05 ? 0 : 1) : Math.round(ms)} ms/px`;
  return `${(ms / 1000).toFixed(ms < 10000 ? 2 : 1)} s/px`;
}

