// Reading ASS and SSA: the Dialogue lines of the [Events] section, their
// times and their text. The section's Format line says where each field
// stands; the text is the last field and may hold commas. What WebVTT cannot
// carry (styles, layers, margins, effects, speaker names, override blocks
// with their positioning) is dropped, each kind with one notice and a count.
// Cues come in file order: ASS files are often not in time order.

import {
  NoticeTally,
  clockSeconds,
  escapeLessThan,
  lineProblem,
  splitSourceLines,
  timingProblems,
  type ImportResult,
  type ImportedCue,
  type LineProblem,
} from "./cue-source";

/** The field order when the Format line is missing (ASS names the first "Layer", SSA "Marked"). */
const DEFAULT_FORMAT = ["layer", "start", "end", "style", "name", "marginl", "marginr", "marginv", "effect", "text"];

const TIME = /^[ \t]*(\d+):(\d{1,2}):(\d{1,2})(?:[.:](\d{1,3}))?[ \t]*$/;
const OVERRIDE_BLOCK = /\{[^}]*\}/g;
const POSITIONING = /\\(?:pos|move|org|clip|iclip|an?\d)/;

export const NO_EVENTS_MESSAGE = "[Events] セクションがありません（字幕の行が見つかりません）";

const say = {
  overrides: (n: number) => `書式の指定やコメント（{…}）を ${n} か所取り除きました`,
  layout: (n: number) => `スタイル・レイヤー・余白・エフェクト・表示位置の指定を ${n} 行分取り除きました（WebVTT に読み込めません）`,
  names: (n: number) => `話者名（Name 欄）を ${n} 行分取り除きました`,
  styles: (n: number) => `スタイルの定義 ${n} 件は読み込みません`,
  comments: (n: number) => `コメント行（Comment:）${n} 行を読み飛ばしました`,
  others: (n: number) => `Picture・Sound・Movie・Command の行 ${n} 行を読み飛ばしました`,
};

function readTime(field: string | undefined): number | null {
  const match = TIME.exec(field ?? "");
  if (match === null) return null;
  return clockSeconds(match[1], match[2]!, match[3]!, match[4]);
}

/** The value split into `count` fields; the last takes the rest, commas and all. Null when there are too few. */
function splitFields(value: string, count: number): string[] | null {
  const fields: string[] = [];
  let from = 0;
  for (let n = 0; n < count - 1; n++) {
    const comma = value.indexOf(",", from);
    if (comma < 0) return null;
    fields.push(value.slice(from, comma));
    from = comma + 1;
  }
  fields.push(value.slice(from));
  return fields;
}

function isDefaultStyle(style: string): boolean {
  const name = style.trim().toLowerCase();
  return name === "" || name === "default" || name === "*default";
}

/** Whether a Dialogue line sets anything of its look or place beyond the defaults. */
function hasLayout(get: (name: string) => string, text: string): boolean {
  const layer = get("layer").trim();
  const margins = ["marginl", "marginr", "marginv"].some((name) => Number(get(name).trim() || "0") !== 0);
  return !isDefaultStyle(get("style")) || (layer !== "" && layer !== "0") || margins || get("effect").trim() !== "" || POSITIONING.test(text);
}

/** ASS text as WebVTT cue text: override blocks out, \N and \n line breaks, \h a no-break space. */
function assTextToVtt(text: string, tally: NoticeTally): string {
  let out = text;
  if (out.includes("{")) {
    let count = 0;
    out = out.replace(OVERRIDE_BLOCK, () => {
      count += 1;
      return "";
    });
    tally.add("overrides", say.overrides, count);
  }
  if (out.includes("\\")) out = out.replace(/\\[Nn]/g, "\n").replace(/\\h/g, "\u00A0");
  return escapeLessThan(out, tally);
}

/** Reads an ASS or SSA file. Never throws; what does not read is named in `problems`. */
export function parseAss(text: string): ImportResult {
  const lines = splitSourceLines(text);
  const cues: ImportedCue[] = [];
  const problems: LineProblem[] = [];
  const tally = new NoticeTally();
  let section = "";
  let seenEvents = false;
  let ssa = false;
  let format: string[] = DEFAULT_FORMAT;

  lines.forEach((raw, index) => {
    const lineNumber = index + 1;
    const line = raw.trim();
    if (line.startsWith("[") && line.endsWith("]")) {
      section = line.slice(1, -1).trim().toLowerCase();
      if (section === "events") seenEvents = true;
      if (section === "v4 styles") ssa = true;
      return;
    }
    if (line === "" || line.startsWith(";")) return;
    const colon = line.indexOf(":");
    const key = colon < 0 ? "" : line.slice(0, colon).trim().toLowerCase();
    // The value keeps its own spacing after the one space that follows the colon.
    const value = colon < 0 ? "" : raw.slice(raw.indexOf(":") + 1).replace(/^ /, "");

    if (section === "script info") {
      if (key === "scripttype" && /^v4\.00$/i.test(value.trim())) ssa = true;
      return;
    }
    if (section.endsWith("styles")) {
      if (key === "style") tally.add("styles", say.styles);
      return;
    }
    if (section !== "events") return;

    if (key === "format") {
      const fields = value.split(",").map((field) => field.trim().toLowerCase());
      if (["start", "end", "text"].every((name) => fields.includes(name))) format = fields;
      else problems.push(lineProblem(lineNumber, "Format 行に Start・End・Text のどれかがないため、標準の並びで読みます"));
      return;
    }
    if (key === "comment") {
      tally.add("comments", say.comments);
      return;
    }
    if (key === "picture" || key === "sound" || key === "movie" || key === "command") {
      tally.add("others", say.others);
      return;
    }
    if (key !== "dialogue") {
      problems.push(lineProblem(lineNumber, "[Events] の行として読み取れないため読み飛ばしました"));
      return;
    }

    const textIndex = format.indexOf("text");
    const fields = textIndex === format.length - 1 ? splitFields(value, format.length) : value.split(",");
    if (fields === null || fields.length < format.length) {
      cues.push({ start: null, end: null, text: escapeLessThan(value, tally), line: lineNumber });
      problems.push(lineProblem(lineNumber, "Dialogue 行の項目が足りないため、行の中身をそのまま時刻なしの字幕として読み込みました"));
      return;
    }
    const get = (name: string) => {
      const at = format.indexOf(name);
      return at < 0 ? "" : (fields[at] as string);
    };
    const body = get("text");
    const cueText = assTextToVtt(body, tally);
    if (hasLayout(get, body)) tally.add("layout", say.layout);
    if (get("name").trim() !== "") tally.add("names", say.names);
    const start = readTime(get("start"));
    const end = readTime(get("end"));
    if (start === null || end === null) {
      cues.push({ start: null, end: null, text: cueText, line: lineNumber });
      problems.push(lineProblem(lineNumber, "時刻を読み取れないため、時刻なしの字幕として読み込みました"));
      return;
    }
    cues.push({ start, end, text: cueText, line: lineNumber });
  });

  if (!seenEvents) problems.push(lineProblem(1, NO_EVENTS_MESSAGE));
  problems.push(...timingProblems(cues, false));
  problems.sort((a, b) => a.line - b.line);
  return { format: ssa ? "ssa" : "ass", cues, notices: tally.notices(), problems };
}
