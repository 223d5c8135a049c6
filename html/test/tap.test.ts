// Tap timing: what each key does to the mode and the document given the
// player's time, and where frames start.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { checkCues } from "../src/model/checks";
import { builtInProfiles } from "../src/model/check-profiles";
import { findCommand } from "../src/model/commands";
import { emptyDocument, makeCue, withUntimedTexts } from "../src/model/document";
import { frameStartOf, nextFrameStartOf } from "../src/model/frames";
import {
  type EditorState,
  type VideoFacts,
  applyTransaction,
  createState,
  isDirty,
  redoTransaction,
  undoTransaction,
} from "../src/model/state";
import {
  type TapKeyEvent,
  type TapOutcome,
  type TapSession,
  startTapping,
  tapKey,
  tapOff,
  untappedCue,
  upcomingCues,
} from "../src/model/tap";

const video25: VideoFacts = { path: "/v/a.mp4", filename: "a.mp4", duration: 60, frameRate: 25, firstFrame: 0, exactFrameTiming: true };
const videoNtsc: VideoFacts = { ...video25, frameRate: 30000 / 1001 };
const videoVariable: VideoFacts = { ...video25, frameRate: 30, exactFrameTiming: false };

describe("frames", () => {
  const cases: [string, VideoFacts | null, number, number, number][] = [
    // what, video, time, start of its frame, start of the next
    ["25 fps, inside a frame", video25, 2.03, 2.0, 2.04],
    ["25 fps, at a frame's start", video25, 2.04, 2.04, 2.08],
    ["30000/1001 fps", videoNtsc, 2.03, 2.002, 2.035],
    ["before the first frame, which starts after 0", { ...video25, firstFrame: 0.01 }, 0.005, 0.01, 0.05],
    ["no exact frame timing: the time itself, a frame at the rate on", videoVariable, 2.0304, 2.0304, 2.064],
    ["no video", null, 1.5, 1.5, 1.534],
  ];
  for (const [what, video, time, start, next] of cases) {
    it(what, () => {
      assert.equal(frameStartOf(video, time), start);
      assert.equal(nextFrameStartOf(video, time), next);
    });
  }
});

const down = (key = " ", repeat = false): TapKeyEvent => ({ type: "down", key, repeat, withModifier: false });
const up = (key = " "): TapKeyEvent => ({ type: "up", key, repeat: false, withModifier: false });

/** Feeds key events at player times, carrying out the transactions as the page does. */
class Tapping {
  session: TapSession;
  outcomes: TapOutcome[] = [];

  constructor(public state: EditorState) {
    const started = startTapping(state);
    assert.ok("session" in started, "the mode should start");
    this.session = started.session;
  }

  key(event: TapKeyEvent, time: number): TapOutcome {
    const outcome = tapKey(this.session, this.state, event, time);
    this.session = outcome.session;
    if (outcome.tr) this.state = applyTransaction(this.state, outcome.tr);
    this.outcomes.push(outcome);
    return outcome;
  }

  tap(from: number, to: number): TapOutcome {
    this.key(down(), from);
    return this.key(up(), to);
  }

  timed(): [number, number, string][] {
    return this.state.doc.cues.map((cue) => [cue.start, cue.end, cue.text]);
  }

  untimed(): string[] {
    return this.state.doc.untimed.map((cue) => cue.text);
  }
}

function script(video: VideoFacts | null = video25, timed: [number, number, string][] = [[10, 12, "既存"]]): EditorState {
  const doc = withUntimedTexts(
    { ...emptyDocument, cues: timed.map(([start, end, text]) => makeCue({ start, end, text })) },
    ["一", "二", "三"],
  );
  return createState({ doc, video });
}

describe("tapping", () => {
  it("times the next untimed cue from key-down to key-up, at the frames shown, as one undoable change", () => {
    const t = new Tapping(script());
    t.key(down(), 3.01);
    // Held: nothing has changed yet.
    assert.deepEqual(t.untimed(), ["一", "二", "三"]);
    assert.equal(t.session.hold?.start, 3.0);
    t.key(up(), 4.53);
    assert.deepEqual(t.timed(), [
      [3.0, 4.52, "一"],
      [10, 12, "既存"],
    ]);
    assert.deepEqual(t.untimed(), ["二", "三"]);
    assert.equal(t.state.history.done.length, 1);
    assert.equal(isDirty(t.state), true);
    // After the existing cue in time, it still goes in sorted.
    const second = t.state.doc.untimed[0]!;
    t.tap(12.5, 13.0);
    assert.deepEqual(t.timed().map(([, , text]) => text), ["一", "既存", "二"]);
    // The usual undo puts the very cue back at the head, and is known as the undo of a tap.
    const undo = undoTransaction(t.state)!;
    const undone = applyTransaction(t.state, undo);
    assert.deepEqual(undone.doc.untimed.map((cue) => cue.text), ["二", "三"]);
    assert.equal(undone.doc.untimed[0], second);
    assert.deepEqual(untappedCue(undo) && [untappedCue(undo)!.start, untappedCue(undo)!.text], [12.48, "二"]);
    // Its redo times it again; that is no undo of a tap.
    const redo = redoTransaction(undone)!;
    assert.equal(untappedCue(redo), null);
    assert.deepEqual(applyTransaction(undone, redo).doc.cues, t.state.doc.cues);
  });

  it("makes a cue of one frame at least, whatever the order and distance of the two times", () => {
    const cases: [string, VideoFacts | null, number, number, [number, number]][] = [
      // what, video, key-down time, key-up time, the cue's times
      ["both in one frame (25 fps)", video25, 1.001, 1.039, [1.0, 1.04]],
      ["the very same time (30000/1001 fps)", videoNtsc, 2.03, 2.03, [2.002, 2.035]],
      ["key-up before key-down (the video went back meanwhile)", video25, 5.0, 4.0, [5.0, 5.04]],
      ["no exact frame timing", videoVariable, 1.0, 1.0, [1.0, 1.034]],
      ["a long hold", video25, 1.0, 3.999, [1.0, 3.96]],
    ];
    for (const [what, video, from, to, times] of cases) {
      const t = new Tapping(script(video, []));
      t.tap(from, to);
      assert.deepEqual(t.timed(), [[...times, "一"]], what);
    }
  });

  it("ignores key repeat and a second key-down while held, and a key-up with nothing held", () => {
    const t = new Tapping(script());
    assert.equal(t.key(up(), 0.5).tr, null);
    t.key(down(), 1.0);
    t.key(down(" ", true), 1.5);
    t.key(down(), 1.8);
    t.key(up(), 2.0);
    assert.deepEqual(t.timed()[0], [1.0, 2.0, "一"]);
    assert.ok(t.outcomes.every((outcome) => outcome.handled));
  });

  it("starts the next cue at an immediate key-down after a key-up, and ends the mode with the last one", () => {
    const t = new Tapping(script(video25, []));
    t.tap(1.0, 2.0);
    t.tap(2.0, 3.0);
    assert.equal(t.session.active, true);
    const last = t.tap(3.0, 3.0);
    assert.deepEqual(t.timed(), [
      [1.0, 2.0, "一"],
      [2.0, 3.0, "二"],
      [3.0, 3.04, "三"],
    ]);
    assert.equal(last.ended, true);
    assert.deepEqual(t.session, tapOff);
    assert.deepEqual(t.untimed(), []);
  });

  it("starts a cue where pressed even before the previous one's end; the checks flag the overlap", () => {
    const t = new Tapping(script(video25, []));
    t.tap(1.0, 3.0);
    t.tap(2.0, 4.0);
    assert.deepEqual(t.timed(), [
      [1.0, 3.0, "一"],
      [2.0, 4.0, "二"],
    ]);
    const kinds = checkCues(t.state.doc.cues, builtInProfiles[0]!, 25).map((problem) => `${problem.cue}:${problem.kind}`);
    assert.ok(kinds.includes("0:overlap"), kinds.join(" "));
  });

  it("lets go of a cue held down with Backspace, and otherwise takes back the last tap and goes a second before it", () => {
    const t = new Tapping(script(video25, []));
    t.tap(0.5, 1.0);
    t.tap(4.0, 5.0);
    // Held, then Backspace: that cue is let go, the last tap stays.
    t.key(down(), 6.0);
    t.key(down("Backspace"), 6.2);
    assert.equal(t.session.hold, null);
    assert.equal(t.key(up(), 6.5).tr, null);
    assert.deepEqual(t.untimed(), ["三"]);
    // Not held: the last tap goes back to the head of the untimed cues.
    const undone = t.key(down("Backspace"), 7.0);
    assert.deepEqual(t.untimed(), ["二", "三"]);
    assert.equal(undone.seek, 3.0);
    assert.equal(t.state.doc.untimed[0]!.start, 0);
    // A repeat of the key takes back nothing more.
    assert.equal(t.key(down("Backspace", true), 7.1).tr, null);
    // Once more: the first, whose start was under a second: back to 0.
    assert.equal(t.key(down("Backspace"), 7.2).seek, 0);
    assert.deepEqual(t.untimed(), ["一", "二", "三"]);
    // No tap left to take back.
    const nothing = t.key(down("Backspace"), 7.3);
    assert.equal(nothing.tr, null);
    assert.equal(nothing.notice, "取り消せるタップがありません。");
  });

  it("takes back nothing when the last change was not a tap", () => {
    const t = new Tapping(script(video25, []));
    t.tap(1.0, 2.0);
    t.state = applyTransaction({ ...t.state, playhead: 20 }, findCommand("add-cue")!.run({ ...t.state, playhead: 20 })!);
    assert.equal(t.key(down("Backspace"), 21).tr, null);
    assert.equal(t.state.doc.cues.length, 2);
  });

  it("drops a held cue deleted meanwhile", () => {
    const t = new Tapping(script(video25, []));
    t.key(down(), 1.0);
    const first = t.state.doc.untimed[0]!;
    t.state = applyTransaction({ ...t.state, selected: first.key }, findCommand("delete-cue")!.run({ ...t.state, selected: first.key })!);
    assert.equal(t.key(up(), 2.0).tr, null);
    assert.deepEqual(t.timed(), []);
    assert.deepEqual(t.untimed(), ["二", "三"]);
  });

  it("the other keys: Escape ends, 1 / 2 / 3 set the rate, keys with Ctrl or Alt and the rest pass", () => {
    const cases: [string, TapKeyEvent, Partial<TapOutcome>][] = [
      ["Escape", down("Escape"), { handled: true, ended: true, session: tapOff }],
      ["1", down("1"), { handled: true, rate: 0.5 }],
      ["2", down("2"), { handled: true, rate: 0.75 }],
      ["3", down("3"), { handled: true, rate: 1 }],
      ["4", down("4"), { handled: false, rate: null }],
      ["Ctrl+Z", { type: "down", key: "z", repeat: false, withModifier: true }, { handled: false }],
      ["Ctrl+Space", { type: "down", key: " ", repeat: false, withModifier: true }, { handled: false }],
      ["a letter", down("a"), { handled: false }],
      ["a key-up of 1", up("1"), { handled: true, rate: null }],
    ];
    for (const [what, event, expected] of cases) {
      const state = script();
      const t = new Tapping(state);
      const outcome = t.key(event, 1.0);
      for (const [field, value] of Object.entries(expected)) {
        assert.deepEqual(outcome[field as keyof TapOutcome], value, `${what}: ${field}`);
      }
      assert.equal(outcome.tr, null, what);
    }
  });

  it("a key-up of the tap key with Ctrl held still ends the cue held", () => {
    const t = new Tapping(script(video25, []));
    t.key(down(), 1.0);
    t.key({ type: "up", key: " ", repeat: false, withModifier: true }, 2.0);
    assert.deepEqual(t.timed(), [[1.0, 2.0, "一"]]);
  });

  it("does nothing while off, and does not start without a video or without untimed cues", () => {
    assert.equal(tapKey(tapOff, script(), down(), 1).handled, false);
    assert.deepEqual(startTapping(script(null)), { error: "動画が開かれていません。" });
    assert.deepEqual(startTapping(createState({ video: video25 })), { error: "未タイミングの字幕がありません。" });
  });

  it("shows the next cue and up to two after it", () => {
    const state = script();
    assert.deepEqual(upcomingCues(state).map((cue) => cue.text), ["一", "二", "三"]);
    const doc = withUntimedTexts(emptyDocument, ["a", "b", "c", "d"]);
    assert.deepEqual(upcomingCues(createState({ doc })).map((cue) => cue.text), ["a", "b", "c"]);
  });
});
