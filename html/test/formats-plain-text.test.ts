import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { parsePlainScript } from "../src/model/formats/plain-text";

const SCRIPT = "\uFEFF\u3000第一場\r\n  花子「おはよう」\u3000\r\n\r\n\u3000\u3000\r\n太郎「やあ　元気？」\r\n<BGM>\r\n\r\n\r\n";

describe("a plain script", () => {
  it("one untimed cue per paragraph, lines kept together, ends trimmed, U+3000 inside kept", () => {
    const result = parsePlainScript(SCRIPT, "paragraph");
    assert.deepEqual(result.cues, [
      { start: null, end: null, text: "第一場\n花子「おはよう」", line: 1 },
      { start: null, end: null, text: "太郎「やあ　元気？」\n&lt;BGM>", line: 5 },
    ]);
    assert.equal(result.format, "text");
    assert.deepEqual(result.problems, []);
    assert.deepEqual(result.notices, ["文字の「<」を WebVTT でもそのまま表示されるよう「&lt;」と書き換えました（1 か所）"]);
  });

  it("one untimed cue per non-blank line", () => {
    const result = parsePlainScript(SCRIPT, "line");
    assert.deepEqual(
      result.cues.map((cue) => [cue.text, cue.line]),
      [
        ["第一場", 1],
        ["花子「おはよう」", 2],
        ["太郎「やあ　元気？」", 5],
        ["&lt;BGM>", 6],
      ],
    );
    assert.ok(result.cues.every((cue) => cue.start === null && cue.end === null));
  });

  it("a file of white space gives no cues", () => {
    for (const mode of ["paragraph", "line"] as const) {
      assert.deepEqual(parsePlainScript(" \n\u3000\r\n\t\r", mode).cues, [], mode);
      assert.deepEqual(parsePlainScript("", mode).cues, [], mode);
    }
  });
});
