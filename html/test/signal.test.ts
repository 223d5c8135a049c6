// The sound in pieces against a direct computation on a generated signal:
// every column layout at every zoom, with all pieces there, with some
// missing, while the decoder is still running, within the memory budget,
// and the overview made from the coarsest level.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { SignalChunks, blocksPerColumn, buildLevel, chunkEntries, chunksFromSamples } from "../src/model/signal";

const blocks = [16, 256, 4096];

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
  for (let i = from; i < Math.min(to, samples.length); i++) {
    min = Math.min(min, samples[i]!);
    max = Math.max(max, samples[i]!);
  }
  return { min, max };
}

/** What a column must show: the samples of every block of `block` that the column touches. */
function expectedColumn(samples: Int16Array, from: number, to: number, block: number, decoded = samples.length) {
  const end = Math.min(to, decoded);
  return direct(samples, Math.floor(from / block) * block, Math.min(decoded, Math.ceil(end / block) * block));
}

function columnsOf(chunks: SignalChunks, first: number, perColumn: number, count: number) {
  const out = new Int16Array(2 * count);
  chunks.columns(first, perColumn, count, out);
  return Array.from({ length: count }, (_, c) => ({ min: out[2 * c]!, max: out[2 * c + 1]! }));
}

const length = 2_000_003; // over several chunks of every source; not a multiple of any block
const samples = generated(length);

describe("signal in pieces", () => {
  const whole = chunksFromSamples(samples, 4000, blocks);

  it("reads each column from the coarsest source that fits several blocks into it", () => {
    const cases: [number, number][] = [
      [0.5, -1],
      [63.9, -1],
      [64, 0],
      [1023, 0],
      [1024, 1],
      [16384, 2],
      [1e9, 2],
    ];
    for (const [perColumn, source] of cases) assert.equal(whole.sourceFor(perColumn), source, `${perColumn} per column`);
    assert.equal(blocksPerColumn * blocks[0]!, 64);
  });

  it("gives every column the min and max of the blocks it touches, at every zoom", () => {
    for (const perColumn of [0.5, 1, 40, 64, 100.7, 1234.5, 16384, length / 700]) {
      const block = whole.blockOf(whole.sourceFor(perColumn));
      const count = Math.min(3000, Math.ceil(length / perColumn) + 2);
      const first = 3.3 + (perColumn > 1000 ? 0 : 1_000_000);
      const got = columnsOf(whole, first, perColumn, count);
      for (let c = 0; c < count; c++) {
        const from = Math.floor(first + c * perColumn);
        const to = Math.max(from + 1, Math.floor(first + (c + 1) * perColumn));
        if (from >= length) {
          assert.ok(got[c]!.min > got[c]!.max, `${perColumn} per column, column ${c} past the end is empty`);
          continue;
        }
        assert.deepEqual(got[c], expectedColumn(samples, from, to, block), `${perColumn} per column, column ${c}`);
      }
    }
    assert.ok(whole.lastComplete);
    assert.deepEqual(whole.takeWanted(), []);
    assert.equal(whole.peak, 32768);
  });

  it("marks columns whose pieces are missing and lists those pieces, the view's first", () => {
    const partial = new SignalChunks(4000, blocks, length);
    partial.setDecoded(length, true);
    const level0 = buildLevel(samples, 16);
    // Level 0 chunk 1 only: entries 32768..65535, samples 524288..1048575.
    partial.put(0, 1, level0.subarray(2 * chunkEntries, 4 * chunkEntries));
    const perColumn = 100;
    const first = 500_000;
    const count = 10_000; // samples 500,000 to 1,500,000: chunks 0, 1 and 2 of level 0
    const got = columnsOf(partial, first, perColumn, count);
    assert.ok(!partial.lastComplete);
    assert.deepEqual(
      partial.takeWanted().map((ref) => [ref.source, ref.index]),
      [
        [0, 0],
        [0, 2],
      ],
    );
    assert.deepEqual(partial.takeWanted(), [], "taken once");
    for (let c = 0; c < count; c++) {
      const from = first + c * perColumn;
      const inChunk1 = from >= 524_288 + 16 && from + perColumn <= 1_048_576 - 16;
      const outside = from + perColumn <= 524_288 || from >= 1_048_576;
      if (inChunk1) assert.deepEqual(got[c], expectedColumn(samples, from, from + perColumn, 16), `column ${c}`);
      if (outside) assert.ok(got[c]!.min > got[c]!.max, `column ${c} has no piece yet`);
    }
  });

  it("shows only what is decoded while the decoder runs, and asks again for a piece that has grown", () => {
    const decoding = new SignalChunks(4000, blocks, length);
    const decoded = 40_000; // 2,500 whole blocks of 16
    decoding.setDecoded(decoded, false);
    assert.equal(decoding.readable(-1), decoded);
    assert.equal(decoding.readable(0), 2500);
    assert.equal(decoding.readable(2), 9, "whole blocks only while decoding");
    decoding.put(0, 0, buildLevel(samples.subarray(0, decoded), 16));
    let got = columnsOf(decoding, 0, 100, 1000);
    for (let c = 0; c < 1000; c++) {
      const from = c * 100;
      if (from + 100 <= decoded) assert.deepEqual(got[c], expectedColumn(samples, from, from + 100, 16, decoded), `column ${c}`);
      else assert.ok(got[c]!.min > got[c]!.max, `column ${c} is not decoded yet`);
    }
    assert.ok(decoding.lastComplete, "everything decoded in view is shown");
    assert.deepEqual(decoding.takeWanted(), []);
    assert.ok(decoding.isCurrent(0, 0));

    decoding.setDecoded(80_000, false);
    assert.ok(!decoding.isCurrent(0, 0), "the piece is behind the decoder");
    got = columnsOf(decoding, 0, 100, 1000);
    assert.deepEqual(got[100], expectedColumn(samples, 10_000, 10_100, 16), "the old part still shows");
    assert.ok(got[500]!.min > got[500]!.max, "the new part waits for its piece");
    assert.deepEqual(decoding.takeWanted(), [{ source: 0, index: 0 }]);

    // At the end the last part-block counts too.
    decoding.setDecoded(length, true);
    assert.equal(decoding.readable(0), Math.ceil(length / 16));
    assert.equal(decoding.totalSamples, length);
  });

  it("keeps its pieces within the budget, never dropping the coarsest level", () => {
    const budget = 512 * 1024;
    const limited = new SignalChunks(4000, blocks, length, budget);
    limited.setDecoded(length, true);
    const coarse = buildLevel(samples, 4096);
    limited.put(2, 0, coarse);
    for (let index = 0; index * chunkEntries < length; index++) {
      limited.put(-1, index, samples.subarray(index * chunkEntries, Math.min(length, (index + 1) * chunkEntries)));
      assert.ok(limited.bytesKept <= budget, `after piece ${index}: ${limited.bytesKept} bytes`);
    }
    assert.ok(limited.has(2, 0));
    const last = Math.floor((length - 1) / chunkEntries);
    assert.ok(limited.has(-1, last), "the newest piece stays");
    assert.ok(!limited.has(-1, 0), "the oldest went");
  });

  it("makes the overview from the coarsest level, and leaves out what has not come", () => {
    const points = 1200;
    const overview = whole.overview(points);
    const perPoint = length / points;
    const magnitudes: number[] = [];
    for (let p = 0; p < points; p++) {
      const from = Math.floor(p * perPoint);
      const to = Math.floor((p + 1) * perPoint);
      const { min, max } = expectedColumn(samples, from, to, 4096);
      magnitudes.push(Math.max(-min, max));
    }
    const loudest = Math.max(...magnitudes);
    for (let p = 0; p < points; p++) assert.ok(Math.abs(overview[p]! - Math.pow(magnitudes[p]! / loudest, 0.7)) < 1e-6, `point ${p}`);

    const half = new SignalChunks(4000, blocks, length);
    half.setDecoded(length / 2, false);
    half.put(2, 0, buildLevel(samples.subarray(0, Math.floor(length / 2)), 4096).subarray(0, 2 * half.readable(2)));
    const partial = half.overview(points);
    assert.ok(!Number.isNaN(partial[0]!));
    assert.ok(Number.isNaN(partial[points - 1]!), "not decoded yet");
    assert.ok(partial.slice(0, 500).every((v) => v >= 0 && v <= 1));
  });

  it("keeps what a failed decode made where it belongs on the time line", () => {
    const failed = new SignalChunks(4000, blocks, length);
    const made = 1_000_001; // half the sound, not a whole block
    failed.setDecoded(made, true, false);
    assert.equal(failed.totalSamples, length, "the announced length, not what was made");
    assert.equal(failed.readable(2), Math.ceil(made / 4096), "the last part-block is there: nothing more will come");
    failed.put(2, 0, buildLevel(samples.subarray(0, made), 4096));
    const overview = failed.overview(1200);
    assert.ok(!Number.isNaN(overview[100]!));
    assert.ok(Number.isNaN(overview[900]!), "nothing past what was made");
    const ok = new SignalChunks(4000, blocks, length + 500);
    ok.setDecoded(length, true);
    assert.equal(ok.totalSamples, length, "a whole decode is as long as it is");
  });

  it("uses a finer source when a level is not there", () => {
    const noLevels = chunksFromSamples(samples.subarray(0, 100_000), 4000, blocks);
    noLevels.dropLevel(2);
    noLevels.dropLevel(1);
    assert.equal(noLevels.sourceFor(1e6), 0);
    assert.equal(noLevels.coarsest, 0);
    const got = columnsOf(noLevels, 0, 5000, 20);
    assert.deepEqual(got[3], expectedColumn(samples, 15_000, 20_000, 16));
  });

  it("handles an empty signal", () => {
    const empty = new SignalChunks(4000, blocks, 0);
    empty.setDecoded(0, true);
    assert.ok(columnsOf(empty, 0, 10, 3).every((c) => c.min > c.max));
    assert.ok(empty.overview(10).every((v) => Number.isNaN(v)));
    assert.deepEqual(empty.coarsestWanted(), []);
  });
});
