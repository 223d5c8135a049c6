// Reading SRT as real files have it: numbered blocks (numbers may be
// missing), "," or "." before 1 to 3 digits of milliseconds, hours of any
// width, any line ends, extra blank lines, and cues whose text has a blank
// line in it. A line with "-->" starts a cue, as does a number directly
// above one. Nothing is thrown away unsaid: a block whose timing does not
// read keeps its text as a cue without times, with a problem naming its line.

import {
  NoticeTally,
  clockSeconds,
  isBlankLine,
  joinTrimmed,
  lineProblem,
  splitSourceLines,
  timingProblems,
  type ImportResult,
  type ImportedCue,
  type LineProblem,
} from "./cue-source";
import { srtTextToVtt } from "./srt-markup";

const TIME = String.raw`(?:(\d+):)?(\d{1,2}):(\d{1,2})(?:[,.](\d{1,3}))?`;
const TIMING = new RegExp(String.raw`^[ \t]*${TIME}[ \t]*-->[ \t]*${TIME}(.*)$`);
const NUMBER = /^[ \t]*(\d+)[ \t]*$/;
const COORDINATES = /^X1\s*:/i;

const say = {
  coordinates: (n: number) => `時刻の行の後ろにある表示位置の座標（X1: など）を ${n} 行分取り除きました`,
  trailing: (n: number) => `時刻の行の後ろにある余分な文字を ${n} 行分取り除きました`,
};

interface Timing {
  start: number;
  end: number;
  /** What followed the end time, trimmed. */
  rest: string;
}

function readTiming(line: string): Timing | null {
  const match = TIMING.exec(line);
  if (match === null) return null;
  const rest = match[9] ?? "";
  // "00:00:02,0000": the end time ran on into digits that are not part of it.
  if (rest !== "" && !/^\s/.test(rest)) return null;
  const start = clockSeconds(match[1], match[2]!, match[3]!, match[4]);
  const end = clockSeconds(match[5], match[6]!, match[7]!, match[8]);
  if (start === null || end === null) return null;
  return { start, end, rest: rest.trim() };
}

function isTimingLike(line: string): boolean {
  return line.includes("-->");
}

/** Reads an SRT file. Never throws; what does not read is named in `problems`. */
export function parseSrt(text: string): ImportResult {
  const lines = splitSourceLines(text);
  const cues: ImportedCue[] = [];
  const problems: LineProblem[] = [];
  const tally = new NoticeTally();

  const at = (i: number) => lines[i] ?? "";
  /** A cue starts at a timing line, or at a number directly above one. */
  const cueStartsAt = (i: number) => isTimingLike(at(i)) || (NUMBER.test(at(i)) && i + 1 < lines.length && isTimingLike(at(i + 1)));
  const nextNonBlank = (i: number) => {
    let k = i;
    while (k < lines.length && isBlankLine(at(k))) k += 1;
    return k;
  };

  /** The number of the last cue read, when it had one. */
  let lastNumber: number | null = null;
  let i = 0;
  while (i < lines.length) {
    i = nextNonBlank(i);
    if (i >= lines.length) break;

    if (!cueStartsAt(i)) {
      // Lines outside any cue: a block with a number and no timing line, or
      // text before the first cue. Its text is kept as a cue without times.
      const from = i;
      while (i < lines.length && !isBlankLine(at(i)) && !cueStartsAt(i)) i += 1;
      // Its first line is taken for the block's number only when it is the number due next.
      const numbered = i - from > 1 && Number(NUMBER.exec(at(from))?.[1] ?? -1) === (lastNumber ?? 0) + 1;
      const textFrom = numbered ? from + 1 : from;
      cues.push({ start: null, end: null, text: srtTextToVtt(joinTrimmed(lines, textFrom, i), tally), line: from + 1 });
      problems.push(lineProblem(from + 1, "時刻の行がないため、時刻なしの字幕として読み込みました"));
      if (numbered) lastNumber = Number(NUMBER.exec(at(from))![1]);
      continue;
    }

    const first = i;
    const numberMatch = NUMBER.exec(at(i));
    if (numberMatch !== null) i += 1;
    lastNumber = numberMatch === null ? null : Number(numberMatch[1]);
    const timingLine = i;
    const timing = readTiming(at(timingLine));
    i += 1;

    // The text runs to the next cue. A blank line is part of it unless what
    // follows is a new cue, or the next number with no timing under it.
    const textFrom = i;
    while (i < lines.length && !cueStartsAt(i)) {
      if (isBlankLine(at(i))) {
        const k = nextNonBlank(i);
        if (k >= lines.length || cueStartsAt(k)) break;
        const number = NUMBER.exec(at(k));
        if (number !== null && lastNumber !== null && Number(number[1]) === lastNumber + 1) break;
        i = k;
        continue;
      }
      i += 1;
    }
    const cueText = srtTextToVtt(joinTrimmed(lines, textFrom, i), tally);

    if (timing === null) {
      // With no text either, the problem (which quotes the line) is all there is to keep.
      if (cueText !== "") cues.push({ start: null, end: null, text: cueText, line: first + 1 });
      problems.push(
        lineProblem(timingLine + 1, `時刻「${at(timingLine).trim()}」を読み取れないため、時刻なしの字幕として読み込みました`),
      );
      continue;
    }
    if (timing.rest !== "") {
      if (COORDINATES.test(timing.rest)) tally.add("coordinates", say.coordinates);
      else tally.add("trailing", say.trailing);
    }
    cues.push({ start: timing.start, end: timing.end, text: cueText, line: first + 1 });
  }

  problems.push(...timingProblems(cues, true));
  problems.sort((a, b) => a.line - b.line);
  return { format: "srt", cues, notices: tally.notices(), problems };
}
