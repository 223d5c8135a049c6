// STYLE and REGION blocks apply only before the first cue; after a cue a
// reader passes them over. Such a block travels with the cue after it, and
// when sorting or an edit brings that cue to the front, the block is written
// as a NOTE holding its text, so that a reader still passes it over.

import assert from "node:assert/strict";
import { test } from "node:test";

import type { SubtitleDocument } from "../src/model/document";
import { REORDERED_WARNING, composeVtt, parseVtt } from "../src/model/vtt";

const STYLE = "STYLE\n::cue { color: red }";
const REGION = "REGION\nid:late width:40% lines:3";

function read(text: string): { document: SubtitleDocument; warnings: string[] } {
  const result = parseVtt(text);
  if (!result.ok) assert.fail(result.error);
  return result;
}

const cases: { name: string; input: string; output: string; warnings: string[]; notices: string[] }[] = [
  {
    name: "a STYLE block after cue 2, which sorts first",
    input: `WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nA\n\n${STYLE}\n\n00:00:01.000 --> 00:00:02.000\nB\n`,
    output: `WEBVTT\n\nNOTE\n${STYLE}\n\n00:00:01.000 --> 00:00:02.000\nB\n\n00:00:05.000 --> 00:00:06.000\nA\n`,
    warnings: [
      "6 行目: 最初の字幕より後の STYLE ブロックは WebVTT では使えないため、テキストとしてそのまま保持します",
      REORDERED_WARNING,
      "並べ替えで最初の字幕より前に来る STYLE ブロックは、効かないように保存時に NOTE として書き出します",
    ],
    notices: ["最初の字幕より前に来た STYLE ブロックは、効かないように NOTE として書き出しました"],
  },
  {
    name: "a REGION block after cue 2, which sorts first, with a NOTE beside it",
    input: `WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nA\n\nNOTE メモ\n\n${REGION}\n\n00:00:01.000 --> 00:00:02.000 region:late\nB\n`,
    output: `WEBVTT\n\nNOTE メモ\n\nNOTE\n${REGION}\n\n00:00:01.000 --> 00:00:02.000 region:late\nB\n\n00:00:05.000 --> 00:00:06.000\nA\n`,
    warnings: [
      "8 行目: 最初の字幕より後の REGION ブロックは WebVTT では使えないため、テキストとしてそのまま保持します",
      REORDERED_WARNING,
      "並べ替えで最初の字幕より前に来る REGION ブロックは、効かないように保存時に NOTE として書き出します",
    ],
    notices: ["最初の字幕より前に来た REGION ブロックは、効かないように NOTE として書き出しました"],
  },
  {
    name: "a STYLE block after a cue that stays in place",
    input: `WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n${STYLE}\n\n00:00:03.000 --> 00:00:04.000\nB\n\n${REGION}\n`,
    output: `WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n${STYLE}\n\n00:00:03.000 --> 00:00:04.000\nB\n\n${REGION}\n`,
    warnings: [
      "6 行目: 最初の字幕より後の STYLE ブロックは WebVTT では使えないため、テキストとしてそのまま保持します",
      "12 行目: 最初の字幕より後の REGION ブロックは WebVTT では使えないため、テキストとしてそのまま保持します",
    ],
    notices: [],
  },
  {
    name: "a STYLE block that moves but stays after a cue",
    input: `WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n00:00:05.000 --> 00:00:06.000\nC\n\n${STYLE}\n\n00:00:03.000 --> 00:00:04.000\nB\n`,
    output: `WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n${STYLE}\n\n00:00:03.000 --> 00:00:04.000\nB\n\n00:00:05.000 --> 00:00:06.000\nC\n`,
    warnings: [
      "9 行目: 最初の字幕より後の STYLE ブロックは WebVTT では使えないため、テキストとしてそのまま保持します",
      REORDERED_WARNING,
    ],
    notices: [],
  },
  {
    name: "the file's own STYLE and REGION before the first cue stay as they are",
    input: `WEBVTT\n\n${STYLE}\n\n${REGION}\n\n00:00:05.000 --> 00:00:06.000\nA\n\n00:00:01.000 --> 00:00:02.000\nB\n`,
    output: `WEBVTT\n\n${STYLE}\n\n${REGION}\n\n00:00:01.000 --> 00:00:02.000\nB\n\n00:00:05.000 --> 00:00:06.000\nA\n`,
    warnings: [REORDERED_WARNING],
    notices: [],
  },
  {
    name: "a block a reader would not take as a style sheet anyway stays as it is",
    input: "WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nA\n\nSTYLE\n\n00:00:01.000 --> 00:00:02.000\nB\n",
    output: "WEBVTT\n\nSTYLE\n\n00:00:01.000 --> 00:00:02.000\nB\n\n00:00:05.000 --> 00:00:06.000\nA\n",
    warnings: [
      "6 行目: 最初の字幕より後の STYLE ブロックは WebVTT では使えないため、テキストとしてそのまま保持します",
      REORDERED_WARNING,
    ],
    notices: [],
  },
];

test("STYLE and REGION blocks from after a cue never come to apply", () => {
  for (const { name, input, output, warnings, notices } of cases) {
    const result = read(input);
    assert.deepEqual(result.warnings, warnings, `${name}: warnings`);
    const composed = composeVtt(result.document);
    assert.equal(composed.text, output, name);
    assert.deepEqual(composed.notices, notices, `${name}: notices`);
    // What was written reads as it was written, and writes again unchanged.
    const again = composeVtt(read(composed.text).document);
    assert.equal(again.text, output, `${name}: written twice`);
  }
});

test("a STYLE block behind the first cue stays inactive when the cues before it are deleted", () => {
  const { document } = read(`WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n${STYLE}\n\n00:00:03.000 --> 00:00:04.000\nB\n`);
  const [first, second] = document.cues;
  // The first cue deleted: the second, with the block before it, leads.
  const withoutFirst = composeVtt({ ...document, cues: [second!] });
  assert.equal(withoutFirst.text, `WEBVTT\n\nNOTE\n${STYLE}\n\n00:00:03.000 --> 00:00:04.000\nB\n`);
  assert.deepEqual(withoutFirst.notices, ["最初の字幕より前に来た STYLE ブロックは、効かないように NOTE として書き出しました"]);
  // Every cue deleted: the block, now in the file's tail, has no cue before it.
  const noCues = composeVtt({ ...document, cues: [], trailing: [...second!.before] });
  assert.equal(noCues.text, `WEBVTT\n\nNOTE\n${STYLE}\n`);
  assert.equal(noCues.notices.length, 1);
  // Moved to the front by an edit of its time: the same.
  const moved = composeVtt({ ...document, cues: [first!, { ...second!, start: 0.5 }] });
  assert.ok(moved.text.startsWith(`WEBVTT\n\nNOTE\n${STYLE}\n\n00:00:00.500 --> 00:00:04.000\nB\n\n`), moved.text);
});
