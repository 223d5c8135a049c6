// Plays the chosen music under the video through Web Audio, shaped by the
// same gain curve as the export, and kept on the video's clock: it starts,
// stops, jumps and changes speed with the player, and any change of the
// settings is heard at once (the music is simply restarted from where the
// video stands). The video's own sound is not touched.

import { type MixSettings, defaultMix, gainAt, gainBends, musicPosition } from "./model/music";

/** How far the music may drift from the picture before it is put back in step, seconds. */
const allowedDrift = 0.04;

export class MusicPreview {
  private context: AudioContext | null = null;
  private output: GainNode | null = null;
  private source: AudioBufferSourceNode | null = null;
  private buffer: AudioBuffer | null = null;
  /** The music's whole length, seconds, which may be more than the buffer holds yet. */
  private musicDuration = 0;
  private settings: MixSettings = defaultMix;
  private videoDuration = 0;
  private muted = false;
  /** When the running source started: the audio clock, the video's time then, and the rate. */
  private anchor: { context: number; video: number; rate: number } | null = null;

  constructor(private readonly video: HTMLVideoElement) {
    for (const name of ["play", "playing", "seeked", "ratechange"]) video.addEventListener(name, () => this.sync());
    for (const name of ["pause", "seeking", "waiting", "ended", "emptied"]) video.addEventListener(name, () => this.stop());
    video.addEventListener("timeupdate", () => this.checkDrift());
  }

  private audio(): AudioContext {
    if (!this.context) {
      this.context = new AudioContext();
      this.output = this.context.createGain();
      this.output.connect(this.context.destination);
    }
    return this.context;
  }

  /** Decodes a music file's bytes (any format the web view plays). */
  decode(bytes: ArrayBuffer): Promise<AudioBuffer> {
    return this.audio().decodeAudioData(bytes);
  }

  /**
   * The music to play: `buffer` may hold only its beginning while the rest
   * is decoded (`duration` is then the whole length, which looping follows);
   * past what it holds the preview stays silent until the whole arrives.
   */
  setMusic(buffer: AudioBuffer | null, duration = buffer?.duration ?? 0): void {
    this.buffer = buffer;
    this.musicDuration = Math.max(duration, buffer?.duration ?? 0);
    this.sync();
  }

  setSettings(settings: MixSettings, videoDuration: number): void {
    this.settings = settings;
    this.videoDuration = videoDuration;
    this.sync();
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    this.sync();
  }

  isMuted(): boolean {
    return this.muted;
  }

  /** Whether music is sounding now, and where in the video's time it stands (seconds), for tests. */
  state(): { playing: boolean; videoTime: number | null; gain: number | null; contextState: string } {
    const anchor = this.anchor;
    const context = this.context;
    if (!anchor || !context || !this.source) return { playing: false, videoTime: null, gain: null, contextState: context?.state ?? "none" };
    const videoTime = anchor.video + (context.currentTime - anchor.context) * anchor.rate;
    return {
      playing: true,
      videoTime,
      gain: gainAt(this.settings, videoTime, this.videoDuration),
      contextState: context.state,
    };
  }

  private stop(): void {
    if (this.source) {
      this.source.onended = null;
      try {
        this.source.stop();
      } catch {
        // Never started: nothing to stop.
      }
      this.source.disconnect();
      this.source = null;
    }
    this.anchor = null;
  }

  /** Starts the music where the video stands, or stops it when it should not sound. */
  private sync(): void {
    this.stop();
    const buffer = this.buffer;
    if (!buffer || this.muted || this.video.paused || this.video.seeking) return;
    const context = this.audio();
    if (context.state === "suspended") void context.resume();
    const rate = this.video.playbackRate || 1;
    const videoTime = this.video.currentTime;
    const whole = buffer.duration >= this.musicDuration - 0.05;
    const position = musicPosition(this.settings, videoTime, whole ? buffer.duration : this.musicDuration);
    if (position === null || position >= buffer.duration) return;
    const now = context.currentTime;
    const gain = context.createGain();
    this.scheduleGain(gain.gain, now, videoTime, rate);
    const source = context.createBufferSource();
    source.buffer = buffer;
    // Only the whole music loops; a beginning ends where it ends.
    source.loop = this.settings.loop && whole;
    source.loopStart = 0;
    source.loopEnd = buffer.duration;
    source.playbackRate.value = rate;
    source.connect(gain);
    gain.connect(this.output!);
    source.onended = () => {
      if (this.source === source) this.stop();
      gain.disconnect();
    };
    source.start(now, position);
    this.source = source;
    this.anchor = { context: now, video: videoTime, rate };
  }

  /** The export's gain curve from `videoTime` on, laid onto the audio clock. */
  private scheduleGain(param: AudioParam, now: number, videoTime: number, rate: number): void {
    const at = (time: number) => now + (time - videoTime) / rate;
    param.setValueAtTime(gainAt(this.settings, videoTime, this.videoDuration), now);
    for (const bend of gainBends(this.settings, this.videoDuration)) {
      if (bend > videoTime) param.linearRampToValueAtTime(gainAt(this.settings, bend, this.videoDuration), at(bend));
    }
  }

  private checkDrift(): void {
    const now = this.state();
    if (!now.playing || now.videoTime === null || this.video.paused) return;
    if (Math.abs(now.videoTime - this.video.currentTime) > allowedDrift) this.sync();
  }
}
