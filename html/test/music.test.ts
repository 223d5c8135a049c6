// The preview's gain and music position against what ffmpeg itself makes of
// the export's filter chain (a constant signal through the very filters the
// export writes, read back sample by sample), and the checks of the
// settings the user types.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";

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
  hasFadeOut,
  musicPosition,
  replaceQuestion,
} from "../src/model/music";

const rate = 1000;

/** A number as the export writes it: shortest form, ".0" on whole numbers. */
function exportNumber(value: number): string {
  const text = String(value);
  return /^-?\d+$/.test(text) ? `${text}.0` : text;
}

/** The music's filter chain exactly as the export builds it. */
function exportChain(settings: MixSettings, duration: number): string {
  const chain = [`volume=${exportNumber(settings.volume)}`];
  if (settings.fadeIn > 0) chain.push(`afade=t=in:ss=0:d=${exportNumber(settings.fadeIn)}`);
  if (hasFadeOut(settings, duration)) {
    chain.push(`afade=t=out:st=${(duration - settings.fadeOut).toFixed(3)}:d=${exportNumber(settings.fadeOut)}`);
  }
  return chain.join(",");
}

/** ffmpeg's output samples (mono float) for the arguments. */
function ffmpegSamples(args: string[]): Float32Array {
  const run = spawnSync("ffmpeg", ["-v", "error", ...args, "-ac", "1", "-ar", String(rate), "-f", "f32le", "-"], {
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(run.status, 0, `ffmpeg ${args.join(" ")}: ${run.stderr}`);
  const bytes = run.stdout as Buffer;
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
}

describe("the preview's gain is the export's", () => {
  const cases: [name: string, settings: MixSettings, duration: number][] = [
    ["defaults", defaultMix, 12],
    ["no fades", { ...defaultMix, fadeIn: 0, fadeOut: 0 }, 6],
    ["loud, long fade-in", { volume: 2, loop: false, fadeIn: 3, fadeOut: 1.5 }, 8],
    ["fade-out as long as the video: none", { ...defaultMix, fadeOut: 5 }, 5],
    ["fade-out longer than the video: none", { ...defaultMix, fadeOut: 9 }, 5],
    ["an odd length", { volume: 0.3, loop: true, fadeIn: 0.25, fadeOut: 1.25 }, 7.3456],
  ];
  for (const [name, settings, duration] of cases) {
    it(name, () => {
      const out = ffmpegSamples([
        "-f", "lavfi", "-i", `aevalsrc=1:s=${rate}:d=${duration}`,
        "-af", exportChain(settings, duration),
      ]);
      assert.ok(out.length >= Math.floor(duration * rate) - 1, "ffmpeg gave the whole signal");
      for (let i = 0; i < out.length; i += 37) {
        const time = i / rate;
        const expected = gainAt(settings, time, duration);
        // One sample of leeway: ffmpeg counts fades in whole samples.
        const neighbours = [gainAt(settings, time - 1 / rate, duration), gainAt(settings, time + 1 / rate, duration)];
        const lo = Math.min(expected, ...neighbours) - 1e-4;
        const hi = Math.max(expected, ...neighbours) + 1e-4;
        assert.ok(out[i]! >= lo && out[i]! <= hi, `${name}: at ${time}s ffmpeg ${out[i]} vs page ${expected}`);
      }
    });
  }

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
