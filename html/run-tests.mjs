// Runs the built model tests (node build.mjs --tests) with node's own test
// runner, one process for all files, and exits with its status.
//   node run-tests.mjs [DIR] [--tap FILE]   (DIR defaults to dist-tests/)
// With --tap, every run also leaves a TAP report in FILE (for scripts/test's
// summary of failed and skipped tests); the terminal shows node's spec report.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const tapAt = args.indexOf("--tap");
const tapFile = tapAt >= 0 ? args[tapAt + 1] : undefined;
if (tapAt >= 0) {
  if (!tapFile) {
    console.error("--tap needs a file");
    process.exit(2);
  }
  args.splice(tapAt, 2);
}
const dir = path.resolve(args[0] ?? path.join(here, "dist-tests"));
const files = JSON.parse(readFileSync(path.join(dir, "tests.json"), "utf8")).map((name) => path.join(dir, name));
if (files.length === 0) {
  console.error("no model tests were built");
  process.exit(1);
}
// With --tap the report is written beside node's own output for the
// terminal, on every run: a second reporter, so the tests run once.
const reporters = tapFile
  ? ["--test-reporter=spec", "--test-reporter-destination=stdout", "--test-reporter=tap", `--test-reporter-destination=${tapFile}`]
  : [];
const run = spawnSync(process.execPath, ["--enable-source-maps", "--test", ...reporters, ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
