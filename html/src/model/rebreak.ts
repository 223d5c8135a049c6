// Japanese line breaking (整形): a cue's lines joined and broken again at
// phrase boundaries, within a profile's width per line and number of lines,
// keeping the kinsoku rules. Phrase boundaries come from BudouX's Japanese
// model; a space between words and a tag are boundaries too; a break never falls
// inside a word of Latin letters or digits, a tag or a <ruby> element.
//
// Of the layouts that fit, the one with the fewest lines wins; among those,
// the one whose lines are closest in width (the smallest difference between
// the widest and the narrowest line, then the smallest spread around their
// mean); on a tie, the one with the earlier breaks.

import { Parser, jaModel } from "budoux";

import { displayText, isBlank, lineWidth } from "./display-text";
import { keepsKinsoku } from "./kinsoku";
import { type TextFlow, composeLines, gapHasSpace, textFlow, visibleJoined } from "./text-flow";

export interface LineLimits {
  /** Widest line, in full-width characters (half-width ones count 1/2). */
  readonly maxLineWidth: number;
  /** Most lines in one cue. */
  readonly maxLines: number;
}

export type NoFitReason =
  /** The text is wider than all its lines together could hold. */
  | "too-long"
  /** It would fit, but not at a phrase boundary that keeps the kinsoku rules. */
  | "no-break"
  /** Lines of two speakers (each starting with a dash), one of them too long. */
  | "speakers";

export type Rebreak = { readonly fits: true; readonly text: string } | { readonly fits: false; readonly reason: NoFitReason };

let parser: Parser | null = null;

/** The phrase segmenter, made on first use (its model takes a few milliseconds to load). */
function phraseParser(): Parser {
  parser ??= new Parser(jaModel);
  return parser;
}

/** Offsets in `text` where BudouX ends a phrase. */
function phraseBoundaries(text: string): Set<number> {
  const boundaries = new Set<number>();
  let at = 0;
  for (const chunk of phraseParser().parse(text)) {
    at += chunk.length;
    boundaries.add(at);
  }
  return boundaries;
}

const asciiWordChar = /^[A-Za-z0-9]$/;

/** The gaps (between two units) where a line may break. */
export function breakCandidates(flow: TextFlow): number[] {
  const { text, unitStarts, gapStarts } = visibleJoined(flow);
  const boundaries = phraseBoundaries(text);
  const candidates: number[] = [];
  for (let g = 1; g < flow.units.length; g += 1) {
    const space = gapHasSpace(flow, g);
    const before = flow.units[g - 1]!.visible;
    const after = flow.units[g]!.visible;
    // Inside a word: letters or digits on both sides with nothing between.
    if (!space && asciiWordChar.test(before.slice(-1)) && asciiWordChar.test(after.slice(0, 1))) continue;
    // Inside an emoji sequence.
    if (before.endsWith("\u200d")) continue;
    // Styling begins and ends with words: a tag between two units marks a boundary too.
    const tagged = flow.gaps[g]!.some((piece) => piece.raw.startsWith("<"));
    if (space || tagged || boundaries.has(unitStarts[g]!) || boundaries.has(gapStarts[g]!)) candidates.push(g);
  }
  return candidates;
}

const dialogueDash = /^[\s\u3000]*[-－‐–—―]/u;

/** A cue of two speakers: two lines or more, each starting with a dash. */
function isDialogue(lines: readonly string[]): boolean {
  return lines.length >= 2 && lines.every((line) => dialogueDash.test(displayText(line)));
}

function lineFits(line: string, limits: LineLimits): boolean {
  return lineWidth(line) <= limits.maxLineWidth + 1e-9 && keepsKinsoku(displayText(line));
}

interface Layout {
  readonly breaks: readonly number[];
  readonly lines: readonly string[];
  readonly widths: readonly number[];
}

/** Smaller is better: the widest minus the narrowest line, then the spread around the mean. */
function compareLayouts(a: Layout, b: Layout): number {
  const range = (w: readonly number[]) => Math.max(...w) - Math.min(...w);
  const spread = (w: readonly number[]) => {
    const mean = w.reduce((s, x) => s + x, 0) / w.length;
    return w.reduce((s, x) => s + (x - mean) ** 2, 0);
  };
  return range(a.widths) - range(b.widths) || spread(a.widths) - spread(b.widths);
}

/** The best layout in exactly `count` lines, or null when none fits. */
function bestLayout(flow: TextFlow, candidates: readonly number[], count: number, limits: LineLimits): Layout | null {
  let best: Layout | null = null;
  const choose = (from: number, breaks: number[]) => {
    if (breaks.length === count - 1) {
      const lines = composeLines(flow, breaks);
      if (!lines.every((line) => lineFits(line, limits))) return;
      const layout = { breaks: [...breaks], lines, widths: lines.map(lineWidth) };
      if (best === null || compareLayouts(layout, best) < 0) best = layout;
      return;
    }
    for (let k = from; k < candidates.length; k += 1) {
      const g = candidates[k]!;
      breaks.push(g);
      // The line before this break only grows with a later one: stop once it is too wide.
      if (lineWidth(composeLines(flow, breaks)[breaks.length - 1]!) > limits.maxLineWidth + 1e-9) {
        breaks.pop();
        break;
      }
      choose(k + 1, breaks);
      breaks.pop();
    }
  };
  choose(0, []);
  return best;
}

/**
 * The cue text broken anew. `fits: true` gives the text to use (the very
 * string given when it is already laid out so); `fits: false` says why no
 * layout fits, and the text is to be left as it is.
 */
export function rebreakText(text: string, limits: LineLimits): Rebreak {
  if (isBlank(displayText(text))) return { fits: true, text };
  const typedLines = text.split("\n");
  if (isDialogue(typedLines)) {
    // Each speaker keeps a line of their own: joining them would mix the speakers.
    const fits = typedLines.length <= limits.maxLines && typedLines.every((line) => lineFits(line, limits));
    return fits ? { fits: true, text } : { fits: false, reason: "speakers" };
  }
  const flow = textFlow(text);
  const candidates = breakCandidates(flow);
  for (let count = 1; count <= limits.maxLines; count += 1) {
    const layout = bestLayout(flow, candidates, count, limits);
    if (layout === null) continue;
    const broken = layout.lines.join("\n");
    return { fits: true, text: broken === text ? text : broken };
  }
  const joinedWidth = lineWidth(composeLines(flow, [])[0]!);
  return { fits: false, reason: joinedWidth > limits.maxLineWidth * limits.maxLines + 1e-9 ? "too-long" : "no-break" };
}
