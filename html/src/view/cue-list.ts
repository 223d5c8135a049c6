// The cue list: one row per cue with its number, times, duration, reading
// speed, text (line breaks shown) and problem marks; the cues without times
// follow the timed ones, greyed and marked 未. Only the rows in sight
// exist in the DOM, so a list of thousands of cues scrolls as smoothly as a
// short one.

import { problemsAt, statsOf, untimedProblemsOf } from "../model/derived";
import { problemLabel } from "../model/checks";
import type { Cue } from "../model/document";
import { type EditorState, cueIndexAt, selectedRow } from "../model/state";
import { formatSeconds, formatTimestamp } from "../model/time";
import type { Store } from "../app/store";
import { byId, element, showChildren, showText } from "./dom";

/** Height of a row, pixels (two lines of text). */
export const rowHeight = 44;
/** Rows drawn beyond the visible ones on each side. */
const overscan = 6;
/** What a cue without times shows for its times. */
export const noTime = "--:--:--.---";

interface Row {
  readonly root: HTMLDivElement;
  readonly number: HTMLSpanElement;
  readonly start: HTMLSpanElement;
  readonly end: HTMLSpanElement;
  readonly duration: HTMLSpanElement;
  readonly speed: HTMLSpanElement;
  readonly text: HTMLSpanElement;
  readonly marks: HTMLSpanElement;
  index: number;
  cueShown: unknown;
}

export class CueList {
  private readonly container = byId("cue-list");
  private readonly spacer = element("div", { className: "cue-list-spacer" });
  private readonly rows: Row[] = [];
  private playingIndex: number | null = null;
  private frame = 0;

  constructor(
    private readonly store: Store,
    private readonly onPick: (index: number) => void,
    private readonly isPlaying: () => boolean,
  ) {
    this.container.append(this.spacer);
    this.container.addEventListener("scroll", () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(this.container);
    this.container.addEventListener("mousedown", (event) => {
      const row = (event.target as HTMLElement).closest<HTMLElement>(".cue-row");
      if (row?.dataset["index"]) this.onPick(Number(row.dataset["index"]));
    });
    store.subscribe((state, previous) => {
      if (state.selected !== previous.selected) {
        const index = selectedRow(state);
        if (index !== null) this.scrollIntoView(index);
      }
      if (state.playhead !== previous.playhead || state.doc.cues !== previous.doc.cues) {
        const playing = cueIndexAt(state.doc.cues, state.playhead);
        if (playing !== this.playingIndex) {
          this.playingIndex = playing;
          if (playing !== null && this.isPlaying()) this.scrollIntoView(playing);
        }
      }
      this.schedule();
    }, "after-field-edits");
    this.render();
  }

  scrollIntoView(index: number): void {
    const top = index * rowHeight;
    const view = this.container.clientHeight;
    if (top < this.container.scrollTop) this.container.scrollTop = top;
    else if (top + rowHeight > this.container.scrollTop + view) this.container.scrollTop = top + rowHeight - view;
  }

  /** Renders now (the page's first paint and benchmarks); otherwise rendering waits for the next frame. */
  renderNow(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.render();
  }

  private schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  private render(): void {
    const state = this.store.state;
    const cues = state.doc.cues;
    const rowCount = cues.length + state.doc.untimed.length;
    this.spacer.style.height = `${rowCount * rowHeight}px`;
    const first = Math.max(0, Math.floor(this.container.scrollTop / rowHeight) - overscan);
    const count = Math.ceil(this.container.clientHeight / rowHeight) + 2 * overscan;
    const last = Math.min(rowCount, first + count);
    while (this.rows.length < last - first) this.rows.push(this.makeRow());
    const selected = selectedRow(state);
    for (let slot = 0; slot < this.rows.length; slot++) {
      const row = this.rows[slot]!;
      const index = first + slot;
      if (index >= last) {
        row.root.hidden = true;
        continue;
      }
      row.root.hidden = false;
      if (index < cues.length) {
        this.fillRow(row, index, state, problemsAt(state, index));
      } else {
        const cue = state.doc.untimed[index - cues.length]!;
        this.fillUntimedRow(row, index, cue, untimedProblemsOf(state, cue));
      }
      row.root.classList.toggle("selected", index === selected);
      row.root.classList.toggle("playing", index === this.playingIndex);
    }
  }

  private makeRow(): Row {
    const span = (className: string) => element("span", { className });
    const row: Row = {
      root: element("div", { className: "cue-row" }),
      number: span("c-num"),
      start: span("c-time"),
      end: span("c-time"),
      duration: span("c-dur"),
      speed: span("c-cps"),
      text: span("c-text"),
      marks: span("c-marks"),
      index: -1,
      cueShown: null,
    };
    row.root.append(row.number, row.start, row.end, row.duration, row.speed, row.text, row.marks);
    this.container.append(row.root);
    return row;
  }

  private fillRow(row: Row, index: number, state: EditorState, problems: readonly { kind: string; message: string }[]): void {
    const cue = state.doc.cues[index]!;
    row.root.style.top = `${index * rowHeight}px`;
    row.root.dataset["index"] = String(index);
    // The same cue object in the same place with the same problems looks the same.
    const signature = [cue, problems.length, problems.map((p) => p.message).join("|")];
    if (row.index === index && sameSignature(row.cueShown, signature)) return;
    row.index = index;
    row.cueShown = signature;
    row.root.classList.remove("untimed");
    row.root.title = "";
    const stats = statsOf(cue);
    showText(row.number, String(index + 1));
    showText(row.start, formatTimestamp(cue.start));
    showText(row.end, formatTimestamp(cue.end));
    showText(row.duration, formatSeconds(stats.duration, 2));
    showText(row.speed, stats.charsPerSecond === null ? "—" : stats.charsPerSecond.toFixed(1));
    this.showTextAndMarks(row, cue, problems);
    const slow = problems.some((p) => p.kind === "reading-speed");
    row.speed.classList.toggle("bad", slow);
  }

  /** A cue without times: 未 for its number, no times, its text and the problems of its text. */
  private fillUntimedRow(row: Row, index: number, cue: Cue, problems: readonly { kind: string; message: string }[]): void {
    row.root.style.top = `${index * rowHeight}px`;
    row.root.dataset["index"] = String(index);
    const signature = ["untimed", cue, problems.length, problems.map((p) => p.message).join("|")];
    if (row.index === index && sameSignature(row.cueShown, signature)) return;
    row.index = index;
    row.cueShown = signature;
    row.root.classList.add("untimed");
    row.root.title = "未タイミング";
    showText(row.number, "未");
    showText(row.start, noTime);
    showText(row.end, noTime);
    showText(row.duration, "—");
    showText(row.speed, "—");
    row.speed.classList.remove("bad");
    this.showTextAndMarks(row, cue, problems);
  }

  private showTextAndMarks(row: Row, cue: Cue, problems: readonly { kind: string; message: string }[]): void {
    // Line breaks shown as breaks (white-space: pre-line), text never as markup.
    showText(row.text, cue.text);
    row.root.classList.toggle("has-problem", problems.length > 0);
    const kinds = uniqueKinds(problems);
    showChildren(row.marks, kinds.join(" "), () =>
      kinds.map((kind) => element("span", { className: `mark mark-${kind}`, text: problemLabel(kind as never) })),
    );
    row.marks.title = problems.map((p) => p.message).join("\n");
  }
}

function uniqueKinds(problems: readonly { kind: string }[]): string[] {
  return [...new Set(problems.map((p) => p.kind))];
}

function sameSignature(a: unknown, b: unknown[]): boolean {
  return Array.isArray(a) && a.length === b.length && a.every((value, i) => value === b[i]);
}
