// Reading code points from either end of a line: surrogate pairs as one,
// lone surrogates as they are, and what the kinsoku rules look past.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { codePointBefore, halfUnits } from "../src/model/display-text";
import { firstShown, lastShown } from "../src/model/kinsoku";

describe("code points at the ends of a line", () => {
  const cases: { line: string; first: number | null; last: number | null; units: number }[] = [
    { line: "𠮷野家", first: 0x20bb7, last: 0x5bb6, units: 6 },
    { line: "野家𠮷", first: 0x91ce, last: 0x20bb7, units: 6 },
    { line: "\ud842", first: 0xd842, last: 0xd842, units: 1 }, // a lone high surrogate
    { line: "a\udfb7", first: 0x61, last: 0xdfb7, units: 2 }, // a lone low surrogate
    { line: "\udfb7\ud842", first: 0xdfb7, last: 0xd842, units: 2 }, // the pair's halves the wrong way round
    { line: "　「𠮷」　", first: 0x300c, last: 0x300d, units: 10 }, // full-width spaces looked past
    { line: "", first: null, last: null, units: 0 },
  ];
  for (const c of cases) {
    it(JSON.stringify(c.line), () => {
      assert.equal(firstShown(c.line), c.first);
      assert.equal(lastShown(c.line), c.last);
      assert.equal(halfUnits(c.line), c.units);
    });
  }

  it("reads a pair backwards and a lone half as it is", () => {
    assert.equal(codePointBefore("x𠮷", 3), 0x20bb7);
    assert.equal(codePointBefore("x𠮷", 2), 0xd842);
    assert.equal(codePointBefore("\udfb7", 1), 0xdfb7);
  });
});
