// Which cues are where on the time line: the cue at a time, the cues that
// reach into a stretch, the empty stretch around a time. Exact for cues of
// any length and any overlap (one cue over the whole video among thousands
// of short ones included), never a look back over a fixed number of cues.
//
// Cues come sorted by start (the document keeps them so). Every question
// comes down to two searches: a binary search over the starts, and "which of
// the first p cues end after t" (or at or after t). The second is answered
// through the latest end of each run of cues: cues go in blocks of 16, and a
// sparse table holds where the latest end of each power-of-two run of blocks
// lies. Each lookup in the table (and the scan of at most two part-blocks
// beside it) gives either a cue that is reported or the end of a branch, so
// a question costs O(log n + k) for k cues answered.
//
// An index is built once per cues array (cues arrays are never changed in
// place) and kept in a WeakMap on the array. Building reads each cue's end
// once and fills a table of about n / 16 · log(n / 16) entries: typing and
// dragging make a new array on every change, and a new index with it.

import type { Cue } from "./document";

/** Cues per block: scanning 16 ends costs about what a table lookup does, and keeps the table 16 times smaller. */
const BLOCK = 16;
const BLOCK_SHIFT = 4;

/** Of cue `best` and cues from .. to − 1, the index of the latest end (the earliest of equals). */
function latestOf(cues: readonly Cue[], best: number, from: number, to: number): number {
  let bestEnd = cues[best]!.end;
  for (let i = from; i < to; i++) {
    const end = cues[i]!.end;
    if (end > bestEnd) {
      best = i;
      bestEnd = end;
    }
  }
  return best;
}

/** Of cues `a` and `b` (a first), the one that ends later; `a` when they end together. */
function later(cues: readonly Cue[], a: number, b: number): number {
  return cues[b]!.end > cues[a]!.end ? b : a;
}

/** Answers time-line questions about one cues array (sorted by start). Indices are into that array. */
export class IntervalIndex {
  private readonly cues: readonly Cue[];
  /**
   * levels[k][b]: the index of the cue with the latest end among blocks
   * b .. b + 2^k − 1 (the earliest such cue when several end together).
   */
  private readonly levels: Int32Array[];

  constructor(cues: readonly Cue[]) {
    this.cues = cues;
    const n = cues.length;
    const blocks = (n + BLOCK - 1) >> BLOCK_SHIFT;
    const first = new Int32Array(blocks);
    for (let b = 0; b < blocks; b++) {
      const from = b << BLOCK_SHIFT;
      first[b] = latestOf(cues, from, from + 1, Math.min(n, from + BLOCK));
    }
    const levels = [first];
    for (let half = 1; half * 2 <= blocks; half *= 2) {
      const below = levels[levels.length - 1]!;
      const level = new Int32Array(blocks - 2 * half + 1);
      for (let b = 0; b < level.length; b++) level[b] = later(cues, below[b]!, below[b + half]!);
      levels.push(level);
    }
    this.levels = levels;
  }

  /** How many cues start at or before `time`. */
  startsThrough(time: number): number {
    return this.startCount(time, true);
  }

  /** How many cues start before `time`. */
  startsBefore(time: number): number {
    return this.startCount(time, false);
  }

  /** How many cues start before `time` (or at it, with `orAt`): a binary search. */
  private startCount(time: number, orAt: boolean): number {
    const cues = this.cues;
    let low = 0;
    let high = cues.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const start = cues[middle]!.start;
      if (start < time || (orAt && start === time)) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  /** The index of the latest end among cues from .. to − 1 (from < to), the earliest of equals. */
  private latest(from: number, to: number): number {
    const cues = this.cues;
    const fullFrom = (from + BLOCK - 1) >> BLOCK_SHIFT;
    const fullTo = to >> BLOCK_SHIFT;
    // No whole block inside: at most two part-blocks, scanned.
    if (fullFrom >= fullTo) return latestOf(cues, from, from + 1, to);
    // The part-block before the whole blocks, the whole blocks by two runs of
    // a power of two that together cover them, the part-block after them.
    let best = latestOf(cues, from, from + 1, fullFrom << BLOCK_SHIFT);
    const k = 31 - Math.clz32(fullTo - fullFrom);
    const level = this.levels[k]!;
    best = later(cues, best, level[fullFrom]!);
    best = later(cues, best, level[fullTo - (1 << k)]!);
    return latestOf(cues, best, fullTo << BLOCK_SHIFT, to);
  }

  /**
   * The cues among the first `count` whose end is after `time` (or at it,
   * with `orAt`), in index order.
   */
  endingAfter(count: number, time: number, orAt = false): number[] {
    const cues = this.cues;
    const out: number[] = [];
    // In order: the left part of a run first, then its latest cue, then the
    // right part. `pending` holds, per run still open, its latest cue and
    // where the run ends.
    const pending: number[] = [];
    let from = 0;
    let to = Math.min(count, cues.length);
    for (;;) {
      while (from < to) {
        const at = this.latest(from, to);
        const end = cues[at]!.end;
        if (orAt ? !(end >= time) : !(end > time)) break;
        pending.push(at, to);
        to = at;
      }
      if (pending.length === 0) return out;
      to = pending.pop()!;
      const at = pending.pop()!;
      out.push(at);
      from = at + 1;
    }
  }

  /** The cues shown at `time` (start ≤ time < end), in index order. */
  containing(time: number): number[] {
    return this.endingAfter(this.startsThrough(time), time);
  }

  /** The last cue in index order (the latest-starting) shown at `time`, or null. */
  lastContaining(time: number): number | null {
    const cues = this.cues;
    const to = this.startsThrough(time);
    if (to === 0) return null;
    let found = this.latest(0, to);
    if (!(cues[found]!.end > time)) return null;
    // A later cue that still holds `time` lies to the right of the one found.
    for (let from = found + 1; from < to; ) {
      const at = this.latest(from, to);
      if (!(cues[at]!.end > time)) break;
      found = at;
      from = at + 1;
    }
    return found;
  }

  /**
   * The cues that reach into from..to: those starting in (from, to], and
   * those starting at or before `from` that end after it. In index order.
   */
  overlapping(from: number, to: number): number[] {
    const before = this.startsThrough(from);
    const out = this.endingAfter(before, from);
    const last = this.startsThrough(to);
    for (let i = before; i < last; i++) out.push(i);
    return out;
  }

  /**
   * The empty stretch around `time`: from the latest end of the cues that
   * start at or before it (−Infinity when none do) to the first start after
   * it (Infinity when none is), or null when a cue is shown at `time`.
   */
  gapAround(time: number): { min: number; max: number } | null {
    const count = this.startsThrough(time);
    const latestEnd = count > 0 ? this.cues[this.latest(0, count)]!.end : -Infinity;
    if (latestEnd > time) return null;
    return { min: latestEnd, max: count < this.cues.length ? this.cues[count]!.start : Infinity };
  }
}

const indexes = new WeakMap<readonly Cue[], IntervalIndex>();

/** The index of `cues` (sorted by start), built on its first use and kept as long as the array. */
export function intervalIndex(cues: readonly Cue[]): IntervalIndex {
  let index = indexes.get(cues);
  if (!index) {
    index = new IntervalIndex(cues);
    indexes.set(cues, index);
  }
  return index;
}
