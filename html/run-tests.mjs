// Runs the built model tests (node build.mjs --tests) with node's own test
// runner, one process for all files, and exits with its status.
//   node run-tests.mjs [DIR]   (default: dist-tests/)
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = path.resolve(process.argv[2] ?? path.join(here, "dist-tests"));
const files = JSON.parse(readFileSync(path.join(dir, "tests.json"), "utf8")).map((name) => path.join(dir, name));
if (files.length === 0) {
  console.error("no model tests were built");
  process.exit(1);
}
const run = spawnSync(process.execPath, ["--enable-source-maps", "--test", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
