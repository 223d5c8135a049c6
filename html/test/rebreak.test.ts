// Japanese line breaking: subtitle lines broken anew at phrase boundaries
// within a profile's width and lines, kinsoku kept, ruby and tags intact.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { builtInProfiles } from "../src/model/check-profiles";
import { checkUntimedCue } from "../src/model/checks";
import { displayText } from "../src/model/display-text";
import { makeCue } from "../src/model/document";
import { type LineLimits, type NoFitReason, breakCandidates, rebreakText } from "../src/model/rebreak";
import { composeLines, textFlow } from "../src/model/text-flow";

const w13: LineLimits = { maxLineWidth: 13, maxLines: 2 };
const w16: LineLimits = { maxLineWidth: 16, maxLines: 2 };

interface Row {
  name: string;
  text: string;
  limits: LineLimits;
  /** The text afterwards, or why nothing fits. */
  expected: string | { reason: NoFitReason };
}

const rows: Row[] = [
  { name: "a line that fits stays", text: "おはようございます", limits: w13, expected: "おはようございます" },
  { name: "two short lines become one", text: "行こう\nみんな待ってる", limits: w13, expected: "行こうみんな待ってる" },
  {
    name: "a long line in two at a phrase boundary",
    text: "今日はとても天気がいいので散歩に行きましょう。",
    limits: w13,
    expected: "今日はとても天気がいいので\n散歩に行きましょう。",
  },
  {
    name: "a break inside a word moves to a phrase boundary",
    text: "僕は君のことがずっと好\nきだったんだ",
    limits: w13,
    // 7 / 10 and 10 / 7 are as even as each other: the earlier break wins.
    expected: "僕は君のことが\nずっと好きだったんだ",
  },
  {
    // "もう戻れないんだ / …あの頃には" (8 / 6) would be the most even, but a line may not start with "…".
    name: "the most even break would start a line with …: the next best is taken",
    text: "もう戻れないんだ …あの頃には",
    limits: w13,
    expected: "もう戻れないんだ …\nあの頃には",
  },
  {
    // After "「" (a tag stands there) would be the most even, but a line may not end with "「".
    name: "the most even break would end a line with 「: the next best is taken, tags kept",
    text: "彼女は小さな声で「<i>さようなら</i>」と言った",
    limits: w13,
    expected: "彼女は小さな声で\n「<i>さようなら</i>」と言った",
  },
  {
    name: "the only break that would fit starts a line with …: no fit",
    text: "わかった …",
    limits: { maxLineWidth: 5, maxLines: 2 },
    expected: { reason: "no-break" },
  },
  {
    name: "ruby counts as its base text and stays whole",
    text: "<ruby>東京<rt>とうきょう</rt></ruby>駅で待ち合わせしましょう",
    limits: w13,
    expected: "<ruby>東京<rt>とうきょう</rt></ruby>駅で\n待ち合わせしましょう",
  },
  {
    name: "a long ruby in the middle of the line is not split",
    text: "この出会いを<ruby>一期一会<rt>いちごいちえ</rt></ruby>と思って大切にしよう",
    limits: w13,
    expected: "この出会いを<ruby>一期一会<rt>いちごいちえ</rt></ruby>と\n思って大切にしよう",
  },
  {
    name: "ruby at the start of a line that breaks",
    text: "<ruby>薔薇<rt>ばら</rt></ruby>の花束を君に贈りたいと思っている",
    limits: w13,
    expected: "<ruby>薔薇<rt>ばら</rt></ruby>の花束を君に\n贈りたいと思っている",
  },
  {
    // 明日の会議は (6) + 10 (1) + 時からです、 (6): exactly 13 with the digits at 1/2 each.
    name: "digits count half: the first line is exactly 13",
    text: "明日の会議は10時からです、遅れないでください",
    limits: w13,
    expected: "明日の会議は10時からです、\n遅れないでください",
  },
  {
    name: "dates and times: digits never split",
    text: "2024年3月15日の午後3時45分に駅で会おう",
    limits: w13,
    expected: "2024年3月15日の\n午後3時45分に駅で会おう",
  },
  {
    name: "English breaks at a space, the space dropped",
    text: "I love you so much, my dear friend",
    limits: w13,
    expected: "I love you so much,\nmy dear friend",
  },
  { name: "English of 16 letters is 8 wide: it stays", text: "See you tomorrow", limits: w13, expected: "See you tomorrow" },
  { name: "Latin words join with a space", text: "Good\nmorning, everyone", limits: w13, expected: "Good morning, everyone" },
  { name: "Latin meets Japanese: no space", text: "iPhone\nを買った", limits: w13, expected: "iPhoneを買った" },
  {
    name: "a product name with a space is one phrase",
    text: "PlayStation 5の発売日が正式に発表されました",
    limits: w13,
    expected: "PlayStation 5の発売日が\n正式に発表されました",
  },
  {
    name: "a character reference is one character",
    text: "Tom &amp; Jerryは子どもの頃から大好きなアニメです",
    limits: w13,
    expected: "Tom &amp; Jerryは子どもの\n頃から大好きなアニメです",
  },
  { name: "italic that fits stays", text: "<i>誰かが呼んでいる気がした</i>", limits: w13, expected: "<i>誰かが呼んでいる気がした</i>" },
  {
    name: "italic over both lines keeps its tags where they were",
    text: "<i>遠くで誰かが僕の名前を呼んでいる気がした</i>",
    limits: w13,
    expected: "<i>遠くで誰かが僕の名前を\n呼んでいる気がした</i>",
  },
  {
    name: "an end tag stays on the line before",
    text: "<i>もう手遅れなんだ</i>だから早く帰ろうよ",
    limits: w13,
    expected: "<i>もう手遅れなんだ</i>\nだから早く帰ろうよ",
  },
  {
    name: "a start tag goes to the next line",
    text: "今日は本当に楽しかった<i>また会おうね、絶対に</i>",
    limits: w13,
    expected: "今日は本当に楽しかった\n<i>また会おうね、絶対に</i>",
  },
  {
    name: "a voice tag stays at the start",
    text: "<v 太郎>ねえ、ちょっと聞いてよ。昨日すごいことがあったんだ",
    limits: w13,
    expected: "<v 太郎>ねえ、ちょっと聞いてよ。\n昨日すごいことがあったんだ",
  },
  {
    name: "a full-width space is a break, dropped there",
    text: "ちょっと待って！　まだ話は終わってない",
    limits: w13,
    expected: "ちょっと待って！\nまだ話は終わってない",
  },
  {
    name: "a quotation in brackets",
    text: "「本当にそれでいいの？」と彼女は小さな声で聞いた",
    limits: w16,
    expected: "「本当にそれでいいの？」と\n彼女は小さな声で聞いた",
  },
  {
    name: "three lines of 8 when the profile allows them",
    text: "遠くで誰かが僕の名前を呼んでいる気がした",
    limits: { maxLineWidth: 8, maxLines: 3 },
    expected: "遠くで誰かが僕の\n名前を呼んでいる\n気がした",
  },
  {
    name: "more than two lines can hold",
    text: "彼はそう言って、静かに部屋を出ていった。そして二度と戻らなかった。",
    limits: w13,
    expected: { reason: "too-long" },
  },
  {
    name: "it would fit, but no phrase boundary gives two lines of 13",
    text: "<i>もう遅い</i>だから言ったでしょう、早く帰れって",
    limits: w13,
    expected: { reason: "no-break" },
  },
  { name: "two speakers keep their lines", text: "－どこへ行くの？\n－すぐ戻るよ", limits: w13, expected: "－どこへ行くの？\n－すぐ戻るよ" },
  {
    name: "two speakers, one too long: no fit",
    text: "－どこへ行くのか教えてくれないか？\n－すぐ戻るよ",
    limits: w13,
    expected: { reason: "speakers" },
  },
  { name: "an empty cue", text: "", limits: w13, expected: "" },
];

/** A profile with the row's limits, for asking the checks. */
function profileOf(limits: LineLimits) {
  return { ...builtInProfiles[0]!, maxLineWidth: limits.maxLineWidth, maxLines: limits.maxLines };
}

const squeeze = (text: string) => displayText(text).replace(/[\s\u3000]/g, "");
const tags = (text: string) => text.match(/<[^>]*>/g) ?? [];

describe("re-breaking subtitle lines", () => {
  for (const row of rows) {
    it(row.name, () => {
      const result = rebreakText(row.text, row.limits);
      if (typeof row.expected === "string") {
        assert.deepEqual(result, { fits: true, text: row.expected });
      } else {
        assert.deepEqual(result, { fits: false, reason: row.expected.reason });
      }
    });
  }

  it("every layout it gives passes the checks' width, line count and kinsoku, and keeps every character and tag", () => {
    for (const row of rows) {
      const result = rebreakText(row.text, row.limits);
      if (!result.fits) continue;
      const cue = makeCue({ start: 0, end: 0, text: result.text });
      const flagged = checkUntimedCue(cue, profileOf(row.limits)).filter((p) => p.kind !== "empty");
      assert.deepEqual(flagged, [], row.name);
      assert.equal(squeeze(result.text), squeeze(row.text), row.name);
      assert.deepEqual(tags(result.text), tags(row.text), row.name);
    }
  });

  it("gives a text it leaves alone back as it came", () => {
    const text = "<i>誰かが呼んでいる気がした</i>";
    const result = rebreakText(text, w13);
    assert.ok(result.fits && result.text === text);
  });
});

describe("where a line may break", () => {
  const cases: [string, string, string[]][] = [
    // text, what it shows, the pieces it may break into (every candidate applied)
    ["a word of letters and digits", "PlayStation 5の", ["PlayStation", "5の"]],
    ["inside ruby, never", "<ruby>一期一会<rt>いちごいちえ</rt></ruby>", ["<ruby>一期一会<rt>いちごいちえ</rt></ruby>"]],
    ["a number", "3時45分", ["3時45分"]],
    ["around a tag", "<b>今日は</b>休み", ["<b>今日は</b>", "休み"]],
  ];
  for (const [name, text, pieces] of cases) {
    it(name, () => {
      const flow = textFlow(text);
      assert.deepEqual(composeLines(flow, breakCandidates(flow)), pieces);
    });
  }
});

describe("a cue's text as units and gaps", () => {
  const lossless = [
    "普通の文",
    "<i>斜体</i>と<b>太字</b>",
    "<ruby>漢字<rt>かんじ</rt></ruby>",
    "閉じない <ruby>ルビ",
    "タグの途中 <c.yellow",
    "&amp;&lt;&#x1F600;&bogus; &",
    "𠮷野家で🍣を食べた",
    "か\u3099ぎ",
    "  前後の空白　",
  ];
  for (const text of lossless) {
    it(`puts ${JSON.stringify(text)} back as it was`, () => assert.equal(composeLines(textFlow(text), [])[0], text));
  }

  const joins: [string, string][] = [
    ["今日は\n晴れ", "今日は晴れ"],
    ["Good\nmorning", "Good morning"],
    ["Good \n  morning", "Good morning"],
    ["iPhone\nを買った", "iPhoneを買った"],
    ["15\n時に", "15時に"],
    ["<i>Hello</i>\n<i>world</i>", "<i>Hello</i> <i>world</i>"],
    ["ｶﾀｶﾅ\nｶﾀｶﾅ", "ｶﾀｶﾅｶﾀｶﾅ"],
  ];
  for (const [text, joined] of joins) {
    it(`joins ${JSON.stringify(text)}`, () => assert.equal(composeLines(textFlow(text), [])[0], joined));
  }

  it("keeps a combining mark with its character", () => {
    assert.deepEqual(textFlow("か\u3099ぎ").units.map((u) => u.raw), ["か\u3099", "ぎ"]);
  });
});
