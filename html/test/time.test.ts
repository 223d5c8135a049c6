import { test } from "node:test";
import assert from "node:assert/strict";
import {
  TYPED_TIME_MESSAGES,
  formatClock,
  formatSeconds,
  formatTimestamp,
  parseTypedTimestamp,
  parseVttTimestamp,
} from "../src/model/time";

test("formatTimestamp writes HH:MM:SS.mmm rounded to the millisecond", () => {
  const cases: [number, string][] = [
    [0, "00:00:00.000"],
    [1.234, "00:00:01.234"],
    [0.0005, "00:00:00.001"],
    [0.0004, "00:00:00.000"],
    [59.9996, "00:01:00.000"],
    [61.5, "00:01:01.500"],
    [3599.999, "00:59:59.999"],
    [3599.9996, "01:00:00.000"],
    [36000 + 83.456, "10:01:23.456"],
    [100 * 3600 + 0.001, "100:00:00.001"],
    [-0.5, "00:00:00.000"],
    [Number.NaN, "00:00:00.000"],
    [Number.POSITIVE_INFINITY, "00:00:00.000"],
  ];
  for (const [seconds, expected] of cases) {
    assert.equal(formatTimestamp(seconds), expected, `seconds ${seconds}`);
    assert.equal(formatClock(seconds), expected, `clock ${seconds}`);
  }
});

test("formatSeconds rounds a duration to the given places", () => {
  const cases: [number, number | undefined, string][] = [
    [1.234, undefined, "1.234"],
    [0, undefined, "0.000"],
    [12, 3, "12.000"],
    [1.005, 2, "1.01"], // 1.005 is below 1.005 in binary; rounding on whole ms still goes up
    [1.004, 2, "1.00"],
    [2.5, 0, "3"],
    [0.25, 1, "0.3"],
    [1.5, 5, "1.50000"],
    [-0.5, 3, "-0.500"],
    [-0.0004, 3, "0.000"],
    [Number.NaN, 3, "0.000"],
  ];
  for (const [seconds, digits, expected] of cases) {
    const got = digits === undefined ? formatSeconds(seconds) : formatSeconds(seconds, digits);
    assert.equal(got, expected, `formatSeconds(${seconds}, ${digits})`);
  }
});

test("parseVttTimestamp reads only the file form, to exact milliseconds", () => {
  const valid: [string, number][] = [
    ["00:00.000", 0],
    ["01:23.456", 83.456],
    ["00:00:00.123", 0.123],
    ["01:02:03.004", 3723.004],
    ["00:59:59.999", 3599.999],
    ["100:00:00.000", 360000],
  ];
  for (const [text, seconds] of valid) {
    assert.equal(parseVttTimestamp(text), seconds, text);
  }
  const invalid = [
    "",
    "1:02:03.004", // hours need two digits
    "1:23.456", // minutes need two digits
    "00:60.000",
    "00:00:60.000",
    "00:61:00.000",
    "00:01.45",
    "00:01.4567",
    "00:01,456",
    "00:01",
    " 00:01.000",
    "00:01.000 ",
    "00:01.000x",
    "０１:２３.４５６",
    "-00:01.000",
  ];
  for (const text of invalid) {
    assert.equal(parseVttTimestamp(text), null, JSON.stringify(text));
  }
});

test("parseTypedTimestamp accepts the forgiving typed forms", () => {
  const cases: [string, number][] = [
    ["00:01:23.456", 83.456],
    ["1:23:45.6", 5025.6],
    ["01:23.456", 83.456],
    ["1:23", 83],
    ["75:00", 4500],
    ["83.456", 83.456],
    ["90.5", 90.5],
    ["83", 83],
    ["0.5", 0.5],
    ["2.05", 2.05],
    ["1:00:00", 3600],
    ["  00:00:01.250  ", 1.25],
    ["12,5", 12.5],
    ["００：０１：２３．４５６", 83.456],
    ["１２，３４", 12.34],
    ["\u3000１：０５\u3000", 65],
    ["0", 0],
  ];
  for (const [text, seconds] of cases) {
    assert.deepEqual(parseTypedTimestamp(text), { ok: true, seconds }, JSON.stringify(text));
  }
});

test("parseTypedTimestamp refuses anything else with a Japanese message", () => {
  const cases: [string, string][] = [
    ["", TYPED_TIME_MESSAGES.empty],
    ["   ", TYPED_TIME_MESSAGES.empty],
    ["-1.5", TYPED_TIME_MESSAGES.negative],
    ["－００：０１", TYPED_TIME_MESSAGES.negative],
    ["1:60", TYPED_TIME_MESSAGES.range],
    ["1:00:75", TYPED_TIME_MESSAGES.range],
    ["1:75:00", TYPED_TIME_MESSAGES.range],
    ["1.2345", TYPED_TIME_MESSAGES.fraction],
    ["abc", TYPED_TIME_MESSAGES.form],
    ["1:2", TYPED_TIME_MESSAGES.form],
    ["1:2:03", TYPED_TIME_MESSAGES.form],
    ["1:02:03:04", TYPED_TIME_MESSAGES.form],
    ["1.", TYPED_TIME_MESSAGES.form],
    [".5", TYPED_TIME_MESSAGES.form],
    ["1.2.3", TYPED_TIME_MESSAGES.form],
    ["1:23.", TYPED_TIME_MESSAGES.form],
    ["1 : 23", TYPED_TIME_MESSAGES.form],
    [":30", TYPED_TIME_MESSAGES.form],
    ["1:23:", TYPED_TIME_MESSAGES.form],
    ["1e3", TYPED_TIME_MESSAGES.form],
    ["99999999999999999999", TYPED_TIME_MESSAGES.tooLarge],
  ];
  for (const [text, message] of cases) {
    assert.deepEqual(parseTypedTimestamp(text), { ok: false, message }, JSON.stringify(text));
  }
  // The format message shows the expected form.
  assert.match(TYPED_TIME_MESSAGES.form, /00:01:23\.456/);
});
