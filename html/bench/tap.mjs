// Prints what one tap costs the page's model with a long document: the
// key-down and key-up (src/model/tap.ts) and the new state, then the checks
// and the draft's text that follow each change. Figures, not a pass/fail test.
//   node bench/tap.mjs [TAPS]     (default 500)
// Documents: 5,000 timed cues with 2,000 untimed ones, and 20 with 20.
import * as esbuild from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const taps = Number(process.argv[2] ?? 500);

const bundled = await esbuild.build({
  stdin: {
    contents: `export { emptyDocument, makeCue, withUntimedTexts } from "./src/model/document";
               export { applyTransaction, createState } from "./src/model/state";
               export { startTapping, tapKey } from "./src/model/tap";
               export { problemsOf } from "./src/model/derived";
               export { composeVtt } from "./src/model/vtt";`,
    resolveDir: path.join(here, ".."),
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
});
const m = await import("data:text/javascript;base64," + Buffer.from(bundled.outputFiles[0].text).toString("base64"));

const video = { path: "/v.mp4", filename: "v.mp4", duration: 36000, frameRate: 25, firstFrame: 0, exactFrameTiming: true };

function documentOf(timed, untimed) {
  // The timed cues every 1.44 s; the taps land between them, all over the video.
  const cues = Array.from({ length: timed }, (_, i) => m.makeCue({ start: i * 1.44, end: i * 1.44 + 1.2, text: `字幕 ${i + 1}` }));
  const texts = Array.from({ length: untimed }, (_, i) => `台本の ${i + 1} 行目、少し長めの台詞です`);
  return m.withUntimedTexts({ ...m.emptyDocument, cues }, texts);
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(3)} ms, p95 ${at(0.95).toFixed(3)} ms, max ${sorted[sorted.length - 1].toFixed(3)} ms`;
}

function measure(timed, untimed) {
  let state = m.createState({ doc: documentOf(timed, untimed), video });
  let session = m.startTapping(state).session;
  const tapTimes = [];
  const followTimes = [];
  const count = Math.min(taps, untimed);
  const down = { type: "down", key: " ", repeat: false, withModifier: false };
  const up = { type: "up", key: " ", repeat: false, withModifier: false };
  m.problemsOf(state);
  for (let i = 0; i < count; i++) {
    const time = ((i * 7919) % Math.max(1, timed)) * 1.44 + 1.25;
    const t0 = performance.now();
    session = m.tapKey(session, state, down, time).session;
    const outcome = m.tapKey(session, state, up, time + 0.05);
    session = outcome.session;
    state = m.applyTransaction(state, outcome.tr);
    const t1 = performance.now();
    m.problemsOf(state);
    m.composeVtt(state.doc);
    const t2 = performance.now();
    tapTimes.push(t1 - t0);
    followTimes.push(t2 - t1);
  }
  console.log(`${timed} timed + ${untimed} untimed cues, ${count} taps`);
  console.log(`  key-down, key-up and the new state: ${stats(tapTimes)}`);
  console.log(`  then the checks and the draft's text: ${stats(followTimes)}`);
}

measure(5000, 2000);
measure(20, 20);
