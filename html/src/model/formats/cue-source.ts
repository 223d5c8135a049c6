// What every subtitle reader gives back, and the small pieces they share:
// splitting lines, turning clock parts into seconds, naming a line in a
// problem, and counting what was dropped or changed so that each kind gets
// one notice with its count.

import { roundToMillisecond } from "../document";

export type SubtitleFormat = "vtt" | "srt" | "ass" | "ssa" | "sbv" | "text";

/** Something wrong with one line of the source, for the user. */
export interface LineProblem {
  /** 1-based line of the source. */
  line: number;
  /** Japanese, names the line: "12 行目: ...". */
  message: string;
}

/** One cue as read from a file, before it becomes a cue of the document. */
export interface ImportedCue {
  /** Seconds, a whole number of milliseconds; null when the cue has no time. */
  start: number | null;
  end: number | null;
  /** WebVTT cue text, lines joined by "\n". */
  text: string;
  /** 1-based line of the source where the cue starts, for messages. */
  line: number;
}

export interface ImportResult {
  format: SubtitleFormat;
  cues: ImportedCue[];
  /** Japanese, one per kind of thing dropped or changed, with a count. */
  notices: string[];
  /** Japanese, each naming its line. */
  problems: LineProblem[];
}

/** A problem at a 1-based line: "12 行目: message". */
export function lineProblem(line: number, message: string): LineProblem {
  return { line, message: `${line} 行目: ${message}` };
}

/** A leading byte order mark dropped, then split at every line end (CRLF, CR, LF). */
export function splitSourceLines(text: string): string[] {
  const input = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  return input.includes("\r") ? input.split(/\r\n|\r|\n/) : input.split("\n");
}

/**
 * Seconds from clock parts. `fraction` is the digits after the decimal mark,
 * read as a fraction of a second ("5" is 500 ms, "05" 50 ms, "005" 5 ms).
 * Null when minutes or seconds pass 59 or the value is too large to hold.
 */
export function clockSeconds(hours: string | undefined, minutes: string, seconds: string, fraction: string | undefined): number | null {
  const m = Number(minutes);
  const s = Number(seconds);
  if (m > 59 || s > 59) return null;
  const ms =
    ((Number(hours ?? "0") * 60 + m) * 60 + s) * 1000 + (fraction === undefined || fraction === "" ? 0 : Number(fraction.padEnd(3, "0").slice(0, 3)));
  if (!Number.isSafeInteger(ms)) return null;
  return roundToMillisecond(ms / 1000);
}

/**
 * Counts of things a reader dropped or changed, by kind. Each kind gives one
 * notice, worded by its own function of the count, in the order the kinds
 * were first counted.
 */
export class NoticeTally {
  private readonly kinds = new Map<string, { count: number; say: (count: number) => string }>();

  add(kind: string, say: (count: number) => string, count = 1): void {
    if (count <= 0) return;
    const known = this.kinds.get(kind);
    if (known) known.count += count;
    else this.kinds.set(kind, { count, say });
  }

  notices(): string[] {
    return [...this.kinds.values()].map(({ count, say }) => say(count));
  }
}

const LESS_THAN_NOTICE = (count: number) =>
  `文字の「<」を WebVTT でもそのまま表示されるよう「&lt;」と書き換えました（${count} か所）`;

/**
 * Text of a format without markup, as WebVTT cue text: a "<" would start a
 * tag there, so it becomes "&lt;". "&" stays: the text a user typed with it
 * ("A&B") reads the same in WebVTT.
 */
export function escapeLessThan(text: string, tally: NoticeTally): string {
  if (!text.includes("<")) return text;
  let count = 0;
  const escaped = text.replace(/</g, () => {
    count += 1;
    return "&lt;";
  });
  tally.add("less-than", LESS_THAN_NOTICE, count);
  return escaped;
}

/** Problems for cues that end before they start, and (when asked) cues that start before the cue before them. */
export function timingProblems(cues: readonly ImportedCue[], checkOrder: boolean): LineProblem[] {
  const problems: LineProblem[] = [];
  let previousStart: number | null = null;
  for (const cue of cues) {
    if (cue.start === null || cue.end === null) continue;
    if (cue.end < cue.start) problems.push(lineProblem(cue.line, "終了時刻が開始時刻より前です（読んだとおりに残しています）"));
    if (checkOrder && previousStart !== null && cue.start < previousStart) {
      problems.push(lineProblem(cue.line, "開始時刻が前の字幕より前です（順序は読んだとおりに残しています）"));
    }
    previousStart = cue.start;
  }
  return problems;
}

/** Whether a line is empty or only spaces and tabs (U+3000 is text). */
export function isBlankLine(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

/** The lines [from, to) without blank lines at either end, joined by "\n". */
export function joinTrimmed(lines: readonly string[], from: number, to: number): string {
  let a = from;
  let b = to;
  while (a < b && isBlankLine(lines[a] as string)) a += 1;
  while (b > a && isBlankLine(lines[b - 1] as string)) b -= 1;
  return lines.slice(a, b).join("\n");
}
