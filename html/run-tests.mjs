// Runs the built model tests (node build.mjs --tests) with node's own test
// runner, one process for all files, and exits with its status.
//   node run-tests.mjs [DIR] [--tap FILE]   (DIR defaults to dist-tests/)
// With --tap, a run that fails also leaves a TAP report in FILE (for
// scripts/test's summary of failed tests); what the terminal shows stays
// node's own report.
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
const run = spawnSync(process.execPath, ["--enable-source-maps", "--test", ...files], { stdio: "inherit" });
if (run.status !== 0 && tapFile) {
  // The names of the failed tests: the tests run once more, quietly, with a
  // TAP report into the file. Naming a reporter in the first run would
  // replace node's own choice for the terminal; the model tests are plain
  // functions of their input, so the second run fails as the first did.
  spawnSync(
    process.execPath,
    ["--enable-source-maps", "--test", "--test-reporter=tap", `--test-reporter-destination=${tapFile}`, ...files],
    { stdio: "ignore" },
  );
}
process.exit(run.status ?? 1);
