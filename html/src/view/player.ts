// The video player: the <video> element playing the stream, the transport
// controls and clock, and the cues shown over the picture through the web
// view's own WebVTT rendering (a text track of VTTCue objects), which draws
// line breaks, ruby and the cue settings as any player would, and never
// turns cue text into page markup.

import { frameStartOf } from "../model/frames";
import type { EditorState } from "../model/state";
import type { Transaction } from "../model/transaction";
import { formatTimestamp } from "../model/time";
import type { Store } from "../app/store";
import { byId, postTask } from "./dom";
import { TrackSync } from "./track-sync";

/** Playback rates the rate keys step through. */
export const playbackRates = [0.5, 0.75, 1, 1.25, 1.5, 2];

interface FrameMetadata {
  mediaTime: number;
}

type VideoWithFrames = HTMLVideoElement & {
  requestVideoFrameCallback?: (callback: (now: number, metadata: FrameMetadata) => void) => number;
};

/**
 * How far before the end the player stands at most, seconds: in the last
 * frame (of any rate up to 100 frames a second), never at the very end,
 * where the player, marked as looping, would go round.
 */
const endAllowance = 0.01;
/** How far before the end playback stops, seconds: a few frames' ticks at the fastest rate. */
const stopAllowance = 0.15;

export class Player {
  readonly video: VideoWithFrames = byId<HTMLVideoElement>("player");
  private readonly track: TextTrack;
  private readonly trackSync: TrackSync<VTTCue>;
  private readonly clock = byId("current-time");
  private readonly durationLabel = byId("duration");
  private readonly playButton = byId("play-pause");
  private readonly rateSelect = byId<HTMLSelectElement>("playback-rate");
  private readonly loopButton = byId("loop-toggle");
  /** Where the last presented frame stands, seconds (from the frame callback while playing). */
  private presentedTime: number | null = null;
  private frameIntervals: number[] = [];
  private lastFrameTime: number | null = null;
  private animation = 0;
  /** The range to stop at (play the cue) or to loop in, seconds. */
  private range: { start: number; end: number; loop: boolean } | null = null;
  private onFrameRate: ((fps: number) => void) | null = null;
  /** The page asked for the seek under way (any other is the engine going round at the end). */
  private seekAsked = false;
  /** Where the player last stood: at its last tick while playing, or where the page sent it, seconds. */
  private lastKnownTime = 0;
  /** When the page last brought the player back from going round at the end (performance.now()). */
  private lastReturn = -Infinity;

  constructor(private readonly store: Store) {
    // Marked as looping, the engine streams the video by ranges as it plays.
    // Otherwise, once played, the engine copies the whole file into a hidden
    // temporary file (gigabytes for a long video, written again at every
    // opening) through the page's thread. The page stops at the end itself.
    this.video.loop = true;
    this.video.addEventListener("seeking", () => this.onSeeking());
    this.track = this.video.addTextTrack("subtitles", "字幕", "ja");
    this.track.mode = "showing";
    this.trackSync = new TrackSync<VTTCue>(
      {
        add: (cue) => {
          if (cue.end <= cue.start) return null;
          const vttCue = new VTTCue(cue.start, cue.end, cue.text);
          applyCueSettings(vttCue, cue.settings);
          this.track.addCue(vttCue);
          return vttCue;
        },
        remove: (vttCue) => this.track.removeCue(vttCue),
      },
      () => this.store.state.doc.cues,
      postTask,
    );
    this.video.addEventListener("play", () => this.startTicking());
    this.video.addEventListener("pause", () => this.updatePlayhead());
    this.video.addEventListener("seeked", () => this.updatePlayhead());
    this.video.addEventListener("timeupdate", () => {
      if (this.video.paused) this.updatePlayhead();
    });
    this.video.addEventListener("durationchange", () => this.showDuration());
    this.video.addEventListener("ratechange", () => {
      this.rateSelect.value = String(this.video.playbackRate);
    });
    this.video.addEventListener("play", () => this.showPlaying());
    this.video.addEventListener("pause", () => this.showPlaying());
    this.rateSelect.addEventListener("change", () => {
      this.video.playbackRate = Number(this.rateSelect.value);
    });
    this.video.addEventListener("click", () => this.togglePlay());
    store.subscribe((state, previous, tr) => this.render(state, previous, tr));
  }

  /** Tells the measured frame rate (frames per second) once it is known. */
  whenFrameRateKnown(callback: (fps: number) => void): void {
    this.onFrameRate = callback;
  }

  /** Starts streaming `url`; nothing happens when it is already the source. */
  load(url: string): void {
    if (this.video.getAttribute("src") === url) return;
    this.video.src = url;
    this.video.load();
    this.frameIntervals = [];
    this.lastFrameTime = null;
    this.range = null;
    this.showLoop();
  }

  unload(): void {
    this.video.removeAttribute("src");
    this.video.load();
  }

  /**
   * Where the picture stands, seconds: while playing, the frame the player
   * presented last; while paused, the start of the frame on screen (the
   * player stands anywhere inside it after a seek), so that an edge set here
   * lands on the picture the user sees. Without the video's frame timing
   * (a variable frame rate) it is the player's own time.
   */
  time(): number {
    if (!this.video.paused && this.presentedTime !== null) return Math.floor(this.presentedTime * 1000 + 1e-6) / 1000;
    return this.frameStart(this.video.currentTime);
  }

  /** The start of the frame that holds `seconds`, when the frame timing is known. */
  private frameStart(seconds: number): number {
    return frameStartOf(this.store.state.video, seconds);
  }

  togglePlay(): void {
    if (!this.video.src) return;
    if (this.video.paused) this.play();
    else this.video.pause();
  }

  /** Plays from where the player stands (from the start when it stands at the end). */
  play(): void {
    if (!this.video.src || !this.video.paused) return;
    this.range = this.range?.loop ? this.range : null;
    // At the end, play starts over, as a player that does not loop does.
    if (this.nearEnd(stopAllowance)) void this.seek(0);
    void this.video.play().catch(() => undefined);
  }

  /** Sets the playback rate (the rate menu follows). */
  setPlaybackRate(rate: number): void {
    this.video.playbackRate = rate;
  }

  /** Resolves once the player stands at `seconds` (clamped to the video). */
  seek(seconds: number): Promise<void> {
    const duration = Number.isFinite(this.video.duration) ? this.video.duration : Infinity;
    // The last frame, not the very end: there the player would go round.
    const target = Math.max(0, Math.min(seconds, duration - endAllowance));
    if (!this.video.src || this.video.readyState === 0) {
      return new Promise((resolve) => {
        this.video.addEventListener("loadedmetadata", () => void this.seek(target).then(resolve), { once: true });
      });
    }
    return new Promise<void>((resolve) => {
      if (Math.abs(this.video.currentTime - target) < 0.0005 && !this.video.seeking) {
        this.updatePlayhead();
        resolve();
        return;
      }
      this.video.addEventListener("seeked", () => resolve(), { once: true });
      this.seekAsked = true;
      this.lastKnownTime = target;
      this.presentedTime = null;
      this.video.currentTime = target;
    });
  }

  seekBy(seconds: number): void {
    void this.seek(this.time() + seconds);
  }

  /**
   * One frame back or forward; pauses first so the picture is exact. The
   * seek goes just past the start of the neighbouring frame, so that
   * rounding never leaves the player in the frame it came from.
   */
  async stepFrame(direction: 1 | -1): Promise<void> {
    this.video.pause();
    const rate = this.store.state.video?.frameRate || 30;
    const shown = this.time();
    await this.seek(Math.max(0, this.frameStart(shown + direction / rate + 0.0005) + 0.0005));
  }

  setRate(direction: 1 | -1): void {
    const index = playbackRates.indexOf(this.video.playbackRate);
    const current = index >= 0 ? index : playbackRates.indexOf(1);
    const next = playbackRates[Math.max(0, Math.min(playbackRates.length - 1, current + direction))]!;
    this.video.playbackRate = next;
  }

  /** Plays from `start` and pauses at `end` (seconds), or loops there. */
  async playRange(start: number, end: number, loop: boolean): Promise<void> {
    this.range = { start, end, loop };
    this.showLoop();
    await this.seek(start);
    await this.video.play().catch(() => undefined);
  }

  stopLoop(): void {
    if (this.range?.loop) this.range = null;
    this.showLoop();
  }

  looping(): boolean {
    return this.range?.loop === true;
  }

  /** Follows the selected cue's times while looping (the user retimes it meanwhile). */
  retargetLoop(start: number, end: number): void {
    if (this.range?.loop) this.range = { start, end, loop: true };
  }

  /** Whether the player stands within `allowance` seconds of the video's end. */
  private nearEnd(allowance: number): boolean {
    const duration = this.video.duration;
    return Number.isFinite(duration) && duration > 0 && this.video.currentTime >= duration - allowance;
  }

  /**
   * Playback stops just before the end (see `updatePlayhead`); should the
   * engine reach it all the same (it is marked as looping), it goes round to
   * the start with a seek that the page did not ask for. Then a loop of the
   * selected cue goes on from the cue's start, and anything else returns to
   * the last frame, paused, once the engine's own seek is done.
   */
  private onSeeking(): void {
    // The frame presented last stands where the player no longer is: until
    // the next one is presented, time() reads the player's own time.
    this.presentedTime = null;
    if (this.seekAsked) {
      this.seekAsked = false;
      return;
    }
    const duration = this.video.duration;
    if (!Number.isFinite(duration) || this.lastKnownTime < duration - 1.5) return;
    this.lastKnownTime = 0;
    // Once only: should the way back go round as well, the player stays at the start.
    if (performance.now() - this.lastReturn < 2000) return;
    this.lastReturn = performance.now();
    const range = this.range;
    if (!range?.loop) {
      this.video.pause();
      this.range = null;
    }
    const target = range?.loop ? range.start : duration;
    this.video.addEventListener("seeked", () => void this.seek(target), { once: true });
  }

  private startTicking(): void {
    cancelAnimationFrame(this.animation);
    const requestFrame = this.video.requestVideoFrameCallback?.bind(this.video);
    if (requestFrame) {
      const onFrame = (_now: number, metadata: FrameMetadata) => {
        this.noteFrame(metadata.mediaTime);
        if (!this.video.paused) requestFrame(onFrame);
      };
      requestFrame(onFrame);
    }
    const tick = () => {
      if (this.video.paused) return;
      this.updatePlayhead();
      this.animation = requestAnimationFrame(tick);
    };
    this.animation = requestAnimationFrame(tick);
  }

  private noteFrame(mediaTime: number): void {
    this.presentedTime = mediaTime;
    if (this.lastFrameTime !== null && this.frameIntervals.length < 60) {
      const interval = mediaTime - this.lastFrameTime;
      if (interval > 0.004 && interval < 0.2) this.frameIntervals.push(interval);
      if (this.frameIntervals.length === 60 && this.onFrameRate) {
        // The shortest steady interval is one frame (late frames only lengthen it).
        const sorted = [...this.frameIntervals].sort((a, b) => a - b);
        const interval = sorted[Math.floor(sorted.length / 4)]!;
        this.onFrameRate(Math.round((1 / interval) * 1000) / 1000);
      }
    }
    this.lastFrameTime = mediaTime;
  }

  private updatePlayhead(): void {
    if (this.video.paused) this.presentedTime = null;
    const time = this.time();
    if (!this.video.paused) {
      this.lastKnownTime = time;
      if (!this.range && this.nearEnd(stopAllowance)) {
        this.video.pause();
        void this.seek(this.video.duration);
      }
    }
    // A range that ends with the video stops (or goes round) just before the end, like playback.
    const duration = Number.isFinite(this.video.duration) ? this.video.duration : Infinity;
    if (this.range && !this.video.paused && time >= Math.min(this.range.end, duration - stopAllowance)) {
      if (this.range.loop) {
        void this.seek(this.range.start);
      } else {
        this.video.pause();
        this.range = null;
      }
    }
    const rounded = Math.round(time * 1000) / 1000;
    if (rounded !== this.store.state.playhead) {
      this.store.dispatch({ steps: [], userEvent: "view", playhead: rounded });
    }
  }

  private showDuration(): void {
    const duration = Number.isFinite(this.video.duration) ? this.video.duration : 0;
    this.durationLabel.textContent = formatTimestamp(this.store.state.video?.duration || duration);
  }

  private showPlaying(): void {
    this.playButton.textContent = this.video.paused ? "▶" : "❚❚";
  }

  private showLoop(): void {
    this.loopButton.classList.toggle("active", this.looping());
  }

  private render(state: EditorState, previous: EditorState, tr: Transaction | null): void {
    if (state.playhead !== previous.playhead) this.clock.textContent = formatTimestamp(state.playhead);
    if (state.video !== previous.video) this.showDuration();
    if (state.doc.cues === previous.doc.cues) return;
    this.trackSync.update(state.doc.cues, previous.doc.cues, tr);
  }
}

/** Carries the cue settings ("line:90% align:start …") over to a VTTCue; unknown or bad ones are skipped. */
export function applyCueSettings(cue: VTTCue, settings: string): void {
  for (const setting of settings.split(/\s+/)) {
    const colon = setting.indexOf(":");
    if (colon <= 0) continue;
    const name = setting.slice(0, colon);
    const value = setting.slice(colon + 1);
    try {
      switch (name) {
        case "vertical":
          if (value === "rl" || value === "lr") cue.vertical = value;
          break;
        case "line": {
          const [position, alignment] = value.split(",");
          if (position?.endsWith("%")) {
            cue.snapToLines = false;
            cue.line = Number.parseFloat(position);
          } else if (position && /^-?\d+$/.test(position)) {
            cue.line = Number.parseInt(position, 10);
          }
          if (alignment === "start" || alignment === "center" || alignment === "end") cue.lineAlign = alignment;
          break;
        }
        case "position": {
          const [position, alignment] = value.split(",");
          if (position?.endsWith("%")) cue.position = Number.parseFloat(position);
          if (alignment === "line-left" || alignment === "center" || alignment === "line-right") {
            cue.positionAlign = alignment;
          }
          break;
        }
        case "size":
          if (value.endsWith("%")) cue.size = Number.parseFloat(value);
          break;
        case "align":
          if (["start", "center", "end", "left", "right"].includes(value)) cue.align = value as AlignSetting;
          break;
      }
    } catch {
      // A value the engine refuses (out of range) leaves that setting at its default.
    }
  }
}
