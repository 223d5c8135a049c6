// Writing cues as SRT: numbered from 1, "HH:MM:SS,mmm --> HH:MM:SS,mmm",
// CRLF line ends, text as plain text. WebVTT markup has no SRT form, so ruby
// keeps its base text, every tag goes and entities become the characters
// they stand for. What SRT cannot hold (an empty line, which would end the
// cue; "-->", which would start one) is changed, and the notices say so.

import { formatTimestamp } from "../time";

export interface ComposableCue {
  start: number;
  end: number;
  text: string;
}

const NAMED_ENTITIES: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  nbsp: "\u00A0",
  lrm: "\u200E",
  rlm: "\u200F",
};

const RUBY = /<ruby(?:\.[^\s>]*)?>([\s\S]*?)<\/ruby>/g;
const RUBY_TEXT = /<rt(?:\.[^\s>]*)?>[\s\S]*?(?:<\/rt>|(?=<\/ruby>)|$)/g;
const TAG = /<[^>]*>/g;
const ENTITY = /&(?:#(\d+)|#[xX]([0-9A-Fa-f]+)|([A-Za-z]+));/g;

const say = {
  ruby: (n: number) => `ルビ ${n} か所は SRT に書けないため、親文字だけを書き出しました`,
  tags: (n: number) => `SRT に書けないタグ ${n} 個を取り除きました`,
  blankLines: (n: number) => `字幕 ${n} 件の本文の空行を取り除きました（SRT では空行が字幕の区切りになるため）`,
  arrows: (n: number) => `字幕 ${n} 件の本文の「-->」を「->」に書き換えました（SRT では時刻の行と読まれるため）`,
  empty: (n: number) => `本文が空の字幕 ${n} 件を、空の行を本文として書き出しました`,
};

function timestamp(seconds: number): string {
  const text = formatTimestamp(seconds);
  const point = text.lastIndexOf(".");
  return `${text.slice(0, point)},${text.slice(point + 1)}`;
}

function decodeEntity(whole: string, decimal?: string, hex?: string, name?: string): string {
  if (name !== undefined) return NAMED_ENTITIES[name] ?? whole;
  const code = decimal !== undefined ? Number(decimal) : parseInt(hex!, 16);
  if (!Number.isSafeInteger(code) || code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
  return String.fromCodePoint(code);
}

/** WebVTT cue text as plain text, counting the ruby and the tags it drops. */
export function plainCueText(text: string, counts: { ruby: number; tags: number }): string {
  let out = text;
  if (out.includes("<")) {
    out = out.replace(RUBY, (_whole: string, inner: string) => {
      counts.ruby += 1;
      return inner.replace(RUBY_TEXT, "");
    });
    out = out.replace(TAG, () => {
      counts.tags += 1;
      return "";
    });
  }
  if (out.includes("&")) out = out.replace(ENTITY, decodeEntity);
  return out;
}

export function composeSrt(cues: readonly ComposableCue[]): { text: string; notices: string[] } {
  const counts = { ruby: 0, tags: 0, blankLines: 0, arrows: 0, empty: 0 };
  const blocks = cues.map((cue, index) => {
    let lines = plainCueText(cue.text, counts).split(/\r\n|\r|\n/);
    if (lines.some((line) => line.includes("-->"))) {
      counts.arrows += 1;
      // Again until none is left: "--->" becomes "-->" the first time.
      lines = lines.map((line) => {
        let out = line;
        while (out.includes("-->")) out = out.replace(/-->/g, "->");
        return out;
      });
    }
    const kept = lines.filter((line) => line !== "");
    if (kept.length === 0) counts.empty += 1;
    else if (kept.length < lines.length) counts.blankLines += 1;
    const body = kept.length === 0 ? "" : kept.join("\r\n");
    return `${index + 1}\r\n${timestamp(cue.start)} --> ${timestamp(cue.end)}\r\n${body}\r\n`;
  });
  const notices: string[] = [];
  for (const kind of ["ruby", "tags", "blankLines", "arrows", "empty"] as const) {
    if (counts[kind] > 0) notices.push(say[kind](counts[kind]));
  }
  return { text: blocks.join("\r\n"), notices };
}
