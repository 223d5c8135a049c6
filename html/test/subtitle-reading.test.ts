// From a file's bytes to the editor's document: the encoding found, the
// format chosen by name and content, timed cues sorted, a script's lines
// untimed, and what cannot be read refused with a message rather than shown
// as garbage.

import assert from "node:assert/strict";
import { test } from "node:test";

import { readSubtitleBytes } from "../src/model/subtitle-reading";
import { composeVtt, parseVtt } from "../src/model/vtt";

const utf8 = (text: string) => new TextEncoder().encode(text);

/** CP932 bytes of the characters used here (①, ～ and a little kana), from a table rather than a library. */
function cp932(text: string): Uint8Array {
  const table: Record<string, number[]> = {
    "①": [0x87, 0x40],
    "～": [0x81, 0x60],
    "テ": [0x83, 0x65],
    "ス": [0x83, 0x58],
    "ト": [0x83, 0x67],
  };
  const out: number[] = [];
  for (const char of text) out.push(...(table[char] ?? [char.charCodeAt(0)]));
  return new Uint8Array(out);
}

test("each kind of file becomes the document its cues make", async (t) => {
  const cases: {
    what: string;
    bytes: Uint8Array;
    name: string;
    format: string;
    encoding: string;
    cues: [number, number, string][];
    untimed?: string[];
  }[] = [
    {
      what: "WebVTT in CP932",
      bytes: cp932("WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n①～テスト\r\n"),
      name: "a.vtt",
      format: "vtt",
      encoding: "shift_jis",
      cues: [[1, 2, "①～テスト"]],
    },
    {
      what: "SRT out of order, sorted",
      bytes: utf8("1\n00:00:05,000 --> 00:00:06,000\n後\n\n2\n00:00:01,000 --> 00:00:02,000\n先\n"),
      name: "b.srt",
      format: "srt",
      encoding: "utf-8",
      cues: [
        [1, 2, "先"],
        [5, 6, "後"],
      ],
    },
    {
      what: "a plain script, one untimed cue per paragraph",
      bytes: utf8("一つ目の台詞\n続き\n\n二つ目\n"),
      name: "script.txt",
      format: "text",
      encoding: "utf-8",
      cues: [],
      untimed: ["一つ目の台詞\n続き", "二つ目"],
    },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const reading = readSubtitleBytes(c.bytes, c.name);
      assert.ok(reading.ok, JSON.stringify(reading));
      assert.equal(reading.format, c.format);
      assert.equal(reading.encoding, c.encoding);
      assert.deepEqual(
        reading.doc.cues.map((cue) => [cue.start, cue.end, cue.text]),
        c.cues,
      );
      assert.deepEqual(
        reading.doc.untimed.map((cue) => cue.text),
        c.untimed ?? [],
      );
    });
  }
});

test("a script's untimed cues survive a save and a reading of the saved file", () => {
  const reading = readSubtitleBytes(utf8("一行目\n二行目\n三行目\n"), "script.txt", { scriptMode: "line" });
  assert.ok(reading.ok);
  const again = parseVtt(composeVtt(reading.doc).text);
  assert.ok(again.ok);
  assert.deepEqual(
    again.document.untimed.map((cue) => cue.text),
    ["一行目", "二行目", "三行目"],
  );
});

test("what is not subtitles is refused with a message, never shown as garbage", () => {
  const binary = readSubtitleBytes(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0x0d, 1, 2, 3, 0]), "x.srt");
  assert.equal(binary.ok, false);
  assert.ok(!binary.ok && binary.reason === "binary" && binary.message.length > 0);

  const notVtt = readSubtitleBytes(utf8("これは字幕ではない\n"), "x.vtt");
  assert.equal(notVtt.ok, false);
  assert.ok(!notVtt.ok && notVtt.reason === "format");
});

test("a file no encoding reads offers the one that reads most, and read in it names the bad lines", () => {
  // UTF-8 lines with one line of CP932 in the middle.
  const bytes = new Uint8Array([...utf8("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nこんにちは\n"), ...cp932("テスト"), 0x0a]);
  const found = readSubtitleBytes(bytes, "mixed.vtt");
  assert.equal(found.ok, false);
  assert.ok(!found.ok && found.reason === "encoding");
  assert.equal(!found.ok && found.bestGuess, "utf-8");
  const forced = readSubtitleBytes(bytes, "mixed.vtt", { encoding: "utf-8" });
  assert.ok(forced.ok);
  assert.equal(forced.problems.length, 1);
  assert.match(forced.problems[0]!.message, /^5 行目/);
  assert.equal(forced.doc.cues[0]!.text.split("\n")[0], "こんにちは");
});
