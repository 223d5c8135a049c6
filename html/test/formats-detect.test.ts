import assert from "node:assert/strict";
import { describe, it } from "node:test";

import type { SubtitleFormat } from "../src/model/formats/cue-source";
import { detectFormat } from "../src/model/formats/detect";

const SRT = "1\n00:00:01,000 --> 00:00:02,000\nA\n";

describe("detectFormat", () => {
  it("goes by a known extension, in any case, whatever the text", () => {
    const cases: [string, SubtitleFormat][] = [
      ["a.vtt", "vtt"],
      ["C:\\字幕\\A.SRT", "srt"],
      ["/home/user/x.Ass", "ass"],
      ["x.ssa", "ssa"],
      ["x.sbv", "sbv"],
      ["台本.TXT", "text"],
      ["two.dots.srt", "srt"],
    ];
    for (const [name, format] of cases) assert.equal(detectFormat("plain words", name), format, name);
    // A .txt holding SRT is still read as the plain text it is named as.
    assert.equal(detectFormat(SRT, "script.txt"), "text");
  });

  it("goes by the text when the extension says nothing", () => {
    const cases: [string, string, SubtitleFormat][] = [
      ["WebVTT header", "\uFEFFWEBVTT - title\n\n00:01.000 --> 00:02.000\nA\n", "vtt"],
      ["WEBVTT followed by other letters is not one", "WEBVTTX\n", "text"],
      ["[Script Info]", "[Script Info]\nScriptType: v4.00+\n", "ass"],
      ["[Events] only", "\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n", "ass"],
      ["SSA", "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\n", "ssa"],
      ["SRT after some lines", "\n\n" + SRT, "srt"],
      ["SRT without hours", "00:01,000 --> 00:02,000\nA\n", "srt"],
      ["a WebVTT timing line without the header is not SRT", "00:00:01.000 --> 00:00:02.000\nA\n", "text"],
      ["SBV", "0:00:01.000,0:00:02.000\nA\n", "sbv"],
      ["plain text", "第一場\n花子「おはよう」\n", "text"],
      ["nothing", "", "text"],
    ];
    for (const [what, text, format] of cases) {
      for (const name of ["字幕", "subtitle.dat", "folder.srt/file"]) assert.equal(detectFormat(text, name), format, `${what} (${name})`);
    }
  });
});
