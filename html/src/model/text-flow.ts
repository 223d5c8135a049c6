// A cue's text as the line breaker sees it: a row of units that no break
// may enter (a character, a character reference, a whole <ruby> element),
// with a gap before, between and after them holding what takes no room of
// its own there (tags, spaces, the line breaks as typed). Putting the
// pieces back together in order gives the text exactly as typed.
//
// Joining the lines: a line break as typed becomes nothing between Japanese
// text ("今日は\n晴れ" → "今日は晴れ") and one space where Latin letters or
// digits meet across it ("Good\nmorning" → "Good morning"); the spaces that
// stood at either side of it go with it.

import { displayText, halfUnits, isSpace, widthClass, ZERO } from "./display-text";

/** A piece of text a break never enters. */
export interface Unit {
  /** As typed (a ruby element with its tags and annotation). */
  readonly raw: string;
  /** What a viewer sees of it (a ruby element: its base text). */
  readonly visible: string;
}

/** Something in a gap: a start tag, an end tag, spaces or a line break, as typed. */
export interface GapPiece {
  readonly kind: "open" | "close" | "space" | "newline";
  readonly raw: string;
}

export interface TextFlow {
  readonly units: readonly Unit[];
  /** gaps[i] stands before units[i]; gaps[units.length] after the last one. */
  readonly gaps: readonly (readonly GapPiece[])[];
}

function isLatinLike(code: number | null): boolean {
  // Half-width katakana is half-width too, but joins without a space.
  return code !== null && !(code >= 0xff61 && code <= 0xff9f) && !isSpace(code) && halfUnits(String.fromCodePoint(code)) === 1;
}

const entityPattern = /^&(?:#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z0-9]+);/;

/** The text split into units and gaps (lossless). */
export function textFlow(text: string): TextFlow {
  const units: Unit[] = [];
  const gaps: GapPiece[][] = [[]];
  const gap = () => gaps[gaps.length - 1]!;
  const addUnit = (raw: string, visible: string) => {
    units.push({ raw, visible });
    gaps.push([]);
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (c === "<") {
      const close = text.indexOf(">", i + 1);
      const end = close < 0 ? text.length : close + 1;
      const tag = text.slice(i, end);
      if (/^<ruby[\s.>]/.test(tag)) {
        // The whole element is one unit, as wide as its base text.
        const endTag = text.indexOf("</ruby>", end);
        const elementEnd = endTag < 0 ? text.length : endTag + "</ruby>".length;
        const raw = text.slice(i, elementEnd);
        addUnit(raw, displayText(raw));
        i = elementEnd;
        continue;
      }
      gap().push({ kind: tag.startsWith("</") ? "close" : "open", raw: tag });
      i = end;
      continue;
    }
    if (c === "&") {
      const match = entityPattern.exec(text.slice(i, i + 40));
      if (match && displayText(match[0]) !== match[0]) {
        addUnit(match[0], displayText(match[0]));
        i += match[0].length;
        continue;
      }
    }
    const code = text.codePointAt(i)!;
    const ch = String.fromCodePoint(code);
    if (c === "\n") {
      gap().push({ kind: "newline", raw: c });
    } else if (isSpace(code) && code !== 0xa0) {
      // A no-break space stays a unit: no break there.
      gap().push({ kind: "space", raw: ch });
    } else if (widthClass(code) === ZERO && units.length > 0 && gap().length === 0) {
      // A combining mark, a joiner or a variation selector stays with what it follows.
      const last = units.pop()!;
      gaps.pop();
      addUnit(last.raw + ch, last.visible + ch);
    } else if (widthClass(code) === ZERO) {
      gap().push({ kind: "open", raw: ch });
    } else {
      addUnit(ch, ch);
    }
    i += ch.length;
  }
  return { units, gaps };
}

/** Whether a gap between two units holds a line break as typed. */
function hasNewline(pieces: readonly GapPiece[]): boolean {
  return pieces.some((piece) => piece.kind === "newline");
}

/** What joins the text across a line break as typed: a space between Latin words, else nothing. */
export function joinerAt(flow: TextFlow, gapIndex: number): string {
  const before = flow.units[gapIndex - 1];
  const after = flow.units[gapIndex];
  if (!before || !after) return "";
  const last = Array.from(before.visible).pop()?.codePointAt(0) ?? null;
  const first = after.visible.codePointAt(0) ?? null;
  return isLatinLike(last) && isLatinLike(first) ? " " : "";
}

/** A gap as it stands when no break falls there: a typed line break joined (see above). */
export function joinedGap(flow: TextFlow, gapIndex: number): string {
  const pieces = flow.gaps[gapIndex]!;
  if (!hasNewline(pieces)) return pieces.map((piece) => piece.raw).join("");
  const joiner = joinerAt(flow, gapIndex);
  let out = "";
  let joined = false;
  for (const piece of pieces) {
    if (piece.kind === "open" || piece.kind === "close") out += piece.raw;
    else if (!joined) {
      // The spaces and line breaks of the gap become the one joiner, where they began.
      out += joiner;
      joined = true;
    }
  }
  return out;
}

/** Whether the gap shows a space once joined (a break there drops it). */
export function gapHasSpace(flow: TextFlow, gapIndex: number): boolean {
  const pieces = flow.gaps[gapIndex]!;
  if (hasNewline(pieces)) return joinerAt(flow, gapIndex) === " ";
  return pieces.some((piece) => piece.kind === "space");
}

/**
 * The text with line breaks at the given gaps (increasing, each between two
 * units). At a break the spaces go; end tags stay at the end of the line
 * before, start tags go to the start of the next.
 */
export function composeLines(flow: TextFlow, breaks: readonly number[]): string[] {
  const lines: string[] = [];
  let line = "";
  const edge = (index: number) =>
    flow.gaps[index]!.filter((piece) => piece.kind !== "newline").map((piece) => piece.raw).join("");
  const n = flow.units.length;
  let nextBreak = 0;
  for (let g = 0; g <= n; g += 1) {
    if (g === 0 || g === n) {
      line += edge(g);
    } else if (breaks[nextBreak] === g) {
      nextBreak += 1;
      const pieces = flow.gaps[g]!;
      line += pieces.filter((piece) => piece.kind === "close").map((piece) => piece.raw).join("");
      lines.push(line);
      line = pieces.filter((piece) => piece.kind === "open").map((piece) => piece.raw).join("");
    } else {
      line += joinedGap(flow, g);
    }
    if (g < n) line += flow.units[g]!.raw;
  }
  lines.push(line);
  return lines;
}

/**
 * What a viewer sees of the joined text, and where each unit starts in it
 * (UTF-16 offsets), for the phrase segmenter.
 */
export function visibleJoined(flow: TextFlow): { text: string; unitStarts: number[]; gapStarts: number[] } {
  let text = "";
  const unitStarts: number[] = [];
  const gapStarts: number[] = [];
  for (let g = 0; g < flow.units.length; g += 1) {
    gapStarts.push(text.length);
    if (g > 0) text += displayText(joinedGap(flow, g));
    unitStarts.push(text.length);
    text += flow.units[g]!.visible;
  }
  return { text, unitStarts, gapStarts };
}
