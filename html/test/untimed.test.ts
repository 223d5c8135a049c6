// Cues without times: kept in the document after the timed ones, written to
// the .vtt as "NOTE 未タイミング" blocks and read back from them, edited,
// deleted and selected through the usual transactions, and checked for what
// their text alone can show.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { checkCues, checkUntimedCue } from "../src/model/checks";
import { builtInProfiles } from "../src/model/check-profiles";
import { findCommand, setText } from "../src/model/commands";
import { type Cue, type SubtitleDocument, emptyDocument, makeCue, withUntimedTexts } from "../src/model/document";
import {
  type EditorState,
  applyTransaction,
  createState,
  isDirty,
  markSaved,
  redoTransaction,
  undoTransaction,
} from "../src/model/state";
import { UNTIMED_NOTE, composeListFile, composeVtt, parseVtt } from "../src/model/vtt";

function parsed(text: string): SubtitleDocument {
  const result = parseVtt(text);
  if (!result.ok) assert.fail(result.error);
  return result.document;
}

const texts = (cues: readonly Cue[]) => cues.map((cue) => cue.text);

describe("withUntimedTexts", () => {
  it("appends a cue per text, in order, with keys of its own, after those already there", () => {
    const first = withUntimedTexts(emptyDocument, ["一つ目", "二つ目"]);
    const doc = withUntimedTexts(first, ["三つ目"]);
    assert.deepEqual(texts(doc.untimed), ["一つ目", "二つ目", "三つ目"]);
    assert.equal(doc.untimed[0], first.untimed[0]);
    assert.equal(new Set(doc.untimed.map((cue) => cue.key)).size, 3);
    assert.deepEqual(emptyDocument.untimed, []);
    assert.deepEqual(doc.cues, []);
  });

  it("keeps a text's lines but no empty line and no CR, which the file could not hold", () => {
    const doc = withUntimedTexts(emptyDocument, ["一行目\r\n二行目", "\n前後\n\n空行\n", "  ", ""]);
    assert.deepEqual(texts(doc.untimed), ["一行目\n二行目", "前後\n空行", "  ", ""]);
  });
});

describe("untimed cues in the .vtt", () => {
  const file = [
    "WEBVTT",
    "",
    "00:00:01.000 --> 00:00:02.000",
    "最初",
    "",
    "NOTE 未タイミング",
    "まだ時間のない字幕",
    "",
    "00:00:03.000 --> 00:00:04.000",
    "二番目",
    "",
    "NOTE 終わりのメモ",
    "",
    UNTIMED_NOTE,
    "台本の一行目",
    "二行目 --&gt; 矢印",
    "",
    "NOTE 別のメモ",
    "",
    UNTIMED_NOTE,
    "",
    UNTIMED_NOTE,
    "三つ目",
    "",
  ].join("\n");

  it("reads the blocks after the last cue as untimed cues; every other NOTE stays a NOTE", () => {
    const doc = parsed(file);
    assert.deepEqual(texts(doc.untimed), ["台本の一行目\n二行目 --> 矢印", "", "三つ目"]);
    assert.ok(doc.untimed.every((cue) => cue.start === 0 && cue.end === 0));
    assert.deepEqual(texts(doc.cues), ["最初", "二番目"]);
    // One before the last cue is a note of that cue, as any NOTE there is.
    assert.deepEqual(doc.cues[1]!.before, ["NOTE 未タイミング\nまだ時間のない字幕"]);
    assert.deepEqual(doc.trailing, ["NOTE 終わりのメモ", "NOTE 別のメモ"]);
  });

  it("writes them after everything else, one block each, and reads that back unchanged", () => {
    const { text, notices } = composeVtt(parsed(file));
    assert.deepEqual(notices, []);
    assert.ok(
      text.endsWith(
        "NOTE 終わりのメモ\n\nNOTE 別のメモ\n\n" +
          "NOTE 未タイミング\n台本の一行目\n二行目 --&gt; 矢印\n\nNOTE 未タイミング\n\nNOTE 未タイミング\n三つ目\n",
      ),
      text,
    );
    assert.equal(composeVtt(parsed(text)).text, text);
    // The list file has the timed cues only.
    assert.equal(composeListFile(parsed(text).cues), "1\t00:00:01.000\t00:00:02.000\t最初\n2\t00:00:03.000\t00:00:04.000\t二番目\n");
  });

  const roundTrips: { name: string; doc: SubtitleDocument; written: string; readBack: string[]; notices?: string[] }[] = [
    {
      name: "a script with no timed cue at all",
      doc: withUntimedTexts({ ...emptyDocument, preamble: [{ kind: "style", text: "STYLE\n::cue { color: white; }" }] }, [
        "はじめまして",
        "よろしく",
      ]),
      written: "WEBVTT\n\nSTYLE\n::cue { color: white; }\n\nNOTE 未タイミング\nはじめまして\n\nNOTE 未タイミング\nよろしく\n",
      readBack: ["はじめまして", "よろしく"],
    },
    {
      name: "arrows, lines of spaces, and a text that looks like a block's first line",
      doc: withUntimedTexts(emptyDocument, ["a-->b-->c\n　\nNOTE 未タイミング", "00:00:01.000 --> 00:00:02.000"]),
      written:
        "WEBVTT\n\nNOTE 未タイミング\na--&gt;b--&gt;c\n　\nNOTE 未タイミング\n\nNOTE 未タイミング\n00:00:01.000 --&gt; 00:00:02.000\n",
      readBack: ["a-->b-->c\n　\nNOTE 未タイミング", "00:00:01.000 --> 00:00:02.000"],
    },
    {
      name: "empty lines typed into one leave, and the notice says so",
      doc: { ...emptyDocument, untimed: [makeCue({ start: 0, end: 0, text: "上\n\n下\n" })] },
      written: "WEBVTT\n\nNOTE 未タイミング\n上\n下\n",
      readBack: ["上\n下"],
      notices: ["未タイミングの字幕 1: 空行を取り除きました"],
    },
  ];
  for (const { name, doc, written, readBack, notices = [] } of roundTrips) {
    it(`round trip: ${name}`, () => {
      const composed = composeVtt(doc);
      assert.equal(composed.text, written);
      assert.deepEqual(composed.notices, notices);
      const back = parsed(composed.text);
      assert.deepEqual(texts(back.untimed), readBack);
      assert.deepEqual(back.cues, []);
      assert.equal(composeVtt(back).text, written);
    });
  }

  it("a NOTE whose first line is not exactly the marker stays a NOTE", () => {
    for (const first of ["NOTE 未タイミング ", "NOTE  未タイミング", "NOTE 未タイミングです", "NOTE\n未タイミング"]) {
      const doc = parsed(`WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n${first}\nB\n`);
      assert.deepEqual(doc.untimed, [], first);
      assert.deepEqual(doc.trailing, [`${first}\nB`], first);
    }
  });
});

function stateWith(timed: { start: number; end: number; text: string }[], untimed: string[]): EditorState {
  const doc = withUntimedTexts({ ...emptyDocument, cues: timed.map((shape) => makeCue(shape)) }, untimed);
  return createState({ doc });
}

function run(state: EditorState, name: string): EditorState | null {
  const tr = findCommand(name)!.run(state);
  return tr ? applyTransaction(state, tr) : null;
}

const undo = (state: EditorState) => applyTransaction(state, undoTransaction(state)!);
const redo = (state: EditorState) => applyTransaction(state, redoTransaction(state)!);

describe("editing untimed cues", () => {
  const base = markSaved(stateWith([{ start: 1, end: 2, text: "時間あり" }], ["一", "二", "三"]));

  it("typing into one changes it in place, undoes and redoes, and makes the document dirty", () => {
    const second = base.doc.untimed[1]!;
    const typed = applyTransaction(base, setText(base, second.key, "二です", "input.type", 0, 3)!);
    assert.deepEqual(texts(typed.doc.untimed), ["一", "二です", "三"]);
    assert.equal(typed.doc.untimed[1]!.key, second.key);
    assert.equal(typed.doc.cues, base.doc.cues);
    assert.equal(isDirty(typed), true);
    const undone = undo(typed);
    assert.deepEqual(texts(undone.doc.untimed), ["一", "二", "三"]);
    assert.equal(isDirty(undone), false);
    assert.deepEqual(texts(redo(undone).doc.untimed), ["一", "二です", "三"]);
  });

  it("deleting one selects its neighbour; undo puts it back where it stood", () => {
    const cases: [number, string[], string | null][] = [
      // which, what is left, what is selected then
      [1, ["一", "三"], "三"],
      [2, ["一", "二"], "二"],
    ];
    for (const [which, left, selected] of cases) {
      const chosen = { ...base, selected: base.doc.untimed[which]!.key };
      const deleted = run(chosen, "delete-cue")!;
      assert.deepEqual(texts(deleted.doc.untimed), left);
      assert.equal(deleted.doc.untimed.find((cue) => cue.key === deleted.selected)?.text ?? null, selected);
      const undone = undo(deleted);
      assert.deepEqual(texts(undone.doc.untimed), ["一", "二", "三"]);
      assert.equal(undone.doc.untimed[which], base.doc.untimed[which]);
      assert.equal(undone.selected, chosen.selected);
      assert.equal(isDirty(undone), false);
    }
    const last = { ...stateWith([{ start: 1, end: 2, text: "時間あり" }], ["だけ"]) };
    const gone = run({ ...last, selected: last.doc.untimed[0]!.key }, "delete-cue")!;
    assert.equal(gone.selected, last.doc.cues[0]!.key);
  });

  it("the next and previous cue go from the timed cues on to the untimed ones and back", () => {
    const walk: string[] = [];
    let state: EditorState | null = { ...base, selected: base.doc.cues[0]!.key };
    while (state) {
      const key = state.selected;
      walk.push([...state.doc.cues, ...state.doc.untimed].find((cue) => cue.key === key)!.text);
      state = run(state, "next-cue");
    }
    assert.deepEqual(walk, ["時間あり", "一", "二", "三"]);
    const back = run({ ...base, selected: base.doc.untimed[0]!.key }, "previous-cue")!;
    assert.equal(back.selected, base.doc.cues[0]!.key);
  });

  it("commands that need times leave a selected untimed cue alone", () => {
    const chosen = { ...base, selected: base.doc.untimed[0]!.key, playhead: 5 };
    for (const name of ["set-start", "set-end", "split-cue", "merge-next", "nudge-start-later"]) {
      assert.equal(run(chosen, name), null, name);
    }
  });

  it("a document made only of untimed cues selects the first of them", () => {
    const state = stateWith([], ["一", "二"]);
    assert.equal(state.selected, state.doc.untimed[0]!.key);
  });
});

describe("the checks on untimed cues", () => {
  const profile = builtInProfiles[0]!;
  const cases: [string, string, string[]][] = [
    // text, what it is, the kinds found
    ["ふつうの字幕", "a plain line", []],
    ["", "empty", ["empty"]],
    ["あ".repeat(profile.maxLineWidth + 1), "a line too wide", ["line-too-long"]],
    [Array.from({ length: profile.maxLines + 1 }, () => "行").join("\n"), "too many lines", ["too-many-lines"]],
    ["、で始まる", "kinsoku at the line's start", ["kinsoku-start"]],
    ["終わりが「", "kinsoku at the line's end", ["kinsoku-end"]],
  ];
  for (const [text, what, kinds] of cases) {
    it(`${what}: ${kinds.join(", ") || "none"}, and nothing about times`, () => {
      const cue = makeCue({ start: 0, end: 0, text });
      assert.deepEqual(
        checkUntimedCue(cue, profile).map((problem) => problem.kind),
        kinds,
      );
    });
  }

  it("the timed cues' checks do not see them", () => {
    const state = stateWith([{ start: 1, end: 3, text: "字幕" }], ["", "、"]);
    assert.deepEqual(checkCues(state.doc.cues, profile, 30), []);
  });
});
