// Subtitles in and out beside the video's own files: importing any subtitle
// file or plain-text script into the editor (the file itself is never
// written), reading the open file again in another encoding, and exporting
// the cues as SRT. Every change to the document here is one undoable step.

import { backend } from "../backend/bridge";
import { sortCues, type SubtitleDocument } from "../model/document";
import { detectFormat } from "../model/formats/detect";
import { type TextEncodingName, decodeSubtitleBytes, encodingLabel } from "../model/formats/encoding";
import { composeSrt } from "../model/formats/srt-compose";
import { parsePlainScript } from "../model/formats/plain-text";
import { type ReadSubtitles, type ScriptMode, problemLines, readDecodedText } from "../model/subtitle-reading";
import type { OpenFile } from "./saving";
import type { Ask } from "./questions";
import type { Store } from "./store";
import {
  type SubtitleOrigin,
  bytesOfBase64,
  chooseEncoding,
  describeReading,
  formatLabel,
  originOf,
  readAsking,
} from "./subtitle-sources";

type Say = (message: string, kind?: "error" | "info") => void;

export class SubtitleTransfer {
  constructor(
    private readonly store: Store,
    private readonly file: () => OpenFile | null,
    private readonly say: Say,
    private readonly ask: Ask,
  ) {}

  /** Reads a file the user chooses into the editor: replacing the cues or added to them. */
  async importFile(): Promise<boolean> {
    const file = this.file();
    if (!file) {
      this.say("先に動画を開いてください。字幕は動画に合わせて保存されます。", "error");
      return false;
    }
    const chosen = await backend.selectSubtitleFile();
    if (!chosen.success) {
      if (!("cancelled" in chosen) && chosen.error) this.say(`ファイルを選べませんでした: ${chosen.error}`, "error");
      return false;
    }
    const read = await backend.readImportFile(chosen.path);
    if (!read.success) {
      await tell(this.ask, "読み込めませんでした", `${chosen.filename} を読み込めませんでした。`, [read.error ?? "不明なエラー"]);
      return false;
    }
    const bytes = bytesOfBase64(read.data);
    const reading = await this.readImported(bytes, read.path);
    if (reading === null) return false;
    if (!reading.ok) {
      await tell(this.ask, "読み込めませんでした", `${read.filename} を字幕として読めませんでした。`, [reading.message]);
      return false;
    }
    if (reading.doc.cues.length === 0 && reading.doc.untimed.length === 0) {
      await tell(this.ask, "読み込める字幕がありませんでした", `${read.filename} には読み込める字幕がありませんでした。`, [
        ...problemLines(reading.problems),
        ...reading.notices,
      ]);
      return false;
    }
    const how = await this.askHowToAdd(reading);
    if (how === "cancel") return false;
    const before = this.store.state.doc;
    const after = how === "replace" ? keepOwnBlocks(before, reading.doc) : appended(before, reading.doc);
    this.store.dispatch({
      steps: [{ kind: "document", before, after }],
      select: after.cues[0]?.key ?? after.untimed[0]?.key ?? null,
      userEvent: "edit",
    });
    file.origin = {
      ...originOf(read.path, bytes, reading.format, reading.encoding, reading.scriptMode, false, after),
      // Read again in another encoding, the file's cues take the same place among the others.
      rebuild: (again) => (how === "replace" ? keepOwnBlocks(before, again) : appended(before, again)),
    };
    await this.report(read.filename, reading);
    return true;
  }

  /** Decodes (asking for the encoding when none fits) and, for a plain script, asks how its lines become cues. */
  private async readImported(
    bytes: Uint8Array,
    path: string,
  ): Promise<(ReadSubtitles & { scriptMode: ScriptMode }) | { ok: false; message: string } | null> {
    const name = path.slice(path.lastIndexOf("/") + 1);
    let decoded = decodeSubtitleBytes(bytes);
    if (!decoded.ok && decoded.reason === "unknown-encoding") {
      const encoding = await chooseEncoding(
        this.ask,
        `${name} の文字コードを判別できませんでした`,
        "読み込む文字コードを選んでください。読めない文字は � になり、その行をお知らせします。",
        [decoded.message],
        decoded.bestGuess ?? null,
      );
      if (encoding === null) return null;
      decoded = decodeSubtitleBytes(bytes, encoding);
    }
    if (!decoded.ok) return { ok: false, message: decoded.message };
    const format = detectFormat(decoded.text, name);
    let scriptMode: ScriptMode = "paragraph";
    if (format === "text") {
      const mode = await askScriptMode(this.ask, name, decoded.text);
      if (mode === null) return null;
      scriptMode = mode;
    }
    const reading = readDecodedText(decoded, format, scriptMode);
    return reading.ok ? { ...reading, scriptMode } : { ok: false, message: reading.message };
  }

  private async askHowToAdd(reading: ReadSubtitles): Promise<"replace" | "append" | "cancel"> {
    const doc = this.store.state.doc;
    if (doc.cues.length === 0 && doc.untimed.length === 0) return "replace";
    return this.ask<"replace" | "append" | "cancel">({
      title: "いまの字幕をどうしますか？",
      message: `読み込んだ ${describeReading(reading)} を、いまの字幕（${doc.cues.length + doc.untimed.length} 件）と置き換えるか、後ろに加えるかを選んでください。どちらも Ctrl+Z で取り消せます。`,
      choices: [
        { value: "replace", label: "置き換える" },
        { value: "append", label: "加える" },
        { value: "cancel", label: "キャンセル", primary: true },
      ],
      cancelValue: "cancel",
    });
  }

  private async report(filename: string, reading: ReadSubtitles): Promise<void> {
    const what = `${filename}（${formatLabel(reading.format)}・${encodingLabel(reading.encoding)}）から ${describeReading(reading)} を読み込みました。保存すると動画の字幕ファイルに書き出します（${filename} は書き換えません）。`;
    if (reading.notices.length === 0 && reading.problems.length === 0) {
      this.say(what);
      return;
    }
    this.say(what);
    await tell(this.ask, "読み込みの結果", what, [...reading.notices, ...problemLines(reading.problems)]);
  }

  /**
   * Reads the document's file again in another encoding: only while the
   * editor still holds exactly what was read from it, so that no edit is
   * ever thrown away. The change is one undoable step.
   */
  async rereadInEncoding(): Promise<boolean> {
    const file = this.file();
    const origin = file?.origin ?? null;
    if (!file || !origin) {
      this.say("読み直せる字幕ファイルがありません。", "error");
      return false;
    }
    if (this.store.state.doc !== origin.doc) {
      this.say(
        "字幕を編集した後は、別の文字コードで読み直せません（編集を Ctrl+Z で取り消すと読み直せます）。",
        "error",
      );
      return false;
    }
    const encoding = await chooseEncoding(
      this.ask,
      "文字コードを変えて読み直す",
      `${origin.filename} はいま ${encodingLabel(origin.encoding)} として読んでいます。読み直す文字コードを選んでください。`,
      [],
      origin.encoding,
      "キャンセル",
    );
    if (encoding === null || encoding === origin.encoding) return false;
    const reading = await readAsking(this.ask, origin.bytes, origin.path, { encoding, scriptMode: origin.scriptMode });
    if (!reading.ok) {
      await tell(this.ask, "読み直せませんでした", `${origin.filename} を ${encodingLabel(encoding)} として読めませんでした。`, [reading.message]);
      return false;
    }
    const before = this.store.state.doc;
    const after = origin.rebuild ? origin.rebuild(reading.doc) : reading.doc;
    this.store.dispatch({
      steps: [{ kind: "document", before, after }],
      select: after.cues[0]?.key ?? null,
      userEvent: "reload",
    });
    file.origin = {
      ...originOf(origin.path, origin.bytes, reading.format, encoding, origin.scriptMode, origin.isVideoVtt, after),
      ...(origin.rebuild ? { rebuild: origin.rebuild } : {}),
    };
    if (origin.isVideoVtt) file.convertFrom = encoding === "utf-8" ? null : encoding;
    this.say(`${origin.filename} を ${encodingLabel(encoding)} として読み直しました（Ctrl+Z で戻せます）。`);
    if (reading.problems.length > 0) {
      await tell(this.ask, "読めない文字があります", `${encodingLabel(encoding)} として読めない文字があります。`, problemLines(reading.problems));
    }
    return true;
  }

  /** Writes the timed cues as an SRT file where the user chooses (never over the video or its own files). */
  async exportSrt(): Promise<boolean> {
    const file = this.file();
    if (!file) {
      this.say("動画が開かれていません。", "error");
      return false;
    }
    const doc = this.store.state.doc;
    if (doc.cues.length === 0) {
      this.say("書き出す字幕がありません。", "error");
      return false;
    }
    const suggested = file.info.vtt_path.replace(/\.vtt$/i, "") + ".srt";
    const chosen = await backend.selectSrtFile(suggested);
    if (!chosen.success) {
      if (!("cancelled" in chosen) && chosen.error) this.say(`SRT を書き出せませんでした: ${chosen.error}`, "error");
      return false;
    }
    const { text, notices } = composeSrt(doc.cues);
    const written = await backend.writeSrtFile(chosen.path, text);
    if (!written.success) {
      this.say(`SRT を書き出せませんでした: ${written.error ?? "不明なエラー"}`, "error");
      return false;
    }
    const skipped = doc.untimed.length > 0 ? [`時刻のない字幕 ${doc.untimed.length} 件は書き出していません。`] : [];
    this.say([`SRT を書き出しました: ${written.path}`, ...notices, ...skipped].join(" "));
    return true;
  }
}

/** The imported cues with the blocks of the document they replace (its header, styles and notes stay). */
function keepOwnBlocks(before: SubtitleDocument, imported: SubtitleDocument): SubtitleDocument {
  return { ...before, cues: imported.cues, untimed: imported.untimed };
}

function appended(before: SubtitleDocument, imported: SubtitleDocument): SubtitleDocument {
  return {
    ...before,
    cues: sortCues([...before.cues, ...imported.cues]),
    untimed: [...before.untimed, ...imported.untimed],
  };
}

async function askScriptMode(ask: Ask, name: string, text: string): Promise<ScriptMode | null> {
  const paragraphs = parsePlainScript(text, "paragraph").cues.length;
  const lines = parsePlainScript(text, "line").cues.length;
  const choice = await ask<ScriptMode | "cancel">({
    title: "テキストの台本を読み込みます",
    message: `${name} をどう字幕に分けますか？ 読み込んだ字幕には時刻がまだありません。タップ入力（再生しながらキーを押して離す）で時刻を付けられます。`,
    choices: [
      { value: "paragraph", label: `段落ごと（${paragraphs} 件）`, primary: true },
      { value: "line", label: `行ごと（${lines} 件）` },
      { value: "cancel", label: "キャンセル" },
    ],
    cancelValue: "cancel",
  });
  return choice === "cancel" ? null : choice;
}

async function tell(ask: Ask, title: string, message: string, details: readonly string[]): Promise<void> {
  await ask({ title, message, details, choices: [{ value: "ok", label: "OK", primary: true }], cancelValue: "ok" });
}

export type { SubtitleOrigin, TextEncodingName };
