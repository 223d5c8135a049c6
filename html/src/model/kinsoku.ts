// The Japanese line-break rules (kinsoku): the characters a line must not
// start with and those it must not end with. The checks flag lines that
// break them and the line breaker never makes one; both ask here, so that
// they can never disagree.

import { ZERO, isSpace, widthClass } from "./display-text";

/** Characters a line must not start with. */
const lineStartForbidden: ReadonlySet<number> = codePointSet(
  // closing brackets and quotes
  "）」』】〕〉》］｝〙〗〛〟’”｠»)]}｣" +
    // punctuation
    "、。，．,.？！?!‥…｡､‼⁇⁈⁉" +
    // small kana
    "ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿｧｨｩｪｫｬｭｮｯ" +
    // long vowel mark, iteration marks, middle dot
    "ーｰ々ゝゞヽヾ・･",
);
/** Characters a line must not end with: opening brackets and quotes. */
const lineEndForbidden: ReadonlySet<number> = codePointSet("（「『【〔〈《［｛〘〖〚〝‘“｟«([{｢");

function codePointSet(chars: string): Set<number> {
  const set = new Set<number>();
  for (const ch of chars) set.add(ch.codePointAt(0)!);
  return set;
}

/** True for what the kinsoku rules look past at either end of a line. */
function isIgnorableAtEdge(code: number): boolean {
  return isSpace(code) || widthClass(code) === ZERO;
}

/** The first code point of a visible line that the rules look at, or null when there is none. */
export function firstShown(line: string): number | null {
  for (let i = 0; i < line.length; i += 1) {
    let code = line.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < line.length) {
      const low = line.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i += 1;
      }
    }
    if (!isIgnorableAtEdge(code)) return code;
  }
  return null;
}

/** The last code point of a visible line that the rules look at, or null when there is none. */
export function lastShown(line: string): number | null {
  let i = line.length - 1;
  while (i >= 0) {
    let code = line.charCodeAt(i);
    if (code >= 0xdc00 && code <= 0xdfff && i > 0) {
      const high = line.charCodeAt(i - 1);
      if (high >= 0xd800 && high <= 0xdbff) {
        code = 0x10000 + ((high - 0xd800) << 10) + (code - 0xdc00);
        i -= 1;
      }
    }
    if (!isIgnorableAtEdge(code)) return code;
    i -= 1;
  }
  return null;
}

/** Whether a line may not start with this code point. */
export function forbiddenAtLineStart(code: number): boolean {
  return lineStartForbidden.has(code);
}

/** Whether a line may not end with this code point. */
export function forbiddenAtLineEnd(code: number): boolean {
  return lineEndForbidden.has(code);
}

/** Whether a visible line (already through displayText) keeps both rules. */
export function keepsKinsoku(visibleLine: string): boolean {
  const first = firstShown(visibleLine);
  if (first === null) return true;
  return !forbiddenAtLineStart(first) && !forbiddenAtLineEnd(lastShown(visibleLine)!);
}
