// From a subtitle file's bytes to the editor's document: the encoding (found
// or chosen), the format (by name and content), and the reader of that
// format. WebVTT goes through the lossless WebVTT reader; the other formats
// become cues of a new document, the untimed lines of a script included.
// Pure: the page's flows ask the user and talk to the back end around it.

import { type Cue, emptyDocument, makeCue, sortCues, type SubtitleDocument, withUntimedTexts } from "./document";
import { type LineProblem, type ImportResult, type SubtitleFormat } from "./formats/cue-source";
import { detectFormat } from "./formats/detect";
import { type DecodedText, type TextEncodingName, decodeSubtitleBytes } from "./formats/encoding";
import { parseAss } from "./formats/ass";
import { parsePlainScript } from "./formats/plain-text";
import { parseSbv } from "./formats/sbv";
import { parseSrt } from "./formats/srt";
import { parseVtt } from "./vtt";

export type ScriptMode = "paragraph" | "line";

/** What a file gave the editor: its document and everything to tell the user about the reading. */
export interface ReadSubtitles {
  readonly ok: true;
  readonly doc: SubtitleDocument;
  readonly format: SubtitleFormat;
  readonly encoding: TextEncodingName;
  /** Notices of things dropped or changed (one per kind), and problems that name their lines. */
  readonly notices: readonly string[];
  readonly problems: readonly LineProblem[];
}

export interface UnreadSubtitles {
  readonly ok: false;
  /** "encoding": no encoding reads the whole file (the user may choose one); the others are final. */
  readonly reason: "binary" | "encoding" | "format";
  readonly message: string;
  /** With "encoding": the encoding that reads the most of it. */
  readonly bestGuess?: TextEncodingName;
}

export type SubtitleReading = ReadSubtitles | UnreadSubtitles;

/** Decodes bytes (in `encoding` when given, else as found) and reads them as the format their name and content say. */
export function readSubtitleBytes(
  bytes: Uint8Array,
  fileName: string,
  options: { encoding?: TextEncodingName; scriptMode?: ScriptMode } = {},
): SubtitleReading {
  const decoded = decodeSubtitleBytes(bytes, options.encoding);
  if (!decoded.ok) {
    return decoded.reason === "binary"
      ? { ok: false, reason: "binary", message: decoded.message }
      : {
          ok: false,
          reason: "encoding",
          message: decoded.message,
          ...(decoded.bestGuess ? { bestGuess: decoded.bestGuess } : {}),
        };
  }
  return readDecodedText(decoded, detectFormat(decoded.text, fileName), options.scriptMode ?? "paragraph");
}

/** Reads text already decoded, as the given format. */
export function readDecodedText(
  decoded: Extract<DecodedText, { ok: true }>,
  format: SubtitleFormat,
  scriptMode: ScriptMode,
): SubtitleReading {
  if (format === "vtt") {
    const parsed = parseVtt(decoded.text);
    if (!parsed.ok) return { ok: false, reason: "format", message: parsed.error };
    return {
      ok: true,
      doc: parsed.document,
      format,
      encoding: decoded.encoding,
      notices: parsed.warnings,
      problems: decoded.problems,
    };
  }
  const result = parseFormat(decoded.text, format, scriptMode);
  return {
    ok: true,
    doc: documentFromImport(result),
    format,
    encoding: decoded.encoding,
    notices: result.notices,
    problems: [...decoded.problems, ...result.problems],
  };
}

function parseFormat(text: string, format: Exclude<SubtitleFormat, "vtt">, scriptMode: ScriptMode): ImportResult {
  switch (format) {
    case "srt":
      return parseSrt(text);
    case "ass":
    case "ssa":
      return parseAss(text);
    case "sbv":
      return parseSbv(text);
    case "text":
      return parsePlainScript(text, scriptMode);
  }
}

/** The cues a reader gave as a new document: the timed ones in time order, the untimed ones after them in script order. */
export function documentFromImport(result: ImportResult): SubtitleDocument {
  const timed: Cue[] = [];
  const untimed: string[] = [];
  for (const cue of result.cues) {
    if (cue.start === null || cue.end === null) untimed.push(cue.text);
    else timed.push(makeCue({ start: cue.start, end: cue.end, text: cue.text }));
  }
  return withUntimedTexts({ ...emptyDocument, cues: sortCues(timed) }, untimed);
}

/** The problems as lines for a message, at most `limit` of them and a count of the rest. */
export function problemLines(problems: readonly LineProblem[], limit = 20): string[] {
  const lines = problems.slice(0, limit).map((problem) => problem.message);
  if (problems.length > limit) lines.push(`ほか ${problems.length - limit} 件`);
  return lines;
}
