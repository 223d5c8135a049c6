// Which reader a file goes to: its extension when it has a known one, else
// what its text looks like, else plain text.

import { splitSourceLines, type SubtitleFormat } from "./cue-source";

const BY_EXTENSION: Record<string, SubtitleFormat> = {
  vtt: "vtt",
  srt: "srt",
  ass: "ass",
  ssa: "ssa",
  sbv: "sbv",
  txt: "text",
};

const SRT_TIMING = /^[ \t]*(?:\d+:)?\d{1,2}:\d{1,2},\d{1,3}[ \t]*-->/;
const SBV_TIMING = /^[ \t]*\d+:\d{1,2}:\d{1,2}\.\d{1,3}[ \t]*,[ \t]*\d+:\d{1,2}:\d{1,2}\.\d{1,3}[ \t]*$/;

/** The extension of the file's name, lower case, "" when none ("a/b.c/name" has none). */
function extensionOf(fileName: string): string {
  const base = fileName.slice(Math.max(fileName.lastIndexOf("/"), fileName.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  return dot <= 0 ? "" : base.slice(dot + 1).toLowerCase();
}

function isWebVttSignature(line: string): boolean {
  return line.startsWith("WEBVTT") && (line.length === 6 || line[6] === " " || line[6] === "\t");
}

export function detectFormat(text: string, fileName: string): SubtitleFormat {
  const known = BY_EXTENSION[extensionOf(fileName)];
  if (known !== undefined) return known;

  const lines = splitSourceLines(text);
  if (isWebVttSignature(lines[0] ?? "")) return "vtt";
  let ass = false;
  let ssa = false;
  for (const line of lines) {
    const section = line.trim().toLowerCase();
    if (section === "[script info]" || section === "[events]") ass = true;
    else if (section === "[v4 styles]") ssa = true;
    else if (/^scripttype:\s*v4\.00\s*$/i.test(section)) ssa = true;
  }
  if (ass) return ssa ? "ssa" : "ass";
  if (lines.some((line) => SRT_TIMING.test(line) && line.includes(","))) return "srt";
  if (lines.some((line) => SBV_TIMING.test(line))) return "sbv";
  return "text";
}
