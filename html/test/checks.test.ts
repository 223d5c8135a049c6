// The subtitler's checks: visible text, display width, profiles and the
// problems found in a list of cues.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { type CheckProfile, builtInProfiles, defaultProfileId, validateProfile } from "../src/model/check-profiles";
import { type ProblemKind, checkCues, cueStats, problemKinds, problemLabel } from "../src/model/checks";
import { displayText, lineWidth, textWidth } from "../src/model/display-text";
import { type Cue, makeCue } from "../src/model/document";

function profile(id: string): CheckProfile {
  const found = builtInProfiles.find((p) => p.id === id);
  assert.ok(found, `no built-in profile ${id}`);
  return found;
}

const standard = profile("standard");
const sdh = profile("sdh");

type Shape = [start: number, end: number, text: string];
type Found = [cue: number, kind: ProblemKind, line?: number];

function cuesOf(shapes: readonly Shape[]): Cue[] {
  return shapes.map(([start, end, text]) => makeCue({ start, end, text }));
}

function found(shapes: readonly Shape[], p: CheckProfile = standard, fps = 30): Found[] {
  return checkCues(cuesOf(shapes), p, fps).map((x): Found => (x.line === undefined ? [x.cue, x.kind] : [x.cue, x.kind, x.line]));
}

describe("displayText and lineWidth", () => {
  // [as typed, what the viewer sees, width in full-width characters]
  const cases: [string, string, number][] = [
    ["ﾃｽﾄ", "ﾃｽﾄ", 1.5],
    ["ABC", "ABC", 1.5],
    ["全角　スペース", "全角　スペース", 7],
    ["半角 スペース", "半角 スペース", 6.5],
    ["ｶﾞｷﾞ", "ｶﾞｷﾞ", 2],
    ["<ruby>漢字<rt>かんじ</rt></ruby>です", "漢字です", 4],
    ["<ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp>字<rt>じ</rt></ruby>", "漢字", 2],
    ["<ruby><rb>東京</rb><rt>とうきょう</ruby>へ", "東京へ", 3],
    ["<rt>外</rt>です", "外です", 3], // no <ruby>: a player shows it
    ["<i>強調</i>", "強調", 2],
    ["<b><u>太字</u></b>と<c.yellow.bg_blue>色</c>", "太字と色", 4],
    ["<v 山田 太郎>こんにちは</v>", "こんにちは", 5],
    ["<lang ja>日本</lang>", "日本", 2],
    ["一<00:00:01.000>二<00:00:02.500>三", "一二三", 3],
    ["<RT>大文字</RT>", "大文字", 3],
    ["A&amp;B", "A&B", 1.5],
    ["&lt;i&gt;", "<i>", 1.5],
    ["空&nbsp;白", "空\u00a0白", 2.5],
    ["&lrm;あ&rlm;", "\u200eあ\u200f", 1],
    ["&#12354;&#x3044;&#X3046;", "あいう", 3],
    ["&copy; &amp &#; &#xZZ; &#0; &#xD800; &#x110000; &", "&copy; &amp &#; &#xZZ; &#0; &#xD800; &#x110000; &", 24.5],
    ["<ruby>字<rt>&amp;</rt></ruby>", "字", 1],
    ["a <b", "a ", 1], // an unterminated tag runs to the end
    ["あ<", "あ", 1],
    ["<i>斜体", "斜体", 2],
    ["😀ね", "😀ね", 2],
    ["👍🏽", "👍🏽", 1], // skin-tone modifier adds nothing
    ["❤\ufe0f", "❤\ufe0f", 1],
    ["🇯🇵", "🇯🇵", 1],
    ["𠮷野家", "𠮷野家", 3], // a surrogate pair counts once
    ["e\u0301", "e\u0301", 0.5],
    ["か\u3099", "か\u3099", 1],
    ["\ufeffあ\u200bい\u00ad", "\ufeffあ\u200bい\u00ad", 2],
    ["ｱ￨ﾞ", "ｱ￨ﾞ", 1.5],
    ["Ωя", "Ωя", 1],
    ["♪～", "♪～", 2],
    ["……", "……", 2],
    ["（笑）", "（笑）", 3],
    ["", "", 0],
  ];
  for (const [typed, shown, width] of cases) {
    it(`${JSON.stringify(typed)} shows ${JSON.stringify(shown)}, width ${width}`, () => {
      assert.equal(displayText(typed), shown);
      assert.equal(lineWidth(typed), width);
      assert.equal(textWidth(shown), width);
    });
  }

  it("keeps line breaks, except one inside a tag", () => {
    assert.equal(displayText("<i>一行目\n二行目</i>"), "一行目\n二行目");
    assert.equal(displayText("<ruby>漢<rt>か\nん</rt></ruby>\n字"), "漢\n字");
    assert.equal(displayText("あ<v\n名前>い"), "あい");
  });
});

describe("cueStats", () => {
  it("measures each visible line and the reading speed", () => {
    const stats = cueStats(makeCue({ start: 1, end: 3, text: "<i>ﾃｽﾄ</i>\n漢字です" }));
    assert.deepEqual(stats, { duration: 2, lineWidths: [1.5, 4], totalWidth: 5.5, charsPerSecond: 2.75 });
  });

  it("gives no reading speed when the cue has no duration", () => {
    for (const [start, end] of [[2, 2], [3, 2]] as const) {
      const stats = cueStats(makeCue({ start, end, text: "あい" }));
      assert.equal(stats.duration, end - start);
      assert.equal(stats.charsPerSecond, null);
      assert.equal(stats.totalWidth, 2);
    }
  });
});

describe("checkCues", () => {
  const w13 = "あいうえおかきくけこさしす";
  const rows: { name: string; cues: Shape[]; fps?: number; expect: Found[] }[] = [
    { name: "13 full-width characters fit", cues: [[0, 5, w13]], expect: [] },
    { name: "13.5 is too long", cues: [[0, 5, w13 + "A"]], expect: [[0, "line-too-long", 0]] },
    { name: "26 half-width characters fit", cues: [[0, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"]], expect: [] },
    { name: "27 half-width characters do not", cues: [[0, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0"]], expect: [[0, "line-too-long", 0]] },
    { name: "the second line too long", cues: [[0, 7, "あ\n" + w13 + "B"]], expect: [[0, "line-too-long", 1]] },
    { name: "tags and ruby are not counted", cues: [[0, 5, `<i>${w13}</i>`], [6, 11, `<ruby>${w13}<rt>るび</rt></ruby>`]], expect: [] },
    { name: "two lines fit", cues: [[0, 2, "あ\nい"]], expect: [] },
    { name: "three lines", cues: [[0, 2, "あ\nい\nう"]], expect: [[0, "too-many-lines"]] },
    { name: "an empty line is not a line (saving takes it out)", cues: [[0, 2, "あ\n\nい\n"]], expect: [] },
    { name: "a line of spaces is a line on screen", cues: [[0, 2, "あ\n\n<i> </i>\nい"]], expect: [[0, "too-many-lines"]] },
    { name: "a line of U+3000 is a line on screen", cues: [[0, 2, "あ\n　\nい"]], expect: [[0, "too-many-lines"]] },
    { name: "4 characters per second", cues: [[0, 2, "あいうえおかきく"]], expect: [] },
    { name: "4.25 characters per second", cues: [[0, 2, "あいうえおかきくA"]], expect: [[0, "reading-speed"]] },
    { name: "line breaks do not count for speed", cues: [[0, 2, "あいうえ\nおかきく"]], expect: [] },
    { name: "0.833 s passes 5/6 s", cues: [[0, 0.833, "あ"]], expect: [] },
    { name: "0.832 s is short", cues: [[0, 0.832, "あ"]], expect: [[0, "too-short"]] },
    { name: "0.5 s is short", cues: [[10, 10.5, "あ"]], expect: [[0, "too-short"]] },
    { name: "7 s", cues: [[1.1, 8.1, "あ"]], expect: [] },
    { name: "7.001 s", cues: [[1.1, 8.101, "あ"]], expect: [[0, "too-long"]] },
    { name: "end at start", cues: [[2, 2, "あ"]], expect: [[0, "end-not-after-start"]] },
    { name: "end before start", cues: [[3, 2, "あ"]], expect: [[0, "end-not-after-start"]] },
    { name: "no text", cues: [[0, 2, "<i> </i>\n　"]], expect: [[0, "empty"]] },
    { name: "gap 0 at 30 fps", cues: [[0, 1, "あ"], [1, 2, "い"]], expect: [[0, "gap-too-small"]] },
    { name: "gap 1 frame at 30 fps", cues: [[0, 1, "あ"], [1.033, 2, "い"]], expect: [[0, "gap-too-small"]] },
    { name: "gap 2 frames at 30 fps", cues: [[0, 1, "あ"], [1.067, 2, "い"]], expect: [] },
    { name: "gap 2 frames truncated to 66 ms", cues: [[0, 1, "あ"], [1.066, 2, "い"]], expect: [] },
    { name: "gap 2 frames at 30 fps is short at 24 fps", cues: [[0, 1, "あ"], [1.067, 2, "い"]], fps: 24, expect: [[0, "gap-too-small"]] },
    { name: "overlap", cues: [[0, 1, "あ"], [0.9, 2, "い"], [3, 4, "う"]], expect: [[0, "overlap"]] },
    { name: "no frame rate: gap unchecked", cues: [[0, 1, "あ"], [1, 2, "い"]], fps: 0, expect: [] },
    {
      name: "several problems in one cue, in order",
      cues: [[0, 0.5, "」" + w13 + "\nい\nう"], [0.5, 2, "え"]],
      expect: [
        [0, "too-short"],
        [0, "too-many-lines"],
        [0, "reading-speed"],
        [0, "gap-too-small"],
        [0, "line-too-long", 0],
        [0, "kinsoku-start", 0],
      ],
    },
  ];
  for (const row of rows) {
    it(row.name, () => {
      assert.deepEqual(found(row.cues, standard, row.fps ?? 30), row.expect);
    });
  }

  const startForbidden = [..."）」』】〕〉》］｝〙〗〟’”｠»)]}｣、。，．,.？！?!‥…｡､ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇿｧｯーｰ々ゝゞヽヾ・･"];
  const endForbidden = [..."（「『【〔〈《［｛〘〖〝‘“｟«([{｢"];

  it("no line starts with a closing bracket, punctuation, small kana, ー, 々, ゝ or ・", () => {
    for (const ch of startForbidden) {
      assert.deepEqual(found([[0, 3, `${ch}あ`]]), [[0, "kinsoku-start", 0]], `first line ${ch}`);
      assert.deepEqual(found([[0, 3, `あい\n${ch}う`]]), [[0, "kinsoku-start", 1]], `second line ${ch}`);
    }
  });

  it("no line ends with an opening bracket", () => {
    for (const ch of endForbidden) {
      assert.deepEqual(found([[0, 3, `あ${ch}\nい`]]), [[0, "kinsoku-end", 0]], `first line ${ch}`);
      assert.deepEqual(found([[0, 3, `あ\nい${ch}`]]), [[0, "kinsoku-end", 1]], `second line ${ch}`);
    }
  });

  it("looks at what the viewer sees at each end of a line", () => {
    const cases: [string, Found[]][] = [
      ["「はい」", []],
      ["ちょっと\nえ？　本当！", []],
      ["アー・イー", []],
      ["（笑）", []],
      ["<i>」あ</i>", [[0, "kinsoku-start", 0]]],
      ["　 」あ", [[0, "kinsoku-start", 0]]],
      ["あ「　", [[0, "kinsoku-end", 0]]],
      ["あ「<i> </i>", [[0, "kinsoku-end", 0]]],
      ["\u200eっあ", [[0, "kinsoku-start", 0]]],
      ["<ruby>漢<rt>っ</rt></ruby>字", []],
      ["「", [[0, "kinsoku-end", 0]]],
      ["」", [[0, "kinsoku-start", 0]]],
    ];
    for (const [text, expect] of cases) assert.deepEqual(found([[0, 3, text]]), expect, text);
  });

  it("says what is wrong with the numbers", () => {
    const problems = checkCues(
      cuesOf([
        [0, 5, "あいうえおかきくけこさしすAい"],
        [5.5, 6.9, "はい"],
        [6.8, 8, "いいえ"],
        [8.033, 9, "ー"],
        [10, 10, "あ"],
        [11, 11.5, "あいうえ"],
      ]),
      standard,
      30,
    );
    assert.deepEqual(
      problems.map((p) => p.message),
      [
        "1 行目が 14.5 文字です（上限 13）",
        "次の字幕と 0.1 秒重なっています",
        "次の字幕との間隔が 0.033 秒（1 フレーム）です（下限 2 フレーム）",
        "1 行目が ー で始まっています（行頭禁則）",
        "終了時刻が開始時刻と同じです",
        "表示時間が 0.5 秒です（下限 0.833 秒）",
        "毎秒 8 文字です（上限 4）",
      ],
    );
  });

  it("gives different results for the two built-in profiles", () => {
    const five: Shape[] = [[0, 2, "あいうえおかきくけこ"]];
    assert.deepEqual(found(five, standard), [[0, "reading-speed"]]);
    assert.deepEqual(found(five, sdh), []);
    assert.deepEqual(found([[0, 1, "あいうえおかきA"]], sdh), [[0, "reading-speed"]]);
  });

  it("checks 5,000 cues", (t) => {
    // Every fifth cue from 0 has a long line, from 2 starts with 」, from 3
    // ends 10 ms before the next; the others are clean.
    const shapes: Shape[] = [];
    for (let i = 0; i < 5000; i += 1) {
      const start = i * 5;
      switch (i % 5) {
        case 0: shapes.push([start, start + 4, "あいうえおかきくけこさしすA\nはい"]); break;
        case 2: shapes.push([start, start + 4, "はい\n」です"]); break;
        case 3: shapes.push([start, start + 4.99, "<i>はい</i>"]); break;
        default: shapes.push([start, start + 4, "はい"]);
      }
    }
    const cues = cuesOf(shapes);
    const began = performance.now();
    const problems = checkCues(cues, standard, 30);
    t.diagnostic(`checked 5,000 cues in ${(performance.now() - began).toFixed(1)} ms`);

    const byKind = new Map<string, number>();
    for (const p of problems) byKind.set(p.kind, (byKind.get(p.kind) ?? 0) + 1);
    assert.equal(problems.length, 3000);
    assert.deepEqual(Object.fromEntries(byKind), { "line-too-long": 1000, "kinsoku-start": 1000, "gap-too-small": 1000 });
    const expectedRemainder: Record<string, number> = { "line-too-long": 0, "kinsoku-start": 2, "gap-too-small": 3 };
    for (let k = 0; k < problems.length; k += 1) {
      const p = problems[k]!;
      assert.equal(p.cue % 5, expectedRemainder[p.kind]);
      if (k > 0) assert.ok(problems[k - 1]!.cue < p.cue, "ordered by cue");
    }
  });
});

describe("profiles", () => {
  it("has the two built-in profiles, standard by default", () => {
    assert.deepEqual(builtInProfiles.map((p) => p.id), ["standard", "sdh"]);
    assert.equal(defaultProfileId, "standard");
    assert.equal(standard.name, "標準（日本語字幕）");
    assert.equal(sdh.name, "聴覚障害者向け");
    assert.equal(standard.minDuration, 5 / 6);
  });

  it("accepts the built-ins and a user's profile, keeping only its fields", () => {
    for (const p of builtInProfiles) assert.deepEqual(validateProfile(JSON.parse(JSON.stringify(p))), p);
    const mine = { ...standard, id: "mine", name: "自分用", maxLineWidth: 16.5, minDuration: 1, maxDuration: 1, minGapFrames: 0, extra: true };
    assert.deepEqual(validateProfile(mine), {
      id: "mine", name: "自分用", maxLineWidth: 16.5, maxLines: 2, maxCharsPerSecond: 4, minDuration: 1, maxDuration: 1, minGapFrames: 0,
    });
  });

  it("refuses what cannot be a profile, saying why in Japanese", () => {
    const bad: [string, unknown][] = [
      ["null", null],
      ["a string", "standard"],
      ["an array", [standard]],
      ["no id", { ...standard, id: undefined }],
      ["an empty name", { ...standard, name: " " }],
      ["width 0", { ...standard, maxLineWidth: 0 }],
      ["width as text", { ...standard, maxLineWidth: "13" }],
      ["NaN lines", { ...standard, maxLines: NaN }],
      ["1.5 lines", { ...standard, maxLines: 1.5 }],
      ["0 lines", { ...standard, maxLines: 0 }],
      ["infinite speed", { ...standard, maxCharsPerSecond: Infinity }],
      ["speed 0", { ...standard, maxCharsPerSecond: 0 }],
      ["negative minimum", { ...standard, minDuration: -1 }],
      ["maximum 0", { ...standard, maxDuration: 0 }],
      ["minimum above maximum", { ...standard, minDuration: 8 }],
      ["negative gap", { ...standard, minGapFrames: -1 }],
      ["missing gap", { ...standard, minGapFrames: undefined }],
    ];
    for (const [name, value] of bad) {
      const result = validateProfile(value);
      assert.equal(typeof result, "string", name);
      assert.match(result as string, /[ぁ-んァ-ヶ一-龯]/, name);
    }
  });
});

describe("problemLabel", () => {
  it("gives every kind its own short label", () => {
    const labels = problemKinds.map(problemLabel);
    assert.equal(new Set(labels).size, problemKinds.length);
    assert.equal(problemLabel("kinsoku-start"), "行頭禁則");
    assert.equal(problemLabel("overlap"), "重なり");
    for (const label of labels) assert.ok(label.length > 0 && label.length <= 8, label);
  });
});
