// What a viewer sees of a cue's text (tags, ruby annotations and entities
// resolved) and how wide a line of it is, in full-width characters.

// ---------------------------------------------------------------------------
// What a viewer sees

/** The named character references a cue may use, with what they stand for. */
const namedEntities: ReadonlyMap<string, string> = new Map([
  ["amp", "&"],
  ["lt", "<"],
  ["gt", ">"],
  ["nbsp", "\u00a0"],
  ["lrm", "\u200e"],
  ["rlm", "\u200f"],
]);

function isAsciiDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

function isAsciiHexDigit(c: number): boolean {
  return isAsciiDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
}

function isAsciiAlphanumeric(c: number): boolean {
  return isAsciiDigit(c) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
}

/** Whitespace that ends a start tag's name (the rest is its annotation). */
function endsTagName(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d || c === 0x2e; // space, tab, LF, FF, CR, "."
}

/**
 * Reads a character reference starting at s[at] === "&". Returns the decoded
 * text and the index after the reference, or null when it is not one this
 * cue text understands (the "&" then stands as typed).
 */
function readEntity(s: string, at: number): { text: string; next: number } | null {
  const n = s.length;
  let k = at + 1;
  if (s.charCodeAt(k) === 0x23) {
    // "&#" decimal digits ";" or "&#x" hex digits ";"
    k += 1;
    const hex = s.charCodeAt(k) === 0x78 || s.charCodeAt(k) === 0x58; // x X
    if (hex) k += 1;
    const first = k;
    while (k < n && (hex ? isAsciiHexDigit(s.charCodeAt(k)) : isAsciiDigit(s.charCodeAt(k)))) k += 1;
    if (k === first || s.charCodeAt(k) !== 0x3b) return null;
    const code = parseInt(s.slice(first, k), hex ? 16 : 10);
    // No character for zero, surrogates or beyond U+10FFFF: left as typed.
    if (!(code > 0 && code <= 0x10ffff) || (code >= 0xd800 && code <= 0xdfff)) return null;
    return { text: String.fromCodePoint(code), next: k + 1 };
  }
  while (k < n && isAsciiAlphanumeric(s.charCodeAt(k))) k += 1;
  if (k === at + 1 || s.charCodeAt(k) !== 0x3b) return null;
  const text = namedEntities.get(s.slice(at + 1, k));
  return text === undefined ? null : { text, next: k + 1 };
}

/**
 * What a viewer sees of WebVTT cue text: tags removed, ruby annotations
 * removed, character references decoded. Works on one line or on the whole
 * cue text (line breaks are kept; a tag that runs over a line break takes the
 * break with it, as a player does).
 *
 * Follows the way a player reads cue text:
 * - everything from "<" to the next ">" is a tag ("<i>", "</i>", "<c.x>",
 *   "<v 名前>", "<lang ja>", "<00:00:01.000>", "<ruby>", "<rb>"...), known or
 *   not. A "<" with no ">" after it starts a tag that runs to the end of the
 *   text, so "a <b" shows "a ". A literal "<" is typed "&lt;".
 * - the text of "<rt>" inside "<ruby>" is the annotation and is not counted;
 *   "</ruby>" also closes an open "<rt>". An "<rt>" outside any "<ruby>" is
 *   ignored and its text shows, as in a player.
 * - the text of "<rp>" (fallback parentheses) is not counted either.
 * - &amp; &lt; &gt; &nbsp; &lrm; &rlm; &#NN; &#xHH; are decoded. A reference
 *   without its ";", with an unknown name or with no valid character number
 *   stays as typed.
 * Tag names are case-sensitive ("<RT>" is an unknown tag).
 */
export function displayText(text: string): string {
  if (text.indexOf("<") < 0 && text.indexOf("&") < 0) return text;
  const n = text.length;
  let out = "";
  let runStart = 0; // start of the visible run not yet copied to out
  let rubyDepth = 0;
  let inRubyText = false;
  let rpDepth = 0;
  let hidden = false; // inside ruby text or fallback parentheses
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 0x3c) {
      // "<"
      if (!hidden) out += text.slice(runStart, i);
      const close = text.indexOf(">", i + 1);
      const tagEnd = close < 0 ? n : close;
      if (text.charCodeAt(i + 1) === 0x2f) {
        // End tag: its name is everything up to ">".
        const name = text.slice(i + 2, tagEnd);
        if (name === "rt") inRubyText = false;
        else if (name === "ruby") {
          inRubyText = false;
          if (rubyDepth > 0) rubyDepth -= 1;
        } else if (name === "rp" && rpDepth > 0) rpDepth -= 1;
      } else {
        let k = i + 1;
        while (k < tagEnd && !endsTagName(text.charCodeAt(k))) k += 1;
        const name = text.slice(i + 1, k);
        if (name === "ruby") rubyDepth += 1;
        else if (name === "rt" && rubyDepth > 0) inRubyText = true;
        else if (name === "rp") rpDepth += 1;
      }
      hidden = inRubyText || rpDepth > 0;
      i = close < 0 ? n : close + 1;
      runStart = i;
    } else if (c === 0x26 && !hidden) {
      // "&"
      const entity = readEntity(text, i);
      if (entity === null) {
        i += 1;
      } else {
        out += text.slice(runStart, i) + entity.text;
        i = entity.next;
        runStart = i;
      }
    } else {
      if (hidden) runStart = i + 1;
      i += 1;
    }
  }
  if (!hidden) out += text.slice(runStart, n);
  return out;
}

// ---------------------------------------------------------------------------
// Display width
//
// The width of a line is counted in full-width characters, by code point:
//   1   East Asian Wide and Fullwidth characters: CJK ideographs, kana,
//       Hangul, CJK symbols and punctuation, the ideographic space U+3000,
//       full-width forms (U+FF01–FF60, U+FFE0–FFE6), emoji. Also the symbols
//       a Japanese font draws full-width although they are "ambiguous" in
//       width: general punctuation U+2010–U+2027 and U+2030–U+203B (― “ ” ‥ …
//       ※), and letterlike symbols through dingbats U+2100–U+27BF and
//       U+2B00–U+2BFF (℃ → ○ ★ ♪).
//   0   characters that take no room of their own: control characters,
//       combining marks (U+0300–036F and the other combining blocks, the kana
//       voicing marks U+3099/U+309A), zero-width space/joiners, direction
//       marks and isolates, word joiner, soft hyphen, the byte order mark,
//       variation selectors, emoji skin-tone modifiers and tag characters.
//   1/2 everything else: ASCII, Latin-1 and the other Latin, Greek and
//       Cyrillic letters, half-width katakana and punctuation (U+FF61–FF9F),
//       half-width Hangul and symbols (U+FFA0–FFDC, U+FFE8–FFEE)...
// An emoji written as several code points joined by U+200D counts once per
// emoji in it; a flag (two regional indicators) counts 1/2 + 1/2.

export const ZERO = 0;
const HALF = 1;
const FULL = 2;

const zeroRanges: readonly (readonly [number, number])[] = [
  [0x0000, 0x001f], [0x007f, 0x009f], [0x00ad, 0x00ad], [0x0300, 0x036f], [0x0483, 0x0489],
  [0x1ab0, 0x1aff], [0x1dc0, 0x1dff], [0x200b, 0x200f], [0x2028, 0x202e], [0x2060, 0x206f],
  [0x20d0, 0x20ff], [0x3099, 0x309a], [0xfe00, 0xfe0f], [0xfe20, 0xfe2f], [0xfeff, 0xfeff],
  [0x1f3fb, 0x1f3ff], [0xe0000, 0xe007f], [0xe0100, 0xe01ef],
];

const fullRanges: readonly (readonly [number, number])[] = [
  [0x1100, 0x115f], [0x2010, 0x2027], [0x2030, 0x203b], [0x2100, 0x27bf], [0x2b00, 0x2bff],
  [0x2e80, 0x303e], [0x3041, 0x33ff], [0x3400, 0x4dbf], [0x4dc0, 0x9fff], [0xa000, 0xa4cf],
  [0xa960, 0xa97f], [0xac00, 0xd7a3], [0xf900, 0xfaff], [0xfe10, 0xfe19], [0xfe30, 0xfe6f],
  [0xff01, 0xff60], [0xffe0, 0xffe6],
  [0x16fe0, 0x16fff], [0x17000, 0x18cff], [0x1aff0, 0x1b2ff], [0x1f004, 0x1f004], [0x1f0cf, 0x1f0cf],
  [0x1f18e, 0x1f18e], [0x1f191, 0x1f19a], [0x1f200, 0x1f2ff], [0x1f300, 0x1f64f], [0x1f680, 0x1f6ff],
  [0x1f7e0, 0x1f7eb], [0x1f900, 0x1f9ff], [0x1fa70, 0x1faff], [0x20000, 0x2fffd], [0x30000, 0x3fffd],
];

/** Width class of every BMP code point, filled once. */
const bmpClass: Uint8Array = (() => {
  const table = new Uint8Array(0x10000).fill(HALF);
  for (const [from, to] of fullRanges) if (from <= 0xffff) table.fill(FULL, from, Math.min(to, 0xffff) + 1);
  for (const [from, to] of zeroRanges) if (from <= 0xffff) table.fill(ZERO, from, Math.min(to, 0xffff) + 1);
  return table;
})();

const astralZero = zeroRanges.filter(([, to]) => to > 0xffff);
const astralFull = fullRanges.filter(([, to]) => to > 0xffff);

function inRanges(code: number, ranges: readonly (readonly [number, number])[]): boolean {
  for (const [from, to] of ranges) if (code >= from && code <= to) return true;
  return false;
}

export function widthClass(code: number): number {
  if (code <= 0xffff) return bmpClass[code]!;
  if (inRanges(code, astralZero)) return ZERO;
  return inRanges(code, astralFull) ? FULL : HALF;
}

/**
 * The code point that ends just before `end`: a surrogate pair read
 * backwards, or a lone surrogate as it is (the mirror of codePointAt).
 */
export function codePointBefore(text: string, end: number): number {
  const code = text.charCodeAt(end - 1);
  if (code >= 0xdc00 && code <= 0xdfff && end >= 2) {
    const high = text.charCodeAt(end - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.codePointAt(end - 2)!;
  }
  return code;
}

/** Width of visible text (already through displayText), in half-width units. */
export function halfUnits(visible: string): number {
  let units = 0;
  // codePointAt joins a surrogate pair and gives a lone surrogate as it is.
  for (let i = 0; i < visible.length; ) {
    const code = visible.codePointAt(i)!;
    i += code > 0xffff ? 2 : 1;
    units += widthClass(code);
  }
  return units;
}

/** Display width of text a viewer sees (no tags or references left in it). */
export function textWidth(visible: string): number {
  return halfUnits(visible) / 2;
}

/** Display width of one line of cue text as typed, measured on displayText. */
export function lineWidth(line: string): number {
  return textWidth(displayText(line));
}

export function isSpace(code: number): boolean {
  return (
    code === 0x20 || code === 0x09 || code === 0xa0 || code === 0x3000 || code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) || code === 0x202f || code === 0x205f
  );
}

/** True when the visible line shows nothing: only spaces and zero-width characters. */
export function isBlank(visible: string): boolean {
  for (let i = 0; i < visible.length; i += 1) {
    const code = visible.charCodeAt(i);
    // Spaces and zero-width characters are all in the BMP.
    if (code >= 0xd800 && code <= 0xdfff) return false;
    if (!isSpace(code) && bmpClass[code] !== ZERO) return false;
  }
  return true;
}
