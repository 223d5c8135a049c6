// The video's sound as the detail view draws it: 16-bit mono samples and a
// min/max pyramid over them, so that the loudest and quietest sample under
// every pixel column comes out exactly at any zoom in a few dozen steps. The
// pyramid grows as the samples arrive, a chunk at a time, so that a long
// video's signal never holds up a frame.

/** Samples per block at the pyramid's finest level. */
export const baseBlock = 16;
/** Blocks of one level that make one block of the next. */
export const levelFactor = 4;

export interface PyramidLevel {
  /** Samples per block. */
  readonly block: number;
  readonly mins: Int16Array;
  readonly maxs: Int16Array;
}

export class SignalPyramid {
  readonly samples: Int16Array;
  readonly levels: PyramidLevel[] = [];
  /** Samples received so far; the pyramid covers every whole block among them. */
  private filled = 0;
  /** Whole blocks computed, per level. */
  private readonly done: number[] = [];
  private readonly bytes: Uint8Array;
  private receivedBytes = 0;
  /** The largest magnitude among the samples received so far. */
  peak = 0;

  constructor(readonly totalSamples: number, readonly rate: number) {
    this.samples = new Int16Array(totalSamples);
    this.bytes = new Uint8Array(this.samples.buffer);
    let block = baseBlock;
    // Levels down to a few hundred blocks: above that a column is cheap anyway.
    for (;;) {
      const count = Math.ceil(totalSamples / block);
      this.levels.push({ block, mins: new Int16Array(count), maxs: new Int16Array(count) });
      this.done.push(0);
      if (count <= 256) break;
      block *= levelFactor;
    }
  }

  /** Samples available so far (from the start). */
  get available(): number {
    return this.filled;
  }

  get complete(): boolean {
    return this.filled >= this.totalSamples;
  }

  /** Takes the next bytes of the little-endian stream (any length; an odd byte waits for its partner). */
  addBytes(chunk: Uint8Array): void {
    const room = this.bytes.length - this.receivedBytes;
    const part = chunk.length > room ? chunk.subarray(0, room) : chunk;
    this.bytes.set(part, this.receivedBytes);
    this.receivedBytes += part.length;
    this.advance(Math.floor(this.receivedBytes / 2));
  }

  /** Takes samples already in place (tests, or a signal built in memory). */
  addSamples(samples: Int16Array): void {
    this.samples.set(samples.subarray(0, this.totalSamples - this.filled), this.filled);
    this.receivedBytes = (this.filled + Math.min(samples.length, this.totalSamples - this.filled)) * 2;
    this.advance(this.receivedBytes / 2);
  }

  private advance(filled: number): void {
    const from = this.filled;
    this.filled = filled;
    const samples = this.samples;
    let peak = this.peak;
    for (let i = from; i < filled; i++) {
      const v = samples[i]!;
      const magnitude = v < 0 ? -v : v;
      if (magnitude > peak) peak = magnitude;
    }
    this.peak = peak;
    // The finest level from the samples, each coarser one from the level below.
    const complete = filled >= this.totalSamples;
    for (let l = 0; l < this.levels.length; l++) {
      const level = this.levels[l]!;
      const count = level.mins.length;
      const ready = complete ? count : Math.floor(filled / level.block);
      let b = this.done[l]!;
      if (l === 0) {
        for (; b < ready; b++) {
          const s0 = b * baseBlock;
          const s1 = Math.min(s0 + baseBlock, this.totalSamples);
          let min = 32767;
          let max = -32768;
          for (let i = s0; i < s1; i++) {
            const v = samples[i]!;
            if (v < min) min = v;
            if (v > max) max = v;
          }
          level.mins[b] = min;
          level.maxs[b] = max;
        }
      } else {
        const below = this.levels[l - 1]!;
        const belowCount = below.mins.length;
        for (; b < ready; b++) {
          const c0 = b * levelFactor;
          const c1 = Math.min(c0 + levelFactor, belowCount);
          let min = 32767;
          let max = -32768;
          for (let c = c0; c < c1; c++) {
            if (below.mins[c]! < min) min = below.mins[c]!;
            if (below.maxs[c]! > max) max = below.maxs[c]!;
          }
          level.mins[b] = min;
          level.maxs[b] = max;
        }
      }
      this.done[l] = b;
    }
  }

  /**
   * The smallest and largest sample in [from, to) (sample indices, clamped to
   * what has arrived): exact, from whole blocks of the coarsest level that
   * fits and single samples only at the ragged ends. Null for an empty range.
   */
  range(from: number, to: number): { min: number; max: number } | null {
    return this.scan(from, to) ? { min: this.low, max: this.high } : null;
  }

  /** The result of the last scan (kept in fields: a column query allocates nothing). */
  private low = 0;
  private high = 0;

  private scan(from: number, to: number): boolean {
    let a = Math.max(0, Math.floor(from));
    let b = Math.min(this.filled, Math.floor(to));
    if (a >= b) return false;
    let min = 32767;
    let max = -32768;
    const samples = this.samples;
    // Single samples up to the first block boundary and back from the last.
    while (a < b && a % baseBlock !== 0) {
      const v = samples[a++]!;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    while (b > a && b % baseBlock !== 0) {
      const v = samples[--b]!;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    let ia = a / baseBlock;
    let ib = b / baseBlock;
    const levels = this.levels;
    const done = this.done;
    for (let l = 0; l < levels.length && ia < ib; l++) {
      const level = levels[l]!;
      const mins = level.mins;
      const maxs = level.maxs;
      const last = l === levels.length - 1;
      // At the top level, or where the coarser level is not built yet, take the rest here.
      if (last || Math.floor(ib / levelFactor) > done[l + 1]!) {
        const end = Math.min(ib, done[l]!);
        for (let i = ia; i < end; i++) {
          if (mins[i]! < min) min = mins[i]!;
          if (maxs[i]! > max) max = maxs[i]!;
        }
        break;
      }
      while (ia < ib && ia % levelFactor !== 0) {
        if (mins[ia]! < min) min = mins[ia]!;
        if (maxs[ia]! > max) max = maxs[ia]!;
        ia++;
      }
      while (ib > ia && ib % levelFactor !== 0) {
        ib--;
        if (mins[ib]! < min) min = mins[ib]!;
        if (maxs[ib]! > max) max = maxs[ib]!;
      }
      ia /= levelFactor;
      ib /= levelFactor;
    }
    this.low = min;
    this.high = max;
    return true;
  }

  /**
   * Min and max for `columns` columns starting at sample `first`, each
   * `perColumn` samples wide, into `out` as pairs (min, max). A column with
   * no samples (past the end, or not yet arrived) gets min > max.
   */
  columns(first: number, perColumn: number, columns: number, out: Int16Array): void {
    for (let c = 0; c < columns; c++) {
      const from = Math.floor(first + c * perColumn);
      const to = Math.max(from + 1, Math.floor(first + (c + 1) * perColumn));
      if (this.scan(from, to)) {
        out[2 * c] = this.low;
        out[2 * c + 1] = this.high;
      } else {
        out[2 * c] = 1;
        out[2 * c + 1] = 0;
      }
    }
  }
}
