// Plays the chosen music under the video through Web Audio, shaped by the
// same gain curve as the export, and kept on the video's clock: it starts,
// stops, jumps and changes speed with the player, and any change of the
// settings is heard at once (the music is simply restarted from where the
// video stands). The video's own sound is not touched.
//
// The music goes through three gains, as in the export: each copy's own
// (the crossfade at the loop point), the mix's (volume and fades), and the
// ducking envelope's. The envelope follows the cues as they are edited: it
// is laid onto the audio clock again from where the video stands, without
// restarting the music.

import { type CueSpan, type GainPoint, duckingEnvelope, envelopeGainAt } from "../../model/ducking";
import { type LoopCopy, copyGainAt, loopCopies, loopCrossfade } from "../../model/loop-crossfade";
import { type MixSettings, type MusicShaping, defaultMix, gainAt, gainBends, musicPosition } from "../../model/music";

/** How far the music may drift from the picture before it is put back in step, seconds. */
const allowedDrift = 0.04;
/** How far ahead of the video (its own seconds) the copies of a crossfaded loop are scheduled. */
const copiesAhead = 4;
/** How often more copies are scheduled, ms. */
const copyTopUp = 500;

interface Running {
  /** The audio clock, the video's time then, and the rate, when the music was started. */
  readonly context: number;
  readonly video: number;
  readonly rate: number;
  readonly mix: GainNode;
  readonly duck: GainNode;
  readonly sources: Map<number, AudioBufferSourceNode>;
  /** The crossfade in play, seconds; 0 for one source. */
  readonly crossfade: number;
  timer: ReturnType<typeof setInterval> | null;
}

export class MusicPreview {
  private context: AudioContext | null = null;
  private output: GainNode | null = null;
  private buffer: AudioBuffer | null = null;
  /** The music's whole length, seconds, which may be more than the buffer holds yet. */
  private musicDuration = 0;
  private settings: MixSettings = defaultMix;
  private shaping: MusicShaping = { ducking: null, crossfade: 0 };
  private cues: readonly CueSpan[] = [];
  private envelope: GainPoint[] = [];
  private videoDuration = 0;
  private muted = false;
  private running: Running | null = null;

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

  setSettings(settings: MixSettings, videoDuration: number, shaping: MusicShaping = this.shaping): void {
    this.settings = settings;
    this.videoDuration = videoDuration;
    this.shaping = shaping;
    this.envelope = this.makeEnvelope();
    this.sync();
  }

  /** The cues' times, as edited; a playing preview follows them at once. */
  setCues(cues: readonly CueSpan[]): void {
    this.cues = cues;
    this.envelope = this.makeEnvelope();
    const running = this.running;
    const context = this.context;
    if (!running || !context) return;
    const now = context.currentTime;
    running.duck.gain.cancelScheduledValues(now);
    this.scheduleEnvelope(running.duck.gain, now, this.videoTimeAt(running, now), running.rate);
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    this.sync();
  }

  isMuted(): boolean {
    return this.muted;
  }

  /** Whether music is sounding now, where in the video's time it stands (seconds) and its gains, for tests. */
  state(): {
    playing: boolean;
    videoTime: number | null;
    gain: number | null;
    duck: number | null;
    /** What the ducking gain node itself holds now. */
    duckParam: number | null;
    sources: number;
    contextState: string;
  } {
    const running = this.running;
    const context = this.context;
    if (!running || !context) return { playing: false, videoTime: null, gain: null, duck: null, duckParam: null, sources: 0, contextState: context?.state ?? "none" };
    const videoTime = this.videoTimeAt(running, context.currentTime);
    const duck = envelopeGainAt(this.envelope, videoTime);
    return {
      playing: true,
      videoTime,
      gain: gainAt(this.settings, videoTime, this.videoDuration) * duck,
      duck,
      duckParam: running.duck.gain.value,
      sources: running.sources.size,
      contextState: context.state,
    };
  }

  private makeEnvelope(): GainPoint[] {
    const ducking = this.shaping.ducking;
    return ducking ? duckingEnvelope(this.cues, ducking.depthDb, ducking.ramp, this.videoDuration) : [];
  }

  private videoTimeAt(running: Running, contextTime: number): number {
    return running.video + (contextTime - running.context) * running.rate;
  }

  private stop(): void {
    const running = this.running;
    if (!running) return;
    this.running = null;
    if (running.timer !== null) clearInterval(running.timer);
    for (const source of running.sources.values()) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // Never started: nothing to stop.
      }
      source.disconnect();
    }
    running.mix.disconnect();
    running.duck.disconnect();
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
    // Only the whole music loops, and only the whole is crossfaded.
    const crossfade = whole ? loopCrossfade(this.settings.loop, this.shaping.crossfade, buffer.duration, this.videoDuration) : 0;
    const now = context.currentTime;
    const mix = context.createGain();
    const duck = context.createGain();
    mix.connect(duck);
    duck.connect(this.output!);
    this.scheduleGain(mix.gain, now, videoTime, rate);
    this.scheduleEnvelope(duck.gain, now, videoTime, rate);
    const running: Running = { context: now, video: videoTime, rate, mix, duck, sources: new Map(), crossfade, timer: null };
    if (crossfade > 0) {
      this.running = running;
      this.scheduleCopies(running, buffer);
      running.timer = setInterval(() => {
        if (this.running === running) this.scheduleCopies(running, buffer);
      }, copyTopUp);
      return;
    }
    const position = musicPosition(this.settings, videoTime, whole ? buffer.duration : this.musicDuration);
    if (position === null || position >= buffer.duration) {
      mix.disconnect();
      duck.disconnect();
      return;
    }
    const source = this.source(context, buffer, rate, mix);
    source.loop = this.settings.loop && whole;
    source.loopStart = 0;
    source.loopEnd = buffer.duration;
    running.sources.set(0, source);
    source.onended = () => {
      if (this.running === running) this.stop();
    };
    source.start(now, position);
    this.running = running;
  }

  private source(context: AudioContext, buffer: AudioBuffer, rate: number, to: AudioNode): AudioBufferSourceNode {
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.playbackRate.value = rate;
    source.connect(to);
    return source;
  }

  /** Starts the copies of a crossfaded loop that sound from now until a little ahead, each with its own fades. */
  private scheduleCopies(running: Running, buffer: AudioBuffer): void {
    const context = this.context!;
    const now = context.currentTime;
    const videoNow = this.videoTimeAt(running, now);
    const at = (time: number) => running.context + (time - running.video) / running.rate;
    const length = buffer.duration;
    for (const copy of loopCopies(length, running.crossfade, videoNow, videoNow + copiesAhead * running.rate)) {
      if (running.sources.has(copy.index)) continue;
      const gain = context.createGain();
      gain.connect(running.mix);
      this.scheduleCopyGain(gain.gain, copy, length, videoNow, now, at);
      const source = this.source(context, buffer, running.rate, gain);
      source.onended = () => {
        source.disconnect();
        gain.disconnect();
        running.sources.delete(copy.index);
      };
      running.sources.set(copy.index, source);
      if (copy.start <= videoNow) source.start(now, videoNow - copy.start);
      else source.start(at(copy.start), 0);
    }
  }

  private scheduleCopyGain(param: AudioParam, copy: LoopCopy, length: number, videoNow: number, now: number, at: (time: number) => number): void {
    const from = Math.max(videoNow, copy.start);
    param.setValueAtTime(copyGainAt(copy, length, from), Math.max(now, at(from)));
    const fadeInEnd = copy.start + copy.fadeIn;
    if (copy.fadeIn > 0 && fadeInEnd > from) param.linearRampToValueAtTime(1, at(fadeInEnd));
    const fadeOutStart = copy.start + length - copy.fadeOut;
    if (fadeOutStart > from) param.setValueAtTime(1, at(fadeOutStart));
    param.linearRampToValueAtTime(0, at(copy.start + length));
  }

  /** The export's gain curve from `videoTime` on, laid onto the audio clock. */
  private scheduleGain(param: AudioParam, now: number, videoTime: number, rate: number): void {
    const at = (time: number) => now + (time - videoTime) / rate;
    param.setValueAtTime(gainAt(this.settings, videoTime, this.videoDuration), now);
    for (const bend of gainBends(this.settings, this.videoDuration)) {
      if (bend > videoTime) param.linearRampToValueAtTime(gainAt(this.settings, bend, this.videoDuration), at(bend));
    }
  }

  /** The ducking envelope from `videoTime` on: straight lines between its points, a step where two share a time. */
  private scheduleEnvelope(param: AudioParam, now: number, videoTime: number, rate: number): void {
    const at = (time: number) => now + (time - videoTime) / rate;
    param.setValueAtTime(envelopeGainAt(this.envelope, videoTime), now);
    let previous: GainPoint | null = null;
    for (const point of this.envelope) {
      if (point.time > videoTime) {
        if (previous !== null && previous.time === point.time) param.setValueAtTime(point.gain, at(point.time));
        else param.linearRampToValueAtTime(point.gain, at(point.time));
      }
      previous = point;
    }
  }

  private checkDrift(): void {
    const now = this.state();
    if (!now.playing || now.videoTime === null || this.video.paused) return;
    if (Math.abs(now.videoTime - this.video.currentTime) > allowedDrift) this.sync();
  }
}
