import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { NO_EVENTS_MESSAGE, parseAss } from "../src/model/formats/ass";
import type { ImportResult } from "../src/model/formats/cue-source";

type Row = [number | null, number | null, string, number];

function rows(result: ImportResult): Row[] {
  return result.cues.map((cue) => [cue.start, cue.end, cue.text, cue.line]);
}

const FORMAT = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

const SCRIPT = [
  "[Script Info]",
  "Title: テスト",
  "ScriptType: v4.00+",
  "",
  "[V4+ Styles]",
  "Format: Name, Fontname, Fontsize, PrimaryColour",
  "Style: Default,MS Gothic,40,&H00FFFFFF",
  "Style: Sign,MS Mincho,30,&H0000FFFF",
  "",
  "[Events]",
  FORMAT,
  "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\i1}斜体{\\i0}\\hです",
  "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,メモ",
  "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0000,0000,0000,,こんにちは、世界\\N二行目\\n三行目",
  "Dialogue: 1,0:00:03.00,0:00:04.00,Sign,田中,10,10,20,Scroll up;10,{\\pos(100,200)}看板, 文字, 読点",
  "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,{\\an8}上{ここはコメント}に <大> 字",
  "Sound: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,ding.wav",
  "",
].join("\r\n");

describe("ASS", () => {
  it("reads the Dialogue lines in file order, each kind of drop noticed once with a count", () => {
    const result = parseAss("\uFEFF" + SCRIPT);
    assert.equal(result.format, "ass");
    assert.deepEqual(rows(result), [
      [5, 6, "斜体\u00A0です", 12],
      [1, 2.5, "こんにちは、世界\n二行目\n三行目", 14],
      [3, 4, "看板, 文字, 読点", 15],
      [7, 8, "上に &lt;大> 字", 16],
    ]);
    assert.deepEqual(result.notices, [
      "スタイルの定義 2 件は読み込みません",
      "書式の指定やコメント（{…}）を 5 か所取り除きました",
      "コメント行（Comment:）1 行を読み飛ばしました",
      "スタイル・レイヤー・余白・エフェクト・表示位置の指定を 2 行分取り除きました（WebVTT に読み込めません）",
      "話者名（Name 欄）を 1 行分取り除きました",
      "文字の「<」を WebVTT でもそのまま表示されるよう「&lt;」と書き換えました（1 か所）",
      "Picture・Sound・Movie・Command の行 1 行を読み飛ばしました",
    ]);
    assert.deepEqual(result.problems, []);
  });

  it("takes the field order from the Format line, or the usual one without it", () => {
    const cases: [string, string[], Row[]][] = [
      [
        "fields in another order",
        ["[Events]", "Format: Layer, Style, Start, End, Name, MarginL, MarginR, MarginV, Effect, Text", "Dialogue: 0,Default,0:00:01.00,0:00:02.00,,0,0,0,,A,B"],
        [[1, 2, "A,B", 3]],
      ],
      ["no Format line", ["[Events]", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A,B"], [[1, 2, "A,B", 2]]],
      [
        "only the fields that matter, and times of other widths",
        ["[events]", "Format: Start, End, Text", "Dialogue: 10:00:00.5,10:00:01.125,テキスト"],
        [[36000.5, 36001.125, "テキスト", 3]],
      ],
    ];
    for (const [what, lines, expected] of cases) {
      const result = parseAss(lines.join("\n"));
      assert.deepEqual(rows(result), expected, what);
      assert.deepEqual(result.problems, [], what);
    }
  });
});

describe("SSA", () => {
  it("reads as SSA, the first field being Marked", () => {
    const file = [
      "[Script Info]",
      "ScriptType: v4.00",
      "",
      "[V4 Styles]",
      "Style: Default,Arial,20,16777215,65535,65535,-2147483640,-1,0,1,3,0,2,30,30,30,0,128",
      "",
      "[Events]",
      "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
      "Dialogue: Marked=0,0:00:01.00,0:00:02.00,*Default,,0000,0000,0000,,字幕",
    ].join("\n");
    const result = parseAss(file);
    assert.equal(result.format, "ssa");
    assert.deepEqual(rows(result), [[1, 2, "字幕", 9]]);
    assert.deepEqual(result.notices, ["スタイルの定義 1 件は読み込みません"]);
  });
});

describe("ASS that does not read", () => {
  it("a file without [Events] gives no cues and says so", () => {
    const result = parseAss("[Script Info]\nTitle: x\n\n[V4+ Styles]\n");
    assert.deepEqual(result.cues, []);
    assert.deepEqual(result.problems, [{ line: 1, message: `1 行目: ${NO_EVENTS_MESSAGE}` }]);
    assert.match(NO_EVENTS_MESSAGE, /^\[Events\] セクションがありません/);
  });

  it("keeps what it can of a bad line, and names it", () => {
    const file = [
      "[Events]",
      "Format: Layer, Start, Text",
      "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,読める",
      "Dialogue: 0,0:0x:03.00,0:00:04.00,Default,,0,0,0,,時刻が変",
      "Dialogue: 0,0:00:05.00",
      "Dialogue: 0,0:00:07.00,0:00:06.00,Default,,0,0,0,,終わりが先",
      "これは何",
    ].join("\n");
    const result = parseAss(file);
    assert.deepEqual(rows(result), [
      [1, 2, "読める", 3],
      [null, null, "時刻が変", 4],
      [null, null, "0,0:00:05.00", 5],
      [7, 6, "終わりが先", 6],
    ]);
    assert.deepEqual(
      result.problems.map((p) => p.message),
      [
        "2 行目: Format 行に Start・End・Text のどれかがないため、標準の並びで読みます",
        "4 行目: 時刻を読み取れないため、時刻なしの字幕として読み込みました",
        "5 行目: Dialogue 行の項目が足りないため、行の中身をそのまま時刻なしの字幕として読み込みました",
        "6 行目: 終了時刻が開始時刻より前です（読んだとおりに残しています）",
        "7 行目: [Events] の行として読み取れないため読み飛ばしました",
      ],
    );
  });
});
