// Checks that help Japanese subtitlers: line width in full-width characters,
// line count, reading speed, display time, the gap between cues and the
// Japanese line-break rules (kinsoku). Limits come from a profile.
//
// Everything here works on what a viewer sees of a cue (displayText), not on
// the text as typed: tags, ruby annotations and entities are resolved first.
// Times in cues are seconds; the checks compare them as whole milliseconds.

import type { CheckProfile } from "./check-profiles";
import { displayText, halfUnits, isBlank } from "./display-text";
import type { Cue } from "./document";
import { firstShown, forbiddenAtLineEnd, forbiddenAtLineStart, lastShown } from "./kinsoku";

// ---------------------------------------------------------------------------
// Statistics and checks

export interface CueStats {
  /** end − start, seconds (whole milliseconds). */
  duration: number;
  /** Width of each line the viewer sees, in full-width characters. */
  lineWidths: number[];
  /** Sum of lineWidths (line breaks not counted). */
  totalWidth: number;
  /** totalWidth / duration; null when the duration is 0 or less. */
  charsPerSecond: number | null;
}

export type ProblemKind =
  | "empty"
  | "line-too-long"
  | "too-many-lines"
  | "reading-speed"
  | "too-short"
  | "too-long"
  | "end-not-after-start"
  | "gap-too-small"
  | "overlap"
  | "kinsoku-start"
  | "kinsoku-end";

export interface Problem {
  /** Index of the cue in the list that was checked. */
  cue: number;
  kind: ProblemKind;
  /** 0-based line within the cue as the viewer sees it, for per-line problems. */
  line?: number;
  /** Short Japanese message with the numbers. */
  message: string;
}

/** Every kind, in the order a legend lists them. */
export const problemKinds: readonly ProblemKind[] = [
  "empty",
  "line-too-long",
  "too-many-lines",
  "reading-speed",
  "too-short",
  "too-long",
  "end-not-after-start",
  "gap-too-small",
  "overlap",
  "kinsoku-start",
  "kinsoku-end",
];

const labels: Readonly<Record<ProblemKind, string>> = {
  "empty": "空の字幕",
  "line-too-long": "行が長い",
  "too-many-lines": "行数超過",
  "reading-speed": "速すぎ",
  "too-short": "短すぎ",
  "too-long": "長すぎ",
  "end-not-after-start": "終了が開始以前",
  "gap-too-small": "間隔不足",
  "overlap": "重なり",
  "kinsoku-start": "行頭禁則",
  "kinsoku-end": "行末禁則",
};

/** Short Japanese label for a kind of problem (list marks, legend). */
export function problemLabel(kind: ProblemKind): string {
  return labels[kind];
}

function toMs(seconds: number): number {
  return Math.round(seconds * 1000);
}

interface Measured {
  stats: CueStats;
  /** The visible lines. */
  lines: string[];
  /** Number of lines that show something. */
  shownLines: number;
  /**
   * Number of lines that take a line on screen: all but empty ones (which
   * cannot be written and leave on saving). A line of spaces or U+3000 counts.
   */
  screenLines: number;
}

function measure(cue: Cue): Measured {
  const durationMs = toMs(cue.end) - toMs(cue.start);
  const duration = durationMs / 1000;
  const lines = displayText(cue.text).split("\n");
  const lineWidths: number[] = [];
  let totalUnits = 0;
  let shownLines = 0;
  let screenLines = 0;
  for (const line of lines) {
    const units = halfUnits(line);
    lineWidths.push(units / 2);
    totalUnits += units;
    if (!isBlank(line)) shownLines += 1;
    if (line !== "") screenLines += 1;
  }
  const totalWidth = totalUnits / 2;
  return {
    stats: { duration, lineWidths, totalWidth, charsPerSecond: durationMs > 0 ? totalWidth / duration : null },
    lines,
    shownLines,
    screenLines,
  };
}

/** Duration, line widths and reading speed of one cue, for the cue list. */
export function cueStats(cue: Cue): CueStats {
  return measure(cue).stats;
}

/** A number for a message: at most three decimals, no trailing zeros. */
function fmt(x: number): string {
  return String(Math.round(x * 1000) / 1000);
}

/** A speed above a limit, rounded up to two decimals so it never reads as the limit. */
function fmtUp(x: number): string {
  return String(Math.ceil(x * 100 - 1e-9) / 100);
}

/**
 * Checks cues given in time order against a profile. frameRate (frames per
 * second) turns the profile's minimum gap into time; when it is not a
 * positive number the minimum gap is not checked (overlaps still are).
 * Problems come ordered by cue; within a cue, those of the whole cue first,
 * then those of each line in line order. Cue numbers in messages count
 * from 1.
 */
/** A problem of one cue, before it is placed in a list. */
export type CueProblem = Omit<Problem, "cue">;

/**
 * The problems of one cue, given the cue after it (for the gap and the
 * overlap). They depend on nothing else, so a caller may keep them for as
 * long as the cue, its next cue, the profile and the frame rate stay the same.
 */
export function checkCue(cue: Cue, next: Cue | undefined, profile: CheckProfile, frameRate: number): CueProblem[] {
  const problems: CueProblem[] = [];
  const add = (kind: ProblemKind, message: string, line?: number) => {
    problems.push(line === undefined ? { kind, message } : { kind, line, message });
  };
  const minMs = profile.minDuration * 1000 - 1; // 1 ms leeway: 0.833 s passes 5/6 s
  const maxMs = profile.maxDuration * 1000 + 1e-6;
  const checkGap = Number.isFinite(frameRate) && frameRate > 0;
  // 1 ms leeway: times are whole milliseconds, so 2 frames at 30 fps may be 66 ms.
  const minGapMs = checkGap ? (profile.minGapFrames / frameRate) * 1000 - 1 : 0;
  const speedLimit = profile.maxCharsPerSecond * (1 + 1e-9);

  const { stats, lines, shownLines, screenLines } = measure(cue);

  const empty = shownLines === 0;
  if (empty) add("empty", "字幕が空です");

  const startMs = toMs(cue.start);
  const endMs = toMs(cue.end);
  const durationMs = endMs - startMs;
  if (durationMs <= 0) {
    add(
      "end-not-after-start",
      durationMs === 0 ? "終了時刻が開始時刻と同じです" : `終了時刻が開始時刻より ${fmt(-durationMs / 1000)} 秒前です`,
    );
  } else if (durationMs < minMs) {
    add("too-short", `表示時間が ${fmt(stats.duration)} 秒です（下限 ${fmt(profile.minDuration)} 秒）`);
  } else if (durationMs > maxMs) {
    add("too-long", `表示時間が ${fmt(stats.duration)} 秒です（上限 ${fmt(profile.maxDuration)} 秒）`);
  }

  if (!empty && screenLines > profile.maxLines) add("too-many-lines", `${screenLines} 行あります（上限 ${fmt(profile.maxLines)}）`);
  if (stats.charsPerSecond !== null && stats.charsPerSecond > speedLimit) {
    add("reading-speed", `毎秒 ${fmtUp(stats.charsPerSecond)} 文字です（上限 ${fmt(profile.maxCharsPerSecond)}）`);
  }

  if (next !== undefined) {
    const gapMs = toMs(next.start) - endMs;
    if (gapMs < 0) {
      add("overlap", `次の字幕と ${fmt(-gapMs / 1000)} 秒重なっています`);
    } else if (checkGap && gapMs < minGapMs) {
      const frames = Math.round((gapMs / 1000) * frameRate * 10) / 10;
      add(
        "gap-too-small",
        `次の字幕との間隔が ${fmt(gapMs / 1000)} 秒（${frames} フレーム）です（下限 ${fmt(profile.minGapFrames)} フレーム）`,
      );
    }
  }

  if (empty) return problems;
  for (let li = 0; li < lines.length; li += 1) {
    const width = stats.lineWidths[li]!;
    if (width > profile.maxLineWidth) {
      add("line-too-long", `${li + 1} 行目が ${fmt(width)} 文字です（上限 ${fmt(profile.maxLineWidth)}）`, li);
    }
    const first = firstShown(lines[li]!);
    if (first === null) continue;
    if (forbiddenAtLineStart(first)) {
      add("kinsoku-start", `${li + 1} 行目が ${String.fromCodePoint(first)} で始まっています（行頭禁則）`, li);
    }
    const last = lastShown(lines[li]!)!;
    if (forbiddenAtLineEnd(last)) {
      add("kinsoku-end", `${li + 1} 行目が ${String.fromCodePoint(last)} で終わっています（行末禁則）`, li);
    }
  }
  return problems;
}

/** The problems of every cue (given in time order), ordered by cue, then line. */
export function checkCues(cues: readonly Cue[], profile: CheckProfile, frameRate: number): Problem[] {
  const problems: Problem[] = [];
  for (let index = 0; index < cues.length; index += 1) {
    for (const problem of checkCue(cues[index]!, cues[index + 1], profile, frameRate)) {
      problems.push({ cue: index, ...problem });
    }
  }
  return problems;
}

/** The kinds that look at a cue's text alone, not at its times. */
const textKinds: ReadonlySet<ProblemKind> = new Set<ProblemKind>([
  "empty",
  "line-too-long",
  "too-many-lines",
  "kinsoku-start",
  "kinsoku-end",
]);

/**
 * The problems of a cue that has no times yet: those of its text only (an
 * empty cue, line width, line count, kinsoku), as a timed cue would have them.
 */
export function checkUntimedCue(cue: Cue, profile: CheckProfile): CueProblem[] {
  return checkCue(cue, undefined, profile, Number.NaN).filter((problem) => textKinds.has(problem.kind));
}
