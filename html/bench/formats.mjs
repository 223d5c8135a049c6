// Prints how long opening a subtitle file takes: decoding its bytes
// (src/model/formats/encoding.ts) and reading the text, for 5,000 cues as
// SRT, as ASS and as WebVTT (src/model/vtt.ts), and the SRT also in
// Shift_JIS, which is decoded only after UTF-8 has failed. Figures, not a
// pass/fail test.
//   node bench/formats.mjs [ROUNDS]     (default 30)
import * as esbuild from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] ?? 30);
const count = 5000;

const bundled = await esbuild.build({
  stdin: {
    contents: `export { decodeSubtitleBytes } from "./src/model/formats/encoding";
               export { parseSrt } from "./src/model/formats/srt";
               export { parseAss } from "./src/model/formats/ass";
               export { parseVtt } from "./src/model/vtt";
               export { formatTimestamp } from "./src/model/time";
               export { legacyBytes } from "./test/japanese-bytes";`,
    resolveDir: path.join(here, ".."),
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
});
const { decodeSubtitleBytes, parseSrt, parseAss, parseVtt, formatTimestamp, legacyBytes } = await import(
  "data:text/javascript;base64," + Buffer.from(bundled.outputFiles[0].text).toString("base64")
);

// The same cues in each format: 1.2 s on, 0.24 s off, one or two lines of Japanese.
const cues = [];
for (let i = 0; i < count; i++) {
  const start = i * 1.44;
  const text = i % 3 === 0 ? `字幕その${i + 1}、テストです。\n二行目の文章（${i % 97}）` : `こんにちは、世界！ 番号 ${i + 1}`;
  cues.push({ start, end: start + 1.2, text });
}
const srtTime = (seconds) => formatTimestamp(seconds).replace(".", ",");
const assTime = (seconds) => {
  const cs = Math.round(seconds * 100);
  const h = Math.floor(cs / 360000);
  const m = Math.floor((cs % 360000) / 6000);
  const s = Math.floor((cs % 6000) / 100);
  return `${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}.${String(cs % 100).padStart(2, "0")}`;
};
const srt = cues.map((c, i) => `${i + 1}\r\n${srtTime(c.start)} --> ${srtTime(c.end)}\r\n${c.text.replace(/\n/g, "\r\n")}\r\n`).join("\r\n");
const ass = [
  "[Script Info]",
  "ScriptType: v4.00+",
  "",
  "[Events]",
  "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
  ...cues.map((c) => `Dialogue: 0,${assTime(c.start)},${assTime(c.end)},Default,,0,0,0,,${c.text.replace(/\n/g, "\\N")}`),
  "",
].join("\r\n");
const vtt = "WEBVTT\n\n" + cues.map((c) => `${formatTimestamp(c.start)} --> ${formatTimestamp(c.end)}\n${c.text}\n`).join("\n");

const encoder = new TextEncoder();
const files = [
  { name: "SRT, UTF-8", bytes: encoder.encode(srt), parse: parseSrt },
  { name: "SRT, Shift_JIS", bytes: legacyBytes(srt, "shift_jis"), parse: parseSrt },
  { name: "ASS, UTF-8", bytes: encoder.encode(ass), parse: parseAss },
  { name: "WebVTT, UTF-8", bytes: encoder.encode(vtt), parse: parseVtt },
];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timed(fn) {
  const t0 = performance.now();
  const value = fn();
  return [performance.now() - t0, value];
}

for (const file of files) {
  const decodeTimes = [];
  const parseTimes = [];
  let cueCount = 0;
  for (let r = 0; r < rounds + 3; r++) {
    const [decodeMs, decoded] = timed(() => decodeSubtitleBytes(file.bytes));
    if (!decoded.ok) throw new Error(`${file.name}: ${decoded.message}`);
    const [parseMs, parsed] = timed(() => file.parse(decoded.text));
    cueCount = parsed.cues?.length ?? parsed.document?.cues.length ?? 0;
    // The first rounds warm up the JIT and are not counted.
    if (r < 3) continue;
    decodeTimes.push(decodeMs);
    parseTimes.push(parseMs);
  }
  const decode = median(decodeTimes);
  const parse = median(parseTimes);
  console.log(
    `${file.name} (${(file.bytes.length / 1024).toFixed(0)} KiB, ${cueCount} cues): ` +
      `decode ${decode.toFixed(2)} ms, parse ${parse.toFixed(2)} ms, together ${(decode + parse).toFixed(2)} ms ` +
      `(medians of ${rounds})`,
  );
}
