// Reading SBV: a timing line "0:00:01.000,0:00:03.500", the text lines
// under it, a blank line between cues. A blank line followed by more text
// (not a timing line) is kept as part of the cue's text, as in SRT. A line
// of only digits, colons, points and commas that does not read as a timing
// starts a cue without times, with a problem naming it.

import {
  NoticeTally,
  clockSeconds,
  escapeLessThan,
  isBlankLine,
  joinTrimmed,
  lineProblem,
  splitSourceLines,
  timingProblems,
  type ImportResult,
  type ImportedCue,
  type LineProblem,
} from "./cue-source";

const TIME = String.raw`(\d+):(\d{1,2}):(\d{1,2})(?:[.,](\d{1,3}))?`;
const TIMING = new RegExp(String.raw`^[ \t]*${TIME}[ \t]*,[ \t]*${TIME}[ \t]*$`);
/** Digits with two colons and a comma: meant as a timing line, whether or not it reads. */
const TIMING_LIKE = /^[ \t]*\d+:\d+:[\d:.,\t ]*,[\d:.,\t ]*$/;

function readTiming(line: string): { start: number; end: number } | null {
  const match = TIMING.exec(line);
  if (match === null) return null;
  const start = clockSeconds(match[1], match[2]!, match[3]!, match[4]);
  const end = clockSeconds(match[5], match[6]!, match[7]!, match[8]);
  return start === null || end === null ? null : { start, end };
}

/** Reads an SBV file. Never throws; what does not read is named in `problems`. */
export function parseSbv(text: string): ImportResult {
  const lines = splitSourceLines(text);
  const cues: ImportedCue[] = [];
  const problems: LineProblem[] = [];
  const tally = new NoticeTally();
  const at = (i: number) => lines[i] ?? "";
  const isTiming = (i: number) => TIMING.test(at(i)) || TIMING_LIKE.test(at(i));

  let i = 0;
  while (i < lines.length) {
    if (isBlankLine(at(i))) {
      i += 1;
      continue;
    }
    const first = i;
    const timing = isTiming(i) ? readTiming(at(i)) : null;
    if (isTiming(i)) i += 1;
    const textFrom = i;
    // The text runs to the next timing line; blank lines before one end it.
    while (i < lines.length && !isTiming(i)) i += 1;
    const cueText = escapeLessThan(joinTrimmed(lines, textFrom, i), tally);
    cues.push({ start: timing?.start ?? null, end: timing?.end ?? null, text: cueText, line: first + 1 });
    if (timing !== null) continue;
    problems.push(
      lineProblem(
        first + 1,
        isTiming(first)
          ? `時刻「${at(first).trim()}」を読み取れないため、時刻なしの字幕として読み込みました`
          : "時刻の行がないため、時刻なしの字幕として読み込みました",
      ),
    );
  }

  problems.push(...timingProblems(cues, true));
  problems.sort((a, b) => a.line - b.line);
  return { format: "sbv", cues, notices: tally.notices(), problems };
}
