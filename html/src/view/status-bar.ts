// The status bar: the number of problems, a message about the last thing
// that happened, the number of cues and of those still without times; and
// the unsaved-changes marker in the title area.

import { problemsOf } from "../model/derived";
import { type EditorState, isDirty } from "../model/state";
import type { Store } from "../app/store";
import { byId, postTask, showText } from "./dom";

export class StatusBar {
  private readonly problems = byId("problem-count");
  private readonly message = byId("status-message");
  private readonly count = byId("cue-count");
  private readonly untimed = byId("untimed-count");
  private readonly dirty = byId("dirty-marker");
  private clearTimer = 0;

  private countPending = false;

  constructor(private readonly store: Store) {
    store.subscribe((state, previous) => {
      if (state.doc !== previous.doc || state.profile !== previous.profile || state.video !== previous.video ||
          state.savedDoc !== previous.savedDoc) {
        this.render(state);
      }
    }, "after-field-edits");
    this.render(store.state);
  }

  /** Shows a message; info messages fade after a while, errors stay until the next message. */
  say(text: string, kind: "error" | "info" = "info"): void {
    window.clearTimeout(this.clearTimer);
    this.message.textContent = text;
    // One line in the bar; the whole message on hover, and longer ones stay longer.
    this.message.title = text;
    this.message.classList.toggle("error", kind === "error");
    if (kind === "info") {
      this.clearTimer = window.setTimeout(
        () => {
          this.message.textContent = "";
          this.message.title = "";
        },
        Math.min(8000 + text.length * 60, 30000),
      );
    }
  }

  private render(state: EditorState): void {
    showText(this.count, `字幕 ${state.doc.cues.length} 件`);
    const untimed = state.doc.untimed.length;
    this.untimed.hidden = untimed === 0;
    showText(this.untimed, untimed === 0 ? "" : `未タイミング ${untimed} 件`);
    this.dirty.hidden = !isDirty(state);
    // Counting checks every cue (a tenth of a second for a newly opened long
    // file): it waits until the frame with the change has been painted.
    if (this.countPending) return;
    this.countPending = true;
    requestAnimationFrame(() =>
      postTask(() => {
        this.countPending = false;
        this.showProblemCount(this.store.state);
      }),
    );
  }

  private showProblemCount(state: EditorState): void {
    const { count, cuesWithProblems } = problemsOf(state);
    showText(
      this.problems,
      count === 0 ? "問題なし" : `問題 ${count} 件（字幕 ${cuesWithProblems} 件）・F4 で次へ`,
    );
    this.problems.classList.toggle("bad", count > 0);
  }
}
