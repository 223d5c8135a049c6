// The store's two timings: listeners that hear of every change at once, and
// the views around the text field, which hear of edits made in the field
// only after the frame that shows them.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { setText } from "../src/model/commands";
import { makeCue } from "../src/model/document";
import { type EditorState, createState, undoTransaction } from "../src/model/state";
import type { Transaction } from "../src/model/transaction";
import { Store } from "../src/app/store";

interface Heard {
  text: string;
  previousText: string;
  userEvent: string | null;
}

/** A store over one selected cue, whose frames run when the test says. */
function storeWithFrames() {
  const cue = makeCue({ start: 1, end: 3, text: "あ" });
  const state = createState({ doc: { header: "WEBVTT", preamble: [], cues: [cue], trailing: [], untimed: [] } });
  const frames: (() => void)[] = [];
  const store = new Store({ ...state, selected: cue.key }, (task) => frames.push(task));
  const textOf = (s: EditorState) => s.doc.cues[0]!.text;
  const listen = (timing: "now" | "after-field-edits") => {
    const heard: Heard[] = [];
    const stop = store.subscribe(
      (s, previous, tr) => heard.push({ text: textOf(s), previousText: textOf(previous), userEvent: tr?.userEvent ?? null }),
      timing,
    );
    return { heard, stop };
  };
  const type = (text: string, time: number) => {
    const tr = setText(store.state, cue.key, text, "input.type", time, text.length);
    assert.ok(tr);
    store.dispatch(tr);
  };
  const renderFrames = () => {
    for (const task of frames.splice(0)) task();
  };
  return { store, cue, frames, listen, type, renderFrames };
}

const selectNone: Transaction = { steps: [], select: null, userEvent: "select" };

describe("store timings", () => {
  it("holds typing back from the late listeners until the frame is rendered, folding the keystrokes", () => {
    const { frames, listen, type, renderFrames } = storeWithFrames();
    const now = listen("now");
    const late = listen("after-field-edits");
    type("あい", 0);
    type("あいう", 50);
    assert.deepEqual(
      now.heard.map((h) => h.text),
      ["あい", "あいう"],
    );
    assert.deepEqual(late.heard, []);
    assert.equal(frames.length, 1, "one frame task for both keystrokes");
    renderFrames();
    assert.deepEqual(late.heard, [{ text: "あいう", previousText: "あ", userEvent: null }]);
    renderFrames();
    assert.equal(late.heard.length, 1);
  });

  it("brings held-back typing along with the next change from elsewhere, and then has nothing left", () => {
    const { store, listen, type, renderFrames } = storeWithFrames();
    const late = listen("after-field-edits");
    type("あい", 0);
    store.dispatch(selectNone);
    assert.deepEqual(late.heard, [{ text: "あい", previousText: "あ", userEvent: null }]);
    assert.equal(store.state.selected, null);
    renderFrames();
    assert.equal(late.heard.length, 1, "the frame task finds the listener up to date");
  });

  it("passes a change from elsewhere on at once, with its transaction, when nothing is held back", () => {
    const { store, frames, listen } = storeWithFrames();
    const late = listen("after-field-edits");
    store.dispatch(selectNone);
    assert.deepEqual(late.heard, [{ text: "あ", previousText: "あ", userEvent: "select" }]);
    assert.equal(frames.length, 0);
  });

  it("holds undo back like typing, while the text field follows it at once", () => {
    const { store, listen, type, renderFrames } = storeWithFrames();
    type("あい", 0);
    renderFrames();
    const now = listen("now");
    const late = listen("after-field-edits");
    const undo = undoTransaction(store.state);
    assert.ok(undo);
    store.dispatch(undo);
    assert.deepEqual(now.heard, [{ text: "あ", previousText: "あい", userEvent: "undo" }]);
    assert.deepEqual(late.heard, []);
    renderFrames();
    assert.deepEqual(late.heard, [{ text: "あ", previousText: "あい", userEvent: null }]);
  });

  it("gives every late listener the newest state when one of them dispatches in its turn", () => {
    const { store, cue, listen, type, renderFrames } = storeWithFrames();
    const first = listen("after-field-edits");
    // The second listener reselects the cue the first time it hears of anything.
    let reselected = false;
    store.subscribe(() => {
      if (reselected) return;
      reselected = true;
      store.dispatch({ steps: [], select: cue.key, userEvent: "select" });
    }, "after-field-edits");
    const third = listen("after-field-edits");
    type("あい", 0);
    store.dispatch(selectNone);
    renderFrames();
    assert.equal(store.state.selected, cue.key);
    // The first heard of the folded changes, then of the reselection alone.
    assert.deepEqual(
      first.heard.map((h) => h.userEvent),
      [null, "select"],
    );
    // The third hears once, of the newest state, the changes folded.
    assert.deepEqual(third.heard, [{ text: "あい", previousText: "あ", userEvent: null }]);
  });

  it("stops telling a late listener once it unsubscribes, even with typing held back", () => {
    const { listen, type, renderFrames } = storeWithFrames();
    const late = listen("after-field-edits");
    type("あい", 0);
    late.stop();
    renderFrames();
    assert.deepEqual(late.heard, []);
  });
});
