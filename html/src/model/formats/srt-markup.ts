// The text of an SRT cue as WebVTT cue text. SRT files carry a little HTML:
// <i>, <b> and <u> mean the same in WebVTT and stay; <font> has no WebVTT
// form and goes; ASS override blocks such as {\an8}, which some programs
// write into SRT, go too. Any other "<" would start a tag in WebVTT, so it
// becomes "&lt;". Each kind of change is counted for one notice.

import { escapeLessThan, type NoticeTally } from "./cue-source";

const ASS_BLOCK = /\{\\[^}]*\}/g;
/** An HTML-like tag: "<", an optional "/", a name starting with a letter, anything but angle brackets, ">". */
const TAG = /<[ \t]*(\/?)[ \t]*([A-Za-z][A-Za-z0-9]*)[^<>]*>/g;

const KEPT = new Set(["i", "b", "u"]);

const say = {
  ass: (n: number) => `SRT に書かれた ASS の書式指定（{\\an8} など）を ${n} か所取り除きました`,
  font: (n: number) => `<font> のタグ（色や書体の指定）を ${n} 個取り除きました`,
  other: (n: number) => `WebVTT にないタグ（<i> <b> <u> と <font> 以外）を ${n} 個取り除きました`,
  rewritten: (n: number) => `<I> や <b > などの書き方を WebVTT の <i> <b> <u> の形に直しました（${n} 個）`,
};

export function srtTextToVtt(text: string, tally: NoticeTally): string {
  let out = text;
  if (out.includes("{\\")) {
    let count = 0;
    out = out.replace(ASS_BLOCK, () => {
      count += 1;
      return "";
    });
    tally.add("ass", say.ass, count);
  }
  if (out.includes("<")) {
    let font = 0;
    let other = 0;
    let rewritten = 0;
    out = out.replace(TAG, (whole: string, slash: string, name: string) => {
      const lower = name.toLowerCase();
      if (KEPT.has(lower)) {
        const tag = `<${slash}${lower}>`;
        if (tag !== whole) rewritten += 1;
        return tag;
      }
      if (lower === "font") font += 1;
      else other += 1;
      return "";
    });
    tally.add("font", say.font, font);
    tally.add("other-tag", say.other, other);
    tally.add("rewritten-tag", say.rewritten, rewritten);
    out = escapeLessThanOutsideTags(out, tally);
  }
  return out;
}

/** "<" that does not begin one of the kept tags becomes "&lt;". */
function escapeLessThanOutsideTags(text: string, tally: NoticeTally): string {
  const parts = text.split(/(<\/?[ibu]>)/);
  if (parts.length === 1) return escapeLessThan(text, tally);
  return parts.map((part, index) => (index % 2 === 1 ? part : escapeLessThan(part, tally))).join("");
}
