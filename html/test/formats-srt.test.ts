import assert from "node:assert/strict";
import { describe, it } from "node:test";

import type { ImportResult } from "../src/model/formats/cue-source";
import { parseSrt } from "../src/model/formats/srt";

/** [start, end, text, line] per cue. */
type Row = [number | null, number | null, string, number];

function rows(result: ImportResult): Row[] {
  return result.cues.map((cue) => [cue.start, cue.end, cue.text, cue.line]);
}

describe("SRT as real files have it", () => {
  // [what, file, cues]; none of these gives a notice or a problem.
  const cases: [string, string, Row[]][] = [
    [
      "numbered blocks, CRLF",
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nこんにちは\r\n二行目\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n次\r\n",
      [
        [1, 2.5, "こんにちは\n二行目", 1],
        [3, 4, "次", 6],
      ],
    ],
    [
      "a point before the milliseconds, and 1 or 2 digits of them as a fraction",
      "1\n00:00:01.5 --> 00:00:02.25\nA\n\n2\n00:00:03,005 --> 00:00:03,05\nB\n",
      [
        [1.5, 2.25, "A", 1],
        [3.005, 3.05, "B", 5],
      ],
    ],
    [
      "hours of one digit and of three, and no hours",
      "1\n0:00:01,000 --> 100:00:00,000\nA\n\n2\n01:02,500 --> 01:03,000\nB\n",
      [
        [1, 360000, "A", 1],
        [62.5, 63, "B", 5],
      ],
    ],
    [
      "no numbers, lone CR line ends, no final line end",
      "00:00:01,000 --> 00:00:02,000\rA\r\r00:00:03,000 --> 00:00:04,000\rB",
      [
        [1, 2, "A", 1],
        [3, 4, "B", 4],
      ],
    ],
    [
      "a byte order mark, blank lines before, between and after, spaces on blank lines",
      "\uFEFF\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n\n  \n\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n\n",
      [
        [1, 2, "A", 3],
        [3, 4, "B", 10],
      ],
    ],
    [
      "a blank line inside a cue's text",
      "1\n00:00:01,000 --> 00:00:02,000\n一行目\n\n三行目\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
      [
        [1, 2, "一行目\n\n三行目", 1],
        [3, 4, "B", 7],
      ],
    ],
    [
      "a text line that is just a number, and one that is the next cue's number with no blank line before it",
      "1\n00:00:01,000 --> 00:00:02,000\n10\n20\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n3\n00:00:05,000 --> 00:00:06,000\nC\n",
      [
        [1, 2, "10\n20", 1],
        [3, 4, "B", 6],
        [5, 6, "C", 9],
      ],
    ],
    [
      "a cue with no text",
      "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
      [
        [1, 2, "", 1],
        [3, 4, "B", 4],
      ],
    ],
    [
      "tabs and no spaces around the arrow; U+3000 lines are text",
      "1\n00:00:01,000\t-->00:00:02,000\n\u3000\nA\u3000B\n",
      [[1, 2, "\u3000\nA\u3000B", 1]],
    ],
    ["an empty file", "", []],
  ];
  for (const [what, file, expected] of cases) {
    it(what, () => {
      const result = parseSrt(file);
      assert.deepEqual(rows(result), expected);
      assert.deepEqual([result.format, result.notices, result.problems], ["srt", [], []]);
    });
  }
});

describe("SRT markup becomes WebVTT cue text", () => {
  // [what, cue text in the file, cue text read, notices]
  const cases: [string, string, string, string[]][] = [
    ["<i>, <b> and <u> stay", "<i>斜体</i>と<b>太字</b>と<u>下線</u>", "<i>斜体</i>と<b>太字</b>と<u>下線</u>", []],
    [
      "their other spellings are made WebVTT's",
      "<I>斜体</I> <b >太字</ b>",
      "<i>斜体</i> <b>太字</b>",
      ["<I> や <b > などの書き方を WebVTT の <i> <b> <u> の形に直しました（4 個）"],
    ],
    [
      "<font> goes, what it held stays",
      '<font color="#ff0000">赤</font>と<FONT face="x">書体</FONT>',
      "赤と書体",
      ["<font> のタグ（色や書体の指定）を 4 個取り除きました"],
    ],
    [
      "ASS override blocks go; braces of the text stay",
      "{\\an8}上に{\\i1}表示{\\i0}\n{笑}",
      "上に表示\n{笑}",
      ["SRT に書かれた ASS の書式指定（{\\an8} など）を 3 か所取り除きました"],
    ],
    [
      "other tags go; a \"<\" that is no tag is written so WebVTT shows it",
      "A<br>B <3 <名前> a<b",
      "AB &lt;3 &lt;名前> a&lt;b",
      [
        "WebVTT にないタグ（<i> <b> <u> と <font> 以外）を 1 個取り除きました",
        "文字の「<」を WebVTT でもそのまま表示されるよう「&lt;」と書き換えました（3 か所）",
      ],
    ],
    ["entities stay as written", "A &amp; B&nbsp;C", "A &amp; B&nbsp;C", []],
  ];
  for (const [what, text, read, notices] of cases) {
    it(what, () => {
      const result = parseSrt(`1\n00:00:01,000 --> 00:00:02,000\n${text}\n`);
      assert.deepEqual(rows(result), [[1, 2, read, 1]]);
      assert.deepEqual(result.notices, notices);
      assert.deepEqual(result.problems, []);
    });
  }

  it("what follows the timing goes, once noticed per kind with a count", () => {
    const file = [
      "1",
      "00:00:01,000 --> 00:00:02,000 X1:100 X2:200 Y1:300 Y2:400",
      "A",
      "",
      "2",
      "00:00:03,000 --> 00:00:04,000  x1:1 X2:2",
      "B",
      "",
      "3",
      "00:00:05,000 --> 00:00:06,000 align:start",
      "C",
      "",
    ].join("\n");
    const result = parseSrt(file);
    assert.deepEqual(
      rows(result).map((row) => row.slice(0, 3)),
      [
        [1, 2, "A"],
        [3, 4, "B"],
        [5, 6, "C"],
      ],
    );
    assert.deepEqual(result.notices, [
      "時刻の行の後ろにある表示位置の座標（X1: など）を 2 行分取り除きました",
      "時刻の行の後ろにある余分な文字を 1 行分取り除きました",
    ]);
  });
});

describe("SRT that does not read keeps its text, and says where", () => {
  // [what, file, cues, problems]
  const cases: [string, string, Row[], string[]][] = [
    [
      "a timing that does not read becomes a cue without times; the next cue still reads",
      "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:0x,000 --> 00:00:04,000\nB\n\n3\n00:00:05,000 --> 00:00:06,000\nC\n",
      [
        [1, 2, "A", 1],
        [null, null, "B", 5],
        [5, 6, "C", 9],
      ],
      ["6 行目: 時刻「00:00:0x,000 --> 00:00:04,000」を読み取れないため、時刻なしの字幕として読み込みました"],
    ],
    [
      "four digits of milliseconds, and sixty seconds",
      "00:00:01,0000 --> 00:00:02,000\nA\n\n00:00:60,000 --> 00:01:01,000\nB\n",
      [
        [null, null, "A", 1],
        [null, null, "B", 4],
      ],
      [
        "1 行目: 時刻「00:00:01,0000 --> 00:00:02,000」を読み取れないため、時刻なしの字幕として読み込みました",
        "4 行目: 時刻「00:00:60,000 --> 00:01:01,000」を読み取れないため、時刻なしの字幕として読み込みました",
      ],
    ],
    [
      "the next number with no timing line under it",
      "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\nB\n\n3\n00:00:05,000 --> 00:00:06,000\nC\n",
      [
        [1, 2, "A", 1],
        [null, null, "B", 5],
        [5, 6, "C", 8],
      ],
      ["5 行目: 時刻の行がないため、時刻なしの字幕として読み込みました"],
    ],
    [
      "text before the first cue",
      "字幕ファイル\n作成者\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n",
      [
        [null, null, "字幕ファイル\n作成者", 1],
        [1, 2, "A", 4],
      ],
      ["1 行目: 時刻の行がないため、時刻なしの字幕として読み込みました"],
    ],
    [
      "a number before the first cue that is not the number due stays text",
      "2024\n映画\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n",
      [
        [null, null, "2024\n映画", 1],
        [1, 2, "A", 4],
      ],
      ["1 行目: 時刻の行がないため、時刻なしの字幕として読み込みました"],
    ],
    [
      "times out of order and an end before the start are kept as read",
      "1\n00:00:05,000 --> 00:00:06,000\nA\n\n2\n00:00:01,000 --> 00:00:02,000\nB\n\n3\n00:00:09,000 --> 00:00:08,000\nC\n",
      [
        [5, 6, "A", 1],
        [1, 2, "B", 5],
        [9, 8, "C", 9],
      ],
      [
        "5 行目: 開始時刻が前の字幕より前です（順序は読んだとおりに残しています）",
        "9 行目: 終了時刻が開始時刻より前です（読んだとおりに残しています）",
      ],
    ],
  ];
  for (const [what, file, expected, problems] of cases) {
    it(what, () => {
      const result = parseSrt(file);
      assert.deepEqual(rows(result), expected);
      assert.deepEqual(
        result.problems.map((p) => p.message),
        problems,
      );
      assert.ok(result.problems.every((p) => p.message.startsWith(`${p.line} 行目: `)));
    });
  }

  it("odd input reads without throwing", () => {
    // [file, cues, lines named in problems]
    const cases: [string, Row[], number[]][] = [
      ["-->", [], [1]],
      ["\n\n-->\n-->\n", [], [3, 4]],
      ["1\n00:00:01,000 -->\n", [], [2]],
      ["1\n", [[null, null, "1", 1]], [1]],
      ["1\n2\n3", [[null, null, "2\n3", 1]], [1]],
      ["99999999999999999999:00:00,000 --> 1:00:00,000\nA", [[null, null, "A", 1]], [1]],
      ["\0\uFFFD\uD800", [[null, null, "\0\uFFFD\uD800", 1]], [1]],
    ];
    for (const [file, expected, lines] of cases) {
      const result = parseSrt(file);
      assert.deepEqual(rows(result), expected, JSON.stringify(file));
      assert.deepEqual(
        result.problems.map((p) => p.line),
        lines,
        JSON.stringify(file),
      );
    }
  });
});
