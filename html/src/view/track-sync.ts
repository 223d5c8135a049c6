// Keeps a text track in line with the document's cues. A transaction names
// the cues it changed, and only those are touched; any other change (a file
// opened, a draft restored) brings the whole track in line, and a long file
// goes in by slices, each its own task, so that the page can paint between
// them. A change made while the slices run is taken up by the next slice.

import type { Cue } from "../model/document";
import type { Transaction } from "../model/transaction";

/** The track as this needs it: a shown cue's handle, or null for a cue that cannot show. */
export interface CueTrack<Handle> {
  add(cue: Cue): Handle | null;
  remove(handle: Handle): void;
}

/** How many cues go into the track in one task (a few milliseconds' work). */
export const cuesAddedAtOnce = 300;

export class TrackSync<Handle> {
  private readonly shown = new Map<Cue, Handle>();
  /** The cue list the track was last brought in line with; null while slices run. */
  private holds: readonly Cue[] | null = null;
  private slicing = false;

  /**
   * `current` gives the document's cues when a slice runs; `post` runs a task
   * later, after what the page has queued already.
   */
  constructor(
    private readonly track: CueTrack<Handle>,
    private readonly current: () => readonly Cue[],
    private readonly post: (task: () => void) => void,
  ) {}

  /** How many cues the track holds. */
  get size(): number {
    return this.shown.size;
  }

  /** Whether slices are still to run. */
  get busy(): boolean {
    return this.slicing;
  }

  /** Takes the change from `previous` to `cues`, made by `tr` (null: made elsewhere). */
  update(cues: readonly Cue[], previous: readonly Cue[], tr: Transaction | null): void {
    if (tr && this.holds === previous && tr.steps.every((step) => step.kind !== "document")) {
      for (const step of tr.steps) {
        if (step.kind === "remove") this.hide(step.cue);
        if (step.kind === "replace") this.hide(step.before);
      }
      for (const step of tr.steps) {
        if (step.kind === "insert") this.show(step.cue);
        if (step.kind === "replace") this.show(step.after);
      }
      this.holds = cues;
    } else if (this.slicing || cues.length - this.shown.size > cuesAddedAtOnce) {
      this.holds = null;
      this.startSlices();
    } else {
      this.syncAll(cues);
      this.holds = cues;
    }
  }

  private startSlices(): void {
    if (this.slicing) return;
    this.slicing = true;
    let cues: readonly Cue[] | null = null;
    let next = 0;
    const slice = () => {
      const current = this.current();
      if (current !== cues) {
        this.hideAllBut(current);
        cues = current;
        next = 0;
      }
      const end = Math.min(current.length, next + cuesAddedAtOnce);
      for (; next < end; next++) this.show(current[next]!);
      if (next < current.length) {
        this.post(slice);
        return;
      }
      this.slicing = false;
      this.holds = current;
    };
    this.post(slice);
  }

  private syncAll(cues: readonly Cue[]): void {
    this.hideAllBut(cues);
    for (const cue of cues) this.show(cue);
  }

  private hideAllBut(cues: readonly Cue[]): void {
    const kept = new Set(cues);
    for (const cue of [...this.shown.keys()]) {
      if (!kept.has(cue)) this.hide(cue);
    }
  }

  private hide(cue: Cue): void {
    const handle = this.shown.get(cue);
    if (handle === undefined) return;
    this.track.remove(handle);
    this.shown.delete(cue);
  }

  private show(cue: Cue): void {
    if (this.shown.has(cue)) return;
    const handle = this.track.add(cue);
    if (handle !== null) this.shown.set(cue, handle);
  }
}
