// The min/max pyramid against a direct computation on a generated signal:
// every range, every column layout, whether the samples arrive at once or in
// ragged byte chunks.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { SignalPyramid } from "../src/model/signal";

/** A deterministic signal: noise under a slow sine, with a loud burst and the extremes. */
function generated(length: number): Int16Array {
  const samples = new Int16Array(length);
  let seed = 12345;
  for (let i = 0; i < length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const noise = ((seed >>> 16) % 2001) - 1000;
    samples[i] = Math.round(8000 * Math.sin(i / 700) + noise);
  }
  samples[Math.floor(length / 3)] = -32768;
  samples[Math.floor(length / 2)] = 32767;
  return samples;
}

function direct(samples: Int16Array, from: number, to: number) {
  let min = 32767;
  let max = -32768;
  for (let i = from; i < to; i++) {
    min = Math.min(min, samples[i]!);
    max = Math.max(max, samples[i]!);
  }
  return { min, max };
}

describe("signal pyramid", () => {
  const length = 200_003; // not a multiple of any block
  const samples = generated(length);
  const whole = new SignalPyramid(length, 4000);
  whole.addSamples(samples);

  it("gives the exact min and max of any range", () => {
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 48271) % 2147483647), seed % n);
    const ranges: [number, number][] = [
      [0, length],
      [0, 1],
      [length - 1, length],
      [15, 17],
      [16, 32],
      [1000, 1000 + 16 * 4 ** 5],
      [Math.floor(length / 3), Math.floor(length / 3) + 1],
    ];
    for (let i = 0; i < 300; i++) {
      const a = random(length);
      ranges.push([a, a + 1 + random(Math.min(length - a, i % 2 ? 100 : 60000))]);
    }
    for (const [from, to] of ranges) {
      assert.deepEqual(whole.range(from, to), direct(samples, from, Math.min(to, length)), `[${from}, ${to})`);
    }
    assert.equal(whole.range(5, 5), null);
    assert.equal(whole.peak, 32768);
  });

  it("fills pixel columns at every zoom, and marks columns past the end as empty", () => {
    for (const perColumn of [0.5, 1, 40, 40.7, 1234.5, length / 1000]) {
      const columns = Math.ceil(length / perColumn / 50);
      const out = new Int16Array(2 * (columns + 2));
      const first = 3.3;
      whole.columns(first, perColumn, columns, out);
      for (let c = 0; c < columns; c++) {
        const from = Math.floor(first + c * perColumn);
        const to = Math.max(from + 1, Math.floor(first + (c + 1) * perColumn));
        const expected = direct(samples, from, Math.min(to, length));
        assert.deepEqual({ min: out[2 * c], max: out[2 * c + 1] }, expected, `${perColumn} per column, column ${c}`);
      }
    }
    const out = new Int16Array(4);
    whole.columns(length + 10, 100, 2, out);
    assert.ok(out[0]! > out[1]!, "empty column");
  });

  it("is the same when the bytes arrive in ragged chunks, and exact on what has arrived so far", () => {
    const bytes = new Uint8Array(samples.buffer.slice(0));
    const streamed = new SignalPyramid(length, 4000);
    let offset = 0;
    let chunk = 1;
    while (offset < bytes.length) {
      const next = Math.min(bytes.length, offset + chunk);
      streamed.addBytes(bytes.subarray(offset, next));
      offset = next;
      chunk = (chunk * 7 + 3) % 65537; // odd and even sizes, split samples
      const available = streamed.available;
      assert.equal(available, Math.floor(offset / 2));
      if (available > 10) {
        assert.deepEqual(streamed.range(0, available), direct(samples, 0, available), `after ${offset} bytes`);
        const mid = Math.floor(available / 3);
        assert.deepEqual(streamed.range(mid, length), direct(samples, mid, available), "clamped to what arrived");
      }
    }
    assert.ok(streamed.complete);
    for (let l = 0; l < whole.levels.length; l++) {
      assert.deepEqual(streamed.levels[l]!.mins, whole.levels[l]!.mins, `level ${l} mins`);
      assert.deepEqual(streamed.levels[l]!.maxs, whole.levels[l]!.maxs, `level ${l} maxs`);
    }
  });

  it("handles an empty signal", () => {
    const empty = new SignalPyramid(0, 4000);
    empty.addBytes(new Uint8Array(0));
    assert.ok(empty.complete);
    assert.equal(empty.range(0, 10), null);
  });
});
