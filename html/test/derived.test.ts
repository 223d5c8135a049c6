// The problems kept per cue between edits always equal a fresh check of the
// whole document.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { problemsAt, problemsOf } from "../src/model/derived";
import { builtInProfiles } from "../src/model/check-profiles";
import { checkCues } from "../src/model/checks";
import { findCommand, setText } from "../src/model/commands";
import { makeCue } from "../src/model/document";
import { type EditorState, applyTransaction, createState } from "../src/model/state";

function fresh(state: EditorState) {
  return checkCues(state.doc.cues, state.profile, state.video?.frameRate ?? 30);
}

describe("problems kept between edits", () => {
  it("match a fresh check after every kind of change", () => {
    const cues = Array.from({ length: 40 }, (_, i) =>
      makeCue({ start: i * 1.5, end: i * 1.5 + (i % 3 === 0 ? 1.6 : 1.2), text: i % 4 === 0 ? "」長い長い長い長い長い長い長い行" : "短い" }),
    );
    let state = createState({
      doc: { header: "WEBVTT", preamble: [], cues, trailing: [], untimed: [] },
      video: { path: "/v.mp4", filename: "v.mp4", duration: 100, frameRate: 25, firstFrame: 0, exactFrameTiming: true },
    });
    const check = (what: string) => {
      // One cue at a time (as the rows on screen ask, before anything has
      // checked the whole document), from the last to the first.
      const expected = fresh(state);
      for (let i = state.doc.cues.length - 1; i >= 0; i--) {
        assert.deepEqual(problemsAt(state, i), expected.filter((p) => p.cue === i), `${what}: cue ${i}`);
      }
      const index = problemsOf(state);
      assert.deepEqual(index.all, fresh(state), what);
      assert.equal(index.count, index.all.length, what);
      assert.equal(index.cuesWithProblems, new Set(index.all.map((p) => p.cue)).size, what);
      assert.deepEqual(problemsAt(state, 3), index.byCue[3] ?? [], `${what}: once the whole document is checked`);
    };
    check("loaded");
    const run = (name: string) => {
      const tr = findCommand(name)!.run(state);
      assert.ok(tr, name);
      state = applyTransaction(state, tr);
      check(name);
    };
    state = { ...state, selected: state.doc.cues[10]!.key, playhead: 15.6 };
    state = applyTransaction(state, setText(state, state.selected!, "」", "input.type", 0, 1)!);
    check("typed");
    run("split-cue");
    run("delete-cue");
    run("merge-next");
    run("nudge-end-later");
    run("undo");
    run("undo");
    run("redo");
    // A start moved close to the cue before: the gap is that cue's problem.
    state = { ...state, selected: state.doc.cues[11]!.key, playhead: state.doc.cues[10]!.end + 0.01 };
    const gapsBefore = problemsOf(state).byCue[10]?.length ?? 0;
    run("set-start");
    assert.ok((problemsOf(state).byCue[10]?.length ?? 0) > gapsBefore, "the cue before has a new problem");
    // A new start past the next cue's start moves the cue one place on: the
    // list keeps its length, and the cues around both places are rechecked.
    state = { ...state, selected: state.doc.cues[20]!.key, playhead: state.doc.cues[21]!.start + 0.05 };
    assert.ok(state.doc.cues[20]!.end > state.playhead, "the fixture's cue 20 overlaps the next one");
    const moved = state.selected;
    run("set-start");
    assert.equal(state.doc.cues[21]!.key, moved, "the cue moved one place on");
    state = { ...state, profile: builtInProfiles[1]! };
    check("another profile");
    state = { ...state, video: { ...state.video!, frameRate: 60 } };
    check("another frame rate");
  });
});
