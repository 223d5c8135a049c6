import { test } from "node:test";
import assert from "node:assert/strict";
import { makeCue, type Cue, type SubtitleDocument } from "../src/model/document";
import { NOT_WEBVTT_ERROR, REORDERED_WARNING, composeListFile, composeVtt, parseVtt } from "../src/model/vtt";

function parsed(text: string): { document: SubtitleDocument; warnings: string[] } {
  const result = parseVtt(text);
  if (!result.ok) assert.fail(`parse failed: ${result.error}`);
  return result;
}

/** compose(parse(text)) */
function canonical(text: string): string {
  return composeVtt(parsed(text).document).text;
}

/** The cue fields that come from the file (keys are per session). */
function fields(cue: Cue): Omit<Cue, "key"> {
  const { key: _key, ...rest } = cue;
  return rest;
}

const CANONICAL = [
  "WEBVTT - 日本語字幕のテスト",
  "Kind: captions",
  "",
  "STYLE",
  "::cue(.yellow) {",
  "  color: yellow;",
  "}",
  "",
  "REGION",
  "id:fred width:40% lines:3 regionanchor:0%,100% viewportanchor:10%,90% scroll:up",
  "",
  "NOTE",
  "作成: テスト班",
  "",
  "intro",
  "00:00:01.000 --> 00:00:03.500 line:90% align:start",
  "<ruby>漢字<rt>かんじ</rt></ruby>の読み方",
  "",
  "00:00:04.000 --> 00:00:06.000 region:fred",
  "<v 話者>こんにちは、世界！",
  "<i>二行目</i> &amp; &lt;tag&gt; ｶﾀｶﾅ&nbsp;ABC 123 ",
  "",
  "NOTE 次の字幕について",
  "",
  "2",
  "00:00:06.500 --> 00:00:08.000",
  "<c.yellow>黄色い字幕</c>",
  "",
  "NOTE 終わり",
  "",
].join("\n");

test("a canonical file reads into its parts and writes back byte for byte", () => {
  const { document, warnings } = parsed(CANONICAL);
  assert.deepEqual(warnings, []);
  assert.equal(document.header, "WEBVTT - 日本語字幕のテスト\nKind: captions");
  assert.deepEqual(document.preamble, [
    { kind: "style", text: "STYLE\n::cue(.yellow) {\n  color: yellow;\n}" },
    {
      kind: "region",
      text: "REGION\nid:fred width:40% lines:3 regionanchor:0%,100% viewportanchor:10%,90% scroll:up",
    },
    { kind: "note", text: "NOTE\n作成: テスト班" },
  ]);
  assert.deepEqual(document.cues.map(fields), [
    {
      id: "intro",
      start: 1,
      end: 3.5,
      settings: "line:90% align:start",
      text: "<ruby>漢字<rt>かんじ</rt></ruby>の読み方",
      before: [],
    },
    {
      id: "",
      start: 4,
      end: 6,
      settings: "region:fred",
      text: "<v 話者>こんにちは、世界！\n<i>二行目</i> &amp; &lt;tag&gt; ｶﾀｶﾅ&nbsp;ABC 123 ",
      before: [],
    },
    { id: "2", start: 6.5, end: 8, settings: "", text: "<c.yellow>黄色い字幕</c>", before: ["NOTE 次の字幕について"] },
  ]);
  assert.deepEqual(document.trailing, ["NOTE 終わり"]);
  assert.equal(new Set(document.cues.map((cue) => cue.key)).size, 3);

  const composed = composeVtt(document);
  assert.equal(composed.text, CANONICAL);
  assert.deepEqual(composed.notices, []);
});

// Non-canonical input, its canonical form, and the warnings reading it gives.
const NON_CANONICAL: { name: string; input: string; output: string; warnings?: string[] }[] = [
  {
    name: "byte order mark and CRLF",
    input: "\uFEFFWEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nこんにちは\r\n",
    output: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nこんにちは\n",
  },
  {
    name: "lone CR line ends",
    input: "WEBVTT\r\r00:01.000 --> 00:02.000\r一行目\r二行目\r",
    output: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n一行目\n二行目\n",
  },
  {
    name: "timestamps without hours and a missing final newline",
    input: "WEBVTT\n\n00:01.000 --> 01:02.500\nA",
    output: "WEBVTT\n\n00:00:01.000 --> 00:01:02.500\nA\n",
  },
  {
    name: "several blank lines between blocks and at the end",
    input: "WEBVTT\n\n\n\nNOTE a\n\n\n00:00:01.000 --> 00:00:02.000\nA\n\n\n\n00:00:03.000 --> 00:00:04.000\nB\n\n\n",
    output: "WEBVTT\n\nNOTE a\n\n00:00:01.000 --> 00:00:02.000\nA\n\n00:00:03.000 --> 00:00:04.000\nB\n",
  },
  {
    name: "tabs and double spaces in the timing line and settings",
    input: "WEBVTT\n\n00:00:01.000\t-->  00:00:02.000\tline:0  \t align:end \nA\n",
    output: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:0 align:end\nA\n",
  },
  {
    name: "no whitespace around the arrow",
    input: "WEBVTT\n\n00:01.000-->00:02.000\nA\n",
    output: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n",
  },
  {
    name: "cues out of order carry their notes along",
    input: [
      "WEBVTT",
      "",
      "NOTE before late",
      "",
      "late",
      "00:00:05.000 --> 00:00:06.000",
      "L",
      "",
      "NOTE before early",
      "",
      "00:00:01.000 --> 00:00:02.000",
      "E",
      "",
      "NOTE before middle",
      "",
      "00:00:03.000 --> 00:00:04.000",
      "M",
      "",
      "NOTE end",
      "",
    ].join("\n"),
    output: [
      "WEBVTT",
      "",
      "NOTE before late",
      "",
      "NOTE before early",
      "",
      "00:00:01.000 --> 00:00:02.000",
      "E",
      "",
      "NOTE before middle",
      "",
      "00:00:03.000 --> 00:00:04.000",
      "M",
      "",
      "late",
      "00:00:05.000 --> 00:00:06.000",
      "L",
      "",
      "NOTE end",
      "",
    ].join("\n"),
    warnings: [REORDERED_WARNING],
  },
  {
    name: "two cues without a blank line between them",
    input: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n00:00:03.000 --> 00:00:04.000\nB\n",
    output: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n00:00:03.000 --> 00:00:04.000\nB\n",
  },
  {
    name: "a timing line right after the header line",
    input: "WEBVTT\nKind: captions\n00:00:01.000 --> 00:00:02.000\nA\n",
    output: "WEBVTT\nKind: captions\n\n00:00:01.000 --> 00:00:02.000\nA\n",
  },
  {
    name: "an unreadable timing block is kept where it stood",
    input: [
      "WEBVTT",
      "",
      "00:00:01.000 --> 00:00:02.000",
      "A",
      "",
      "bad",
      "00:00:0x.000 --> 00:00:04.000",
      "壊れた字幕",
      "",
      "00:00:05.000 --> 00:00:06.000",
      "B",
      "",
    ].join("\n"),
    output: [
      "WEBVTT",
      "",
      "00:00:01.000 --> 00:00:02.000",
      "A",
      "",
      "bad",
      "00:00:0x.000 --> 00:00:04.000",
      "壊れた字幕",
      "",
      "00:00:05.000 --> 00:00:06.000",
      "B",
      "",
    ].join("\n"),
    warnings: ["6 行目: 時刻を読み取れないため、このブロックはそのまま保持します"],
  },
  {
    name: "unknown text before the first cue and after the last",
    input: "WEBVTT\n\nこれはメモです\n\n00:00:01.000 --> 00:00:02.000\nA\n\n末尾のゴミ\n",
    output: "WEBVTT\n\nこれはメモです\n\n00:00:01.000 --> 00:00:02.000\nA\n\n末尾のゴミ\n",
    warnings: [
      "3 行目: WebVTT のブロックとして読み取れないため、このブロックはそのまま保持します",
      "8 行目: WebVTT のブロックとして読み取れないため、このブロックはそのまま保持します",
    ],
  },
  {
    name: "a STYLE block after the first cue is kept as text",
    input: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\nSTYLE\n::cue { color: red }\n\n00:00:03.000 --> 00:00:04.000\nB\n",
    output: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\nSTYLE\n::cue { color: red }\n\n00:00:03.000 --> 00:00:04.000\nB\n",
    warnings: ["6 行目: 最初の字幕より後の STYLE ブロックは WebVTT では使えないため、テキストとしてそのまま保持します"],
  },
  {
    name: "one-digit hours and a zero-length cue",
    input: "WEBVTT\n\n1:02:03.000 --> 1:02:03.000\n\n",
    output: "WEBVTT\n\n01:02:03.000 --> 01:02:03.000\n",
  },
];

test("non-canonical files come out in canonical form", () => {
  for (const { name, input, output, warnings } of NON_CANONICAL) {
    const result = parsed(input);
    assert.deepEqual(result.warnings, warnings ?? [], `${name}: warnings`);
    assert.equal(composeVtt(result.document).text, output, name);
  }
});

test("writing what was read twice gives the same text as writing it once", () => {
  const inputs = [
    CANONICAL,
    ...NON_CANONICAL.map((c) => c.input),
    "WEBVTT",
    "WEBVTT\n\n00:01.000 --> 00:02.000\n\n\u3000\n",
    "WEBVTT\n\nid only\n\nNOTE --> arrow note\n\n00:01.000 --> 00:02.000 --> 00:03.000\nA --> B\n",
    "WEBVTT\n\n00:01.000 --> 00:02.000\ntext\nnext-id\n00:03.000 --> 00:04.000\nB\n",
    "WEBVTT\n\n00:0x --> 1\n00:01.000 --> 00:02.000\nA\n",
  ];
  for (const input of inputs) {
    const once = canonical(input);
    assert.equal(canonical(once), once, JSON.stringify(input));
  }
});

test("files without a WebVTT first line are refused", () => {
  const inputs = [
    "",
    "\uFEFF",
    "WEBVT",
    "WEBVTTX",
    "webvtt",
    " WEBVTT",
    "WEBVTT-file",
    "1\n00:00:01,000 --> 00:00:02,000\nSRT の字幕\n",
    "\n\nWEBVTT\n",
  ];
  for (const input of inputs) {
    assert.deepEqual(parseVtt(input), { ok: false, error: NOT_WEBVTT_ERROR }, JSON.stringify(input));
  }
  for (const header of ["WEBVTT", "WEBVTT\tタブの後", "WEBVTT 空白の後", "\uFEFFWEBVTT"]) {
    assert.equal(parseVtt(header).ok, true, JSON.stringify(header));
  }
});

test("cue lines are read by the WebVTT block rules", () => {
  const { document, warnings } = parsed(
    [
      "WEBVTT",
      "",
      "00:00:01.000 --> 00:00:02.000",
      "A",
      "next-id",
      "00:00:03.000 --> 00:00:04.000",
      "B",
      "C",
      "",
      "NOTE",
      "00:00:05.000 --> 00:00:06.000",
      "NOTE 行は識別子",
      "",
      "00:00:07.000 --> 00:00:06.500 position:10%",
      "終了が開始より前\u0000",
      "",
    ].join("\n"),
  );
  assert.deepEqual(warnings, []);
  assert.deepEqual(document.cues.map(fields), [
    // A "-->" line after the second line ends the cue: the line before it stays text.
    { id: "", start: 1, end: 2, settings: "", text: "A\nnext-id", before: [] },
    { id: "", start: 3, end: 4, settings: "", text: "B\nC", before: [] },
    // A timing line as the second line makes the first one the identifier, whatever it says.
    { id: "NOTE", start: 5, end: 6, settings: "", text: "NOTE 行は識別子", before: [] },
    // An end before the start is kept as read; NUL becomes U+FFFD.
    { id: "", start: 7, end: 6.5, settings: "position:10%", text: "終了が開始より前\uFFFD", before: [] },
  ]);
});

test("timing lines are read by the WebVTT timestamp rules", () => {
  // [timing line, [start, end, settings] or null when the block is kept unread]
  const cases: [string, [number, number, string] | null][] = [
    ["00:01.000 --> 00:02.000", [1, 2, ""]],
    ["  01:02:03.004 --> 100:00:00.000  ", [3723.004, 360000, ""]],
    ["1:00:00.000 --> 1:00:01.000", [3600, 3601, ""]],
    ["00:01.000 --> 00:02.000 vertical:rl", [1, 2, "vertical:rl"]],
    ["00:01.000 --> 00:02.000x", [1, 2, "x"]],
    ["00:01.00 --> 00:02.000", null],
    ["00:01.000 --> 00:02.0000", null],
    ["00:60.000 --> 01:00.000", null],
    ["00:00:59.000 --> 00:60:00.000", null],
    ["75:00.000 --> 76:00.000", null],
    ["00:00:01,000 --> 00:00:02,000", null],
    ["00:01.000 -- > 00:02.000 -->", null],
    ["00:01.000 --> ", null],
    ["０:01.000 --> 00:02.000", null],
  ];
  for (const [line, expected] of cases) {
    const { document, warnings } = parsed(`WEBVTT\n\n${line}\nテキスト\n`);
    if (expected === null) {
      assert.deepEqual(document.cues, [], line);
      assert.deepEqual(document.preamble, [{ kind: "other", text: `${line}\nテキスト` }], line);
      assert.deepEqual(warnings, ["3 行目: 時刻を読み取れないため、このブロックはそのまま保持します"], line);
    } else {
      const [start, end, settings] = expected;
      assert.deepEqual(document.cues.map(fields), [{ id: "", start, end, settings, text: "テキスト", before: [] }], line);
      assert.deepEqual(warnings, [], line);
    }
  }
});

test("a block after an unreadable timing line ends at the next arrow line", () => {
  const { document, warnings } = parsed("WEBVTT\n\n00:0x --> 1\nここまで\n00:00:01.000 --> 00:00:02.000\nA\n");
  assert.deepEqual(document.preamble, [{ kind: "other", text: "00:0x --> 1\nここまで" }]);
  assert.deepEqual(document.cues.map(fields), [{ id: "", start: 1, end: 2, settings: "", text: "A", before: [] }]);
  assert.deepEqual(warnings, ["3 行目: 時刻を読み取れないため、このブロックはそのまま保持します"]);
});

test("composing makes every cue readable and says what it changed", () => {
  const doc: SubtitleDocument = {
    header: "WEBVTT",
    preamble: [],
    // Out of order on purpose: notices number the cues in time order.
    cues: [
      makeCue({ start: 9, end: 10, text: "\n\n前後の空行\n \n" }),
      makeCue({ start: 1, end: 2, id: "a-->b\nc", text: "矢印 --> の文字" }),
      makeCue({ start: 3, end: 4, settings: "  line:0\t\talign:start  ", text: "" }),
      makeCue({ start: 5, end: 6, text: "一行目\r\n\r\n二行目" }),
      makeCue({ start: 7, end: 8, text: "   " }),
    ],
    trailing: [],
    untimed: [],
  };
  const { text, notices } = composeVtt(doc);
  assert.equal(
    text,
    [
      "WEBVTT",
      "",
      "a- ->b c",
      "00:00:01.000 --> 00:00:02.000",
      "矢印 --&gt; の文字",
      "",
      "00:00:03.000 --> 00:00:04.000 line:0 align:start",
      "",
      "00:00:05.000 --> 00:00:06.000",
      "一行目",
      "二行目",
      "",
      "00:00:07.000 --> 00:00:08.000",
      "   ",
      "",
      "00:00:09.000 --> 00:00:10.000",
      "前後の空行",
      " ",
      "",
    ].join("\n"),
  );
  // Only empty lines go; a line of spaces is text and stays.
  assert.deepEqual(notices, [
    "字幕 1: 識別子に書けない「-->」や改行を置き換えました",
    "字幕 3: 空行を取り除きました",
    "字幕 5: 空行を取り除きました",
  ]);
  // What was written reads back as the same five cues, the empty one included.
  const back = parsed(text).document.cues.map((cue) => [cue.start, cue.text]);
  assert.deepEqual(back, [
    [1, "矢印 --&gt; の文字"],
    [3, ""],
    [5, "一行目\n二行目"],
    [7, "   "],
    [9, "前後の空行\n "],
  ]);
});

test("composeListFile writes one tab-separated line per cue", () => {
  const cases: { cues: Cue[]; expected: string }[] = [
    { cues: [], expected: "" },
    {
      cues: [makeCue({ start: 1.5, end: 3, text: "こんにちは" })],
      expected: "1\t00:00:01.500\t00:00:03.000\tこんにちは\n",
    },
    {
      cues: [
        makeCue({ start: 0, end: 1, text: "一行目\n二行目\r\n三行目" }),
        makeCue({ start: 3661.001, end: 3662, text: "タブ\tあり" }),
        makeCue({ start: 4000, end: 4001, text: "" }),
      ],
      expected:
        "1\t00:00:00.000\t00:00:01.000\t一行目 / 二行目 / 三行目\n" +
        "2\t01:01:01.001\t01:01:02.000\tタブ あり\n" +
        "3\t01:06:40.000\t01:06:41.000\t\n",
    },
  ];
  for (const { cues, expected } of cases) {
    assert.equal(composeListFile(cues), expected);
  }
});

test("a generated 5,000-cue file reads and writes back unchanged", () => {
  const count = 5000;
  const blocks = ["WEBVTT"];
  for (let n = 0; n < count; n += 1) {
    const start = n * 1.5;
    const cue = { start, end: start + 1.25 };
    const stamp = (s: number): string => {
      const ms = Math.round(s * 1000);
      const h = String(Math.floor(ms / 3600000)).padStart(2, "0");
      const m = String(Math.floor(ms / 60000) % 60).padStart(2, "0");
      const sec = String(Math.floor(ms / 1000) % 60).padStart(2, "0");
      return `${h}:${m}:${sec}.${String(ms % 1000).padStart(3, "0")}`;
    };
    blocks.push(`${n + 1}\n${stamp(cue.start)} --> ${stamp(cue.end)}\n字幕 ${n + 1}\n<i>二行目</i>`);
  }
  const text = blocks.join("\n\n") + "\n";
  const { document, warnings } = parsed(text);
  assert.equal(document.cues.length, count);
  assert.deepEqual(warnings, []);
  assert.equal(document.cues[count - 1]?.start, (count - 1) * 1.5);
  assert.equal(composeVtt(document).text, text);
});
