// The preview's gain, written out for the back end's test to measure the
// real export against, and its bends; the music's position against ffmpeg
// looping the music; and the checks of the settings the user types.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { type DuckingSettings, defaultDucking, duckingEnvelope, envelopeGainAt } from "../src/model/ducking";
import {
  type MixSettings,
  type OutputCheck,
  checkMix,
  defaultMix,
  defaultOutputPath,
  exportProgress,
  fadeOutStart,
  gainAt,
  gainBends,
  musicPosition,
  replaceQuestion,
} from "../src/model/music";

const rate = 1000;

/** ffmpeg's output samples (mono float) for the arguments. */
function ffmpegSamples(args: string[]): Float32Array {
  const run = spawnSync("ffmpeg", ["-v", "error", ...args, "-ac", "1", "-ar", String(rate), "-f", "f32le", "-"], {
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(run.status, 0, `ffmpeg ${args.join(" ")}: ${run.stderr}`);
  const bytes = run.stdout as Buffer;
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
}

// The source tree: named by html/build.mjs when it bundles the tests, else
// the folder above this file's that holds media/testdata.
function sourceTree(): string {
  const named = process.env.MIRELKA_SOURCE_DIR;
  if (named) return named;
  for (let dir = path.dirname(fileURLToPath(import.meta.url)); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    if (existsSync(path.join(dir, "media/testdata"))) return dir;
  }
  throw new Error("the source tree (with media/testdata) is not above " + import.meta.url);
}

/**
 * The gain the preview gives the music, for the back end's test of the real
 * export (bridge/api_bridge_export_gain_test.cpp) to measure the exported
 * file against: each case is what the page sends the export and the video's
 * length, and for short windows of the video the root mean square of the
 * page's gain (gainAt times the ducking envelope, as the preview multiplies
 * them) over the samples of the window at `sampleRate`. Written by this test
 * with MIRELKA_WRITE_FIXTURES=1; otherwise the file must hold what the page's
 * code gives now, so a change to the curve fails here until the file is
 * rewritten, and then the back end's test says whether the export agrees.
 */
const gainFixture = "media/testdata/music_gain_cases.json";
const sampleRate = 48000;

interface GainCase {
  what: string;
  /** The video's length, seconds. */
  duration: number;
  /** Whether the video has a (silent) sound track of its own for the music to be mixed with. */
  video_sound: boolean;
  /** The export's payload, as the page names its members. */
  payload: {
    volume: number;
    loop: boolean;
    fade_in: number;
    fade_out: number;
    ducking?: { depth_db: number; ramp: number; cues: [number, number][] };
  };
}

function payloadOf(settings: MixSettings, ducking?: DuckingSettings & { cues: [number, number][] }): GainCase["payload"] {
  const mix = { volume: settings.volume, loop: settings.loop, fade_in: settings.fadeIn, fade_out: settings.fadeOut };
  return ducking ? { ...mix, ducking: { depth_db: ducking.depthDb, ramp: ducking.ramp, cues: ducking.cues } } : mix;
}

const gainCases: GainCase[] = [
  { what: "defaults", duration: 6, video_sound: true, payload: payloadOf(defaultMix) },
  { what: "no fades", duration: 4, video_sound: false, payload: payloadOf({ ...defaultMix, volume: 0.5, fadeIn: 0, fadeOut: 0 }) },
  {
    what: "loud, long fade-in",
    duration: 6,
    video_sound: true,
    payload: payloadOf({ volume: 2, loop: false, fadeIn: 3, fadeOut: 1.5 }),
  },
  { what: "fade-out as long as the video: none", duration: 5, video_sound: true, payload: payloadOf({ ...defaultMix, fadeOut: 5 }) },
  {
    what: "ducking under three cues, into the fade-out",
    duration: 7,
    video_sound: true,
    payload: payloadOf(defaultMix, { ...defaultDucking, cues: [[1, 2], [2.8, 3.4], [4.2, 5.5]] }),
  },
];

/** The preview's gain over the video's time for a case, from the page's own model. */
function pageGain(c: GainCase): (time: number) => number {
  const { volume, loop, fade_in: fadeIn, fade_out: fadeOut, ducking } = c.payload;
  const settings: MixSettings = { volume, loop, fadeIn, fadeOut };
  const envelope = ducking ? duckingEnvelope(ducking.cues, ducking.depth_db, ducking.ramp, c.duration) : [];
  return (time) => gainAt(settings, time, c.duration) * envelopeGainAt(envelope, time);
}

/**
 * Windows of 40 ms every 100 ms, from 60 ms in to 200 ms before the end
 * (the exported sound's last AAC frames are left to the back end's test to
 * skip), each [from, to, root mean square gain].
 */
function gainWindows(c: GainCase): [number, number, number][] {
  const gain = pageGain(c);
  const windows: [number, number, number][] = [];
  for (let k = 0; ; k++) {
    const from = Number((0.06 + 0.1 * k).toFixed(3));
    const to = Number((from + 0.04).toFixed(3));
    if (to > c.duration - 0.2) break;
    const [first, end] = [Math.round(from * sampleRate), Math.round(to * sampleRate)];
    let sum = 0;
    for (let i = first; i < end; i++) sum += gain(i / sampleRate) ** 2;
    // Twelve digits: more than any measure of the export can tell apart.
    windows.push([from, to, Number(Math.sqrt(sum / (end - first)).toPrecision(12))]);
  }
  return windows;
}

/** The fixture's text: one window a line, so that a change reads as a diff. */
function fixtureText(): string {
  const about =
    "Written by html/test/music.test.ts (MIRELKA_WRITE_FIXTURES=1) from the page's gain curve; read by " +
    "bridge/api_bridge_export_gain_test.cpp, which exports each case for real and measures the music's level " +
    "in each window. Windows are [from, to, root mean square gain] over the samples at sample_rate.";
  const cases = gainCases.map((c) => {
    const head = JSON.stringify({ what: c.what, duration: c.duration, video_sound: c.video_sound, payload: c.payload });
    const windows = gainWindows(c).map((w) => `        ${JSON.stringify(w)}`).join(",\n");
    return `    ${head.slice(0, -1)},\n      "windows": [\n${windows}\n      ]}`;
  });
  return `{\n  "about": ${JSON.stringify(about)},\n  "sample_rate": ${sampleRate},\n  "cases": [\n${cases.join(",\n")}\n  ]\n}\n`;
}

describe("the preview's gain is the export's", () => {
  it("is the gain the back end's export test measures against", () => {
    const file = path.join(sourceTree(), gainFixture);
    const text = fixtureText();
    if (process.env.MIRELKA_WRITE_FIXTURES === "1") writeFileSync(file, text);
    const rewrite =
      `the page's gain curve is not the one in ${gainFixture}: if the change is meant, rewrite it with ` +
      "MIRELKA_WRITE_FIXTURES=1 and run the back end's ExportedMusicLevel test";
    const want = JSON.parse(text) as { sample_rate: number; cases: (GainCase & { windows: number[][] })[] };
    const have = JSON.parse(readFileSync(file, "utf8")) as typeof want;
    assert.equal(have.sample_rate, want.sample_rate, rewrite);
    assert.equal(have.cases.length, want.cases.length, rewrite);
    want.cases.forEach(({ windows: wantWindows, ...wantCase }, n) => {
      const { windows: haveWindows, ...haveCase } = have.cases[n]!;
      const what = `${wantCase.what}: ${rewrite}`;
      assert.deepEqual(haveCase, wantCase, what);
      assert.equal(haveWindows.length, wantWindows.length, what);
      haveWindows.forEach(([from, to, gain], i) => {
        const [wantFrom, wantTo, wantGain] = wantWindows[i]!;
        assert.ok(from === wantFrom && to === wantTo && Math.abs(gain! - wantGain!) < 1e-9,
          `window ${JSON.stringify(haveWindows[i])}, the page now ${JSON.stringify(wantWindows[i])}; ${what}`);
      });
    });
  });

  it("bends only where the curve does", () => {
    const settings: MixSettings = { volume: 0.5, loop: true, fadeIn: 1, fadeOut: 2 };
    assert.deepEqual(gainBends(settings, 10), [0, 1, 8, 10]);
    assert.deepEqual(gainBends({ ...settings, fadeIn: 0, fadeOut: 20 }, 10), [0]);
    assert.equal(fadeOutStart(12.3456, 2), 10.346);
    // Straight between bends.
    const bends = gainBends(settings, 10);
    for (let b = 1; b < bends.length; b++) {
      const [t0, t1] = [bends[b - 1]!, bends[b]!];
      const middle = gainAt(settings, (t0 + t1) / 2, 10);
      assert.ok(Math.abs(middle - (gainAt(settings, t0, 10) + gainAt(settings, t1, 10)) / 2) < 1e-12);
    }
  });
});

describe("where the video's time falls in the music", () => {
  it("matches ffmpeg looping the music, and silence after it without the loop", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "music-test-"));
    try {
      const ramp = path.join(dir, "ramp.wav");
      // Each sample holds its own time, so the output says where in the music it came from.
      const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `aevalsrc=t:s=${rate}:d=3`, "-c:a", "pcm_f32le", ramp]);
      assert.equal(made.status, 0, String(made.stderr));
      const looped = ffmpegSamples(["-stream_loop", "-1", "-i", ramp, "-t", "10"]);
      const once = ffmpegSamples(["-i", ramp, "-af", "apad", "-t", "10"]);
      for (let i = 0; i < 10 * rate; i += 41) {
        const time = i / rate;
        const loopedAt = musicPosition({ ...defaultMix, loop: true }, time, 3)!;
        assert.ok(Math.abs(looped[i]! - loopedAt) < 2 / rate, `looped at ${time}: ${looped[i]} vs ${loopedAt}`);
        const onceAt = musicPosition({ ...defaultMix, loop: false }, time, 3);
        if (onceAt === null) assert.equal(once[i], 0, `silent after the music at ${time}`);
        else assert.ok(Math.abs(once[i]! - onceAt) < 2 / rate, `once at ${time}`);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("export settings", () => {
  const input = { volumePercent: "15", loop: true, fadeIn: "0.5", fadeOut: "2" };

  it("reads what makes sense", () => {
    assert.deepEqual(checkMix(input, 60), { volume: 0.15, loop: true, fadeIn: 0.5, fadeOut: 2 });
    assert.deepEqual(checkMix({ ...input, volumePercent: " ４００ ", fadeIn: "0", fadeOut: ".5" }, 60), {
      volume: 4,
      loop: true,
      fadeIn: 0,
      fadeOut: 0.5,
    });
    assert.equal((checkMix({ ...input, volumePercent: "33.3" }, 60) as MixSettings).volume, 0.333);
  });

  it("refuses what does not, with a message", () => {
    const cases: [Partial<typeof input>, number, RegExp][] = [
      [{ volumePercent: "" }, 60, /音量は数値/],
      [{ volumePercent: "abc" }, 60, /音量は数値/],
      [{ volumePercent: "-1" }, 60, /0〜400%/],
      [{ volumePercent: "400.5" }, 60, /0〜400%/],
      [{ fadeIn: "-0.5" }, 60, /フェードイン.*負/],
      [{ fadeIn: "1e3" }, 60, /フェードイン.*数値/],
      [{ fadeOut: "NaN" }, 60, /フェードアウト.*数値/],
      [{ fadeOut: "-2" }, 60, /フェードアウト.*負/],
      [{ fadeIn: "61" }, 60, /フェードインが動画より長/],
      [{ fadeOut: "60.5" }, 60, /フェードアウトが動画より長/],
    ];
    for (const [change, duration, message] of cases) {
      const result = checkMix({ ...input, ...change }, duration);
      assert.equal(typeof result, "string", JSON.stringify(change));
      assert.match(result as string, message);
    }
  });

  it("names the default output beside the video", () => {
    const cases: [string, string][] = [
      ["/v/clip.mp4", "/v/clip_mixed.mp4"],
      ["/v/take.v2.mov", "/v/take.v2_mixed.mov"],
      ["/v.d/noext", "/v.d/noext_mixed"],
      ["/v/.hidden", "/v/.hidden_mixed"],
      ["/a b/動画.mp4", "/a b/動画_mixed.mp4"],
    ];
    for (const [video, output] of cases) assert.equal(defaultOutputPath(video), output);
  });

  it("asks before replacing, naming the file a symbolic link leads to", () => {
    const output = "/v/clip_mixed.mp4";
    assert.equal(replaceQuestion(output, { exists: false, link_target: "", target_exists: false }), null);
    const cases: [what: string, check: OutputCheck, message: RegExp, details: string[], confirm: string][] = [
      [
        "a file",
        { exists: true, link_target: "", target_exists: true },
        /^「clip_mixed\.mp4」はすでにあります。.*置き換えますか/,
        [`置き換わるファイル: ${output}`],
        "置き換える",
      ],
      [
        "a link to a file",
        { exists: true, link_target: "/data/real.mp4", target_exists: true },
        /シンボリックリンクです。リンク先のファイルを.*置き換えますか/,
        [`リンク: ${output}`, "置き換わるファイル: /data/real.mp4"],
        "リンク先を置き換える",
      ],
      [
        "a link to nothing",
        { exists: true, link_target: "/data/none.mp4", target_exists: false },
        /シンボリックリンクです。.*リンク先に作りますか/,
        [`リンク: ${output}`, "書き出し先: /data/none.mp4"],
        "リンク先に書き出す",
      ],
    ];
    for (const [what, check, message, details, confirm] of cases) {
      const question = replaceQuestion(output, check);
      assert.ok(question, what);
      assert.equal(question.title, "書き出し先の確認", what);
      assert.match(question.message, message, what);
      assert.deepEqual(question.details, details, what);
      assert.equal(question.confirm, confirm, what);
    }
  });

  it("estimates what is left from the position ffmpeg reports", () => {
    assert.deepEqual(exportProgress(30, 120, 10), { fraction: 0.25, remaining: 30 });
    assert.deepEqual(exportProgress(0, 120, 10), { fraction: 0, remaining: null });
    assert.deepEqual(exportProgress(200, 120, 10), { fraction: 1, remaining: 0 });
    assert.deepEqual(exportProgress(5, 0, 10), { fraction: 0, remaining: null });
  });
});
