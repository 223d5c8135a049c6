import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { composeSrt, type ComposableCue } from "../src/model/formats/srt-compose";
import { parseSrt } from "../src/model/formats/srt";

describe("composeSrt", () => {
  it("writes numbered blocks with CRLF line ends", () => {
    const composed = composeSrt([
      { start: 1, end: 2.5, text: "こんにちは\n二行目" },
      { start: 3.004, end: 3723.5, text: "次" },
    ]);
    assert.equal(
      composed.text,
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nこんにちは\r\n二行目\r\n\r\n2\r\n00:00:03,004 --> 01:02:03,500\r\n次\r\n",
    );
    assert.deepEqual(composed.notices, []);
    assert.deepEqual(composeSrt([]), { text: "", notices: [] });
  });

  it("writes times rounded to the millisecond, hours past 99 with more digits", () => {
    const cases: [number, string][] = [
      [0, "00:00:00,000"],
      [59.9996, "00:01:00,000"],
      [100 * 3600 + 0.001, "100:00:00,001"],
      [-1, "00:00:00,000"],
    ];
    for (const [seconds, written] of cases) {
      assert.equal(composeSrt([{ start: seconds, end: seconds, text: "A" }]).text, `1\r\n${written} --> ${written}\r\nA\r\n`);
    }
  });

  it("reduces WebVTT cue text to plain text and counts what went", () => {
    // [text, written, notices]
    const cases: [string, string, string[]][] = [
      ["<ruby>漢字<rt>かんじ</rt></ruby>の読み", "漢字の読み", ["ルビ 1 か所は SRT に書けないため、親文字だけを書き出しました"]],
      [
        "<ruby>東<rt>ひがし</rt></ruby>と<ruby><b>西</b><rt>にし</ruby>",
        "東と西",
        ["ルビ 2 か所は SRT に書けないため、親文字だけを書き出しました", "SRT に書けないタグ 2 個を取り除きました"],
      ],
      [
        "<v 話者>こんにちは</v> <c.yellow>黄色</c> <i>斜体</i> <00:00:01.500>後",
        "こんにちは 黄色 斜体 後",
        ["SRT に書けないタグ 7 個を取り除きました"],
      ],
      ["&amp; &lt;tag&gt; A&nbsp;B &lrm;&rlm; &#12354;&#x3042;&#X3044;", "& <tag> A\u00A0B \u200E\u200F ああい", []],
      ["&copy; &#0; &#xD800; &#x110000; & &amp", "&copy; &#0; &#xD800; &#x110000; & &amp", []],
    ];
    for (const [text, written, notices] of cases) {
      const composed = composeSrt([{ start: 1, end: 2, text }]);
      assert.equal(composed.text, `1\r\n00:00:01,000 --> 00:00:02,000\r\n${written}\r\n`, text);
      assert.deepEqual(composed.notices, notices, text);
    }
  });

  it("changes what SRT cannot hold, and says so", () => {
    const composed = composeSrt([
      { start: 1, end: 2, text: "" },
      { start: 3, end: 4, text: "A\n\nB\n" },
      { start: 5, end: 6, text: "a --> b ---> c" },
      { start: 7, end: 8, text: "<v 話者></v>" },
    ]);
    assert.equal(
      composed.text,
      [
        "1\r\n00:00:01,000 --> 00:00:02,000\r\n\r\n",
        "2\r\n00:00:03,000 --> 00:00:04,000\r\nA\r\nB\r\n",
        "3\r\n00:00:05,000 --> 00:00:06,000\r\na -> b -> c\r\n",
        "4\r\n00:00:07,000 --> 00:00:08,000\r\n\r\n",
      ].join("\r\n"),
    );
    assert.deepEqual(composed.notices, [
      "SRT に書けないタグ 2 個を取り除きました",
      "字幕 1 件の本文の空行を取り除きました（SRT では空行が字幕の区切りになるため）",
      "字幕 1 件の本文の「-->」を「->」に書き換えました（SRT では時刻の行と読まれるため）",
      "本文が空の字幕 2 件を、空の行を本文として書き出しました",
    ]);
    // The empty cues read back as empty cues, not as parts of their neighbours.
    assert.deepEqual(
      parseSrt(composed.text).cues.map((cue) => cue.text),
      ["", "A\nB", "a -> b -> c", ""],
    );
  });
});

describe("SRT round trip", () => {
  function roundTrip(cues: ComposableCue[]): void {
    const composed = composeSrt(cues);
    assert.deepEqual(composed.notices, []);
    const read = parseSrt(composed.text);
    assert.deepEqual(read.problems, []);
    assert.deepEqual(read.notices, []);
    assert.deepEqual(
      read.cues.map((cue) => ({ start: cue.start, end: cue.end, text: cue.text })),
      cues,
    );
  }

  it("plain cues of awkward shapes read back as they were written", () => {
    roundTrip([
      { start: 0, end: 0.001, text: "最初" },
      { start: 1, end: 2, text: "2" },
      { start: 2, end: 3, text: "3\n4" },
      { start: 3, end: 4, text: "\u3000\n字幕\u3000" },
      { start: 4, end: 5, text: "{笑} 1,000 円" },
      { start: 5, end: 5, text: "A & B" },
      { start: 360000.5, end: 360001.999, text: "百時間" },
    ]);
  });

  it("a long generated list reads back as it was written", () => {
    // A fixed linear congruential sequence: the same cues every run.
    let seed = 12345;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const words = ["字幕", "こんにちは", "テスト", "１２３", "ABC", "、", "。", "ｶﾀｶﾅ", "①", "～", "7"];
    const cues: ComposableCue[] = [];
    let time = 0;
    for (let i = 0; i < 500; i++) {
      const lines = Array.from({ length: 1 + next(3) }, () => Array.from({ length: 1 + next(4) }, () => words[next(words.length)]).join(""));
      // Whole milliseconds, as the editor holds them.
      const start = time + next(2000);
      const end = start + 1 + next(5000);
      cues.push({ start: start / 1000, end: end / 1000, text: lines.join("\n") });
      time = end;
    }
    roundTrip(cues);
  });
});
