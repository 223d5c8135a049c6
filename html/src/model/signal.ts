// The video's sound as the waveform draws it, held in pieces: the back end
// decodes it to 16-bit mono samples and builds min/max levels beside them
// (one pair per block of 16, 256 and 4096 samples), and serves any range of
// either. The page keeps only the pieces ("chunks") that the views have
// asked for lately, within a fixed budget, so that its memory does not grow
// with the length of the video; only the coarsest level, which the overview
// and the loudness scale need whole, stays (a few bytes a second of sound).
//
// A column of the detail view is answered from the coarsest source whose
// block still fits several times into it (the samples themselves when
// zoomed in far), so that a repaint reads at most a few dozen values per
// column at any zoom. What is not here yet is said so (min > max), and the
// pieces it lacked are listed for the caller to fetch.

/** Values in one chunk: samples for the signal itself, min/max pairs for a level. */
export const chunkEntries = 32768;
/** A column takes a level only when at least this many of its blocks fit in it. */
export const blocksPerColumn = 4;
/** Bytes of chunks kept, apart from the coarsest level. */
export const defaultBudgetBytes = 6 * 1024 * 1024;

/** -1 stands for the samples themselves, 0.. for the levels, finest first. */
export type Source = number;

export interface ChunkRef {
  source: Source;
  index: number;
}

interface Chunk {
  /** Samples, or (min, max) pairs. */
  readonly data: Int16Array;
  /** Entries filled (fewer than chunkEntries for the last chunk while decoding, or at the end). */
  readonly entries: number;
}

function keyOf(source: Source, index: number): number {
  return (source + 1) * 1_000_000_000 + index;
}

/**
 * The pieces of one video's sound that the page has, and what the decoder
 * has made so far.
 */
export class SignalChunks {
  /** Samples decoded so far (readable from the back end). */
  decoded = 0;
  /** The decoder has ended: nothing more will come. */
  complete = false;
  /** With all of the sound (false after a decode that failed). */
  whole = true;
  /** The largest magnitude among the values received so far. */
  peak = 0;
  /** Changes whenever what columns() would give may have changed. */
  version = 0;
  private readonly chunks = new Map<number, Chunk>();
  private readonly missingLevels = new Set<number>();
  private keptBytes = 0;
  /** Chunks the last columns() call lacked, or had only in part while more is decoded. */
  private wanted = new Map<number, ChunkRef>();
  /** Whether the last columns() call had every value of the decoded range it covered. */
  lastComplete = true;

  /**
   * @param blocks samples per min/max pair of each level, finest first
   * @param expectedSamples the length the probe announces (the duration at the rate), until the decoder says
   */
  constructor(
    readonly rate: number,
    readonly blocks: readonly number[],
    readonly expectedSamples: number,
    private readonly budgetBytes = defaultBudgetBytes,
  ) {}

  /** The signal's length: exact once decoded, else what the probe announced (never less than decoded). */
  get totalSamples(): number {
    return this.complete && this.whole ? this.decoded : Math.max(this.expectedSamples, this.decoded);
  }

  /** The coarsest level there is (the samples, when the back end has no levels). */
  get coarsest(): Source {
    for (let l = this.blocks.length - 1; l >= 0; l--) if (!this.missingLevels.has(l)) return l;
    return -1;
  }

  /** Samples per entry of a source. */
  blockOf(source: Source): number {
    return source < 0 ? 1 : this.blocks[source]!;
  }

  /** Entries of a source that the back end can give now: whole blocks, and the last part-block once complete. */
  readable(source: Source): number {
    const block = this.blockOf(source);
    return this.complete ? Math.ceil(this.decoded / block) : Math.floor(this.decoded / block);
  }

  /** The source a column of `perColumn` samples is read from. */
  sourceFor(perColumn: number): Source {
    let chosen: Source = -1;
    for (let l = 0; l < this.blocks.length; l++) {
      if (!this.missingLevels.has(l) && this.blocks[l]! * blocksPerColumn <= perColumn) chosen = l;
    }
    return chosen;
  }

  /** The decoder's progress; a shorter signal than before only comes with the end (a file cut short). */
  /**
   * The decoder's progress. `complete`: it has ended; `whole` (at the end):
   * with all of the sound. A decode that failed keeps the announced length,
   * so that what it made stays where it belongs on the time line.
   */
  setDecoded(samples: number, complete: boolean, whole = true): void {
    if (samples === this.decoded && complete === this.complete && whole === this.whole) return;
    this.decoded = Math.max(0, samples);
    this.complete = complete;
    this.whole = whole;
    this.version++;
  }

  /** The back end has no such level (it could not write it): columns use a finer source. */
  dropLevel(level: number): void {
    if (this.missingLevels.has(level)) return;
    this.missingLevels.add(level);
    for (const key of [...this.chunks.keys()]) {
      if (Math.floor(key / 1_000_000_000) - 1 === level) this.chunks.delete(key);
    }
    // The coarsest level may have changed, and with it which chunks count.
    const coarsest = this.coarsest;
    this.keptBytes = 0;
    for (const [key, chunk] of this.chunks) {
      if (Math.floor(key / 1_000_000_000) - 1 !== coarsest) this.keptBytes += chunk.data.byteLength;
    }
    this.version++;
  }

  has(source: Source, index: number): boolean {
    return this.chunks.has(keyOf(source, index));
  }

  /** Entries that a chunk holds now (0 when it is not here). */
  entriesOf(source: Source, index: number): number {
    return this.chunks.get(keyOf(source, index))?.entries ?? 0;
  }

  /** Whether the chunk is here with every entry the back end can give now. */
  isCurrent(source: Source, index: number): boolean {
    const chunk = this.chunks.get(keyOf(source, index));
    if (!chunk) return false;
    return chunk.entries >= Math.min(chunkEntries, this.readable(source) - index * chunkEntries);
  }

  /** Takes a chunk as the back end gave it: `values` holds `entries` samples or pairs. */
  put(source: Source, index: number, values: Int16Array): void {
    const width = source < 0 ? 1 : 2;
    const entries = Math.min(chunkEntries, Math.floor(values.length / width));
    const data = values.length === entries * width ? values : values.slice(0, entries * width);
    const key = keyOf(source, index);
    this.remove(key);
    this.chunks.set(key, { data, entries });
    this.keptBytes += source === this.coarsest ? 0 : data.byteLength;
    let peak = this.peak;
    for (let i = 0; i < data.length; i++) {
      const v = data[i]!;
      const magnitude = v < 0 ? -v : v;
      if (magnitude > peak) peak = magnitude;
    }
    this.peak = peak;
    this.version++;
    this.evict(key);
  }

  /** Bytes held apart from the coarsest level (tests and the benchmark). */
  get bytesKept(): number {
    return this.keptBytes;
  }

  private remove(key: number): void {
    const chunk = this.chunks.get(key);
    if (!chunk) return;
    this.chunks.delete(key);
    if (Math.floor(key / 1_000_000_000) - 1 !== this.coarsest) this.keptBytes -= chunk.data.byteLength;
  }

  /** Drops the least recently used chunks (never the coarsest level's, nor `keep`) until the budget holds. */
  private evict(keep: number): void {
    if (this.keptBytes <= this.budgetBytes) return;
    const coarsest = this.coarsest;
    for (const key of this.chunks.keys()) {
      if (this.keptBytes <= this.budgetBytes) break;
      if (key === keep || Math.floor(key / 1_000_000_000) - 1 === coarsest) continue;
      this.remove(key);
    }
  }

  /** A chunk, marked as used now. */
  private use(source: Source, index: number): Chunk | undefined {
    const key = keyOf(source, index);
    const chunk = this.chunks.get(key);
    if (chunk) {
      this.chunks.delete(key);
      this.chunks.set(key, chunk);
    }
    return chunk;
  }

  private want(source: Source, index: number): void {
    this.wanted.set(keyOf(source, index), { source, index });
  }

  /** The chunks the last columns() call lacked or had only in part, the first column's first. */
  takeWanted(): ChunkRef[] {
    const wanted = [...this.wanted.values()];
    this.wanted = new Map();
    return wanted;
  }

  /** The chunks of the coarsest level that are missing or behind the decoder (for the overview). */
  coarsestWanted(): ChunkRef[] {
    const source = this.coarsest;
    const chunks = Math.ceil(this.readable(source) / chunkEntries);
    const wanted: ChunkRef[] = [];
    for (let index = 0; index < chunks; index++) if (!this.isCurrent(source, index)) wanted.push({ source, index });
    return wanted;
  }

  /**
   * Min and max for `columns` columns starting at sample `first`, each
   * `perColumn` samples wide, into `out` as pairs (min, max). A column with
   * values missing (not decoded, or not fetched yet) gets min > max; the
   * chunks it lacked are then listed by takeWanted().
   */
  columns(first: number, perColumn: number, columns: number, out: Int16Array): void {
    const source = this.sourceFor(perColumn);
    const block = this.blockOf(source);
    const readable = this.readable(source);
    const pairs = source >= 0;
    let complete = true;
    let chunkIndex = -1;
    let chunk: Chunk | undefined;
    for (let c = 0; c < columns; c++) {
      const from = Math.floor(first + c * perColumn);
      const to = Math.min(this.decoded, Math.max(from + 1, Math.floor(first + (c + 1) * perColumn)));
      out[2 * c] = 1;
      out[2 * c + 1] = 0;
      if (from < 0 || from >= to) continue;
      const e0 = Math.floor(from / block);
      const e1 = Math.min(readable, Math.ceil(to / block));
      if (e0 >= e1) continue;
      let min = 32767;
      let max = -32768;
      let whole = true;
      for (let e = e0; e < e1; ) {
        const ci = Math.floor(e / chunkEntries);
        if (ci !== chunkIndex) {
          chunkIndex = ci;
          chunk = this.use(source, ci);
          if (!chunk || chunk.entries < Math.min(chunkEntries, readable - ci * chunkEntries)) this.want(source, ci);
        }
        const base = ci * chunkEntries;
        const end = Math.min(e1, base + chunkEntries);
        const have = chunk ? Math.min(end, base + chunk.entries) : e;
        const data = chunk?.data;
        if (data) {
          if (pairs) {
            for (let i = e - base; i < have - base; i++) {
              const lo = data[2 * i]!;
              const hi = data[2 * i + 1]!;
              if (lo < min) min = lo;
              if (hi > max) max = hi;
            }
          } else {
            for (let i = e - base; i < have - base; i++) {
              const v = data[i]!;
              if (v < min) min = v;
              if (v > max) max = v;
            }
          }
        }
        if (have < end) whole = false;
        e = end;
      }
      if (!whole) {
        complete = false;
        continue;
      }
      out[2 * c] = min;
      out[2 * c + 1] = max;
    }
    this.lastComplete = complete;
  }

  /**
   * The overview's values from the coarsest level: `points` equal slices of
   * the whole length, each its loudest magnitude scaled to the loudest
   * slice and bent by the power 0.7, as the back end's overview is. NaN for
   * a slice not decoded yet, or whose values are not here.
   */
  overview(points: number): Float32Array {
    const values = new Float32Array(points).fill(NaN);
    const total = this.totalSamples;
    if (total <= 0 || points <= 0) return values;
    const source = this.coarsest;
    const block = this.blockOf(source);
    const readable = this.readable(source);
    const perPoint = total / points;
    let loudest = 0;
    for (let p = 0; p < points; p++) {
      const from = Math.floor(p * perPoint);
      const to = Math.max(from + 1, Math.floor((p + 1) * perPoint));
      if (to > this.decoded && !(this.complete && from < this.decoded)) break;
      const e0 = Math.floor(from / block);
      const e1 = Math.min(readable, Math.ceil(to / block));
      let peak = -1;
      for (let e = e0; e < e1; e++) {
        const chunk = this.chunks.get(keyOf(source, Math.floor(e / chunkEntries)));
        const i = e % chunkEntries;
        if (!chunk || i >= chunk.entries) {
          peak = -1;
          break;
        }
        if (source < 0) {
          const v = chunk.data[i]!;
          peak = Math.max(peak, v < 0 ? -v : v);
        } else {
          const lo = chunk.data[2 * i]!;
          const hi = chunk.data[2 * i + 1]!;
          peak = Math.max(peak, lo < 0 ? -lo : lo, hi < 0 ? -hi : hi);
        }
      }
      if (peak < 0) continue;
      values[p] = peak;
      if (peak > loudest) loudest = peak;
    }
    for (let p = 0; p < points; p++) {
      const v = values[p]!;
      if (!Number.isNaN(v)) values[p] = loudest > 0 ? Math.pow(v / loudest, 0.7) : 0;
    }
    return values;
  }
}

/** The min/max pairs of one level for samples in memory (the warm-up's made-up sound, and tests). */
export function buildLevel(samples: Int16Array, block: number): Int16Array {
  const count = Math.ceil(samples.length / block);
  const pairs = new Int16Array(2 * count);
  for (let b = 0; b < count; b++) {
    let min = 32767;
    let max = -32768;
    const end = Math.min(samples.length, (b + 1) * block);
    for (let i = b * block; i < end; i++) {
      const v = samples[i]!;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    pairs[2 * b] = min;
    pairs[2 * b + 1] = max;
  }
  return pairs;
}

/** Fills a SignalChunks with a whole signal held in memory, every source, every chunk. */
export function chunksFromSamples(samples: Int16Array, rate: number, blocks: readonly number[], budgetBytes = Infinity): SignalChunks {
  const chunks = new SignalChunks(rate, blocks, samples.length, budgetBytes);
  chunks.setDecoded(samples.length, true);
  const sources: { source: Source; values: Int16Array; width: number }[] = [{ source: -1, values: samples, width: 1 }];
  blocks.forEach((block, level) => sources.push({ source: level, values: buildLevel(samples, block), width: 2 }));
  for (const { source, values, width } of sources) {
    const entries = values.length / width;
    for (let index = 0; index * chunkEntries < entries; index++) {
      chunks.put(source, index, values.subarray(index * chunkEntries * width, Math.min(entries, (index + 1) * chunkEntries) * width));
    }
  }
  return chunks;
}
