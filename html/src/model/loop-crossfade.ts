// A looped music that is shorter than the video, joined to itself with a
// crossfade at the loop point, as the export builds it: copy k of the music
// starts at k·(L − X) seconds of the video (L the music's length, X the
// crossfade); every copy but the first comes in over its first X seconds
// while the one before goes out over its last X seconds, both linearly in
// gain, so that they always add up to the music at full gain.

/** The crossfade in play, seconds: only a looped music shorter than the video has one, and at most half the music. */
export function loopCrossfade(loop: boolean, crossfade: number, musicDuration: number, videoDuration: number): number {
  if (!loop || !(crossfade > 0) || !(musicDuration > 0) || !(musicDuration < videoDuration)) return 0;
  return Math.min(crossfade, musicDuration / 2);
}

/** One copy of the music in the loop. */
export interface LoopCopy {
  /** Its number, 0 for the first. */
  readonly index: number;
  /** Where it starts, seconds of the video. */
  readonly start: number;
  /** Seconds it comes in over (0 for the first copy). */
  readonly fadeIn: number;
  /** Seconds it goes out over at its end. */
  readonly fadeOut: number;
}

/**
 * The copies that sound at some time in [from, to) seconds of the video, in
 * order, for a music of `musicDuration` seconds and a crossfade of
 * `crossfade` seconds (from loopCrossfade, > 0).
 */
export function loopCopies(musicDuration: number, crossfade: number, from: number, to: number): LoopCopy[] {
  const period = musicDuration - crossfade;
  if (!(period > 0) || !(to > from)) return [];
  // Copy k sounds over [k·period, k·period + musicDuration).
  const first = Math.max(0, Math.floor((from - musicDuration) / period) + 1);
  const copies: LoopCopy[] = [];
  for (let index = first; index * period < to; index++) {
    if (index * period + musicDuration <= from) continue;
    copies.push({ index, start: index * period, fadeIn: index === 0 ? 0 : crossfade, fadeOut: crossfade });
  }
  return copies;
}

/** A copy's own gain at `time` seconds of the video (0 outside it). */
export function copyGainAt(copy: LoopCopy, musicDuration: number, time: number): number {
  const into = time - copy.start;
  if (into < 0 || into >= musicDuration) return 0;
  let gain = 1;
  if (copy.fadeIn > 0 && into < copy.fadeIn) gain = into / copy.fadeIn;
  const left = musicDuration - into;
  if (copy.fadeOut > 0 && left < copy.fadeOut) gain = Math.min(gain, left / copy.fadeOut);
  return gain;
}
