// The Japanese line-break rules (kinsoku): the characters a line must not
// start with and those it must not end with. The checks flag lines that
// break them and the line breaker never makes one; both ask here, so that
// they can never disagree.

import { ZERO, codePointBefore, isSpace, widthClass } from "./display-text";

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
  for (let i = 0; i < line.length; ) {
    const code = line.codePointAt(i)!;
    i += code > 0xffff ? 2 : 1;
    if (!isIgnorableAtEdge(code)) return code;
  }
  return null;
}

/** The last code point of a visible line that the rules look at, or null when there is none. */
export function lastShown(line: string): number | null {
  for (let end = line.length; end > 0; ) {
    const code = codePointBefore(line, end);
    end -= code > 0xffff ? 2 : 1;
    if (!isIgnorableAtEdge(code)) return code;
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
