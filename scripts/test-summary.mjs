// The closing lines of scripts/test: the tests skipped, by name and reason
// (a skipped test is never counted as passed); for every suite that failed,
// the names of its failed tests, read from the reports the runners wrote;
// then one line "N passed, N failed, N skipped". Exits 1 when a suite failed.
//   node scripts/test-summary.mjs SUITE:STATUS:FORMAT:REPORT...
// FORMAT is tap (node's test runner), gtest-json (--gtest_output=json),
// junit (ctest --output-junit) or step (no report: a set-up or build step,
// which passed or failed as a whole). A suite whose runner failed without
// naming a failed test (it crashed, or never got to run its tests) is said
// to have failed with its exit status.
import { existsSync, readFileSync } from "node:fs";

// TAP of node's runner: "# Subtest: NAME" opens a test, "not ok N - NAME"
// closes a failed one, indented by nesting; a failure only because of
// failed subtests (failureType 'subtestsFailed') is left out, its subtests
// are named; suites (describe) are not counted as tests. Names are given as
// "outer > inner (file)".
function fromTap(text) {
  const lines = text.split("\n");
  const open = [];  // names of the tests around the current line, by depth
  const failed = [];
  const skipped = [];
  let total = 0;
  for (let i = 0; i < lines.length; ++i) {
    const line = lines[i];
    const depth = (line.length - line.trimStart().length) / 4;
    const subtest = /^\s*# Subtest: (.*)$/.exec(line);
    if (subtest) {
      open.length = depth;
      open.push(subtest[1]);
      continue;
    }
    const result = /^\s*(not ok|ok) \d+ - (.*?)(?: # (SKIP|TODO)\b ?(.*))?$/.exec(line);
    if (!result) continue;
    let onlySubtests = false;
    let suite = false;
    let file = "";
    for (let j = i + 1; j < lines.length && lines[j].trim() !== "..."; ++j) {
      if (/^\s*failureType: 'subtestsFailed'/.test(lines[j])) onlySubtests = true;
      if (/^\s*type: 'suite'/.test(lines[j])) suite = true;
      const location = /^\s*location: '(.*?)(?::\d+:\d+)?'$/.exec(lines[j]);
      if (location) file = location[1].split("/").pop();
      if (lines[j].trim() === "" || /^\s*(not ok|ok) \d+ /.test(lines[j])) break;
    }
    const name = [...open.slice(0, depth), result[2]].join(" > ") + (file ? ` (${file})` : "");
    if (!suite) ++total;
    if (result[1] === "not ok" && !onlySubtests) failed.push(name);
    else if (!suite && result[3] !== undefined) skipped.push(result[4] ? `${name}: ${result[4]}` : name);
    open.length = depth;
  }
  return { total, failed, skipped };
}

function fromGtestJson(text) {
  const report = JSON.parse(text);
  const failed = [];
  const skipped = [];
  for (const suite of report.testsuites ?? []) {
    for (const test of suite.testsuite ?? []) {
      const name = `${suite.name}.${test.name}`;
      if ((test.failures ?? []).length > 0) failed.push(name);
      else if (test.result === "SKIPPED") skipped.push(name);
    }
  }
  return { total: report.tests ?? 0, failed, skipped };
}

function fromJunit(text) {
  const unescape = (s) =>
    s.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, "&");
  const failed = [];
  const skipped = [];
  let total = 0;
  for (const match of text.matchAll(/<testcase\b([^>]*)>/g)) {
    ++total;
    const name = unescape(/\bname="([^"]*)"/.exec(match[1])?.[1] ?? "(unnamed)");
    const status = /\bstatus="([^"]*)"/.exec(match[1])?.[1];
    if (status === "fail") failed.push(name);
    else if (status === "notrun" || status === "disabled" || status === "skipped") skipped.push(name);
  }
  return { total, failed, skipped };
}

const readers = { tap: fromTap, "gtest-json": fromGtestJson, junit: fromJunit };
const lines = [];
const skippedLines = [];
const passed = [];
let passedCount = 0;
let failedCount = 0;
let skippedCount = 0;
for (const argument of process.argv.slice(2)) {
  const [suite, status, format, ...rest] = argument.split(":");
  const report = rest.join(":");
  if (format === "step") {
    // A step before the tests: only its failure is worth a line.
    if (status !== "0") {
      lines.push(`Failed: ${suite}: exit status ${status}`);
      ++failedCount;
    }
    continue;
  }
  let found = { total: 0, failed: [], skipped: [] };
  let problem = "";
  try {
    if (existsSync(report)) found = readers[format](readFileSync(report, "utf8"));
    else problem = "no report";
  } catch (error) {
    problem = `its report cannot be read: ${error.message}`;
  }
  for (const name of found.skipped) skippedLines.push(`Skipped: ${suite}: ${name}`);
  skippedCount += found.skipped.length;
  failedCount += found.failed.length;
  const ran = found.total - found.failed.length - found.skipped.length;
  passedCount += Math.max(0, ran);
  if (status === "0" && found.failed.length === 0) {
    const counts = [`${ran} passed`, ...(found.skipped.length > 0 ? [`${found.skipped.length} skipped`] : [])].join(", ");
    passed.push(found.total > 0 ? `${suite} ${counts}` : suite);
    continue;
  }
  for (const name of found.failed) lines.push(`Failed: ${suite}: ${name}`);
  if (found.failed.length === 0) {
    lines.push(`Failed: ${suite}: exit status ${status}, no failed test named${problem ? ` (${problem})` : ""}`);
    ++failedCount;
  }
}
if (skippedLines.length > 0) {
  console.log("");
  console.log("==== Skipped tests (not counted as passed) ====");
  for (const line of skippedLines) console.log(line);
}
if (lines.length === 0) {
  console.log(`All tests passed (${passed.join("; ")}).`);
} else {
  console.log("");
  console.log("==== Failed tests ====");
  for (const line of lines) console.log(line);
}
console.log(`${passedCount} passed, ${failedCount} failed, ${skippedCount} skipped`);
process.exit(lines.length === 0 ? 0 : 1);
