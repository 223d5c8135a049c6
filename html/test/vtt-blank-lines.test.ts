// Lines that look blank are the user's text: a line of spaces, U+3000 or
// tabs inside a cue (or a cue of nothing else) is read, kept and written back
// as it was. Only an empty line, which would end the cue in the file, is
// taken out, and the notice says so.

import assert from "node:assert/strict";
import { test } from "node:test";

import { makeCue, type SubtitleDocument } from "../src/model/document";
import { composeVtt, parseVtt } from "../src/model/vtt";

const TIMING = "00:00:01.000 --> 00:00:02.000";

// [what, the cue's text lines in the file]
const kept: [string, string[]][] = [
  ["a line of spaces between two lines", ["一行目", "   ", "二行目"]],
  ["a line of U+3000 between two lines", ["一行目", "\u3000", "二行目"]],
  ["a line of tabs between two lines", ["A", "\t\t", "B"]],
  ["spaces, U+3000, tabs and form feeds mixed", ["A", " \u3000\t\f ", "B"]],
  ["the whole text one line of spaces", ["   "]],
  ["the whole text lines of U+3000", ["\u3000", "\u3000\u3000"]],
  ["blank-looking lines first and last", [" ", "A", "\u3000"]],
];

test("a file whose cues hold blank-looking lines reads and writes back byte for byte", () => {
  for (const [what, lines] of kept) {
    const file = ["WEBVTT", "", TIMING, ...lines, "", "00:00:03.000 --> 00:00:04.000", "次", ""].join("\n");
    const result = parseVtt(file);
    assert.ok(result.ok, what);
    assert.deepEqual(result.warnings, [], what);
    assert.deepEqual(
      result.document.cues.map((cue) => cue.text),
      [lines.join("\n"), "次"],
      `${what}: the model holds the lines`,
    );
    const composed = composeVtt(result.document);
    assert.equal(composed.text, file, `${what}: written back`);
    assert.deepEqual(composed.notices, [], `${what}: nothing to say`);
  }
});

test("an empty line in a cue's text is the one that cannot be written, and the notice says so", () => {
  // [text in the editor, as written]
  const cases: [string, string][] = [
    ["A\n\nB", "A\nB"],
    ["A\n\n\u3000\n\nB", "A\n\u3000\nB"],
    ["\nA\n", "A"],
    ["   \n", "   "],
  ];
  for (const [text, written] of cases) {
    const doc: SubtitleDocument = { header: "WEBVTT", preamble: [], cues: [makeCue({ start: 1, end: 2, text })], trailing: [], untimed: [] };
    const composed = composeVtt(doc);
    assert.equal(composed.text, `WEBVTT\n\n${TIMING}\n${written}\n`, JSON.stringify(text));
    assert.deepEqual(composed.notices, ["字幕 1: 空行を取り除きました"], JSON.stringify(text));
  }
});
