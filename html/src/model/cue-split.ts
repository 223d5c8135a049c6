// When a cue's text fits no layout, it can be split in two at a Japanese
// comma or full stop (、。！？): the mark stays with the first half, each half
// is broken anew, and the cue's time is divided by the halves' widths (what
// a viewer reads), the boundary on a frame's start. The first half ends the
// profile's minimum gap before the second begins, so the split makes no
// "gap too small" problem of its own.

import type { CheckProfile } from "./check-profiles";
import { displayText, halfUnits } from "./display-text";
import { type Cue, makeCue, roundToMillisecond } from "./document";
import { frameStartOf } from "./frames";
import { rebreakText } from "./rebreak";
import { type VideoFacts, defaultFrameRate } from "./state";
import { composeLines, textFlow } from "./text-flow";
import type { Step } from "./transaction";

export interface SplitProposal {
  /** The cue as it is. */
  readonly cue: Cue;
  /** The cue made its first half (same key). */
  readonly first: Cue;
  /** The second half, a new cue. */
  readonly second: Cue;
  /** The mark the split follows. */
  readonly mark: string;
}

const splitMarks = new Set(["、", "。", "！", "？"]);

function widthUnits(text: string): number {
  return halfUnits(displayText(text).replace(/\n/g, ""));
}

/** Seconds `frames` frames before a frame's start, on a frame's start (whole milliseconds). */
function framesBefore(video: VideoFacts | null, at: number, frames: number): number {
  if (frames <= 0) return at;
  const rate = video && video.frameRate > 0 ? video.frameRate : defaultFrameRate;
  if (video && video.exactFrameTiming && video.frameRate > 0) {
    // Half a frame in: the frame `frames` back, whatever rounding did to `at`.
    return frameStartOf(video, at - (frames - 0.5) / rate);
  }
  return Math.floor((at - frames / rate) * 1000 + 1e-6) / 1000;
}

/**
 * The split of a timed cue at a 、。！？ whose halves both fit the profile
 * once broken, the most even such split (by width); null when there is none
 * or the cue is too short to hold both halves.
 */
export function proposeSplit(cue: Cue, profile: CheckProfile, video: VideoFacts | null): SplitProposal | null {
  const flow = textFlow(cue.text);
  let best: { texts: [string, string]; widths: [number, number]; mark: string } | null = null;
  for (let g = 1; g < flow.units.length; g += 1) {
    const mark = flow.units[g - 1]!.visible;
    if (!splitMarks.has(mark)) continue;
    const [head, tail] = composeLines(flow, [g]) as [string, string];
    const first = rebreakText(head, profile);
    const second = rebreakText(tail, profile);
    if (!first.fits || !second.fits) continue;
    const widths: [number, number] = [widthUnits(head), widthUnits(tail)];
    if (widths[1] === 0) continue;
    if (best === null || Math.abs(widths[0] - widths[1]) < Math.abs(best.widths[0] - best.widths[1])) {
      best = { texts: [first.text, second.text], widths, mark };
    }
  }
  if (best === null) return null;
  const share = best.widths[0] / (best.widths[0] + best.widths[1]);
  const boundary = roundToMillisecond(frameStartOf(video, cue.start + (cue.end - cue.start) * share));
  const firstEnd = framesBefore(video, boundary, profile.minGapFrames);
  if (!(firstEnd > cue.start && boundary < cue.end)) return null;
  return {
    cue,
    first: { ...cue, end: firstEnd, text: best.texts[0] },
    second: makeCue({ start: boundary, end: cue.end, text: best.texts[1], settings: cue.settings }),
    mark: best.mark,
  };
}

/** The steps that carry out splits (one undo step when given in one transaction). */
export function splitSteps(proposals: readonly SplitProposal[]): Step[] {
  return proposals.flatMap((p): Step[] => [
    { kind: "replace", before: p.cue, after: p.first },
    { kind: "insert", cue: p.second },
  ]);
}
