// The music lowered under the cues: the envelope against the table of cases
// the back end's envelope is checked against too, the gain between its
// points, the crossfaded loop against what ffmpeg makes of the export's loop
// (each sample of the music holding its own time), and the checks of what
// the user types.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";

import cases from "../../media/testdata/ducking_envelope_cases.json";
import { type CueSpan, duckingEnvelope, envelopeGainAt } from "../src/model/ducking";
import { copyGainAt, loopCopies, loopCrossfade } from "../src/model/loop-crossfade";
import { checkShaping, defaultShapingInput } from "../src/model/music";

const close = 1e-9;

describe("the ducking envelope", () => {
  for (const c of cases.cases) {
    it(c.what, () => {
      const points = duckingEnvelope(c.cues as unknown as CueSpan[], c.depth_db, c.ramp, c.duration);
      assert.equal(points.length, c.points.length, JSON.stringify(points));
      points.forEach((point, i) => {
        const [time, gain] = c.points[i]!;
        assert.ok(Math.abs(point.time - time!) < close && Math.abs(point.gain - gain!) < close, `point ${i}: ${JSON.stringify(point)} vs ${c.points[i]}`);
      });
    });
  }

  it("goes straight between its points, the later value at a step", () => {
    const points = duckingEnvelope([[2, 3]], -20, 0.25, 6);
    const rows: [number, number][] = [
      [0, 1],
      [1.75, 1],
      [1.875, 0.55],
      [2, 0.1],
      [2.5, 0.1],
      [3.125, 0.55],
      [5, 1],
      [6, 1],
      [7, 1],
    ];
    for (const [time, gain] of rows) assert.ok(Math.abs(envelopeGainAt(points, time) - gain) < close, `at ${time}`);
    const step = duckingEnvelope([[1, 2]], -20, 0, 6);
    assert.ok(Math.abs(envelopeGainAt(step, 1) - 0.1) < close);
    assert.ok(Math.abs(envelopeGainAt(step, 2) - 1) < close);
    assert.equal(envelopeGainAt([], 3), 1);
  });

  it("takes 5,000 cues in one pass", () => {
    const cues: CueSpan[] = Array.from({ length: 5000 }, (_, i) => [i * 2 + 0.5, i * 2 + 1.5]);
    const points = duckingEnvelope(cues, -12, 0.3, 10000);
    assert.equal(points.length, 5000 * 4 + 2);
    for (let i = 1; i < points.length; i++) assert.ok(points[i]!.time >= points[i - 1]!.time, `in order at ${i}`);
  });
});

describe("the crossfaded loop", () => {
  it("is in play only for a looped music shorter than the video, at most half the music", () => {
    const rows: [boolean, number, number, number, number][] = [
      [true, 0.5, 3, 10, 0.5],
      [false, 0.5, 3, 10, 0],
      [true, 0, 3, 10, 0],
      [true, 0.5, 10, 10, 0],
      [true, 0.5, 12, 10, 0],
      [true, 2, 3, 10, 1.5],
      [true, 0.5, 0, 10, 0],
    ];
    for (const [loop, crossfade, music, video, expected] of rows) {
      assert.equal(loopCrossfade(loop, crossfade, music, video), expected, JSON.stringify([loop, crossfade, music, video]));
    }
  });

  it("adds up to the music at full gain everywhere", () => {
    for (const [music, crossfade] of [
      [3, 0.5],
      [1, 0.5],
      [2.5, 1.25],
    ] as const) {
      for (let time = 0; time < 20; time += 0.01) {
        const copies = loopCopies(music, crossfade, time, time + 1e-6);
        const sum = copies.reduce((total, copy) => total + copyGainAt(copy, music, time), 0);
        assert.ok(Math.abs(sum - 1) < 1e-9, `${music}/${crossfade} at ${time}: ${sum} from ${JSON.stringify(copies)}`);
      }
    }
  });

  it("names the copies that sound in a span", () => {
    assert.deepEqual(
      loopCopies(3, 0.5, 4, 6).map((copy) => [copy.index, copy.start, copy.fadeIn]),
      [
        [1, 2.5, 0.5],
        [2, 5, 0.5],
      ],
    );
    assert.deepEqual(
      loopCopies(3, 0.5, 0, 1).map((copy) => [copy.index, copy.fadeIn]),
      [[0, 0]],
    );
    assert.deepEqual(loopCopies(3, 0.5, 1, 1), []);
  });

  it("is what ffmpeg makes of the export's loop", () => {
    const rate = 1000;
    const music = 1.6;
    const crossfade = 0.4;
    const dir = mkdtempSync(path.join(tmpdir(), "loop-test-"));
    try {
      const ramp = path.join(dir, "ramp.wav");
      const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `aevalsrc=t:s=${rate}:d=${music}`, "-c:a", "pcm_f32le", ramp]);
      assert.equal(made.status, 0, String(made.stderr));
      // The loop as media/bgm_mix builds it.
      const x = String(crossfade);
      const graph =
        `[0:a]asplit=3[head][tail][intro];[head]atrim=end=${x}[h];[tail]atrim=start=${x},asetpts=PTS-STARTPTS[t];` +
        `[intro]atrim=end=${x}[i];[t][i]acrossfade=d=${x}:c1=tri:c2=tri,aloop=loop=-1:size=2147483647[unit];` +
        `[h][unit]concat=n=2:v=0:a=1[out]`;
      const run = spawnSync("ffmpeg", ["-v", "error", "-i", ramp, "-filter_complex", graph, "-map", "[out]", "-t", "8", "-f", "f32le", "-"], {
        maxBuffer: 64 * 1024 * 1024,
      });
      assert.equal(run.status, 0, String(run.stderr));
      const bytes = run.stdout as Buffer;
      const samples = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
      assert.ok(Math.abs(samples.length - 8 * rate) <= 1, `length ${samples.length}`);
      // acrossfade's outgoing gain is one sample behind the incoming one
      // ((n − 1 − i)/n against i/n): off by at most one step of the fade.
      const tolerance = 2 / rate + music / (crossfade * rate);
      for (let i = 0; i < samples.length; i += 7) {
        const time = i / rate;
        // What the preview plays: each copy's position in the music, by its gain.
        const expected = loopCopies(music, crossfade, time, time + 1e-9).reduce(
          (sum, copy) => sum + copyGainAt(copy, music, time) * (time - copy.start),
          0,
        );
        assert.ok(Math.abs(samples[i]! - expected) < tolerance, `at ${time}: ${samples[i]} vs ${expected}`);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("the shaping settings", () => {
  it("reads what makes sense", () => {
    assert.deepEqual(checkShaping(defaultShapingInput), { ducking: null, crossfade: 0.5 });
    assert.deepEqual(checkShaping({ ...defaultShapingInput, duck: true }), { ducking: { depthDb: -12, ramp: 0.3 }, crossfade: 0.5 });
    assert.deepEqual(checkShaping({ duck: true, depthDb: " －６０ ", ramp: "0", crossfade: "0" }), {
      ducking: { depthDb: -60, ramp: 0 },
      crossfade: 0,
    });
    // Off, the depth and the ramp are not read.
    assert.deepEqual(checkShaping({ ...defaultShapingInput, depthDb: "x" }), { ducking: null, crossfade: 0.5 });
  });

  it("refuses what does not, with a message", () => {
    const rows: [Partial<typeof defaultShapingInput>, RegExp][] = [
      [{ crossfade: "" }, /クロスフェード.*数値/],
      [{ crossfade: "-0.1" }, /クロスフェードは 0〜10 秒/],
      [{ crossfade: "10.5" }, /クロスフェードは 0〜10 秒/],
      [{ duck: true, depthDb: "" }, /下げる量は数値/],
      [{ duck: true, depthDb: "1" }, /-60〜0 dB/],
      [{ duck: true, depthDb: "-61" }, /-60〜0 dB/],
      [{ duck: true, ramp: "abc" }, /下げ上げする秒数は数値/],
      [{ duck: true, ramp: "5.5" }, /0〜5 秒/],
      [{ duck: true, ramp: "-1" }, /0〜5 秒/],
    ];
    for (const [change, message] of rows) {
      const result = checkShaping({ ...defaultShapingInput, ...change });
      assert.equal(typeof result, "string", JSON.stringify(change));
      assert.match(result as string, message);
    }
  });
});
