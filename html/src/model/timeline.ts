// The waveform's time line as arithmetic: which stretch of the video a view
// shows, how pixels and seconds map onto each other, zooming around a point,
// following the playhead, the ruler's ticks, snapping edges, and how far a
// cue edge may be dragged. No DOM here: the view feeds in pixels and gets
// seconds back.

import type { Cue } from "./document";
import { intervalIndex } from "./interval-index";

/** A horizontal window onto the time line. */
export interface Viewport {
  /** Time at the left edge, seconds. */
  readonly start: number;
  /** Seconds per CSS pixel. */
  readonly secondsPerPixel: number;
  /** Width in CSS pixels. */
  readonly width: number;
}

/** The closest zoom: 10 ms per pixel. */
export const finestSecondsPerPixel = 0.01;

/** The widest zoom: the whole video across the view. */
export function coarsestSecondsPerPixel(duration: number, width: number): number {
  if (!(duration > 0) || !(width > 0)) return finestSecondsPerPixel;
  return Math.max(finestSecondsPerPixel, duration / width);
}

export function viewEnd(view: Viewport): number {
  return view.start + view.width * view.secondsPerPixel;
}

export function timeAtX(view: Viewport, x: number): number {
  return view.start + x * view.secondsPerPixel;
}

export function xAtTime(view: Viewport, time: number): number {
  return (time - view.start) / view.secondsPerPixel;
}

/** The view brought within the video: zoom between its limits, start inside the video. */
export function clampViewport(view: Viewport, duration: number): Viewport {
  const width = Math.max(1, view.width);
  const spp = Math.min(
    Math.max(view.secondsPerPixel, finestSecondsPerPixel),
    coarsestSecondsPerPixel(duration, width),
  );
  const latestStart = Math.max(0, (duration > 0 ? duration : 0) - width * spp);
  const start = Math.min(Math.max(0, view.start), latestStart);
  if (start === view.start && spp === view.secondsPerPixel && width === view.width) return view;
  return { start, secondsPerPixel: spp, width };
}

/**
 * Zooms by `factor` (above 1 zooms in) keeping the time under `x` where it
 * is, as far as the limits and the video's ends allow.
 */
export function zoomAt(view: Viewport, factor: number, x: number, duration: number): Viewport {
  const anchor = timeAtX(view, x);
  const spp = Math.min(
    Math.max(view.secondsPerPixel / factor, finestSecondsPerPixel),
    coarsestSecondsPerPixel(duration, view.width),
  );
  return clampViewport({ ...view, secondsPerPixel: spp, start: anchor - x * spp }, duration);
}

export function panBy(view: Viewport, pixels: number, duration: number): Viewport {
  return clampViewport({ ...view, start: view.start + pixels * view.secondsPerPixel }, duration);
}

/** A view with `time` at its left edge (the zoom kept). */
export function scrollTo(view: Viewport, time: number, duration: number): Viewport {
  return clampViewport({ ...view, start: time }, duration);
}

/** A view showing start..end with a margin of `margin` of its length on each side. */
export function fitRange(view: Viewport, start: number, end: number, duration: number, margin = 0.1): Viewport {
  const padded = Math.max(0, end - start) * (1 + 2 * margin);
  const spp = Math.min(
    Math.max(padded / view.width, finestSecondsPerPixel),
    coarsestSecondsPerPixel(duration, view.width),
  );
  const middle = (start + end) / 2;
  return clampViewport({ ...view, secondsPerPixel: spp, start: middle - (spp * view.width) / 2 }, duration);
}

export type FollowMode = "page" | "center";

/**
 * Where the view goes while the playhead moves: "center" keeps it in the
 * middle; "page" turns to the next page once it runs past the right edge (or
 * jumps when it lies outside), leaving the view alone otherwise.
 */
export function follow(view: Viewport, playhead: number, mode: FollowMode, duration: number): Viewport {
  const span = view.width * view.secondsPerPixel;
  if (mode === "center") return clampViewport({ ...view, start: playhead - span / 2 }, duration);
  const end = view.start + span;
  if (playhead >= view.start && playhead < end) return view;
  // Just past the right edge: the next page starts where this one ended.
  if (playhead >= end && playhead < end + span) return clampViewport({ ...view, start: end }, duration);
  return clampViewport({ ...view, start: playhead - span * 0.05 }, duration);
}

/** Steps between ruler labels, seconds, from fine to coarse. */
const rulerSteps = [
  0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400,
];

export interface RulerTick {
  readonly time: number;
  readonly x: number;
  /** Labelled ticks carry text; the others are minor marks between them. */
  readonly label: string | null;
}

function pad(value: number, digits: number): string {
  return String(value).padStart(digits, "0");
}

/** A ruler label that shows as much precision as the step needs. */
export function rulerLabel(time: number, step: number): string {
  const totalMs = Math.round(time * 1000);
  const hours = Math.floor(totalMs / 3600000);
  const minutes = Math.floor(totalMs / 60000) % 60;
  const seconds = Math.floor(totalMs / 1000) % 60;
  const millis = totalMs % 1000;
  const clock = hours > 0 ? `${hours}:${pad(minutes, 2)}:${pad(seconds, 2)}` : `${pad(minutes, 2)}:${pad(seconds, 2)}`;
  if (step >= 1) return clock;
  if (step >= 0.1) return `${clock}.${String(Math.floor(millis / 100))}`;
  if (step >= 0.01) return `${clock}.${pad(Math.floor(millis / 10), 2)}`;
  return `${clock}.${pad(millis, 3)}`;
}

/** The label step for a zoom: the finest with at least `minSpacing` pixels between labels. */
export function rulerStep(secondsPerPixel: number, minSpacing = 90): number {
  return rulerSteps.find((step) => step / secondsPerPixel >= minSpacing) ?? rulerSteps[rulerSteps.length - 1]!;
}

/** Ticks across the view: labels every step, minor marks every fifth (or half) of it. */
export function rulerTicks(view: Viewport, minSpacing = 90): RulerTick[] {
  const step = rulerStep(view.secondsPerPixel, minSpacing);
  const minorCount = [0.02, 2, 20, 120, 7200].includes(step) ? 4 : [15, 900].includes(step) ? 3 : step === 30 || step === 1800 ? 6 : 5;
  const minor = step / minorCount;
  const ticks: RulerTick[] = [];
  const end = viewEnd(view);
  // Whole multiples counted in integers, so that labels never drift (0.30000000000000004).
  const first = Math.floor(view.start / minor);
  for (let n = first; n * minor <= end + minor; n++) {
    const time = n * minor;
    if (time < view.start - 1e-9 || time > end + 1e-9 || time < 0) continue;
    const labelled = n % minorCount === 0;
    ticks.push({ time, x: xAtTime(view, time), label: labelled ? rulerLabel(time, step) : null });
  }
  return ticks;
}

/** How near (pixels) an edge must come to a mark to snap to it. */
export const snapDistance = 8;

/**
 * `time` moved onto the nearest of `marks` within `snapDistance` pixels, or
 * left where it is; `snapped` says which mark took it.
 */
export function snapTime(
  time: number,
  marks: readonly number[],
  secondsPerPixel: number,
  distance = snapDistance,
): { time: number; snapped: number | null } {
  let best: number | null = null;
  let bestGap = distance * secondsPerPixel;
  for (const mark of marks) {
    const gap = Math.abs(mark - time);
    if (gap <= bestGap) {
      best = mark;
      bestGap = gap;
    }
  }
  return best === null ? { time, snapped: null } : { time: best, snapped: best };
}

/**
 * The marks an edge may snap to while cue `index` is dragged (null: a cue
 * being made): the edges of the other cues that lie between `from` and `to`
 * seconds (the stretch around where the edge is going), and the playhead.
 */
export function snapMarks(
  cues: readonly Cue[],
  index: number | null,
  playhead: number,
  from: number,
  to: number,
): number[] {
  const marks = [playhead];
  const add = (i: number) => {
    if (i === index) return;
    const cue = cues[i]!;
    if (cue.start >= from && cue.start <= to) marks.push(cue.start);
    if (cue.end >= from && cue.end <= to) marks.push(cue.end);
  };
  // Nearest first, as they lie around `from`: the cues starting at it, those
  // starting before it that end at or after it (however long), then the cues
  // starting in the rest of the stretch.
  const found = intervalIndex(cues);
  const startsBefore = found.startsBefore(from);
  const first = found.startsThrough(from);
  for (let i = first - 1; i >= startsBefore; i--) add(i);
  const reaching = found.endingAfter(startsBefore, from, true);
  for (let j = reaching.length - 1; j >= 0; j--) add(reaching[j]!);
  for (let i = first; i < cues.length && cues[i]!.start <= to; i++) add(i);
  return marks;
}

/**
 * The room a cue has on the time line: from the end of the cue before it to
 * the start of the cue after it (in time order), never less than the cue
 * already takes (cues that overlap in the file stay as they are, they just
 * cannot be dragged further into each other).
 */
export function cueRoom(cues: readonly Cue[], index: number, duration: number): { min: number; max: number } {
  const cue = cues[index]!;
  const previous = cues[index - 1];
  const next = cues[index + 1];
  const min = previous ? Math.min(previous.end, cue.start) : 0;
  const limit = duration > 0 ? duration : Infinity;
  const max = next ? Math.max(next.start, cue.end) : Math.max(limit, cue.end);
  return { min, max };
}

const roundMs = (seconds: number) => Math.round(seconds * 1000) / 1000;

/** Times of cue `index` with one edge moved to `proposed` (seconds), kept inside its room and `minLength` long. */
export function dragEdge(
  cues: readonly Cue[],
  index: number,
  edge: "start" | "end",
  proposed: number,
  minLength: number,
  duration: number,
): { start: number; end: number } {
  const cue = cues[index]!;
  const room = cueRoom(cues, index, duration);
  if (edge === "start") {
    const start = Math.min(Math.max(proposed, room.min), Math.max(room.min, cue.end - minLength));
    return { start: roundMs(start), end: cue.end };
  }
  const end = Math.max(Math.min(proposed, room.max), Math.min(room.max, cue.start + minLength));
  return { start: cue.start, end: roundMs(end) };
}

/** Times of cue `index` moved by `delta` seconds, as far as its room allows. */
export function dragBody(
  cues: readonly Cue[],
  index: number,
  delta: number,
  duration: number,
): { start: number; end: number } {
  const cue = cues[index]!;
  const room = cueRoom(cues, index, duration);
  const shift = Math.min(Math.max(delta, room.min - cue.start), room.max - cue.end);
  return { start: roundMs(cue.start + shift), end: roundMs(cue.end + shift) };
}

/** Index of the cue under `time` among those that contain it, preferring `preferKey`; null on empty sound. */
export function cueAtTime(cues: readonly Cue[], time: number, preferKey: number | null = null): number | null {
  const index = intervalIndex(cues);
  if (preferKey !== null) {
    for (const i of index.containing(time)) if (cues[i]!.key === preferKey) return i;
  }
  return index.lastContaining(time);
}

/**
 * The empty stretch around `time`: from the latest end before it to the
 * next start after it (within the video), or null when a cue covers it.
 */
export function gapAround(cues: readonly Cue[], time: number, duration: number): { min: number; max: number } | null {
  const gap = intervalIndex(cues).gapAround(time);
  if (gap === null) return null;
  const max = gap.max !== Infinity ? gap.max : duration > 0 ? duration : Infinity;
  return { min: Math.max(0, gap.min), max };
}

/** A new cue's times from a drag across empty sound, kept inside its gap. */
export function dragNew(
  gap: { min: number; max: number },
  anchor: number,
  pointer: number,
): { start: number; end: number } {
  const a = Math.min(Math.max(anchor, gap.min), gap.max);
  const b = Math.min(Math.max(pointer, gap.min), gap.max);
  return { start: roundMs(Math.min(a, b)), end: roundMs(Math.max(a, b)) };
}
