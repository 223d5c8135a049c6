// Background music as the export mixes it, so that the preview plays what
// the exported file will hold: the music's gain over the video's time (the
// volume, a linear fade-in from the video's start, a linear fade-out over
// its last seconds), where in the music the video's time falls (looped or
// not), the checks of the settings before anything is sent, the question
// before an export replaces a file, and the progress figures of a running
// export. The music lowered under the subtitles and the crossfade at the
// loop point are checked here too (model/ducking, model/loop-crossfade).

import { type DuckingSettings, defaultDucking, depthLimits, rampLimit } from "./ducking";

export interface MixSettings {
  /** Linear gain of the music (0.15 is 15 %). */
  readonly volume: number;
  readonly loop: boolean;
  /** Seconds. */
  readonly fadeIn: number;
  /** Seconds. */
  readonly fadeOut: number;
}

export const defaultMix: MixSettings = { volume: 0.15, loop: true, fadeIn: 0.5, fadeOut: 2.0 };

/** The loudest gain the page lets through (400 %). */
export const maximumVolume = 4;

/** Where the fade-out begins, as the export writes it: with three decimals. */
export function fadeOutStart(duration: number, fadeOut: number): number {
  return Number((duration - fadeOut).toFixed(3));
}

/** Whether the export applies a fade-out at all: only with a length, and only on a longer video. */
export function hasFadeOut(settings: MixSettings, duration: number): boolean {
  return settings.fadeOut > 0 && duration > settings.fadeOut;
}

/** The music's gain at `time` seconds of the video. */
export function gainAt(settings: MixSettings, time: number, duration: number): number {
  let gain = settings.volume;
  if (settings.fadeIn > 0) gain *= Math.min(1, Math.max(0, time / settings.fadeIn));
  if (hasFadeOut(settings, duration)) {
    const start = fadeOutStart(duration, settings.fadeOut);
    if (time > start) gain *= Math.max(0, 1 - (time - start) / settings.fadeOut);
  }
  return gain;
}

/**
 * The times at which the gain curve bends, in order: between two of them
 * (and after the last) it is a straight line, which is how the preview
 * schedules it.
 */
export function gainBends(settings: MixSettings, duration: number): number[] {
  const bends = [0];
  if (settings.fadeIn > 0) bends.push(settings.fadeIn);
  if (hasFadeOut(settings, duration)) {
    const start = fadeOutStart(duration, settings.fadeOut);
    bends.push(start, start + settings.fadeOut);
  }
  return [...new Set(bends)].sort((a, b) => a - b);
}

/** Where in the music the video's `time` falls, or null when the music has ended (not looped); without a crossfade. */
export function musicPosition(settings: MixSettings, time: number, musicDuration: number): number | null {
  if (!(musicDuration > 0) || time < 0) return null;
  if (settings.loop) return time % musicDuration;
  return time < musicDuration ? time : null;
}

/** What the user typed, before checking. */
export interface MixInput {
  readonly volumePercent: string;
  readonly loop: boolean;
  readonly fadeIn: string;
  readonly fadeOut: string;
}

function readNumber(text: string): number | null {
  const trimmed = text.trim().replace(/[０-９．－]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0));
  if (!/^-?(\d+\.?\d*|\.\d+)$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

/** The settings, or the first reason (Japanese) they make no sense for a video of `duration` seconds. */
export function checkMix(input: MixInput, duration: number): MixSettings | string {
  const percent = readNumber(input.volumePercent);
  if (percent === null) return "音量は数値で指定してください。";
  if (percent < 0 || percent > maximumVolume * 100) return `音量は 0〜${maximumVolume * 100}% の範囲で指定してください。`;
  const fadeIn = readNumber(input.fadeIn);
  if (fadeIn === null) return "フェードインの秒数は数値で指定してください。";
  if (fadeIn < 0) return "フェードインの秒数に負の値は指定できません。";
  const fadeOut = readNumber(input.fadeOut);
  if (fadeOut === null) return "フェードアウトの秒数は数値で指定してください。";
  if (fadeOut < 0) return "フェードアウトの秒数に負の値は指定できません。";
  if (duration > 0 && fadeIn > duration) return "フェードインが動画より長くなっています。";
  if (duration > 0 && fadeOut > duration) return "フェードアウトが動画より長くなっています。";
  // Sent as the linear gain, in the fewest digits that say the percentage.
  const volume = Number((percent / 100).toPrecision(12));
  return { volume, loop: input.loop, fadeIn, fadeOut };
}

/** How the music is shaped beyond the mix: lowered under the cues (null: not), and its crossfade at the loop point. */
export interface MusicShaping {
  readonly ducking: DuckingSettings | null;
  /** Seconds; 0 for none. Used only when a looped music is shorter than the video. */
  readonly crossfade: number;
}

export const defaultCrossfade = 0.5;
/** The longest crossfade the page and the back end take, seconds. */
export const crossfadeLimit = 10;

/** What the user typed for the shaping, before checking. */
export interface ShapingInput {
  readonly duck: boolean;
  readonly depthDb: string;
  readonly ramp: string;
  readonly crossfade: string;
}

export const defaultShapingInput: ShapingInput = {
  duck: false,
  depthDb: String(defaultDucking.depthDb),
  ramp: String(defaultDucking.ramp),
  crossfade: String(defaultCrossfade),
};

/** The shaping, or the first reason (Japanese) it makes no sense. The depth and ramp are checked only when ducking is on. */
export function checkShaping(input: ShapingInput): MusicShaping | string {
  const crossfade = readNumber(input.crossfade);
  if (crossfade === null) return "クロスフェードの秒数は数値で指定してください。";
  if (crossfade < 0 || crossfade > crossfadeLimit) return `クロスフェードは 0〜${crossfadeLimit} 秒の範囲で指定してください。`;
  if (!input.duck) return { ducking: null, crossfade };
  const depthDb = readNumber(input.depthDb);
  if (depthDb === null) return "BGM を下げる量は数値 (dB) で指定してください。";
  if (depthDb < depthLimits.lowest || depthDb > depthLimits.highest) {
    return `BGM を下げる量は ${depthLimits.lowest}〜${depthLimits.highest} dB の範囲で指定してください。`;
  }
  const ramp = readNumber(input.ramp);
  if (ramp === null) return "BGM を下げ上げする秒数は数値で指定してください。";
  if (ramp < 0 || ramp > rampLimit) return `BGM を下げ上げする秒数は 0〜${rampLimit} 秒の範囲で指定してください。`;
  return { ducking: { depthDb, ramp }, crossfade };
}

/** The export's default output: "<base>_mixed<ext>" beside the video (a leading dot does not start an extension). */
export function defaultOutputPath(videoPath: string): string {
  const slash = videoPath.lastIndexOf("/");
  const dot = videoPath.lastIndexOf(".");
  if (dot <= slash + 1) return `${videoPath}_mixed`;
  return `${videoPath.slice(0, dot)}_mixed${videoPath.slice(dot)}`;
}

/** What is at an export's output path, as the back end found it. */
export interface OutputCheck {
  /** The name is taken: by a file, or by a symbolic link (even to nothing). */
  readonly exists: boolean;
  /** The file a symbolic link there leads to; "" when the path is no link. */
  readonly link_target: string;
  /** The file the export would replace is there. */
  readonly target_exists: boolean;
}

export interface ReplaceQuestion {
  readonly title: string;
  readonly message: string;
  readonly details: readonly string[];
  /** The label of the button that lets the export go ahead. */
  readonly confirm: string;
}

/**
 * The question to ask before an export writes to `outputPath`, or null when
 * nothing is there. Through a symbolic link it names the file that would
 * really be written.
 */
export function replaceQuestion(outputPath: string, check: OutputCheck): ReplaceQuestion | null {
  if (!check.exists) return null;
  const name = outputPath.slice(outputPath.lastIndexOf("/") + 1);
  const title = "書き出し先の確認";
  if (check.link_target === "") {
    return {
      title,
      message: `「${name}」はすでにあります。書き出した動画で置き換えますか？`,
      details: [`置き換わるファイル: ${outputPath}`],
      confirm: "置き換える",
    };
  }
  if (check.target_exists) {
    return {
      title,
      message: `「${name}」はシンボリックリンクです。リンク先のファイルを書き出した動画で置き換えますか？`,
      details: [`リンク: ${outputPath}`, `置き換わるファイル: ${check.link_target}`],
      confirm: "リンク先を置き換える",
    };
  }
  return {
    title,
    message: `「${name}」はシンボリックリンクです。書き出した動画をリンク先に作りますか？`,
    details: [`リンク: ${outputPath}`, `書き出し先: ${check.link_target}`],
    confirm: "リンク先に書き出す",
  };
}

/** Progress of a running export: done fraction and the seconds likely left, from ffmpeg's reported position. */
export function exportProgress(
  done: number,
  duration: number,
  elapsed: number,
): { fraction: number; remaining: number | null } {
  if (!(duration > 0)) return { fraction: 0, remaining: null };
  const fraction = Math.min(1, Math.max(0, done / duration));
  // Too early to tell: the first second of output says little about the rest.
  if (fraction < 0.01 || elapsed < 0.5) return { fraction, remaining: null };
  return { fraction, remaining: Math.max(0, (elapsed * (1 - fraction)) / fraction) };
}
