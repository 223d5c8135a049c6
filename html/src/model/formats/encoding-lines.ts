// Line by line checks of a file's bytes against an encoding: which lines do
// not read in it, and which lines are UTF-8 in a file read as Shift_JIS or
// EUC-JP (UTF-8 often reads as CP932 without an error, as garbage). Lines
// end at LF, CR or CRLF; in every encoding read here those bytes (code units
// in UTF-16) never occur inside a character, so these lines are the lines of
// the decoded text.

export type LineEncoding = "utf-8" | "utf-16le" | "utf-16be" | "shift_jis" | "euc-jp";

/** Calls `each(line, from, to)` for every line (1-based) with its byte range, line end excluded. Returns the count. */
export function forEachLine(bytes: Uint8Array, encoding: LineEncoding, each: (line: number, from: number, to: number) => void): number {
  const wide = encoding === "utf-16le" || encoding === "utf-16be";
  const step = wide ? 2 : 1;
  const low = encoding === "utf-16be" ? 1 : 0;
  const high = 1 - low;
  // The code unit at i: for UTF-16 an odd last byte is no unit.
  const unitAt = wide
    ? (i: number) => (i + 1 < bytes.length ? (bytes[i + high]! << 8) | bytes[i + low]! : -1)
    : (i: number) => bytes[i]!;
  let line = 1;
  let from = 0;
  let i = 0;
  while (i < bytes.length) {
    const unit = unitAt(i);
    if (unit !== 0x0a && unit !== 0x0d) {
      i += step;
      continue;
    }
    each(line, from, i);
    i += step;
    if (unit === 0x0d && i < bytes.length && unitAt(i) === 0x0a) i += step;
    from = i;
    line += 1;
  }
  each(line, from, bytes.length);
  return line;
}

/**
 * Whether bytes [from, to) are well-formed UTF-8 (no overlong forms, no
 * surrogates, nothing past U+10FFFF). Checked by hand: a TextDecoder tells
 * by throwing, and throwing on every line of a Shift_JIS file is slow.
 */
export function isUtf8(bytes: Uint8Array, from: number, to: number): boolean {
  let i = from;
  while (i < to) {
    const b = bytes[i]!;
    if (b < 0x80) {
      i += 1;
      continue;
    }
    let more: number;
    let low = 0x80;
    let high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) more = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      more = 2;
      if (b === 0xe0) low = 0xa0;
      else if (b === 0xed) high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      more = 3;
      if (b === 0xf0) low = 0x90;
      else if (b === 0xf4) high = 0x8f;
    } else return false;
    if (i + more >= to) return false;
    const second = bytes[i + 1]!;
    if (second < low || second > high) return false;
    for (let k = 2; k <= more; k++) {
      const next = bytes[i + k]!;
      if (next < 0x80 || next > 0xbf) return false;
    }
    i += more + 1;
  }
  return true;
}

function hasHighByte(bytes: Uint8Array, from: number, to: number): boolean {
  for (let i = from; i < to; i++) if (bytes[i]! >= 0x80) return true;
  return false;
}

/** Kana, CJK punctuation, kanji, full-width forms. */
const JAPANESE = /[\u3000-\u30FF\u4E00-\u9FFF\uFF00-\uFFEF]/;

export interface LineReport {
  /** How many lines the file has. */
  lines: number;
  /** 1-based lines holding bytes the encoding cannot read. */
  unreadable: number[];
  /**
   * For Shift_JIS and EUC-JP: lines (readable or not) that read as UTF-8 and
   * then hold Japanese. A line of either encoding can be valid UTF-8 by
   * chance, but then reads as Latin letters and symbols, hardly ever as kana
   * or kanji.
   */
  utf8: number[];
}

/** Which lines do not read in the encoding, and which look like UTF-8 in a Japanese legacy encoding. */
export function lineReport(bytes: Uint8Array, encoding: LineEncoding): LineReport {
  const decoder = new TextDecoder(encoding, { fatal: true, ignoreBOM: true });
  const legacy = encoding === "shift_jis" || encoding === "euc-jp";
  const utf8Decoder = legacy ? new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }) : null;
  const unreadable: number[] = [];
  const utf8: number[] = [];
  const reads = (from: number, to: number) => {
    try {
      decoder.decode(bytes.subarray(from, to));
      return true;
    } catch {
      return false;
    }
  };
  const lines = forEachLine(bytes, encoding, (line, from, to) => {
    // Only a line with a byte above ASCII can fail to read (or be UTF-8), except an odd UTF-16 tail.
    if (!legacy && encoding !== "utf-8") {
      if (!reads(from, to)) unreadable.push(line);
      return;
    }
    if (!hasHighByte(bytes, from, to)) return;
    if (!reads(from, to)) unreadable.push(line);
    if (utf8Decoder === null || !isUtf8(bytes, from, to)) return;
    if (JAPANESE.test(utf8Decoder.decode(bytes.subarray(from, to)))) utf8.push(line);
  });
  return { lines, unreadable, utf8 };
}

/** The lines a reading in the encoding gets wrong: unreadable ones and UTF-8 ones, each once, in order. */
export function wrongLines(report: LineReport): number[] {
  if (report.utf8.length === 0) return report.unreadable;
  return [...new Set([...report.unreadable, ...report.utf8])].sort((a, b) => a - b);
}
