// The waveform's time arithmetic: zoom and pan stay inside the video and
// keep the time under the pointer, the ruler counts without drift, edges
// snap within 8 pixels, and drags stop at the neighbours.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { makeCue } from "../src/model/document";
import {
  type Viewport,
  clampViewport,
  cueAtTime,
  dragBody,
  dragEdge,
  dragNew,
  finestSecondsPerPixel,
  fitRange,
  follow,
  gapAround,
  panBy,
  rulerLabel,
  rulerTicks,
  snapMarks,
  snapTime,
  timeAtX,
  viewEnd,
  xAtTime,
  zoomAt,
} from "../src/model/timeline";

const close = (actual: number, expected: number, what = "") =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${what} ${actual} ≠ ${expected}`);

describe("viewport", () => {
  const view: Viewport = { start: 100, secondsPerPixel: 0.05, width: 1000 };

  it("maps pixels and seconds both ways", () => {
    close(timeAtX(view, 0), 100);
    close(timeAtX(view, 250), 112.5);
    close(xAtTime(view, 112.5), 250);
    close(viewEnd(view), 150);
  });

  it("zooms around the pointer, within 10 ms per pixel and the whole video", () => {
    const duration = 3600;
    const cases: [factor: number, x: number][] = [
      [2, 0],
      [2, 333],
      [0.5, 700],
      [1.25, 999],
    ];
    for (const [factor, x] of cases) {
      const zoomed = zoomAt(view, factor, x, duration);
      close(zoomed.secondsPerPixel, view.secondsPerPixel / factor, `factor ${factor}`);
      close(timeAtX(zoomed, x), timeAtX(view, x), `anchor at ${x}`);
    }
    // Far in: stops at 10 ms per pixel, the time under the pointer still kept.
    const deep = zoomAt(view, 1000, 400, duration);
    assert.equal(deep.secondsPerPixel, finestSecondsPerPixel);
    close(timeAtX(deep, 400), timeAtX(view, 400));
    // Far out: the whole video across the view, from its start.
    const whole = zoomAt(view, 1e-6, 400, duration);
    close(whole.secondsPerPixel, 3.6);
    assert.equal(whole.start, 0);
  });

  it("keeps the view inside the video when panning or zooming at its ends", () => {
    const duration = 120;
    assert.equal(panBy(view, -5000, 300).start, 0);
    const atEnd = panBy({ ...view, start: 0 }, 1e6, duration);
    close(viewEnd(atEnd), duration);
    // Zooming out at the end cannot show time past the end.
    const zoomedOut = zoomAt({ start: 100, secondsPerPixel: 0.01, width: 1000 }, 0.5, 900, duration);
    assert.ok(viewEnd(zoomedOut) <= duration + 1e-9);
    // A video shorter than the view at the finest zoom starts at 0.
    assert.deepEqual(clampViewport({ start: 3, secondsPerPixel: 0.001, width: 1000 }, 5), {
      start: 0,
      secondsPerPixel: finestSecondsPerPixel,
      width: 1000,
    });
  });

  it("fits a cue with a margin on both sides", () => {
    const fitted = fitRange(view, 100, 120, 3600, 0.1);
    close(fitted.start, 98);
    close(viewEnd(fitted), 122);
    // A short cue: as close as the view goes, centred on it.
    const short = fitRange(view, 10, 12, 3600);
    assert.equal(short.secondsPerPixel, finestSecondsPerPixel);
    close(short.start, 6);
  });

  it("follows the playhead page by page or centred", () => {
    const duration = 3600;
    const page: Viewport = { start: 100, secondsPerPixel: 0.01, width: 1000 }; // 100..110
    assert.equal(follow(page, 105, "page", duration), page, "inside: unchanged");
    assert.equal(follow(page, 110.02, "page", duration).start, 110, "just past: the next page");
    close(follow(page, 500, "page", duration).start, 500 - 0.5, "far away: jumps there");
    close(follow(page, 105, "center", duration).start, 100);
    close(follow(page, 200, "center", duration).start, 195);
    assert.equal(follow(page, 1, "center", duration).start, 0, "clamped at the start");
  });
});

describe("ruler", () => {
  it("labels with the precision the zoom needs", () => {
    const cases: [time: number, step: number, label: string][] = [
      [0, 60, "00:00"],
      [3725, 5, "1:02:05"],
      [61.5, 0.5, "01:01.5"],
      [61.25, 0.05, "01:01.25"],
      [0.3, 0.1, "00:00.3"],
    ];
    for (const [time, step, label] of cases) assert.equal(rulerLabel(time, step), label);
  });

  it("puts labels at least the spacing apart, at whole steps, without drift", () => {
    for (const spp of [0.01, 0.013, 0.1, 1, 7.2]) {
      const view: Viewport = { start: 12.345, secondsPerPixel: spp, width: 1200 };
      const labelled = rulerTicks(view).filter((tick) => tick.label !== null);
      assert.ok(labelled.length >= 2, `labels at ${spp}`);
      for (let i = 1; i < labelled.length; i++) {
        assert.ok(labelled[i]!.x - labelled[i - 1]!.x >= 89.999, `spacing at ${spp}`);
      }
      for (const tick of rulerTicks(view)) {
        assert.ok(tick.time >= view.start - 1e-9 && tick.time <= viewEnd(view) + 1e-9);
      }
    }
    const fine = rulerTicks({ start: 0.25, secondsPerPixel: 0.001, width: 1000 });
    assert.deepEqual(
      fine.filter((t) => t.label).map((t) => t.label),
      ["00:00.3", "00:00.4", "00:00.5", "00:00.6", "00:00.7", "00:00.8", "00:00.9", "00:01.0", "00:01.1", "00:01.2"],
    );
  });
});

describe("snapping", () => {
  const cues = [
    makeCue({ start: 1, end: 2 }),
    makeCue({ start: 3, end: 4 }),
    makeCue({ start: 5, end: 6 }),
    makeCue({ start: 40, end: 41 }),
  ];

  it("takes the nearest mark within 8 pixels, and nothing further", () => {
    const spp = 0.01; // 8 px = 0.08 s
    assert.deepEqual(snapTime(2.07, [2, 3], spp), { time: 2, snapped: 2 });
    assert.deepEqual(snapTime(2.09, [2, 3], spp), { time: 2.09, snapped: null });
    assert.deepEqual(snapTime(2.96, [2, 3, 2.99], spp), { time: 2.99, snapped: 2.99 });
    // At whole-video zoom 8 px is many seconds.
    assert.equal(snapTime(20, [2, 3, 25], 1).time, 25);
  });

  it("offers the other cues' edges near where the edge goes, and the playhead, never the cue's own", () => {
    const sorted = (marks: number[]) => [...marks].sort((a, b) => a - b);
    assert.deepEqual(sorted(snapMarks(cues, 1, 10, 0, 7)), [1, 2, 5, 6, 10]);
    // Far from the dragged cue's own place: the edges where the edge now is.
    assert.deepEqual(sorted(snapMarks(cues, 0, 10, 39.5, 41.5)), [10, 40, 41]);
    assert.deepEqual(sorted(snapMarks(cues, 1, 10, 5.5, 6.5)), [6, 10], "only the edges in the stretch");
    // A long cue that began before the stretch still offers its end.
    const long = [makeCue({ start: 0, end: 30 }), makeCue({ start: 10, end: 12 })];
    assert.deepEqual(sorted(snapMarks(long, 1, 50, 29, 31)), [30, 50]);
    assert.deepEqual(sorted(snapMarks(cues, null, 10, 2.9, 4.1)), [3, 4, 10], "a cue being made has no own edges");
  });
});

describe("dragging cues", () => {
  const cues = [makeCue({ start: 1, end: 2 }), makeCue({ start: 3, end: 4 }), makeCue({ start: 5, end: 6 })];
  const duration = 10;

  it("moves an edge but never over the neighbour or past the other edge", () => {
    const cases: [index: number, edge: "start" | "end", to: number, start: number, end: number][] = [
      [1, "start", 2.5, 2.5, 4],
      [1, "start", 1.5, 2, 4], // stops at the previous cue's end
      [1, "start", 3.99, 3.9, 4], // keeps the minimum length
      [1, "end", 4.7, 3, 4.7],
      [1, "end", 9, 3, 5], // stops at the next cue's start
      [1, "end", 3.01, 3, 3.1],
      [0, "start", -3, 0, 2], // the video's start
      [2, "end", 12, 5, 10], // the video's end
    ];
    for (const [index, edge, to, start, end] of cases) {
      assert.deepEqual(dragEdge(cues, index, edge, to, 0.1, duration), { start, end }, `${edge} of ${index} to ${to}`);
    }
  });

  it("moves a whole cue inside its room", () => {
    assert.deepEqual(dragBody(cues, 1, 0.5, duration), { start: 3.5, end: 4.5 });
    assert.deepEqual(dragBody(cues, 1, 3, duration), { start: 4, end: 5 });
    assert.deepEqual(dragBody(cues, 1, -3, duration), { start: 2, end: 3 });
    assert.deepEqual(dragBody(cues, 2, 30, duration), { start: 9, end: 10 });
  });

  it("lets cues that overlap in the file stay, but not overlap further", () => {
    const overlapping = [makeCue({ start: 1, end: 3.5 }), makeCue({ start: 3, end: 4 })];
    assert.deepEqual(dragEdge(overlapping, 1, "start", 2, 0.1, duration), { start: 3, end: 4 });
    assert.deepEqual(dragEdge(overlapping, 1, "start", 3.2, 0.1, duration), { start: 3.2, end: 4 });
    assert.deepEqual(dragBody(overlapping, 1, -1, duration), { start: 3, end: 4 });
  });

  it("finds the cue under the pointer and the gap around empty sound", () => {
    assert.equal(cueAtTime(cues, 3.5), 1);
    assert.equal(cueAtTime(cues, 2.5), null);
    const overlapping = [makeCue({ start: 1, end: 5 }), makeCue({ start: 2, end: 3 })];
    assert.equal(cueAtTime(overlapping, 2.5), 1, "the later-starting one");
    assert.equal(cueAtTime(overlapping, 2.5, overlapping[0]!.key), 0, "the selected one first");
    assert.deepEqual(gapAround(cues, 2.5, duration), { min: 2, max: 3 });
    assert.deepEqual(gapAround(cues, 0.5, duration), { min: 0, max: 1 });
    assert.deepEqual(gapAround(cues, 8, duration), { min: 6, max: 10 });
    assert.equal(gapAround(cues, 1.5, duration), null);
  });

  it("makes a new cue from a drag across empty sound, inside the gap, in either direction", () => {
    const gap = { min: 2, max: 3 };
    assert.deepEqual(dragNew(gap, 2.2, 2.6), { start: 2.2, end: 2.6 });
    assert.deepEqual(dragNew(gap, 2.6, 2.2), { start: 2.2, end: 2.6 });
    assert.deepEqual(dragNew(gap, 2.2, 7), { start: 2.2, end: 3 });
  });
});
