import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  BINARY_MESSAGE,
  JIS_MESSAGE,
  backupTag,
  decodeSubtitleBytes,
  encodingLabel,
  isPlainUtf8,
  type DecodedText,
  type TextEncodingName,
} from "../src/model/formats/encoding";
import { isUtf8 } from "../src/model/formats/encoding-lines";
import { concatBytes, legacyBytes, utf16Bytes, utf8Bytes } from "./japanese-bytes";

const bytes = (...values: number[]) => new Uint8Array(values);
const ascii = (text: string) => utf8Bytes(text);

function decoded(result: DecodedText): Extract<DecodedText, { ok: true }> {
  if (!result.ok) assert.fail(`not decoded: ${result.reason}: ${result.message}`);
  return result;
}

const SRT = "1\r\n00:00:01,000 --> 00:00:02,500\r\n字幕のテスト、①と～\r\n";

describe("a byte order mark decides and is not part of the text", () => {
  const cases: [string, Uint8Array, TextEncodingName][] = [
    ["UTF-8", concatBytes(bytes(0xef, 0xbb, 0xbf), utf8Bytes(SRT)), "utf-8"],
    ["UTF-16 LE", utf16Bytes(SRT, "le"), "utf-16le"],
    ["UTF-16 BE", utf16Bytes(SRT, "be"), "utf-16be"],
  ];
  for (const [what, file, encoding] of cases) {
    it(what, () => {
      assert.deepEqual(decodeSubtitleBytes(file), { ok: true, text: SRT, encoding, bom: true, guessed: false, problems: [] });
    });
  }

  it("a UTF-16 file with an odd last byte names its last line", () => {
    const result = decoded(decodeSubtitleBytes(concatBytes(utf16Bytes("一行目\n二行目", "le"), bytes(0x41))));
    assert.equal(result.text, "一行目\n二行目\uFFFD");
    assert.deepEqual(result.problems.map((p) => p.message), ["2 行目: UTF-16 LE として読めない文字があります（「\uFFFD」に置き換えました）"]);
  });

  it("a UTF-8 file with a mark and a stray byte is read as UTF-8, the line named", () => {
    const file = concatBytes(bytes(0xef, 0xbb, 0xbf), utf8Bytes("よい行\n"), bytes(0x41, 0xff, 0x42), utf8Bytes("\nよい行"));
    const result = decoded(decodeSubtitleBytes(file));
    assert.equal(result.encoding, "utf-8");
    assert.equal(result.bom, true);
    assert.equal(result.text, "よい行\nA\uFFFDB\nよい行");
    assert.deepEqual(result.problems.map((p) => p.line), [2]);
  });
});

describe("without a mark, the first encoding that reads every byte", () => {
  const cases: [string, Uint8Array, TextEncodingName, string][] = [
    ["ASCII", ascii("1\n00:00:01,000 --> 00:00:02,000\nHello\n"), "utf-8", "1\n00:00:01,000 --> 00:00:02,000\nHello\n"],
    ["UTF-8", utf8Bytes(SRT), "utf-8", SRT],
    [
      // 字幕 ① ～ ⅰ written out: 8E 9A 96 8B, 87 40, 81 60, FA 40.
      "CP932 with NEC and IBM extensions",
      concatBytes(ascii("1\r\n"), bytes(0x8e, 0x9a, 0x96, 0x8b, 0x87, 0x40, 0x81, 0x60, 0xfa, 0x40), ascii("\r\n")),
      "shift_jis",
      "1\r\n字幕①\uFF5Eⅰ\r\n",
    ],
    ["Shift_JIS, a whole cue", legacyBytes(SRT, "shift_jis"), "shift_jis", SRT],
    [
      // 字幕 こんにちは written out: BB FA CB EB, A4 B3 A4 F3 A4 CB A4 C1 A4 CF.
      "EUC-JP",
      bytes(0xbb, 0xfa, 0xcb, 0xeb, 0x0a, 0xa4, 0xb3, 0xa4, 0xf3, 0xa4, 0xcb, 0xa4, 0xc1, 0xa4, 0xcf),
      "euc-jp",
      "字幕\nこんにちは",
    ],
    ["EUC-JP, a whole cue", legacyBytes("1\n00:00:01,000 --> 00:00:02,500\n日本語の字幕です。\n", "euc-jp"), "euc-jp", "1\n00:00:01,000 --> 00:00:02,500\n日本語の字幕です。\n"],
    // Both read without error: EUC-JP kana are pairs of CP932 half-width katakana.
    ["EUC-JP kana only, which CP932 also reads", legacyBytes("こんにちは。", "euc-jp"), "euc-jp", "こんにちは。"],
    // Both read without error: CP932 half-width katakana pairs are EUC-JP kanji.
    ["CP932 half-width katakana, which EUC-JP also reads", bytes(0xb1, 0xb2, 0xb3, 0xb4), "shift_jis", "ｱｲｳｴ"],
  ];
  for (const [what, file, encoding, text] of cases) {
    it(what, () => {
      assert.deepEqual(decodeSubtitleBytes(file), { ok: true, text, encoding, bom: false, guessed: true, problems: [] });
    });
  }

  it("TextDecoder's shift_jis is CP932: wave dash, circled digits and IBM extensions", () => {
    const decoder = new TextDecoder("shift_jis", { fatal: true });
    assert.equal(decoder.decode(bytes(0x81, 0x60)), "\uFF5E");
    assert.equal(decoder.decode(bytes(0x87, 0x40)), "①");
    assert.equal(decoder.decode(bytes(0xfa, 0x40)), "ⅰ");
  });
});

describe("UTF-16 without a byte order mark is recognised by its NUL bytes, as a guess", () => {
  for (const order of ["le", "be"] as const) {
    it(order, () => {
      assert.deepEqual(decodeSubtitleBytes(utf16Bytes(SRT, order, false)), {
        ok: true,
        text: SRT,
        encoding: `utf-16${order}`,
        bom: false,
        guessed: true,
        problems: [],
      });
    });
  }
});

describe("files that are not text", () => {
  const cases: [string, Uint8Array][] = [
    ["a NUL byte in a file without a UTF-16 mark", concatBytes(ascii("1\n00:00:01,000"), bytes(0), ascii("\n"))],
    ["a PNG image", bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52)],
    ["control bytes throughout, no NUL", bytes(0x01, 0x41, 0x02, 0x42, 0x03, 0x43, 0x04, 0x44, 0x05, 0x7f, 0x1f, 0x0e)],
    ["NUL characters behind a UTF-16 mark", utf16Bytes("A\0\0\0B", "le")],
  ];
  for (const [what, file] of cases) {
    it(what, () => {
      assert.deepEqual(decodeSubtitleBytes(file), { ok: false, reason: "binary", message: BINARY_MESSAGE });
    });
  }

  it("one stray control byte in a text is still text", () => {
    const file = concatBytes(ascii("1\n00:00:01,000 --> 00:00:02,000\nA"), bytes(0x01), ascii("B\n"));
    assert.equal(decoded(decodeSubtitleBytes(file)).text, "1\n00:00:01,000 --> 00:00:02,000\nA\u0001B\n");
  });

  it("a file in JIS (ISO-2022-JP) is refused, not read as garbled UTF-8", () => {
    // ESC $ B 「字幕」 ESC ( B
    const file = bytes(0x1b, 0x24, 0x42, 0x3b, 0x7a, 0x4b, 0x6b, 0x1b, 0x28, 0x42, 0x0a);
    assert.deepEqual(decodeSubtitleBytes(file), { ok: false, reason: "unknown-encoding", message: JIS_MESSAGE });
  });
});

describe("a file of mixed encodings", () => {
  // Lines 1, 3 and 5 in UTF-8, 2 and 4 in Shift_JIS; CRLF, LF and CR line ends.
  const utf8Lines = (n: number) => utf8Bytes(`${n} 行目はUTF-8です`);
  const sjisLine = (n: number) => legacyBytes(`${n} 行目はShift_JISです①`, "shift_jis");
  const mixed = concatBytes(utf8Lines(1), ascii("\r\n"), sjisLine(2), ascii("\n"), utf8Lines(3), ascii("\r"), sjisLine(4), ascii("\n"), utf8Lines(5));

  it("is refused, with the encoding that gets the fewest lines wrong", () => {
    const result = decodeSubtitleBytes(mixed);
    assert.equal(result.ok, false);
    if (result.ok) return;
    assert.equal(result.reason, "unknown-encoding");
    assert.equal(result.bestGuess, "utf-8");
    assert.match(result.message, /文字コードを判別できませんでした/);
    assert.match(result.message, /UTF-8 です（2 行）/);
  });

  it("opens in the chosen encoding with the lines it gets wrong named", () => {
    const asUtf8 = decoded(decodeSubtitleBytes(mixed, "utf-8"));
    assert.deepEqual(asUtf8.problems, [
      { line: 2, message: "2 行目: UTF-8 として読めない文字があります（「\uFFFD」に置き換えました）" },
      { line: 4, message: "4 行目: UTF-8 として読めない文字があります（「\uFFFD」に置き換えました）" },
    ]);
    const lines = asUtf8.text.split(/\r\n|\r|\n/);
    assert.deepEqual([lines[0], lines[2], lines[4]], ["1 行目はUTF-8です", "3 行目はUTF-8です", "5 行目はUTF-8です"]);
    assert.ok(lines[1]!.includes("\uFFFD") && lines[3]!.includes("\uFFFD"));
    assert.equal(asUtf8.guessed, false);

    const asSjis = decoded(decodeSubtitleBytes(mixed, "shift_jis"));
    assert.deepEqual(asSjis.text.split(/\r\n|\r|\n/)[3], "4 行目はShift_JISです①");
    assert.deepEqual(asSjis.problems.map((p) => p.line), [1, 3, 5]);
    assert.equal(asSjis.problems[0]!.message, "1 行目: UTF-8 で書かれた行のようです（Shift_JIS (CP932) として読んだため、文字化けしています）");
  });

  it("is refused even when Shift_JIS reads every byte of the UTF-8 lines", () => {
    // こんにちは in UTF-8 reads as CP932 without an error, as 縺薙ｓ縺ｫ縺｡縺ｯ.
    const file = concatBytes(legacyBytes("字幕です\n", "shift_jis"), utf8Bytes("こんにちは\n"), legacyBytes("次の字幕\n", "shift_jis"));
    assert.equal(new TextDecoder("shift_jis", { fatal: true }).decode(utf8Bytes("こんにちは")), "縺薙ｓ縺ｫ縺｡縺ｯ");
    const result = decodeSubtitleBytes(file);
    assert.equal(result.ok, false);
    if (!result.ok) assert.equal(result.bestGuess, "shift_jis");
    assert.deepEqual(decoded(decodeSubtitleBytes(file, "shift_jis")).problems.map((p) => p.line), [2]);
  });

  it("a file no encoding reads a line of gets no guess", () => {
    // A0 and FD-FF begin no character in UTF-8, CP932 or EUC-JP.
    const result = decodeSubtitleBytes(bytes(0xa0, 0xfd, 0x0a, 0xfd, 0xff));
    assert.equal(result.ok, false);
    if (!result.ok) {
      assert.equal(result.reason, "unknown-encoding");
      assert.equal(result.bestGuess, undefined);
    }
  });
});

describe("a chosen encoding", () => {
  it("reads a file it does not fit, replacing and naming what does not read", () => {
    const file = legacyBytes("一行目\n二行目は字幕\n", "shift_jis");
    const result = decoded(decodeSubtitleBytes(file, "euc-jp"));
    assert.equal(result.encoding, "euc-jp");
    assert.equal(result.guessed, false);
    assert.ok(result.problems.length > 0);
    assert.ok(result.problems.every((p) => p.message.startsWith(`${p.line} 行目: EUC-JP として読めない文字があります`)));
  });

  it("reads UTF-16 without a mark when the user says so", () => {
    const result = decoded(decodeSubtitleBytes(utf16Bytes("字幕\n", "be", false), "utf-16be"));
    assert.deepEqual([result.text, result.bom, result.problems], ["字幕\n", false, []]);
  });

  it("does not read a UTF-16 file as anything else", () => {
    const result = decodeSubtitleBytes(utf16Bytes("字幕\n", "le"), "shift_jis");
    assert.equal(result.ok, false);
    if (!result.ok) {
      assert.equal(result.bestGuess, "utf-16le");
      assert.match(result.message, /このファイルは UTF-16 LE です/);
    }
  });
});

describe("the line check for UTF-8", () => {
  it("agrees with TextDecoder on every two-byte sequence and on three- and four-byte edges", () => {
    const decoder = new TextDecoder("utf-8", { fatal: true });
    const agrees = (sequence: Uint8Array) => {
      let reads = true;
      try {
        decoder.decode(sequence);
      } catch {
        reads = false;
      }
      assert.equal(isUtf8(sequence, 0, sequence.length), reads, Buffer.from(sequence).toString("hex"));
    };
    for (let a = 0; a < 256; a++) for (let b = 0; b < 256; b++) agrees(bytes(a, b));
    // Lead bytes with limits on their second byte (overlong forms, surrogates, past U+10FFFF), and cut-off sequences.
    const edges = [0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0];
    for (const lead of [0xe0, 0xe1, 0xed, 0xee, 0xf0, 0xf1, 0xf4, 0xf5]) {
      for (const second of edges) {
        agrees(bytes(lead, second, 0x80));
        agrees(bytes(lead, second, 0x80, 0x80));
        agrees(bytes(0x41, lead, second, 0x80, 0x41));
      }
    }
  });
});

describe("names and tags", () => {
  it("labels for the user, tags for backups, and which files are already plain UTF-8", () => {
    const cases: [TextEncodingName, string, string][] = [
      ["utf-8", "UTF-8", "utf-8"],
      ["utf-16le", "UTF-16 LE", "utf-16le"],
      ["utf-16be", "UTF-16 BE", "utf-16be"],
      ["shift_jis", "Shift_JIS (CP932)", "shift_jis"],
      ["euc-jp", "EUC-JP", "euc-jp"],
    ];
    for (const [name, label, tag] of cases) {
      assert.equal(encodingLabel(name), label);
      assert.equal(backupTag(name), tag);
    }
  });

  it("only UTF-8 without a mark, every byte read, is plain UTF-8", () => {
    const cases: [string, DecodedText, boolean][] = [
      ["UTF-8", decodeSubtitleBytes(utf8Bytes(SRT)), true],
      ["UTF-8 with a mark", decodeSubtitleBytes(concatBytes(bytes(0xef, 0xbb, 0xbf), utf8Bytes(SRT))), false],
      ["UTF-8 chosen, a line not read", decodeSubtitleBytes(bytes(0x41, 0xff), "utf-8"), false],
      ["Shift_JIS", decodeSubtitleBytes(legacyBytes(SRT, "shift_jis")), false],
      ["UTF-16", decodeSubtitleBytes(utf16Bytes(SRT, "le")), false],
      ["binary", decodeSubtitleBytes(bytes(0, 1, 2)), false],
    ];
    for (const [what, result, plain] of cases) assert.equal(isPlainUtf8(result), plain, what);
  });
});
