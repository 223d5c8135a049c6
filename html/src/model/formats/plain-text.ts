// Reading a script in plain text as cues without times, to be timed in the
// editor: one cue per paragraph (lines kept together, paragraphs split by
// blank lines) or one per line. White space at the ends of each line goes,
// U+3000 (the ideographic space, often an indent) included; inside a line
// it stays. A line of nothing else is blank.

import {
  NoticeTally,
  escapeLessThan,
  splitSourceLines,
  type ImportResult,
  type ImportedCue,
} from "./cue-source";

/** Spaces, tabs and U+3000 at either end. */
const AROUND = /^[ \t\f\v\u3000]+|[ \t\f\v\u3000]+$/g;

function trimmed(text: string): string {
  return text.replace(AROUND, "");
}

export function parsePlainScript(text: string, mode: "paragraph" | "line"): ImportResult {
  const lines = splitSourceLines(text);
  const cues: ImportedCue[] = [];
  const tally = new NoticeTally();
  const add = (cueText: string, line: number) => cues.push({ start: null, end: null, text: escapeLessThan(cueText, tally), line });

  if (mode === "line") {
    lines.forEach((line, index) => {
      const kept = trimmed(line);
      if (kept !== "") add(kept, index + 1);
    });
  } else {
    let from = -1;
    const close = (to: number) => {
      if (from < 0) return;
      add(lines.slice(from, to).map(trimmed).join("\n"), from + 1);
      from = -1;
    };
    lines.forEach((line, index) => {
      if (trimmed(line) === "") close(index);
      else if (from < 0) from = index;
    });
    close(lines.length);
  }
  return { format: "text", cues, notices: tally.notices(), problems: [] };
}
