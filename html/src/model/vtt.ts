// Reading and writing WebVTT. Reading follows the WebVTT parser's block rules
// (how lines group into a header, cues, comments, style and region blocks),
// but never throws anything away: whatever the parser would skip is kept as
// text where it stood, with a warning. Writing gives one canonical layout.

import { makeCue, sortCues, type Cue, type PreambleBlock, type SubtitleDocument } from "./document";
import { formatTimestamp } from "./time";

export type ParseResult =
  | { ok: true; document: SubtitleDocument; warnings: string[] }
  | { ok: false; error: string };

export const NOT_WEBVTT_ERROR = "WebVTT ファイルではありません（1 行目が WEBVTT ではありません）";
export const REORDERED_WARNING = "字幕の順序を開始時刻順に並べ替えました";

const ARROW = "-->";
/** How "-->" is written where it would end a block or start a cue (the entity reads as ">"). */
const ESCAPED_ARROW = "--&gt;";

/**
 * The first line of the NOTE block that holds a cue without times: players
 * pass over NOTE blocks, and the editor reads them back as untimed cues.
 */
export const UNTIMED_NOTE = "NOTE 未タイミング";

/** Byte order mark dropped, NUL made U+FFFD, every line end (CRLF, CR, LF) made one LF, then split. */
function splitLines(text: string): string[] {
  let input = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  if (input.includes("\0")) input = input.replace(/\0/g, "\uFFFD");
  return input.includes("\r") ? input.split(/\r\n|\r|\n/) : input.split("\n");
}

/** "WEBVTT" alone, or followed by a space or tab and anything. */
function isSignature(line: string): boolean {
  if (!line.startsWith("WEBVTT")) return false;
  const next = line.charAt(6);
  return next === "" || next === " " || next === "\t";
}

// Whitespace inside a line, as the WebVTT parser counts it: tab, form feed, space.
function isLineSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0c;
}

// Where the last readDigits call stopped. A module variable rather than a
// returned pair: timestamps are read twice per cue and this stays allocation-free.
let digitsEnd = 0;

/** The value of the run of ASCII digits at `pos`; its end goes to digitsEnd. */
function readDigits(line: string, pos: number): number {
  let value = 0;
  let p = pos;
  for (let code = line.charCodeAt(p); code >= 0x30 && code <= 0x39; code = line.charCodeAt(p)) {
    value = value * 10 + (code - 0x30);
    p += 1;
  }
  digitsEnd = p;
  return value;
}

/**
 * Reads one timestamp at `pos` the way the WebVTT parser does: a first group
 * of digits is hours when it is not exactly two digits or is above 59, and
 * then a third group is required. Returns whole milliseconds and where the
 * timestamp ends, or null.
 */
function readTimestamp(line: string, pos: number): { ms: number; next: number } | null {
  const first = readDigits(line, pos);
  let p = digitsEnd;
  if (p === pos) return null;
  const firstIsHours = p - pos !== 2 || first > 59;
  if (line.charCodeAt(p) !== 0x3a /* : */) return null;
  const second = readDigits(line, p + 1);
  if (digitsEnd - p !== 3) return null;
  p = digitsEnd;
  let hours = 0;
  let minutes = first;
  let secs = second;
  if (firstIsHours || line.charCodeAt(p) === 0x3a) {
    if (line.charCodeAt(p) !== 0x3a) return null;
    const third = readDigits(line, p + 1);
    if (digitsEnd - p !== 3) return null;
    p = digitsEnd;
    hours = first;
    minutes = second;
    secs = third;
  }
  if (line.charCodeAt(p) !== 0x2e /* . */) return null;
  const fraction = readDigits(line, p + 1);
  if (digitsEnd - p !== 4) return null;
  p = digitsEnd;
  if (minutes > 59 || secs > 59) return null;
  const ms = ((hours * 60 + minutes) * 60 + secs) * 1000 + fraction;
  if (!Number.isSafeInteger(ms)) return null;
  return { ms, next: p };
}

interface Timing {
  start: number;
  end: number;
  settings: string;
}

/** Splits settings on whitespace and joins them with single spaces. */
function normaliseSettings(text: string): string {
  // Most settings are already single-spaced; only rebuild those that are not.
  if (!/[\t\f\r\n]|  |^ | $/.test(text)) return text;
  return text
    .split(/[ \t\f\r\n]+/)
    .filter((part) => part !== "")
    .join(" ");
}

function skipLineSpace(line: string, pos: number): number {
  let p = pos;
  while (isLineSpace(line.charCodeAt(p))) p += 1;
  return p;
}

/** "start --> end settings", or null when the timestamps do not read. */
function readTiming(line: string): Timing | null {
  let p = skipLineSpace(line, 0);
  const start = readTimestamp(line, p);
  if (start === null) return null;
  p = skipLineSpace(line, start.next);
  if (!line.startsWith(ARROW, p)) return null;
  p = skipLineSpace(line, p + ARROW.length);
  const end = readTimestamp(line, p);
  if (end === null) return null;
  return { start: start.ms / 1000, end: end.ms / 1000, settings: normaliseSettings(line.slice(skipLineSpace(line, end.next))) };
}

/** One block as the lines group: [from, to) of the line list. */
interface Block {
  from: number;
  to: number;
  /** Index of the line that was read as a timing line, -1 when none. */
  timingLine: number;
  timing: Timing | null;
}

/**
 * Collects the block that starts at line `from` (not blank). A line holding
 * "-->" is a timing line only as the block's first line, or as its second
 * when the first was not one; anywhere else it ends the block and starts the
 * next. A blank line ends the block.
 */
function collectBlock(lines: readonly string[], from: number): Block {
  let to = from;
  let timingLine = -1;
  let timing: Timing | null = null;
  while (to < lines.length) {
    const line = lines[to] as string;
    const count = to - from + 1;
    if (line.includes(ARROW)) {
      if (count === 1 || (count === 2 && timingLine < 0)) {
        timingLine = to;
        timing = readTiming(line);
        to += 1;
        continue;
      }
      break;
    }
    if (line === "") break;
    to += 1;
  }
  return { from, to, timingLine, timing };
}

type BlockKind = "note" | "style" | "region" | "bad-timing" | "unknown";

// First lines of a style sheet and a region definition.
const STYLE_LINE = /^STYLE[ \t\f]*$/;
const REGION_LINE = /^REGION[ \t\f]*$/;

function classify(first: string, block: Block): BlockKind {
  if (/^NOTE(?:[ \t]|$)/.test(first)) return "note";
  if (STYLE_LINE.test(first)) return "style";
  if (REGION_LINE.test(first)) return "region";
  return block.timingLine >= 0 ? "bad-timing" : "unknown";
}

/**
 * What a block (lines joined by "\n") would be to a reader if it stood before
 * the first cue: "STYLE" or "REGION" when it would apply as a style sheet or
 * a region, else null. It takes "STYLE" or "REGION" alone on the first line
 * and at least one line after it; a block holding "-->" is read as a cue
 * (and dropped when its timing does not read), never as either.
 */
function activeBeforeCues(block: string): "STYLE" | "REGION" | null {
  const newline = block.indexOf("\n");
  if (newline < 0 || block.includes(ARROW)) return null;
  const first = block.slice(0, newline);
  if (STYLE_LINE.test(first)) return "STYLE";
  if (REGION_LINE.test(first)) return "REGION";
  return null;
}

/** Reads a WebVTT file. Fails only when the first line is not a WebVTT signature. */
export function parseVtt(text: string): ParseResult {
  const lines = splitLines(text);
  if (!isSignature(lines[0] ?? "")) return { ok: false, error: NOT_WEBVTT_ERROR };

  const warnings: string[] = [];
  // The header: the signature line and the lines after it up to a blank line,
  // or up to a line holding "-->", which starts the first cue instead.
  let i = 1;
  while (i < lines.length && lines[i] !== "" && !(lines[i] as string).includes(ARROW)) i += 1;
  const header = lines.slice(0, i).join("\n");

  const preamble: PreambleBlock[] = [];
  const cues: Cue[] = [];
  let pending: string[] = [];
  while (i < lines.length) {
    if (lines[i] === "") {
      i += 1;
      continue;
    }
    const block = collectBlock(lines, i);
    i = block.to;
    const lineNumber = block.from + 1;
    if (block.timing !== null) {
      const hasId = block.timingLine > block.from;
      cues.push(
        makeCue({
          id: hasId ? (lines[block.from] as string) : "",
          start: block.timing.start,
          end: block.timing.end,
          settings: block.timing.settings,
          text: lines.slice(block.timingLine + 1, block.to).join("\n"),
          before: pending,
        }),
      );
      pending = [];
      continue;
    }
    const raw = lines.slice(block.from, block.to).join("\n");
    const kind = classify(lines[block.from] as string, block);
    const seenCue = cues.length > 0;
    if (kind === "bad-timing") {
      warnings.push(`${lineNumber} 行目: 時刻を読み取れないため、このブロックはそのまま保持します`);
    } else if (kind === "unknown") {
      warnings.push(`${lineNumber} 行目: WebVTT のブロックとして読み取れないため、このブロックはそのまま保持します`);
    } else if (seenCue && (kind === "style" || kind === "region")) {
      const word = kind === "style" ? "STYLE" : "REGION";
      warnings.push(
        `${lineNumber} 行目: 最初の字幕より後の ${word} ブロックは WebVTT では使えないため、テキストとしてそのまま保持します`,
      );
    }
    if (seenCue) pending.push(raw);
    else preamble.push({ kind: kind === "bad-timing" || kind === "unknown" ? "other" : kind, text: raw });
  }

  // The untimed cues: their blocks after the last cue (after the header when there is none).
  const untimed: Cue[] = [];
  const trailing = pending.filter((block) => !takeUntimed(block, untimed));
  const blocks = cues.length > 0 ? preamble : preamble.filter((block) => block.kind !== "note" || !takeUntimed(block.text, untimed));

  const sorted = sortCues(cues);
  if (sorted.some((cue, index) => cue !== cues[index])) {
    warnings.push(REORDERED_WARNING);
    // A STYLE or REGION block travels with the cue after it; before the first cue it would start to apply.
    for (const block of sorted[0]!.before) {
      const word = activeBeforeCues(block);
      if (word !== null) warnings.push(`並べ替えで最初の字幕より前に来る ${word} ブロックは、効かないように保存時に NOTE として書き出します`);
    }
  }
  return { ok: true, document: { header, preamble: blocks, cues: sorted, trailing, untimed }, warnings };
}

/** When `block` holds a cue without times, adds that cue to `untimed` and says so. */
function takeUntimed(block: string, untimed: Cue[]): boolean {
  if (block !== UNTIMED_NOTE && !block.startsWith(UNTIMED_NOTE + "\n")) return false;
  const text = block.slice(UNTIMED_NOTE.length + 1).split(ESCAPED_ARROW).join(ARROW);
  untimed.push(makeCue({ start: 0, end: 0, text }));
  return true;
}

/** The NOTE block that keeps a cue without times; its text as writeCue writes a cue's. */
function writeUntimed(cue: Cue): { text: string; droppedBlank: boolean } {
  const text = writableCueText(cue.text);
  return { text: text.text === "" ? UNTIMED_NOTE : UNTIMED_NOTE + "\n" + text.text, droppedBlank: text.droppedBlank };
}

/**
 * A cue's text as it can stand in a file: no empty line (it would end the
 * cue), no "-->" (it would start a new one). A line of spaces, tabs or
 * U+3000 is text like any other and stays. Says whether empty lines went.
 */
function writableCueText(text: string): { text: string; droppedBlank: boolean } {
  // Most texts need nothing done; check that without splitting.
  if (!text.includes("\r") && !text.includes(ARROW) && !hasEmptyLine(text)) return { text, droppedBlank: false };
  const kept: string[] = [];
  let droppedBlank = false;
  for (const line of text.split(/\r\n|\r|\n/)) {
    if (line === "") droppedBlank = true;
    else kept.push(line.split(ARROW).join(ESCAPED_ARROW));
  }
  return { text: kept.join("\n"), droppedBlank };
}

/** Whether a non-empty text (lines joined by "\n") has an empty line. */
function hasEmptyLine(text: string): boolean {
  return text.startsWith("\n") || text.endsWith("\n") || text.includes("\n\n");
}

/** A cue as written: its block's text, and what had to change to write it. */
interface WrittenCue {
  readonly text: string;
  readonly idReplaced: boolean;
  readonly droppedBlank: boolean;
}

// Cues never change in place, so each is written once: composing a long
// document again after one edit (the draft while typing) redoes one cue.
const writtenCues = new WeakMap<Cue, WrittenCue>();

function writeCue(cue: Cue): WrittenCue {
  const known = writtenCues.get(cue);
  if (known) return known;
  let written = "";
  let idReplaced = false;
  if (cue.id !== "") {
    const id = /-->|[\r\n]/.test(cue.id) ? cue.id.split(ARROW).join("- ->").replace(/\r\n|\r|\n/g, " ") : cue.id;
    idReplaced = id !== cue.id;
    written = id + "\n";
  }
  const settings = normaliseSettings(cue.settings);
  written += `${formatTimestamp(cue.start)} ${ARROW} ${formatTimestamp(cue.end)}${settings === "" ? "" : " " + settings}`;
  const text = writableCueText(cue.text);
  if (text.text !== "") written += "\n" + text.text;
  const result = { text: written, idReplaced, droppedBlank: text.droppedBlank };
  writtenCues.set(cue, result);
  return result;
}

function inTimeOrder(cues: readonly Cue[]): readonly Cue[] {
  for (let i = 1; i < cues.length; i++) {
    if (cues[i - 1]!.start > cues[i]!.start || (cues[i - 1]!.start === cues[i]!.start && cues[i - 1]!.end > cues[i]!.end)) {
      return sortCues(cues);
    }
  }
  return cues;
}

/**
 * A block that stood after a cue, as it is written before the first cue: a
 * STYLE or REGION block there would start to apply, so it goes in as a NOTE
 * holding its text, and the notice says so. Every other block stays as it is.
 */
function writtenBeforeCues(block: string, notices: string[]): string {
  const word = activeBeforeCues(block);
  if (word === null) return block;
  notices.push(`最初の字幕より前に来た ${word} ブロックは、効かないように NOTE として書き出しました`);
  return "NOTE\n" + block;
}

/**
 * The canonical file: header, preamble blocks, each cue (time order) after its
 * own `before` blocks, then the trailing blocks, then a NOTE block for each
 * cue without times (script order); one blank line between
 * blocks, LF line ends, one final LF. Notices say what had to change to
 * keep the file readable, or to keep a reader from seeing what it did not
 * see before.
 */
export function composeVtt(doc: SubtitleDocument): { text: string; notices: string[] } {
  const notices: string[] = [];
  const parts: string[] = [doc.header];
  for (const block of doc.preamble) parts.push(block.text);
  const cues = inTimeOrder(doc.cues);
  cues.forEach((cue, index) => {
    const number = index + 1;
    // Blocks before the first cue come from after some cue (the file's own go
    // to the preamble): a cue sorted or moved to the front, or the first deleted.
    for (const block of cue.before) parts.push(index === 0 ? writtenBeforeCues(block, notices) : block);
    const written = writeCue(cue);
    if (written.idReplaced) notices.push(`字幕 ${number}: 識別子に書けない「-->」や改行を置き換えました`);
    if (written.droppedBlank) notices.push(`字幕 ${number}: 空行を取り除きました`);
    parts.push(written.text);
  });
  for (const block of doc.trailing) parts.push(cues.length === 0 ? writtenBeforeCues(block, notices) : block);
  doc.untimed.forEach((cue, index) => {
    const written = writeUntimed(cue);
    if (written.droppedBlank) notices.push(`未タイミングの字幕 ${index + 1}: 空行を取り除きました`);
    parts.push(written.text);
  });
  return { text: parts.join("\n\n") + "\n", notices };
}

/**
 * The list file saved beside the subtitles: "number<TAB>start<TAB>end<TAB>text"
 * per cue in the given order, numbered from 1; line breaks in the text become
 * " / " and tabs a space. LF line ends with a final LF; "" when there are no cues.
 */
export function composeListFile(cues: readonly Cue[]): string {
  return cues
    .map((cue, index) => {
      const text = cue.text.replace(/\r\n|\r|\n/g, " / ").replace(/\t/g, " ");
      return `${index + 1}\t${formatTimestamp(cue.start)}\t${formatTimestamp(cue.end)}\t${text}\n`;
    })
    .join("");
}
