// Where the document's cues come from, and the questions on the way: the
// video's own WebVTT file in whatever encoding it was written, a subtitle
// file of another format beside the video, or a file the user imports. The
// encoding that was used is remembered with the bytes, so that the user can
// have them read again in another one before editing. Nothing here writes a
// file; the saver writes the video's own .vtt and list file.

import type { OpenedVideo } from "../backend/bridge";
import { emptyDocument, type SubtitleDocument } from "../model/document";
import type { LineProblem, SubtitleFormat } from "../model/formats/cue-source";
import { type TextEncodingName, encodingLabel } from "../model/formats/encoding";
import { type ReadSubtitles, type ScriptMode, type SubtitleReading, readSubtitleBytes } from "../model/subtitle-reading";
import { parseVtt } from "../model/vtt";
import type { Ask } from "./questions";

/** The bytes the document was read from, and how they were read. */
export interface SubtitleOrigin {
  /** The file, as the back end shows its path. */
  readonly path: string;
  readonly filename: string;
  readonly bytes: Uint8Array;
  readonly format: SubtitleFormat;
  readonly encoding: TextEncodingName;
  readonly scriptMode: ScriptMode;
  /** The video's own subtitle file (rather than another file read into the editor). */
  readonly isVideoVtt: boolean;
  /** The document as it was read: while the editor still holds exactly this, it may be read again. */
  readonly doc: SubtitleDocument;
  /** For a file read in among other cues: the document that cues read again make. */
  readonly rebuild?: (read: SubtitleDocument) => SubtitleDocument;
}

/** The subtitles of a video just opened. */
export interface OpenedSubtitles {
  readonly doc: SubtitleDocument;
  /** The video's subtitle file is there but could not be read: the first save asks before replacing it. */
  readonly unreadable: string | null;
  readonly origin: SubtitleOrigin | null;
  readonly notices: readonly string[];
  readonly problems: readonly LineProblem[];
  /** Said once the cues show: where they came from when that is not the video's .vtt. */
  readonly fromOtherFile: string | null;
}

export const encodingChoices: readonly TextEncodingName[] = ["shift_jis", "utf-8", "euc-jp", "utf-16le", "utf-16be"];

export function bytesOfBase64(data: string): Uint8Array {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The subtitles that get_video_info's reply brings: the .vtt (any encoding), or a file of another format beside the video. */
export async function readOpenedSubtitles(ask: Ask, info: OpenedVideo): Promise<OpenedSubtitles> {
  const none = { unreadable: null, origin: null, notices: [], problems: [], fromOtherFile: null };
  if (info.vtt_error === null && info.vtt_text !== "") {
    const parsed = parseVtt(info.vtt_text);
    if (!parsed.ok) return { ...none, doc: emptyDocument, unreadable: parsed.error };
    const bytes = new TextEncoder().encode(info.vtt_text);
    const origin = originOf(info.vtt_path, bytes, "vtt", "utf-8", "paragraph", true, parsed.document);
    return { ...none, doc: parsed.document, origin, notices: parsed.warnings };
  }
  const vttData = info.vtt_data ?? null;
  if (info.vtt_error !== null && vttData === null) return { ...none, doc: emptyDocument, unreadable: info.vtt_error };
  if (vttData !== null) {
    const bytes = bytesOfBase64(vttData);
    const reading = await readAsking(ask, bytes, info.vtt_path, {});
    if (!reading.ok) return { ...none, doc: emptyDocument, unreadable: reading.message };
    if (reading.format !== "vtt") {
      // A .vtt holding another format is still not this file's WebVTT: it is kept and asked about at saving.
      return { ...none, doc: emptyDocument, unreadable: `${info.vtt_path} は WebVTT ファイルではありません。` };
    }
    const origin = originOf(info.vtt_path, bytes, reading.format, reading.encoding, "paragraph", true, reading.doc);
    return { ...none, doc: reading.doc, origin, notices: reading.notices, problems: reading.problems };
  }
  const source = info.source ?? null;
  if (source === null) return { ...none, doc: emptyDocument };
  if (source.data === null) {
    return { ...none, doc: emptyDocument, notices: [`${source.filename} は読み込みませんでした: ${source.error ?? "読めません"}`] };
  }
  const bytes = bytesOfBase64(source.data);
  const reading = await readAsking(ask, bytes, source.path, {});
  if (!reading.ok) {
    return { ...none, doc: emptyDocument, notices: [`${source.filename} を読み込めませんでした: ${reading.message}`] };
  }
  const origin = originOf(source.path, bytes, reading.format, reading.encoding, "paragraph", false, reading.doc);
  return {
    ...none,
    doc: reading.doc,
    origin,
    notices: reading.notices,
    problems: reading.problems,
    fromOtherFile:
      `字幕は ${source.filename}（${formatLabel(reading.format)}・${encodingLabel(reading.encoding)}）から読み込みました。` +
      `保存すると ${fileNameOf(info.vtt_path)} と一覧ファイルに書き出します（${source.filename} は書き換えません）。`,
  };
}

export function originOf(
  path: string,
  bytes: Uint8Array,
  format: SubtitleFormat,
  encoding: TextEncodingName,
  scriptMode: ScriptMode,
  isVideoVtt: boolean,
  doc: SubtitleDocument,
): SubtitleOrigin {
  return { path, filename: fileNameOf(path), bytes, format, encoding, scriptMode, isVideoVtt, doc };
}

/**
 * Reads bytes as their name and content say; when no encoding reads the
 * whole file, asks which one to use (the one that reads the most of it
 * first), and reads them in that one, its unreadable lines named.
 */
export async function readAsking(
  ask: Ask,
  bytes: Uint8Array,
  path: string,
  options: { encoding?: TextEncodingName; scriptMode?: ScriptMode },
): Promise<SubtitleReading> {
  const name = fileNameOf(path);
  const reading = readSubtitleBytes(bytes, name, options);
  if (reading.ok || reading.reason !== "encoding") return reading;
  const chosen = await chooseEncoding(
    ask,
    `${name} の文字コードを判別できませんでした`,
    `どの文字コードでも読めない部分があります。読み込む文字コードを選んでください（読めない文字は � で示し、その行をお知らせします）。`,
    [reading.message],
    reading.bestGuess ?? null,
  );
  if (chosen === null) return reading;
  return readSubtitleBytes(bytes, name, { ...options, encoding: chosen });
}

/** Asks for an encoding; null when the user declines. */
export async function chooseEncoding(
  ask: Ask,
  title: string,
  message: string,
  details: readonly string[],
  suggested: TextEncodingName | null,
  declineLabel = "読み込まない",
): Promise<TextEncodingName | null> {
  const choice = await ask<TextEncodingName | "none">({
    title,
    message,
    details,
    choices: [
      ...encodingChoices.map((encoding) => ({
        value: encoding,
        label: encodingLabel(encoding),
        primary: encoding === (suggested ?? "shift_jis"),
      })),
      { value: "none" as const, label: declineLabel },
    ],
    cancelValue: "none",
  });
  return choice === "none" ? null : choice;
}

export function formatLabel(format: SubtitleFormat): string {
  const labels: Record<SubtitleFormat, string> = {
    vtt: "WebVTT",
    srt: "SRT",
    ass: "ASS",
    ssa: "SSA",
    sbv: "SBV",
    text: "テキスト",
  };
  return labels[format];
}

/** A line saying what was read: how many cues, how many still without times. */
export function describeReading(reading: ReadSubtitles): string {
  const timed = reading.doc.cues.length;
  const untimed = reading.doc.untimed.length;
  return untimed > 0 ? `字幕 ${timed} 件、時刻のない字幕 ${untimed} 件` : `字幕 ${timed} 件`;
}
