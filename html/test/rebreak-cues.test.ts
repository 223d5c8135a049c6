// The line-breaking command over cues: one undo step, untouched cues left
// alone, and the split offered for a cue that fits no layout (its time
// divided by the halves' widths, on frames).

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { builtInProfiles } from "../src/model/check-profiles";
import { proposeSplit } from "../src/model/cue-split";
import { type Cue, type SubtitleDocument, makeCue } from "../src/model/document";
import { planRebreak, rebreakNotice, splitTransaction } from "../src/model/rebreak-cues";
import { type EditorState, type VideoFacts, applyTransaction, createState, undoTransaction } from "../src/model/state";

const profile = builtInProfiles[0]!; // 13 wide, 2 lines, a gap of 2 frames
const video24: VideoFacts = { path: "/v/a.mp4", filename: "a.mp4", duration: 60, frameRate: 24, firstFrame: 0, exactFrameTiming: true };

const fine = "おはようございます";
const tooWide = "今日はとても天気がいいので散歩に行きましょう。";
const joinable = "行こう\nみんな待ってる";
const unfit = "<i>もう遅い</i>だから言ったでしょう、早く帰れって";

function stateOf(texts: string[], selected: number | null, video: VideoFacts | null = video24): EditorState {
  const cues = texts.map((text, i) => makeCue({ start: 10 * i + 10, end: 10 * i + 14, text }));
  const doc: SubtitleDocument = { header: "WEBVTT", preamble: [], cues, trailing: [], untimed: [] };
  const state = createState({ doc, video, profile });
  return { ...state, selected: selected === null ? null : cues[selected]!.key };
}

const texts = (state: EditorState) => state.doc.cues.map((cue) => cue.text);

/** Applies a transaction and returns the state after it. */
function apply(state: EditorState, tr: ReturnType<typeof splitTransaction>): EditorState {
  assert.ok(tr, "a change was expected");
  return applyTransaction(state, tr);
}

describe("re-breaking cues", () => {
  it("re-breaks the selected cue alone, as one undo step that restores the very cue", () => {
    const state = stateOf([tooWide, tooWide], 0);
    const plan = planRebreak(state, "selected")!;
    assert.equal(plan.changed, 1);
    const after = apply(state, plan.tr);
    assert.deepEqual(texts(after), ["今日はとても天気がいいので\n散歩に行きましょう。", tooWide]);
    assert.equal(after.history.done.length, 1);
    const undone = applyTransaction(after, undoTransaction(after)!);
    assert.equal(undone.doc.cues[0], state.doc.cues[0]);
  });

  it("leaves a cue that needs no change untouched: no change at all", () => {
    const state = stateOf([fine], 0);
    const plan = planRebreak(state, "selected")!;
    assert.equal(plan.tr, null);
    assert.equal(plan.changed, 0);
    assert.deepEqual(plan.unfit, []);
  });

  it("with nothing selected there is nothing to plan for the selected scope", () => {
    assert.equal(planRebreak(stateOf([tooWide], null), "selected"), null);
  });

  it("the problem scope takes the cues the checks flag; every cue changes only with the whole scope", () => {
    const state = stateOf([fine, joinable, tooWide], null);
    const problems = planRebreak(state, "problems")!;
    assert.equal(problems.looked, 1);
    assert.deepEqual(texts(apply(state, problems.tr)), [fine, joinable, "今日はとても天気がいいので\n散歩に行きましょう。"]);
    const all = planRebreak(state, "all")!;
    assert.equal(all.looked, 3);
    const after = apply(state, all.tr);
    assert.deepEqual(texts(after), [fine, "行こうみんな待ってる", "今日はとても天気がいいので\n散歩に行きましょう。"]);
    assert.equal(after.doc.cues[0], state.doc.cues[0], "the cue that needs no change is the same object");
    assert.equal(after.history.done.length, 1, "one undo step for all of them");
    assert.deepEqual(texts(applyTransaction(after, undoTransaction(after)!)), [fine, joinable, tooWide]);
  });

  it("also re-breaks an untimed cue, and offers it no split (it has no time)", () => {
    const state = stateOf([], null);
    const withUntimed = {
      ...state,
      doc: { ...state.doc, untimed: [makeCue({ start: 0, end: 0, text: tooWide }), makeCue({ start: 0, end: 0, text: unfit })] },
    };
    const plan = planRebreak(withUntimed, "all")!;
    assert.equal(plan.changed, 1);
    assert.deepEqual(plan.unfit.map((u) => u.number), [2]);
    assert.deepEqual(plan.splits, []);
  });
});

describe("the split offered when nothing fits", () => {
  it("splits after 、, the time divided by width and on frames, the gap of the profile before the second half", () => {
    const state = stateOf([unfit], 0);
    const plan = planRebreak(state, "selected")!;
    assert.equal(plan.tr, null, "the text is not changed");
    assert.deepEqual(plan.unfit.map((u) => [u.number, u.reason]), [[1, "no-break"]]);
    const [split] = plan.splits;
    assert.ok(split);
    // Widths 15 and 6: 10 s + 4 s × 15/21 = 12.857 s, in frame 308 at 24 fps (12.833 s);
    // the first half ends two frames earlier, at frame 306 (12.75 s).
    assert.equal(split.mark, "、");
    assert.deepEqual([split.first.start, split.first.end, split.first.text], [10, 12.75, "<i>もう遅い</i>だから\n言ったでしょう、"]);
    assert.deepEqual([split.second.start, split.second.end, split.second.text], [12.833, 14, "早く帰れって"]);
    for (const t of [split.first.end, split.second.start]) assert.ok(Math.abs(t * 24 - Math.round(t * 24)) < 0.03, `${t} is on a frame`);

    const after = apply(state, splitTransaction(plan.splits));
    assert.deepEqual(texts(after), ["<i>もう遅い</i>だから\n言ったでしょう、", "早く帰れって"]);
    assert.equal(after.history.done.length, 1, "both halves are one undo step");
    const undone = applyTransaction(after, undoTransaction(after)!);
    assert.deepEqual(undone.doc.cues, state.doc.cues);
  });

  const cases: [string, string, VideoFacts | null, [number, number] | null][] = [
    // name, text, video, [first end, second start] or no split
    [
      "after 。; without a video, whole milliseconds and 30 frames a second",
      "ごめんね。あの日のことは本当に悪かったと思ってる",
      null,
      // Widths 5 and 19: 10 + 4 × 5/24 = 10.833 s; the first half ends two frames of 30 before it.
      [10.766, 10.833],
    ],
    ["no 、 or 。 to split at", "ずっとずっと待ち続けていたのにあなたは来なかったね", video24, null],
    ["a half that still fits nothing", "あ、彼はそう言って静かに部屋を出ていったきり二度と戻らなかったのだ", video24, null],
  ];
  for (const [name, text, video, times] of cases) {
    it(name, () => {
      const split = proposeSplit(stateOf([text], 0, video).doc.cues[0]!, profile, video);
      if (times === null) assert.equal(split, null);
      else assert.deepEqual(split && [split.first.end, split.second.start], times);
    });
  }

  it("is not offered for a cue too short to hold both halves", () => {
    const cue: Cue = { ...makeCue({ start: 10, end: 10.05, text: unfit }) };
    assert.equal(proposeSplit(cue, profile, video24), null);
  });
});

describe("what the status bar says", () => {
  const cases: [string, string[], number | null, "selected" | "all", RegExp][] = [
    // name, cue texts, selected, scope, what it says
    ["the one cue changed", [fine, tooWide], 1, "selected", /^字幕 2 の改行を整えました。$/],
    ["the one cue already laid out", [fine], 0, "selected", /^字幕 1 はこのままで整っています。$/],
    [
      "the one cue that fits nothing: the key that splits it first, why last",
      [fine, unfit],
      1,
      "selected",
      /^字幕 2 は 13 文字 × 2 行に収まりません（変更なし）。 もう一度 Alt\+L で「、」の後ろで 2 つに分けます。（禁則を守れる文節の切れ目がありません）$/,
    ],
    [
      "the count of changed cues and the numbers of those left alone",
      [tooWide, unfit, "彼はそう言って静かに部屋を出ていったそして二度と戻らなかったのだ"],
      null,
      "all",
      /^1 件の字幕の改行を整えました。 13 文字 × 2 行に収まらない字幕: 2・3（変更なし）。 もう一度 Alt\+L で「、」の後ろで 2 つに分けます。$/,
    ],
    [
      "nothing to split at",
      ["彼はそう言って静かに部屋を出ていったそして二度と戻らなかったのだ"],
      0,
      "selected",
      /^字幕 1 は 13 文字 × 2 行に収まりません（変更なし）。 「、」「。」で分けても収まりません。（文字数が多すぎます）$/,
    ],
  ];
  for (const [name, cueTexts, selected, scope, expected] of cases) {
    it(name, () => {
      const state = stateOf(cueTexts, selected);
      assert.match(rebreakNotice(planRebreak(state, scope)!, profile, "Alt+L"), expected);
    });
  }
});
