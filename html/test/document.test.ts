// Telling a change of the cues' times from a change of their text only.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { type Cue, makeCue, sameTiming } from "../src/model/document";

describe("sameTiming", () => {
  const cues = [makeCue({ start: 1, end: 2, text: "一" }), makeCue({ start: 3, end: 4, text: "二" })];
  const withSecond = (second: Cue) => [cues[0]!, second];
  const cases: [string, readonly Cue[], boolean][] = [
    ["the same list", cues, true],
    ["a copy of the list", [...cues], true],
    ["new text, settings and identifier", withSecond({ ...cues[1]!, text: "に", settings: "line:0", id: "x" }), true],
    ["a new start", withSecond({ ...cues[1]!, start: 3.001 }), false],
    ["a new end", withSecond({ ...cues[1]!, end: 4.5 }), false],
    ["another cue at the same times", withSecond(makeCue({ start: 3, end: 4, text: "二" })), false],
    ["a cue fewer", [cues[0]!], false],
    ["a cue more", [...cues, makeCue({ start: 5, end: 6 })], false],
  ];
  for (const [what, other, expected] of cases) {
    it(what, () => {
      assert.equal(sameTiming(cues, other), expected);
      assert.equal(sameTiming(other, cues), expected);
    });
  }
});
