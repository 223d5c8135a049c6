// The music stepping aside under the subtitles: an envelope of gain over the
// video's time, lowered by a depth during every cue and back to full between
// them. The export builds the same envelope in C++ (media/ducking_envelope)
// from the same cue times; both are checked against one table of cases
// (media/testdata/ducking_envelope_cases.json).
//
// The ramps are straight lines in linear gain, not in dB: Web Audio's
// linearRampToValueAtTime draws exactly that, and the export samples the same
// lines, so preview and export agree sample for sample.

/** A cue's times: start and end, seconds. */
export type CueSpan = readonly [start: number, end: number];

/** Where the envelope bends: between two points the gain is a straight line. */
export interface GainPoint {
  /** Seconds of the video. */
  readonly time: number;
  /** Linear gain, 1 is the music as mixed without ducking. */
  readonly gain: number;
}

export interface DuckingSettings {
  /** How far the music goes down under a cue, dB (≤ 0). */
  readonly depthDb: number;
  /** Seconds of each ramp: down before a cue starts, up after it ends. */
  readonly ramp: number;
}

export const defaultDucking: DuckingSettings = { depthDb: -12, ramp: 0.3 };
/** The limits the back end checks too. */
export const depthLimits = { lowest: -60, highest: 0 } as const;
export const rampLimit = 5;

/**
 * The stretches that are lowered: the cues cut to [0, duration], empty ones
 * dropped, in order, and those closer than twice the ramp (touching or
 * overlapping included) joined into one.
 */
function loweredStretches(cues: readonly CueSpan[], ramp: number, duration: number): [number, number][] {
  const cut = cues
    .map(([start, end]) => [Math.max(0, start), Math.min(duration, end)] as [number, number])
    .filter(([start, end]) => end > start)
    .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const stretches: [number, number][] = [];
  for (const [start, end] of cut) {
    const last = stretches[stretches.length - 1];
    const gap = last ? start - last[1] : Infinity;
    if (last && (gap < 2 * ramp || gap <= 0)) last[1] = Math.max(last[1], end);
    else stretches.push([start, end]);
  }
  return stretches;
}

function between(a: GainPoint, b: GainPoint, time: number): number {
  return a.gain + ((b.gain - a.gain) * (time - a.time)) / (b.time - a.time);
}

/**
 * The envelope from 0 to `duration` seconds: the music at `depthDb` during
 * every cue, ramping linearly (in gain) over `ramp` seconds before each
 * lowered stretch and after it, full elsewhere. Two points at one time are a
 * step (no ramp); the first point is at 0, the last at `duration`. Empty
 * when the duration is not known (≤ 0).
 */
export function duckingEnvelope(cues: readonly CueSpan[], depthDb: number, ramp: number, duration: number): GainPoint[] {
  if (!(duration > 0)) return [];
  const low = Math.pow(10, depthDb / 20);
  const line: GainPoint[] = [];
  for (const [start, end] of loweredStretches(cues, ramp, duration)) {
    line.push({ time: start - ramp, gain: 1 }, { time: start, gain: low }, { time: end, gain: low }, { time: end + ramp, gain: 1 });
  }
  // The curve goes on at full gain before the first point and after the last;
  // it is cut to the video, at 0 with the value just after, at the end with
  // the value just before.
  let first = 1;
  let lastAtOrBefore = -1;
  while (lastAtOrBefore + 1 < line.length && line[lastAtOrBefore + 1]!.time <= 0) lastAtOrBefore++;
  if (lastAtOrBefore >= 0) {
    const next = line[lastAtOrBefore + 1];
    first = next ? between(line[lastAtOrBefore]!, next, 0) : line[lastAtOrBefore]!.gain;
  }
  let final = 1;
  const firstAtOrAfter = line.findIndex((point) => point.time >= duration);
  if (firstAtOrAfter >= 0) {
    const previous = line[firstAtOrAfter - 1];
    final = previous ? between(previous, line[firstAtOrAfter]!, duration) : line[firstAtOrAfter]!.gain;
  }
  const points: GainPoint[] = [{ time: 0, gain: first }];
  for (const point of [...line.filter((p) => p.time > 0 && p.time < duration), { time: duration, gain: final }]) {
    const last = points[points.length - 1]!;
    if (last.time !== point.time || last.gain !== point.gain) points.push(point);
  }
  return points;
}

/** The envelope's gain at `time` seconds (after a step, the value after it); 1 without an envelope. */
export function envelopeGainAt(points: readonly GainPoint[], time: number): number {
  if (points.length === 0) return 1;
  const after = points.findIndex((point) => point.time > time);
  if (after === 0) return points[0]!.gain;
  if (after < 0) return points[points.length - 1]!.gain;
  return between(points[after - 1]!, points[after]!, time);
}
