// Builds the editor page: bundles src/main.ts with esbuild and copies the
// static files beside it.
//   node build.mjs [--out DIR]        the page (default: dist/)
//   node build.mjs --tests [--out DIR] the model tests as ES modules for node --test
//                                      (default: dist-tests/)
import * as esbuild from "esbuild";
import { copyFile, mkdir, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const tests = args.includes("--tests");
const outIndex = args.indexOf("--out");
const outDir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(here, tests ? "dist-tests" : "dist"));

// The page's static files, copied as they are.
const staticFiles = ["index.html", "editor.css"];

async function buildPage() {
  await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
  await esbuild.build({
    entryPoints: [path.join(here, "src/main.ts")],
    outfile: path.join(outDir, "editor.js"),
    bundle: true,
    format: "esm",
    target: "es2022",
    sourcemap: "linked",
    legalComments: "none",
    logLevel: "warning",
  });
  for (const name of staticFiles) await copyFile(path.join(here, name), path.join(outDir, name));
}

async function buildTests() {
  await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
  const testDir = path.join(here, "test");
  const entries = (await readdir(testDir)).filter((name) => name.endsWith(".test.ts")).sort();
  await esbuild.build({
    entryPoints: entries.map((name) => path.join(testDir, name)),
    outdir: outDir,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    // npm packages (budoux) go into the bundles, in their browser builds as
    // in the page's (budoux's node build would bring an HTML parser along for
    // nothing), so the tests run from any folder (CMake builds them outside
    // html/); node's own modules stay imports.
    platform: "browser",
    external: ["node:*"],
    format: "esm",
    target: "node18",
    sourcemap: "inline",
    // Where the tests find the source tree (html/test/contract.test.ts reads
    // bridge/page_methods.json and html/src), wherever they are built to.
    define: { "process.env.MIRELKA_SOURCE_DIR": JSON.stringify(path.dirname(here)) },
    logLevel: "warning",
  });
  // The list of test files, for run-tests.mjs (node 18 takes no globs).
  const built = entries.map((name) => name.replace(/\.ts$/, ".mjs"));
  await writeFile(path.join(outDir, "tests.json"), JSON.stringify(built));
}

await (tests ? buildTests() : buildPage());
