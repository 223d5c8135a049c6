// The waveform's paint functions on inputs of their own: what the wave layer
// writes into its pixels from a made-up sound and cues, when it paints anew,
// and the overview's runs of cue columns. The canvas is a stand-in holding
// only what the layer uses (its size, ImageData, putImageData).

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { makeCue } from "../src/model/document";
import { chunksFromSamples } from "../src/model/signal";
import { WaveLayerBuffers, cueRuns, paintWaveLayer } from "../src/view/waveform/paint";
import { pixel } from "../src/view/waveform/style";

const columns = 100;
const rows = 40;

function fakeCanvas() {
  const put: { top: number }[] = [];
  const ctx = {
    canvas: { width: columns, height: rows },
    createImageData: (width: number, height: number) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
    putImageData: (_image: unknown, _x: number, top: number) => put.push({ top }),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, put };
}

// 10 s at 100 samples a second: loud for the first 5 s, silent after.
const rate = 100;
const samples = new Int16Array(10 * rate).map((_, i) => (i < 5 * rate ? (i % 2 ? 16000 : -16000) : 0));
const signal = chunksFromSamples(samples, rate, [16, 256, 4096]);
// 0.1 s per column: the whole 10 s across the 100 columns.
const view = { start: 0, secondsPerPixel: 0.1, width: columns };
const inCue = makeCue({ start: 2, end: 3 });
const selectedCue = makeCue({ start: 7, end: 8 });
const cues = [inCue, selectedCue];
const middle = rows / 2;

describe("the wave layer's pixels", () => {
  const { ctx, put } = fakeCanvas();
  const buffers = new WaveLayerBuffers();
  const painted = paintWaveLayer(ctx, buffers, { dpr: 1, view, top: 0, cues, selected: selectedCue.key, signal });
  const at = (column: number, row: number) => buffers.pixels[row * columns + column];

  it("paints anew the first time and puts the image at its top", () => {
    assert.equal(painted, true);
    assert.deepEqual(put, [{ top: 0 }]);
  });

  const probes: [string, number, number, number][] = [
    // what, column, row, expected pixel
    ["loud sound outside the cues", 10, middle, pixel.wave],
    ["above the loud sound's top", 10, 0, pixel.background],
    ["a cue's region above the sound", 25, 0, pixel.cue],
    ["the sound inside a cue", 25, middle, pixel.waveInCue],
    ["the selected cue's region", 75, 0, pixel.cueSelected],
    ["silence inside the selected cue: one row of wave", 75, middle, pixel.waveInSelected],
    ["silence outside the cues, above the middle", 90, middle - 2, pixel.background],
  ];
  for (const [what, column, row, expected] of probes) {
    it(`${what} (column ${column}, row ${row})`, () => assert.equal(at(column, row), expected));
  }
});

describe("when the wave layer paints anew", () => {
  const cases: [string, Parameters<typeof paintWaveLayer>[2], boolean][] = [
    // what changed since the first paint, the next input, whether it paints anew
    ["nothing", { dpr: 1, view, top: 0, cues, selected: null, signal }, false],
    ["a cue's text only", { dpr: 1, view, top: 0, cues: [{ ...inCue, text: "あ" }, selectedCue], selected: null, signal }, false],
    ["a cue's end", { dpr: 1, view, top: 0, cues: [{ ...inCue, end: 4 }, selectedCue], selected: null, signal }, true],
    ["the selection", { dpr: 1, view, top: 0, cues, selected: inCue.key, signal }, true],
    ["the view's start", { dpr: 1, view: { ...view, start: 1 }, top: 0, cues, selected: null, signal }, true],
    ["the sound (none now)", { dpr: 1, view, top: 0, cues, selected: null, signal: null }, true],
  ];
  for (const [what, next, anew] of cases) {
    it(`${what}: ${anew ? "paints" : "puts the last image again"}`, () => {
      const { ctx, put } = fakeCanvas();
      const buffers = new WaveLayerBuffers();
      paintWaveLayer(ctx, buffers, { dpr: 1, view, top: 0, cues, selected: null, signal });
      assert.equal(paintWaveLayer(ctx, buffers, next), anew);
      assert.equal(put.length, 2);
    });
  }
});

describe("the overview's runs of cue columns", () => {
  const cue = (start: number, end: number) => makeCue({ start, end });
  const cases: [string, ReturnType<typeof cue>[], number, number, number[]][] = [
    // what, cues, columns, duration (s), runs as (first column, length) pairs
    ["none", [], 100, 10, []],
    ["no duration", [cue(0, 1)], 100, 0, []],
    ["apart", [cue(0, 1), cue(5, 6)], 100, 10, [0, 10, 50, 10]],
    ["overlapping ones join", [cue(0, 1), cue(0.5, 2), cue(5, 6)], 100, 10, [0, 20, 50, 10]],
    ["touching ones join", [cue(0, 1), cue(1, 2)], 100, 10, [0, 20]],
    ["a short cue keeps a column", [cue(3.001, 3.002)], 100, 10, [30, 1]],
  ];
  for (const [what, list, width, duration, runs] of cases) {
    it(what, () => assert.deepEqual(cueRuns(list, width, duration), runs));
  }
});
