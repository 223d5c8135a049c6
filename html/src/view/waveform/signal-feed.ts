// Brings the pieces of the sound that the waveform needs from the back end:
// the chunks the detail view lacked at its last repaint, and the coarsest
// level as the decoder makes it (for the overview), each by byte range from
// the "/waveform" URL (the signal itself, or "&level=k" for a level). Keeps
// the decoder's progress and end, as the back end reports them.

import { type ChunkRef, SignalChunks, chunkEntries } from "../../model/signal";

/** Requests at once: enough to fill a view quickly, few enough to leave the stream its bandwidth. */
const parallelRequests = 3;
/** The coarsest level is fetched again at most this often while the decoder runs, ms. */
const overviewInterval = 400;
/** A chunk whose request failed is asked again after this long, ms. */
const retryAfter = 1500;

export type FeedState = "loading" | "ready" | "silent" | "failed";

export interface FeedFacts {
  url: string;
  rate: number;
  /** Samples per min/max pair of each level the back end builds. */
  levels: readonly number[];
  /** The length the probe announced, seconds. */
  duration: number;
}

export class SignalFeed {
  readonly chunks: SignalChunks;
  state: FeedState = "loading";
  /** Why the sound is not all there (the decoder failed or was stopped), for the user. */
  error: string | null = null;
  /** The back end's overview of the whole sound, once it is decoded. */
  finalPeaks: readonly number[] | null = null;
  private readonly inFlight = new Set<string>();
  private readonly failedAt = new Map<string, number>();
  private queue: ChunkRef[] = [];
  private lastOverview = -Infinity;
  private overviewTimer = 0;
  private readonly abort = new AbortController();
  private stopped = false;

  constructor(
    private readonly facts: FeedFacts,
    private readonly changed: () => void,
  ) {
    this.chunks = new SignalChunks(facts.rate, facts.levels, Math.round(facts.duration * facts.rate));
  }

  get url(): string {
    return this.facts.url;
  }

  /** No more requests, and none of the answers still coming is taken. */
  stop(): void {
    this.stopped = true;
    this.abort.abort();
    clearTimeout(this.overviewTimer);
  }

  /** The decoder has made `samples` samples so far. */
  progress(samples: number): void {
    if (this.stopped || this.chunks.complete) return;
    this.chunks.setDecoded(samples, false);
    this.refreshOverview();
    this.changed();
  }

  /** The decoder has ended: with all of the sound, or (complete false) with what it made before it failed. */
  done(samples: number, complete: boolean, peaks: readonly number[], error: string | null): void {
    if (this.stopped) return;
    this.chunks.setDecoded(samples, true, complete);
    // The back end's overview spans what was decoded: the whole length only when that is all of it.
    this.finalPeaks = complete ? peaks : null;
    if (!complete) {
      this.state = "failed";
      this.error = error ?? "音声を最後まで読み込めませんでした。";
    } else {
      this.state = samples > 0 ? "ready" : "silent";
    }
    clearTimeout(this.overviewTimer);
    this.lastOverview = -Infinity;
    this.refreshOverview();
    this.changed();
  }

  /** Asks for the chunks the last repaint lacked (the view's first), ahead of the overview's. */
  request(wanted: ChunkRef[]): void {
    if (this.stopped || wanted.length === 0) return;
    const known = new Set(this.queue.map(keyText));
    this.queue = [...wanted.filter((ref) => !known.has(keyText(ref))), ...this.queue];
    this.pump();
  }

  /** Fetches the coarsest level where it is missing or behind the decoder, at most every overviewInterval. */
  private refreshOverview(): void {
    const wait = this.lastOverview + overviewInterval - performance.now();
    if (wait > 0) {
      if (this.overviewTimer === 0) {
        this.overviewTimer = window.setTimeout(() => {
          this.overviewTimer = 0;
          this.refreshOverview();
        }, wait);
      }
      return;
    }
    this.lastOverview = performance.now();
    const wanted = this.chunks.coarsestWanted();
    const known = new Set(this.queue.map(keyText));
    this.queue.push(...wanted.filter((ref) => !known.has(keyText(ref))));
    this.pump();
  }

  private pump(): void {
    while (!this.stopped && this.inFlight.size < parallelRequests && this.queue.length > 0) {
      const ref = this.queue.shift()!;
      const key = keyText(ref);
      if (this.inFlight.has(key) || this.chunks.isCurrent(ref.source, ref.index)) continue;
      if (performance.now() - (this.failedAt.get(key) ?? -Infinity) < retryAfter) continue;
      const readable = this.chunks.readable(ref.source);
      const first = ref.index * chunkEntries;
      const last = Math.min(readable, first + chunkEntries);
      // Not decoded yet: asked again when the view or the overview next lacks it.
      if (last <= first) continue;
      this.inFlight.add(key);
      void this.fetchChunk(ref, first, last).finally(() => {
        this.inFlight.delete(key);
        this.pump();
      });
    }
  }

  private async fetchChunk(ref: ChunkRef, first: number, last: number): Promise<void> {
    const width = ref.source < 0 ? 2 : 4;
    const url = ref.source < 0 ? this.facts.url : `${this.facts.url}&level=${ref.source}`;
    const key = keyText(ref);
    try {
      const response = await fetch(url, {
        cache: "no-store",
        signal: this.abort.signal,
        headers: { Range: `bytes=${first * width}-${last * width - 1}` },
      });
      if (this.stopped) return;
      if (response.status === 404 && ref.source >= 0) {
        // This level was not built: the finer sources serve instead.
        this.chunks.dropLevel(ref.source);
        this.changed();
        return;
      }
      // 416: less is decoded than asked for (the decoder ended early); the next progress says how much.
      if (response.status === 416) return;
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const bytes = await response.arrayBuffer();
      if (this.stopped) return;
      const whole = bytes.byteLength - (bytes.byteLength % width);
      const offset = response.status === 206 ? 0 : first * width;
      if (whole <= offset) return;
      // Samples and pairs are little-endian 16-bit values, as the page's own Int16Array is on every machine it runs on.
      const values = new Int16Array(bytes.slice(offset, Math.min(whole, offset + (last - first) * width)));
      this.chunks.put(ref.source, ref.index, values);
      this.failedAt.delete(key);
      this.changed();
    } catch {
      if (this.stopped) return;
      this.failedAt.set(key, performance.now());
      // The views ask again at their next drawing after the wait.
      window.setTimeout(() => {
        if (this.stopped) return;
        this.chunks.version++;
        this.changed();
      }, retryAfter);
    }
  }
}

function keyText(ref: ChunkRef): string {
  return `${ref.source}:${ref.index}`;
}
