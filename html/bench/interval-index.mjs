// Prints how long the interval index (src/model/interval-index.ts) takes to
// build for 5,000 and 20,000 cues, and to answer its questions; a figure, not
// a pass/fail test.
//   node bench/interval-index.mjs [ROUNDS]     (default 200)
// Layouts: short cues one after another, and the same with a cue over the
// whole video and long overlapping cues among them.
import * as esbuild from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] ?? 200);

const bundled = await esbuild.build({
  stdin: {
    contents: `export { IntervalIndex, intervalIndex } from "./src/model/interval-index";
               export { makeCue, sortCues } from "./src/model/document";`,
    resolveDir: path.join(here, ".."),
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
});
const { IntervalIndex, intervalIndex, makeCue, sortCues } = await import(
  "data:text/javascript;base64," + Buffer.from(bundled.outputFiles[0].text).toString("base64")
);

function layout(count, withLong) {
  const cues = [];
  for (let i = 0; i < count; i++) {
    const start = i * 1.44;
    cues.push(makeCue({ start, end: start + 1.2, text: `字幕 ${i + 1}` }));
  }
  if (withLong) {
    cues.push(makeCue({ start: 0, end: count * 1.44 }));
    for (let i = 0; i < count; i += 97) cues.push(makeCue({ start: i * 1.44 + 0.3, end: i * 1.44 + 300 }));
  }
  return sortCues(cues);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const fmt = (ms) => (ms < 0.01 ? `${(ms * 1000).toFixed(2)} µs` : `${ms.toFixed(3)} ms`);

for (const count of [5000, 20000]) {
  for (const withLong of [false, true]) {
    const cues = layout(count, withLong);
    for (let r = 0; r < 20; r++) new IntervalIndex(cues);
    const build = [];
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      new IntervalIndex(cues);
      build.push(performance.now() - t0);
    }
    const index = intervalIndex(cues);
    const span = count * 1.44;
    const queries = 10000;
    let sink = 0;
    let t0 = performance.now();
    for (let q = 0; q < queries; q++) sink += index.lastContaining(((q * 7919) % queries) / queries * span) ?? 0;
    const at = (performance.now() - t0) / queries;
    t0 = performance.now();
    for (let q = 0; q < queries; q++) {
      const from = ((q * 7919) % queries) / queries * span;
      sink += index.overlapping(from, from + 20).length;
    }
    const view = (performance.now() - t0) / queries;
    t0 = performance.now();
    for (let q = 0; q < queries; q++) sink += index.gapAround(((q * 7919) % queries) / queries * span) === null ? 1 : 0;
    const gap = (performance.now() - t0) / queries;
    console.log(
      `${cues.length} cues${withLong ? " (with long ones)" : ""}: build ${fmt(median(build))} (median of ${rounds}, ` +
        `max ${fmt(Math.max(...build))}); ` +
        `cue at t ${fmt(at)}, cues in 20 s ${fmt(view)}, gap ${fmt(gap)}` + (sink < 0 ? "" : ""),
    );
  }
}
