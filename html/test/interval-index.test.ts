// The interval index against a plain scan of every cue: the same answers for
// cues of any length and overlap, at and between every boundary, and the
// time line's questions (the cue under the pointer, the gap a new cue may
// take, the marks an edge snaps to, the cue the list marks as playing) asked
// through it.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { type Cue, makeCue, sortCues } from "../src/model/document";
import { intervalIndex } from "../src/model/interval-index";
import { cueIndexAt } from "../src/model/state";
import { cueAtTime, gapAround, snapMarks } from "../src/model/timeline";

type Layout = [start: number, end: number][];

function cuesOf(layout: Layout): Cue[] {
  return sortCues(layout.map(([start, end], n) => makeCue({ start, end, text: String(n) })));
}

/** A small deterministic generator (mulberry32). */
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomLayout(seed: number, count: number): Layout {
  const next = random(seed);
  const layout: Layout = [];
  for (let i = 0; i < count; i++) {
    const start = Math.round(next() * 600_000) / 1000;
    const r = next();
    // Mostly short cues, some long ones, a few of no length or ending before they start.
    const length = r < 0.05 ? 0 : r < 0.08 ? -1.5 : r < 0.9 ? 0.5 + next() * 4 : 20 + next() * 400;
    layout.push([start, Math.round((start + length) * 1000) / 1000]);
  }
  return layout;
}

const layouts: { name: string; layout: Layout }[] = [
  { name: "no cues", layout: [] },
  { name: "one cue", layout: [[1, 3]] },
  {
    name: "one cue from 0 to 200 s, then 70 short cues inside it",
    layout: [[0, 200], ...Array.from({ length: 70 }, (_, i): [number, number] => [1 + 2 * i, 2 + 2 * i])],
  },
  {
    name: "ordinary short cues with gaps",
    layout: Array.from({ length: 120 }, (_, i): [number, number] => [1 + 1.5 * i, 2.25 + 1.5 * i]),
  },
  { name: "nested overlaps", layout: Array.from({ length: 40 }, (_, i): [number, number] => [i, 100 - i]) },
  {
    name: "nested, all ending long before the last start",
    layout: [...Array.from({ length: 90 }, (_, i): [number, number] => [i * 0.1, 20 - i * 0.1]), [300, 301]],
  },
  {
    name: "equal starts",
    layout: [
      [5, 6],
      [5, 7],
      [5, 7],
      [5, 20],
      [5, 5],
      [6, 8],
      [7, 9],
    ],
  },
  {
    name: "touching ends",
    layout: [
      [0, 1],
      [1, 2],
      [2, 3],
      [3, 3],
      [3, 4],
    ],
  },
  {
    name: "no length and ending before the start",
    layout: [
      [1, 1],
      [2, 0.5],
      [3, 10],
      [4, 3.5],
      [11, 11],
    ],
  },
  { name: "random, with long cues", layout: randomLayout(7, 250) },
  { name: "random, few cues", layout: randomLayout(99, 13) },
];

/** Every start and end, a hair either side of each, the midpoints, and before and after everything. */
function probeTimes(cues: readonly Cue[]): number[] {
  const times = new Set<number>([-1, 0, 1000]);
  for (const cue of cues) {
    for (const t of [cue.start, cue.end]) {
      times.add(t);
      times.add(t - 0.0005);
      times.add(t + 0.0005);
    }
    times.add((cue.start + cue.end) / 2);
  }
  return [...times].sort((a, b) => a - b);
}

const range = (n: number) => Array.from({ length: n }, (_, i) => i);

// The answers by a scan of every cue.
const scan = {
  containing: (cues: readonly Cue[], t: number) => range(cues.length).filter((i) => cues[i]!.start <= t && t < cues[i]!.end),
  overlapping: (cues: readonly Cue[], a: number, b: number) =>
    range(cues.length).filter((i) => cues[i]!.start <= b && (cues[i]!.start > a || cues[i]!.end > a)),
  gapAround(cues: readonly Cue[], t: number, duration: number): { min: number; max: number } | null {
    if (scan.containing(cues, t).length > 0) return null;
    let min = 0;
    for (const cue of cues) if (cue.start <= t) min = Math.max(min, cue.end);
    const next = cues.find((cue) => cue.start > t);
    return { min, max: next ? next.start : duration > 0 ? duration : Infinity };
  },
  snapMarks(cues: readonly Cue[], index: number | null, playhead: number, from: number, to: number): number[] {
    // Nearest first: the cues starting at or before `from` backwards, then those
    // starting up to `to` (an edge of a cue that starts later, ending before
    // it starts, is no mark); each cue's start and end that lie in the stretch.
    const first = cues.filter((cue) => cue.start <= from).length;
    const order = [...range(first).reverse(), ...range(cues.length).slice(first).filter((i) => cues[i]!.start <= to)];
    const edges = order.filter((i) => i !== index).flatMap((i) => [cues[i]!.start, cues[i]!.end]);
    return [playhead, ...edges.filter((edge) => edge >= from && edge <= to)];
  },
};

describe("interval index", () => {
  for (const { name, layout } of layouts) {
    it(`answers as a scan of every cue: ${name}`, () => {
      const cues = cuesOf(layout);
      const index = intervalIndex(cues);
      const times = probeTimes(cues);
      for (const t of times) {
        const holding = scan.containing(cues, t);
        assert.deepEqual(index.containing(t), holding, `containing ${t}`);
        assert.equal(index.lastContaining(t), holding.length > 0 ? holding[holding.length - 1]! : null, `last at ${t}`);
        assert.equal(cueIndexAt(cues, t), index.lastContaining(t), `cueIndexAt ${t}`);
        assert.equal(cueAtTime(cues, t), index.lastContaining(t), `cueAtTime ${t}`);
        for (const preferred of holding) {
          assert.equal(cueAtTime(cues, t, cues[preferred]!.key), preferred, `cueAtTime ${t} preferring ${preferred}`);
        }
        assert.deepEqual(gapAround(cues, t, 700), scan.gapAround(cues, t, 700), `gap at ${t}`);
        assert.deepEqual(gapAround(cues, t, 0), scan.gapAround(cues, t, 0), `gap at ${t}, no duration`);
        assert.equal(index.startsThrough(t), cues.filter((cue) => cue.start <= t).length);
        assert.equal(index.startsBefore(t), cues.filter((cue) => cue.start < t).length);
      }
      // Stretches between pairs of probe times, short and long.
      for (let i = 0; i < times.length; i += 3) {
        for (const j of [i, i + 1, i + 7, i + 40, times.length - 1]) {
          if (j >= times.length) continue;
          const a = times[i]!;
          const b = times[j]!;
          assert.deepEqual(index.overlapping(a, b), scan.overlapping(cues, a, b), `overlapping ${a}..${b}`);
          const moving = cues.length > 0 ? i % cues.length : null;
          assert.deepEqual(snapMarks(cues, moving, 3, a, b), scan.snapMarks(cues, moving, 3, a, b), `marks ${a}..${b}`);
        }
      }
    });
  }

  it("finds the long cue at 150 s among 70 short ones, and no gap to make a cue in", () => {
    const cues = cuesOf(layouts[2]!.layout);
    assert.equal(cues[0]!.end, 200);
    // At 150 s only the long cue is shown: the list marks it, a press there grabs it.
    assert.equal(cueIndexAt(cues, 150), 0);
    assert.equal(cueAtTime(cues, 150), 0);
    // A drag there moves it rather than making a new cue inside it.
    assert.equal(gapAround(cues, 150, 300), null);
    // Past its end there is room again, from 200 s to the end of the video.
    assert.deepEqual(gapAround(cues, 250, 300), { min: 200, max: 300 });
    // In a view from 145 to 155 s the long cue is drawn, and its edges are far off.
    assert.deepEqual(intervalIndex(cues).overlapping(145, 155), [0]);
  });

  it("is built once per cues array, and a new array with new times gets its own", () => {
    const cues = cuesOf([
      [1, 2],
      [3, 4],
    ]);
    const index = intervalIndex(cues);
    assert.equal(intervalIndex(cues), index);
    // New text only: the same times, the same answers.
    const typed = cues.map((cue) => ({ ...cue, text: cue.text + "あ" }));
    assert.notEqual(intervalIndex(typed), index);
    assert.deepEqual(intervalIndex(typed).containing(3.5), [1]);
    // A cue moved: the answers follow.
    const moved = [cues[0]!, { ...cues[1]!, end: 10 }];
    assert.deepEqual(intervalIndex(moved).containing(8), [1]);
    assert.deepEqual(intervalIndex(cues).containing(8), []);
    const longer = [cues[0]!, cues[1]!, makeCue({ start: 5, end: 6 })];
    assert.deepEqual(intervalIndex(longer).containing(5.5), [2]);
    assert.deepEqual(intervalIndex(cues).containing(5.5), []);
  });
});
