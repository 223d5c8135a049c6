// Where the video's frames start. An edge set "at the frame shown" lands on
// the start of that frame, down to the millisecond, so that the cue takes
// effect on the very picture the user saw.

import type { VideoFacts } from "./state";

/**
 * The start of the frame that holds `seconds`, whole milliseconds, when the
 * frame timing is known (a constant frame rate read from the file); else
 * `seconds` as it is.
 */
export function frameStartOf(video: VideoFacts | null, seconds: number): number {
  if (!video || !video.exactFrameTiming || video.frameRate <= 0) return seconds;
  // The small allowance keeps 2.04 s at 25 fps (50.999… frames) in frame 51.
  const frame = Math.floor((seconds - video.firstFrame) * video.frameRate + 1e-6);
  const start = Math.max(0, video.firstFrame + Math.max(0, frame) / video.frameRate);
  // Down to the millisecond: an edge at or just before a frame's start
  // takes effect on that frame; one rounded up past it would wait a frame.
  return Math.floor(start * 1000 + 1e-6) / 1000;
}

/**
 * The start of the frame after the one that holds `seconds`, whole
 * milliseconds. Without exact frame timing, one frame at the (estimated)
 * rate later, rounded up to the millisecond.
 */
export function nextFrameStartOf(video: VideoFacts | null, seconds: number, fallbackRate = 30): number {
  const rate = video && video.frameRate > 0 ? video.frameRate : fallbackRate;
  if (!video || !video.exactFrameTiming || video.frameRate <= 0) return Math.ceil((seconds + 1 / rate) * 1000 - 1e-6) / 1000;
  // Just past the next frame's start: rounding never leaves it in the frame it came from.
  return frameStartOf(video, frameStartOf(video, seconds) + 1 / rate + 0.0005);
}
