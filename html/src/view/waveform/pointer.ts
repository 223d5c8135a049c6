// The pointer on the waveform: in the detail view, a press selects a cue or
// seeks, a drag moves a cue's edge or the whole cue (snapping to the other
// cues, the playhead and the frames unless Shift is held), or makes a new cue
// in a gap, each drag one undoable change; the ruler and the middle button
// pan, the wheel pans and (with Ctrl) zooms. On the overview and the scroll
// bar the pointer moves the view.

import { dragTimes } from "../../model/commands";
import { type Cue, makeCue } from "../../model/document";
import {
  type Viewport,
  cueAtTime,
  dragBody,
  dragEdge,
  dragNew,
  gapAround,
  panBy,
  scrollTo,
  snapDistance,
  snapMarks,
  snapTime,
  timeAtX,
  viewEnd,
  xAtTime,
} from "../../model/timeline";
import type { Store } from "../../app/store";
import type { WaveformMeter } from "./metrics";
import { visibleCues } from "./paint";
import { rulerHeight } from "./style";

/** How far (CSS pixels) the pointer may be from a region's edge to take the edge. */
const edgeReach = 5;
/** Movement (CSS pixels) before a press becomes a drag. */
const dragThreshold = 3;

type Drag =
  | { kind: "pan"; pointer: number; lastX: number }
  | { kind: "seek"; pointer: number }
  | { kind: "press"; pointer: number; x: number; time: number; cueIndex: number | null; shift: boolean }
  | { kind: "edge"; pointer: number; original: Cue; edge: "start" | "end"; offset: number; group: number }
  | { kind: "body"; pointer: number; original: Cue; grabTime: number; group: number }
  | { kind: "create"; pointer: number; anchor: number; gap: { min: number; max: number }; original: Cue | null; group: number };

/** What the pointer works on: the waveform's elements, its view, and the player and editor around it. */
export interface PointerTarget {
  readonly detail: HTMLCanvasElement;
  readonly overview: HTMLCanvasElement;
  readonly scrollTrack: HTMLElement;
  readonly scrollThumb: HTMLElement;
  view(): Viewport;
  /** The video's length, seconds. */
  duration(): number;
  setView(view: Viewport, byUser?: boolean): void;
  zoomBy(factor: number, x?: number): boolean;
  /** Where the playhead stands, seconds. */
  playhead(): number;
  requestDraw(): void;
  seek(seconds: number): void;
  /** After a cue was made by dragging: where its text goes. */
  editText(): void;
  /** Whether the cues may be changed now. */
  editable(): boolean;
}

let dragGroups = 0;

export class WaveformPointer {
  private drag: Drag | null = null;
  private snapLine: number | null = null;

  constructor(
    private readonly store: Store,
    private readonly target: PointerTarget,
    private readonly meter: WaveformMeter,
  ) {
    const detail = target.detail;
    detail.addEventListener("pointerdown", (event) => this.onDetailDown(event));
    detail.addEventListener("pointermove", (event) => this.onDetailMove(event));
    detail.addEventListener("pointerup", (event) => this.onDetailUp(event));
    detail.addEventListener("pointercancel", () => this.endDrag());
    detail.addEventListener("wheel", (event) => this.onWheel(event), { passive: false });
    detail.addEventListener("dblclick", (event) => {
      const index = cueAtTime(this.store.state.doc.cues, this.timeAtEvent(event), this.store.state.selected);
      if (index !== null) this.target.editText();
    });
    const overview = target.overview;
    overview.addEventListener("pointerdown", (event) => this.onOverviewPointer(event, true));
    overview.addEventListener("pointermove", (event) => this.onOverviewPointer(event, false));
    overview.addEventListener("pointerup", (event) => overview.releasePointerCapture(event.pointerId));
    const track = target.scrollTrack;
    track.addEventListener("pointerdown", (event) => this.onScrollDown(event));
    track.addEventListener("pointermove", (event) => this.onScrollMove(event));
    track.addEventListener("pointerup", (event) => track.releasePointerCapture(event.pointerId));
  }

  /** Whether a drag (or a press that may become one) is under way. */
  get dragging(): boolean {
    return this.drag !== null;
  }

  /** The time the drag snapped to, for the snap line; null when none. */
  get snappedAt(): number | null {
    return this.snapLine;
  }

  private get view(): Viewport {
    return this.target.view();
  }

  private get duration(): number {
    return this.target.duration();
  }

  private timeAtEvent(event: MouseEvent): number {
    const box = this.target.detail.getBoundingClientRect();
    return timeAtX(this.view, event.clientX - box.left);
  }

  private xOf(event: MouseEvent): number {
    return event.clientX - this.target.detail.getBoundingClientRect().left;
  }

  /** The cue edge within reach of `x`, the selected cue's first. */
  private edgeAt(x: number): { index: number; edge: "start" | "end" } | null {
    const state = this.store.state;
    const cues = state.doc.cues;
    let best: { index: number; edge: "start" | "end"; distance: number; selected: boolean } | null = null;
    for (const i of visibleCues(cues, this.view)) {
      const cue = cues[i]!;
      const xs = xAtTime(this.view, cue.start);
      const xe = xAtTime(this.view, cue.end);
      // A narrow region keeps its middle for moving it.
      const reach = Math.min(edgeReach, (xe - xs) / 3);
      const selected = cue.key === state.selected;
      for (const [edge, at] of [
        ["start", xs],
        ["end", xe],
      ] as const) {
        const distance = Math.abs(x - at);
        if (distance > reach) continue;
        if (!best || (selected && !best.selected) || (selected === best.selected && distance < best.distance)) {
          best = { index: i, edge, distance, selected };
        }
      }
    }
    return best ? { index: best.index, edge: best.edge } : null;
  }

  private onDetailDown(event: PointerEvent): void {
    if (this.duration <= 0) return;
    this.target.detail.focus({ preventScroll: true });
    this.target.detail.setPointerCapture(event.pointerId);
    const x = this.xOf(event);
    const y = event.clientY - this.target.detail.getBoundingClientRect().top;
    if (event.button === 1 || (event.button === 0 && y < rulerHeight)) {
      event.preventDefault();
      this.drag = { kind: "pan", pointer: event.pointerId, lastX: x };
      this.target.detail.style.cursor = "grabbing";
      return;
    }
    if (event.button !== 0 || !this.target.editable()) return;
    const state = this.store.state;
    const time = timeAtX(this.view, x);
    const edge = this.edgeAt(x);
    this.meter.dragBegan();
    if (edge) {
      const original = state.doc.cues[edge.index]!;
      this.drag = {
        kind: "edge",
        pointer: event.pointerId,
        original,
        edge: edge.edge,
        offset: (edge.edge === "start" ? original.start : original.end) - time,
        group: ++dragGroups,
      };
      if (original.key !== state.selected) this.store.dispatch({ steps: [], select: original.key, userEvent: "select" });
      return;
    }
    this.drag = {
      kind: "press",
      pointer: event.pointerId,
      x,
      time,
      cueIndex: cueAtTime(state.doc.cues, time, state.selected),
      shift: event.shiftKey,
    };
  }

  private onDetailMove(event: PointerEvent): void {
    const drag = this.drag;
    const x = this.xOf(event);
    if (!drag) {
      this.target.detail.style.cursor = this.hoverCursor(event, x);
      return;
    }
    if (drag.pointer !== event.pointerId) return;
    const began = performance.now();
    const state = this.store.state;
    const cues = state.doc.cues;
    const time = timeAtX(this.view, x);
    switch (drag.kind) {
      case "pan":
        this.target.setView(panBy(this.view, drag.lastX - x, this.duration), true);
        drag.lastX = x;
        return;
      case "press": {
        if (Math.abs(x - drag.x) < dragThreshold) return;
        if (drag.cueIndex !== null) {
          const original = cues[drag.cueIndex]!;
          this.drag = { kind: "body", pointer: drag.pointer, original, grabTime: drag.time, group: ++dragGroups };
          if (original.key !== state.selected) this.store.dispatch({ steps: [], select: original.key, userEvent: "select" });
        } else {
          const gap = gapAround(cues, drag.time, this.duration);
          if (!gap) return;
          this.drag = { kind: "create", pointer: drag.pointer, anchor: drag.time, gap, original: null, group: ++dragGroups };
        }
        this.onDetailMove(event);
        return;
      }
      case "edge": {
        const index = cues.findIndex((cue) => cue.key === drag.original.key);
        if (index < 0) return this.endDrag();
        const proposed = this.snapped(time + drag.offset, cues, index, event.shiftKey);
        const times = dragEdge(cues, index, drag.edge, proposed, this.minimumLength(), this.duration);
        this.apply(dragTimes(state, drag.original, times, drag.group));
        break;
      }
      case "body": {
        const index = cues.findIndex((cue) => cue.key === drag.original.key);
        if (index < 0) return this.endDrag();
        const current = cues[index]!;
        const length = drag.original.end - drag.original.start;
        let start = drag.original.start + (time - drag.grabTime);
        this.snapLine = null;
        if (!event.shiftKey) {
          const reach = this.view.secondsPerPixel * 2 * snapDistance;
          const marks = snapMarks(cues, index, this.target.playhead(), start - reach, start + length + reach);
          const byStart = snapTime(start, marks, this.view.secondsPerPixel);
          const byEnd = snapTime(start + length, marks, this.view.secondsPerPixel);
          const startGap = byStart.snapped === null ? Infinity : Math.abs(byStart.time - start);
          const endGap = byEnd.snapped === null ? Infinity : Math.abs(byEnd.time - (start + length));
          if (startGap <= endGap && byStart.snapped !== null) {
            start = byStart.time;
            this.snapLine = byStart.snapped;
          } else if (byEnd.snapped !== null) {
            start = byEnd.time - length;
            this.snapLine = byEnd.snapped;
          }
        }
        const times = dragBody(cues, index, start - current.start, this.duration);
        this.apply(dragTimes(state, drag.original, times, drag.group));
        break;
      }
      case "create": {
        let pointer = time;
        this.snapLine = null;
        if (!event.shiftKey) {
          const index = drag.original ? cues.findIndex((cue) => cue.key === drag.original!.key) : -1;
          const reach = this.view.secondsPerPixel * 2 * snapDistance;
          const marks = snapMarks(cues, index >= 0 ? index : null, this.target.playhead(), pointer - reach, pointer + reach);
          const snapped = snapTime(pointer, marks, this.view.secondsPerPixel);
          pointer = snapped.time;
          this.snapLine = snapped.snapped;
        }
        const times = dragNew(drag.gap, drag.anchor, pointer);
        if (times.end - times.start < 0.001) return;
        if (!drag.original) {
          const cue = makeCue({ start: times.start, end: times.end });
          drag.original = cue;
          this.apply({ steps: [{ kind: "insert", cue }], select: cue.key, userEvent: "timing", group: drag.group, caret: null });
        } else {
          this.apply(dragTimes(state, drag.original, times, drag.group));
        }
        break;
      }
      case "seek":
        return;
    }
    this.meter.dragStepped(performance.now() - began);
    this.target.requestDraw();
  }

  private apply(tr: Parameters<Store["dispatch"]>[0] | null): void {
    if (tr) this.store.dispatch(tr);
  }

  private snapped(time: number, cues: readonly Cue[], index: number, shift: boolean): number {
    this.snapLine = null;
    if (shift) return time;
    const reach = this.view.secondsPerPixel * 2 * snapDistance;
    const marks = snapMarks(cues, index, this.target.playhead(), time - reach, time + reach);
    const result = snapTime(time, marks, this.view.secondsPerPixel);
    this.snapLine = result.snapped;
    return result.time;
  }

  private minimumLength(): number {
    const fps = this.store.state.video?.frameRate ?? 30;
    return fps > 0 ? Math.max(0.01, 1 / fps) : 0.04;
  }

  private onDetailUp(event: PointerEvent): void {
    const drag = this.drag;
    if (!drag || drag.pointer !== event.pointerId) return;
    if (drag.kind === "press") {
      const state = this.store.state;
      if (drag.cueIndex !== null) {
        const cue = state.doc.cues[drag.cueIndex]!;
        if (cue.key !== state.selected) this.store.dispatch({ steps: [], select: cue.key, userEvent: "select", caret: null });
      } else {
        this.target.seek(Math.max(0, Math.min(drag.time, this.duration)));
      }
    }
    const created = drag.kind === "create" && drag.original !== null;
    this.endDrag();
    if (created) this.target.editText();
  }

  private endDrag(): void {
    this.drag = null;
    this.snapLine = null;
    this.target.detail.style.cursor = "";
    this.target.requestDraw();
  }

  private hoverCursor(event: PointerEvent, x: number): string {
    const y = event.clientY - this.target.detail.getBoundingClientRect().top;
    if (y < rulerHeight) return "grab";
    if (this.edgeAt(x)) return "ew-resize";
    const time = timeAtX(this.view, x);
    return cueAtTime(this.store.state.doc.cues, time) !== null ? "move" : "crosshair";
  }

  private onWheel(event: WheelEvent): void {
    event.preventDefault();
    const unit = event.deltaMode === 1 ? 33 : event.deltaMode === 2 ? this.view.width : 1;
    if (event.ctrlKey) {
      this.target.zoomBy(Math.exp(-event.deltaY * unit * 0.002), this.xOf(event));
    } else {
      const delta = (Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY) * unit;
      this.target.setView(panBy(this.view, delta, this.duration), true);
    }
  }

  private onOverviewPointer(event: PointerEvent, down: boolean): void {
    if (down) this.target.overview.setPointerCapture(event.pointerId);
    else if (!this.target.overview.hasPointerCapture(event.pointerId)) return;
    const box = this.target.overview.getBoundingClientRect();
    const time = Math.max(0, Math.min(this.duration, ((event.clientX - box.left) / box.width) * this.duration));
    this.target.seek(time);
    // Bring the detail view there too, whatever the follow mode.
    const span = viewEnd(this.view) - this.view.start;
    if (time < this.view.start || time > viewEnd(this.view)) this.target.setView(scrollTo(this.view, time - span / 2, this.duration));
  }

  private scrollGrab: { pointer: number; offset: number } | null = null;

  private onScrollDown(event: PointerEvent): void {
    if (this.duration <= 0) return;
    this.target.scrollTrack.setPointerCapture(event.pointerId);
    const box = this.target.scrollTrack.getBoundingClientRect();
    const thumb = this.target.scrollThumb.getBoundingClientRect();
    const x = event.clientX - box.left;
    if (event.clientX < thumb.left || event.clientX > thumb.right) {
      // A click beside the thumb pages towards it.
      const span = viewEnd(this.view) - this.view.start;
      this.target.setView(scrollTo(this.view, this.view.start + (event.clientX < thumb.left ? -span : span), this.duration), true);
      this.scrollGrab = null;
      return;
    }
    this.scrollGrab = { pointer: event.pointerId, offset: x - (thumb.left - box.left) };
  }

  private onScrollMove(event: PointerEvent): void {
    const grab = this.scrollGrab;
    if (!grab || grab.pointer !== event.pointerId || !this.target.scrollTrack.hasPointerCapture(event.pointerId)) return;
    const box = this.target.scrollTrack.getBoundingClientRect();
    const left = event.clientX - box.left - grab.offset;
    this.target.setView(scrollTo(this.view, (left / box.width) * this.duration, this.duration), true);
  }
}
