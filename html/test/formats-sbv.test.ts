import assert from "node:assert/strict";
import { describe, it } from "node:test";

import type { ImportResult } from "../src/model/formats/cue-source";
import { parseSbv } from "../src/model/formats/sbv";

type Row = [number | null, number | null, string, number];

function rows(result: ImportResult): Row[] {
  return result.cues.map((cue) => [cue.start, cue.end, cue.text, cue.line]);
}

describe("SBV", () => {
  // [what, file, cues, lines named in problems]
  const cases: [string, string, Row[], number[]][] = [
    [
      "blocks of a timing line and text, CRLF",
      "0:00:01.000,0:00:03.500\r\nこんにちは\r\n二行目\r\n\r\n0:00:04.000,0:00:05.000\r\n次\r\n",
      [
        [1, 3.5, "こんにちは\n二行目", 1],
        [4, 5, "次", 5],
      ],
      [],
    ],
    [
      "extra blank lines, a blank line inside the text, no final line end, a fraction of one digit",
      "\n\n0:00:01.000,0:00:02.000\nA\n\nB\n\n\n0:00:03.5,1:00:00.000\nC",
      [
        [1, 2, "A\n\nB", 3],
        [3.5, 3600, "C", 9],
      ],
      [],
    ],
    [
      "a cue with no text, and \"<\" written for WebVTT",
      "0:00:01.000,0:00:02.000\n\n0:00:03.000,0:00:04.000\n<BGM>\n",
      [
        [1, 2, "", 1],
        [3, 4, "&lt;BGM>", 3],
      ],
      [],
    ],
    [
      "a timing that does not read, text before the first timing, and an end before the start",
      "前書き\n\n0:00:01.000,0:00:02.000\nA\n\n0:00:99.000,0:00:04.000\nB\n\n0:00:06.000,0:00:05.000\nC\n",
      [
        [null, null, "前書き", 1],
        [1, 2, "A", 3],
        [null, null, "B", 6],
        [6, 5, "C", 9],
      ],
      [1, 6, 9],
    ],
  ];
  for (const [what, file, expected, problemLines] of cases) {
    it(what, () => {
      const result = parseSbv(file);
      assert.equal(result.format, "sbv");
      assert.deepEqual(rows(result), expected);
      assert.deepEqual(
        result.problems.map((p) => p.line),
        problemLines,
      );
      assert.ok(result.problems.every((p) => p.message.startsWith(`${p.line} 行目: `)));
    });
  }

  it("says what it could not read", () => {
    assert.deepEqual(
      parseSbv("0:00:99.000,0:00:04.000\nB\n").problems.map((p) => p.message),
      ["1 行目: 時刻「0:00:99.000,0:00:04.000」を読み取れないため、時刻なしの字幕として読み込みました"],
    );
  });
});
