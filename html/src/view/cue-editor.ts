// The editor of the selected cue: start and end typed as timestamps, and the
// text in a multi-line field. Typing is committed as it happens, except while
// an input method composition is open: the composition stays in the field,
// visible, and becomes one change (one undo step) when it is committed.

import { problemsAt, statsOf, untimedProblemsOf } from "../model/derived";
import { setText, setTimes } from "../model/commands";
import type { Cue } from "../model/document";
import { type EditorState, selectedCue, selectedIndex, selectedUntimedIndex } from "../model/state";
import { formatSeconds, formatTimestamp, parseTypedTimestamp } from "../model/time";
import type { Store } from "../app/store";
import { noTime } from "./cue-list";
import { byId, element, showChildren, showText } from "./dom";

/** The selected cue, timed or not (an untimed one's text is edited here too). */
function shownCue(state: EditorState): Cue | null {
  const untimed = selectedUntimedIndex(state);
  return untimed === null ? selectedCue(state) : state.doc.untimed[untimed]!;
}

export class CueEditor {
  readonly text = byId<HTMLTextAreaElement>("edit-text");
  private readonly start = byId<HTMLInputElement>("edit-start");
  private readonly end = byId<HTMLInputElement>("edit-end");
  private readonly duration = byId("edit-duration");
  private readonly number = byId("edit-number");
  private readonly lineWidths = byId("line-widths");
  private readonly problems = byId("edit-problems");
  private composing = false;
  /** The cue key the fields show. */
  private shownKey: number | null = null;

  constructor(
    private readonly store: Store,
    private readonly say: (message: string, kind?: "error" | "info") => void,
  ) {
    this.text.addEventListener("compositionstart", () => {
      this.composing = true;
    });
    this.text.addEventListener("compositionend", () => {
      this.composing = false;
      this.commitText("input.compose");
    });
    this.text.addEventListener("input", (event) => {
      const input = event as InputEvent;
      // Nothing is committed while a composition is open.
      if (input.isComposing || this.composing) return;
      this.commitText(input.inputType === "insertFromPaste" ? "input.paste" : "input.type");
    });
    const caretMoved = () => this.reportCaret();
    this.text.addEventListener("keyup", caretMoved);
    this.text.addEventListener("mouseup", caretMoved);
    this.text.addEventListener("focus", caretMoved);
    this.text.addEventListener("blur", () => {
      if (this.store.state.caret !== null) this.store.dispatch({ steps: [], userEvent: "view", caret: null });
    });
    for (const [field, edge] of [
      [this.start, "start"],
      [this.end, "end"],
    ] as const) {
      field.addEventListener("keydown", (event) => {
        if (event.isComposing) return;
        if (event.key === "Enter") {
          event.preventDefault();
          this.commitTime(field, edge);
        } else if (event.key === "Escape") {
          this.showTimes(this.store.state);
        }
      });
      field.addEventListener("change", () => this.commitTime(field, edge));
    }
    // The fields follow every change at once: a key pressed just after an
    // undo must go into the undone text, not into what the field showed
    // before. The figures around them can wait for the next frame.
    store.subscribe((state, previous) => this.renderFields(state, previous));
    store.subscribe((state, previous) => this.renderFigures(state, previous), "after-field-edits");
    this.renderFields(store.state, null);
    this.renderFigures(store.state, null);
  }

  focusText(): void {
    if (this.text.disabled) return;
    this.text.focus();
  }

  /** Whether an input method composition is open in the text field. */
  isComposing(): boolean {
    return this.composing;
  }

  private reportCaret(): void {
    if (document.activeElement !== this.text || this.composing) return;
    const caret = this.text.selectionStart;
    if (caret !== this.store.state.caret) this.store.dispatch({ steps: [], userEvent: "view", caret });
  }

  private commitText(userEvent: "input.type" | "input.compose" | "input.paste"): void {
    const state = this.store.state;
    if (this.shownKey === null) return;
    const tr = setText(state, this.shownKey, this.text.value, userEvent, performance.now(), this.text.selectionStart);
    if (tr) this.store.dispatch(tr);
  }

  private commitTime(field: HTMLInputElement, edge: "start" | "end"): void {
    const state = this.store.state;
    const cue = selectedCue(state);
    if (!cue) return;
    const typed = parseTypedTimestamp(field.value);
    if (!typed.ok) {
      field.classList.add("invalid");
      this.say(`${edge === "start" ? "開始" : "終了"}: ${typed.message}`, "error");
      return;
    }
    field.classList.remove("invalid");
    const start = edge === "start" ? typed.seconds : cue.start;
    const end = edge === "end" ? typed.seconds : cue.end;
    const tr = setTimes(state, cue.key, start, end);
    if (tr) this.store.dispatch(tr);
    else this.showTimes(state);
  }

  private showTimes(state: EditorState): void {
    const cue = selectedCue(state);
    const untimed = selectedUntimedIndex(state) !== null;
    this.start.value = cue ? formatTimestamp(cue.start) : untimed ? noTime : "";
    this.end.value = cue ? formatTimestamp(cue.end) : untimed ? noTime : "";
    this.start.classList.remove("invalid");
    this.end.classList.remove("invalid");
  }

  /** The field, its enabled state and the time inputs. */
  private renderFields(state: EditorState, previous: EditorState | null): void {
    if (previous && state.doc === previous.doc && state.selected === previous.selected) return;
    const cue = shownCue(state);
    const enabled = cue !== null;
    // A cue without times gets them by tapping, not typed here.
    const timed = enabled && selectedCue(state) !== null;
    this.text.disabled = !enabled;
    this.start.disabled = !timed;
    this.end.disabled = !timed;
    const keyChanged = (cue?.key ?? null) !== this.shownKey;
    this.shownKey = cue?.key ?? null;
    // The field is the user's while they type: it is only rewritten when it
    // shows another cue or the cue's text changed elsewhere (undo, split).
    if (!this.composing && (keyChanged || this.text.value !== (cue?.text ?? ""))) {
      const caret = this.text.selectionStart;
      this.text.value = cue?.text ?? "";
      if (!keyChanged && document.activeElement === this.text) {
        const at = Math.min(caret, this.text.value.length);
        this.text.setSelectionRange(at, at);
      }
    }
    const previousCue = previous ? shownCue(previous) : null;
    const timingChanged = previous !== null && (selectedCue(previous) !== null) !== timed;
    if (keyChanged || timingChanged || !previousCue || previousCue.start !== cue?.start || previousCue.end !== cue?.end) {
      this.showTimes(state);
    }
  }

  /** The cue's number, duration and reading speed, line widths and problems. */
  private renderFigures(state: EditorState, previous: EditorState | null): void {
    if (previous && state.doc === previous.doc && state.selected === previous.selected && state.profile === previous.profile) {
      return;
    }
    const untimed = selectedUntimedIndex(state);
    if (untimed !== null) {
      this.renderUntimedFigures(state, untimed);
      return;
    }
    const cue = selectedCue(state);
    const index = selectedIndex(state);
    showText(this.number, index === null ? "字幕が選ばれていません" : `字幕 ${index + 1} / ${state.doc.cues.length}`);
    if (!cue) {
      showText(this.duration, "");
      showChildren(this.lineWidths, "", () => []);
      showChildren(this.problems, "", () => []);
      return;
    }
    const stats = statsOf(cue);
    const cps = stats.charsPerSecond === null ? "—" : stats.charsPerSecond.toFixed(1);
    showText(this.duration, `長さ ${formatSeconds(stats.duration, 3)} 秒 ・ ${cps} 文字/秒`);
    this.showLineWidths(state, stats.lineWidths);
    this.showProblems(index === null ? [] : problemsAt(state, index));
  }

  /** An untimed cue: its place among them, its line widths and the problems of its text. */
  private renderUntimedFigures(state: EditorState, untimed: number): void {
    const cue = state.doc.untimed[untimed]!;
    showText(this.number, `未タイミング ${untimed + 1} / ${state.doc.untimed.length}`);
    showText(this.duration, "未タイミング（タップ入力で時間を指定）");
    this.showLineWidths(state, statsOf(cue).lineWidths);
    this.showProblems(untimedProblemsOf(state, cue));
  }

  private showLineWidths(state: EditorState, lineWidths: readonly number[]): void {
    const limit = state.profile.maxLineWidth;
    showChildren(this.lineWidths, `${limit}:${lineWidths.join(" ")}`, () =>
      lineWidths.map((width) => element("div", { className: width > limit ? "over" : "", text: formatWidth(width) })),
    );
  }

  private showProblems(problems: readonly { kind: string; message: string }[]): void {
    showChildren(this.problems, problems.map((p) => `${p.kind}:${p.message}`).join("\n"), () =>
      problems.map((p) => element("span", { className: `problem mark-${p.kind}`, text: p.message })),
    );
  }
}

function formatWidth(width: number): string {
  return Number.isInteger(width) ? String(width) : width.toFixed(1);
}
