// The waveform's drawing, as functions of what they draw: each takes the
// canvas context, the view and the cues, the sound, the playhead, and the
// scratch buffers or image caches it may reuse, and reads nothing else. The
// view calls them on its live state; the warm-up calls them on made-up
// inputs, and so never touches the view's own.

import { type Cue, sameTiming } from "../../model/document";
import { intervalIndex } from "../../model/interval-index";
import type { SignalChunks } from "../../model/signal";
import { type Viewport, rulerTicks, viewEnd, xAtTime } from "../../model/timeline";
import { canvasOptions, colours, pixel, rulerHeight } from "./style";
import type { TextImages } from "./text-images";

/** The indices of the cues that show in the view (those that began before it and reach into it too), in order. */
export function visibleCues(cues: readonly Cue[], view: Viewport): number[] {
  return intervalIndex(cues).overlapping(view.start, viewEnd(view));
}

/**
 * The wave layer's buffers, kept from one paint to the next: the image, what
 * it was last painted from (an unchanged view paints nothing anew), and per
 * device pixel column the region's colour behind the wave and the wave's top
 * and bottom row.
 */
export class WaveLayerBuffers {
  image: ImageData | null = null;
  key: unknown[] = [];
  cues: readonly Cue[] = [];
  pixels = new Uint32Array(0);
  colour = new Uint32Array(0);
  top = new Int32Array(0);
  bottom = new Int32Array(0);
  /** The signal's min/max per column. */
  columns = new Int16Array(0);
}

export interface WaveLayerInput {
  dpr: number;
  view: Viewport;
  /** The layer's first row on the canvas, device pixels. */
  top: number;
  cues: readonly Cue[];
  selected: number | null;
  signal: SignalChunks | null;
}

/**
 * The sound and the cue regions behind it, written as pixels: one image per
 * frame instead of thousands of shapes. True when it was painted anew (the
 * signal was read), false when the last image was still right.
 */
export function paintWaveLayer(ctx: CanvasRenderingContext2D, buffers: WaveLayerBuffers, input: WaveLayerInput): boolean {
  const { dpr, view, top, cues, selected, signal } = input;
  const columns = ctx.canvas.width;
  const rows = ctx.canvas.height - top;
  if (columns <= 0 || rows <= 0) return false;
  if (!buffers.image || buffers.image.width !== columns || buffers.image.height !== rows) {
    buffers.image = ctx.createImageData(columns, rows);
    buffers.pixels = new Uint32Array(buffers.image.data.buffer);
    buffers.colour = new Uint32Array(columns);
    buffers.top = new Int32Array(columns);
    buffers.bottom = new Int32Array(columns);
    buffers.key = [];
  }
  // While playing with the view standing still (the whole video, or a page
  // not yet turned) only the playhead moves: the last image is still right.
  // The regions depend on the cues' times only: typing into a cue's text
  // keeps the image.
  const key = [
    view.start, view.secondsPerPixel, columns, rows, selected,
    signal, signal?.version ?? 0,
  ];
  const unchanged =
    buffers.key.length === key.length &&
    key.every((part, i) => part === buffers.key[i]) &&
    sameTiming(buffers.cues, cues);
  if (unchanged) {
    buffers.cues = cues;
    ctx.putImageData(buffers.image, 0, top);
    return false;
  }
  buffers.key = key;
  buffers.cues = cues;
  const colour = buffers.colour;
  const waveTop = buffers.top;
  const waveBottom = buffers.bottom;

  // Regions: each cue's columns take its colour; the selected one wins, overlaps show brighter.
  colour.fill(pixel.background);
  const scale = dpr / view.secondsPerPixel;
  for (const i of visibleCues(cues, view)) {
    const cue = cues[i]!;
    const c0 = Math.max(0, Math.floor((cue.start - view.start) * scale));
    const c1 = Math.min(columns, Math.max(c0 + 1, Math.round((cue.end - view.start) * scale)));
    const isSelected = cue.key === selected;
    for (let c = c0; c < c1; c++) {
      const was = colour[c]!;
      colour[c] = isSelected ? pixel.cueSelected : was === pixel.background ? pixel.cue : was === pixel.cueSelected ? was : pixel.cueOverlap;
    }
  }

  // The wave: min and max of the samples under each column.
  const middle = Math.floor(rows / 2);
  waveTop.fill(middle);
  waveBottom.fill(middle - 1);
  let arrived = columns;
  if (signal) {
    if (buffers.columns.length < 2 * columns) buffers.columns = new Int16Array(2 * columns);
    const perColumn = (view.secondsPerPixel / dpr) * signal.rate;
    signal.columns(view.start * signal.rate, perColumn, columns, buffers.columns);
    // Scaled to the loudest sample so that quiet recordings still show.
    const gain = (rows / 2 - 2 * dpr) / Math.max(signal.peak, 512);
    const out = buffers.columns;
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
  const pixels = buffers.pixels;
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
  ctx.putImageData(buffers.image, 0, top);
  return true;
}

/** What the cue edges and labels are drawn from: the view, the band of the wave (CSS pixels) and the cues. */
export interface CueMarks {
  view: Viewport;
  /** The wave's top and height, and the canvas's width, CSS pixels. */
  top: number;
  waveHeight: number;
  width: number;
  cues: readonly Cue[];
  selected: number | null;
}

/** The edges of the regions wide enough to show them: start green, end red. */
export function drawCueEdges(ctx: CanvasRenderingContext2D, marks: CueMarks): void {
  const { view, top, waveHeight, width, cues, selected } = marks;
  const visible = visibleCues(cues, view);
  if (visible.length > 2000) return;
  for (const i of visible) {
    const cue = cues[i]!;
    const x0 = xAtTime(view, cue.start);
    const x1 = xAtTime(view, cue.end);
    if (x1 - x0 < 3 || x1 < 0 || x0 > width) continue;
    const isSelected = cue.key === selected;
    const thickness = isSelected ? 2 : 1;
    ctx.fillStyle = isSelected ? colours.cueSelectedBorder : colours.cueBorder;
    ctx.fillRect(x0, top, x1 - x0, 1);
    ctx.fillStyle = colours.startEdge;
    ctx.fillRect(Math.round(x0), top, thickness, waveHeight);
    ctx.fillStyle = colours.endEdge;
    ctx.fillRect(Math.round(x1) - thickness, top, thickness, waveHeight);
  }
}

/** Each region's number and first line, cut to the region. */
export function drawCueLabels(ctx: CanvasRenderingContext2D, texts: TextImages, dpr: number, marks: CueMarks): void {
  const { view, top, width, cues, selected } = marks;
  const visible = visibleCues(cues, view);
  if (visible.length > 400) return;
  for (const i of visible) {
    const cue = cues[i]!;
    const x0 = Math.max(0, xAtTime(view, cue.start));
    const x1 = Math.min(width, xAtTime(view, cue.end));
    const room = x1 - x0 - 7;
    if (room < 10) continue;
    const image = texts.cueLabel(cue, i + 1, cue.key === selected, dpr);
    // Cut to the region by drawing only the part of the label that fits.
    const shown = Math.min(image.width, Math.floor(room * dpr));
    ctx.drawImage(image, 0, 0, shown, image.height, x0 + 4, top + 2, shown / dpr, image.height / dpr);
  }
}

/** The time ruler along the top, `width` CSS pixels wide. */
export function drawRuler(ctx: CanvasRenderingContext2D, texts: TextImages, dpr: number, view: Viewport, width: number): void {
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
    const image = texts.rulerLabel(tick.label, dpr);
    ctx.drawImage(image, Math.round(tick.x) + 3, 3, image.width / dpr, image.height / dpr);
  }
}

/** Over the detail view: the snap line, the playhead and what it says where there is no sound. */
export interface DetailOverlay {
  dpr: number;
  view: Viewport;
  top: number;
  width: number;
  height: number;
  /** The time a drag snapped to, or null. */
  snappedAt: number | null;
  playhead: number;
  message: { text: string; x: number } | null;
}

export function drawDetailOverlay(ctx: CanvasRenderingContext2D, overlay: DetailOverlay): void {
  const { dpr, view, top, width, height, snappedAt, playhead, message } = overlay;
  const waveHeight = height - top;
  if (snappedAt !== null) {
    const x = Math.round(xAtTime(view, snappedAt) * dpr) / dpr;
    ctx.fillStyle = colours.snap;
    for (let y = top; y < height; y += 6) ctx.fillRect(x, y, 1 / dpr, 3);
  }
  const px = xAtTime(view, playhead);
  if (px >= -1 && px <= width + 1) {
    ctx.fillStyle = colours.playhead;
    ctx.fillRect(Math.round(px * dpr) / dpr, 0, Math.max(1, dpr) / dpr, height);
  }
  if (message !== null) {
    ctx.fillStyle = colours.message;
    ctx.font = "13px sans-serif";
    ctx.textAlign = "center";
    ctx.fillText(message.text, message.x, top + waveHeight / 2 - 6);
    ctx.textAlign = "left";
  }
}

/**
 * The overview's sound: a bar per device pixel column of `peaks` (0..1,
 * NaN where nothing has come yet), into a canvas of its own.
 */
export function renderOverviewPeaks(width: number, height: number, dpr: number, peaks: ArrayLike<number>): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width * dpr));
  canvas.height = Math.max(1, Math.round(height * dpr));
  const ctx = canvas.getContext("2d", canvasOptions)!;
  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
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

/** The device pixel columns the cues cover across the whole video (`duration` seconds), as (start, length) runs. */
export function cueRuns(cues: readonly Cue[], columns: number, duration: number): number[] {
  const runs: number[] = [];
  if (!(duration > 0)) return runs;
  const scale = columns / duration;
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

/** Over the overview's sound: the cues as a strip along the bottom, the selected cue, the detail view's window and the playhead. */
export interface OverviewMarks {
  dpr: number;
  /** CSS pixels. */
  width: number;
  height: number;
  /** The cues' runs of device pixel columns (cueRuns). */
  runs: readonly number[];
  duration: number;
  selected: Cue | undefined;
  view: Viewport;
  playhead: number;
}

export function drawOverviewMarks(ctx: CanvasRenderingContext2D, marks: OverviewMarks): void {
  const { dpr, width, height, runs, duration, selected, view, playhead } = marks;
  ctx.fillStyle = colours.overviewCue;
  for (let i = 0; i < runs.length; i += 2) ctx.fillRect(runs[i]!, ctx.canvas.height - 6 * dpr, runs[i + 1]!, 5 * dpr);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const toX = (t: number) => (duration > 0 ? (t / duration) * width : 0);
  if (selected) {
    ctx.fillStyle = colours.cueSelectedBorder;
    ctx.fillRect(toX(selected.start), height - 7, Math.max(2, toX(selected.end) - toX(selected.start)), 7);
  }
  const x0 = toX(view.start);
  const x1 = toX(viewEnd(view));
  ctx.fillStyle = colours.overviewRange;
  ctx.fillRect(x0, 0, Math.max(2, x1 - x0), height);
  ctx.strokeStyle = colours.overviewRangeBorder;
  ctx.lineWidth = 1;
  ctx.strokeRect(x0 + 0.5, 0.5, Math.max(2, x1 - x0) - 1, height - 1);
  ctx.fillStyle = colours.playhead;
  ctx.fillRect(Math.round(toX(playhead)), 0, 1, height);
}
