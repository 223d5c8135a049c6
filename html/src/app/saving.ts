// Saving the subtitle file and the list file of the open video, one save at
// a time. Nothing the user wrote is replaced without a question: a file that
// could not be read, a file another program changed since it was read (the
// back end compares what it holds now with the stamp taken when it was
// read), and a name that is a symbolic link each ask first. A save that
// fails leaves the document unsaved and its draft in place.

import { type FileStamp, type OriginalEncoding, type SavePayload, type OpenedVideo, backend } from "../backend/bridge";
import { type TextEncodingName, backupTag, encodingLabel } from "../model/formats/encoding";
import type { DraftWriter } from "./drafts";
import { type Cue, emptyDocument, type SubtitleDocument } from "../model/document";
import { markSaved } from "../model/state";
import type { Step } from "../model/transaction";
import { composeListFile, composeVtt, parseVtt } from "../model/vtt";
import type { Ask } from "./questions";
import type { Store } from "./store";
import { type SubtitleOrigin, bytesOfBase64, readAsking } from "./subtitle-sources";

/** The subtitle files of the open video, as get_video_info named them. */
export interface OpenFile {
  readonly info: OpenedVideo;
  /** The subtitle file exists but could not be read: the first save asks before replacing it. */
  unreadable: string | null;
  /** What the subtitle file held when it was last read or saved; null when that is not known. */
  stamp: FileStamp | null;
  /** The bytes the document was read from, for reading them again in another encoding; null when none. */
  origin: SubtitleOrigin | null;
  /**
   * The subtitle file on disk is in this encoding, not UTF-8: the first save
   * says that it will be UTF-8 and keeps the original beside it.
   */
  convertFrom: TextEncodingName | null;
}

type Say = (message: string, kind?: "error" | "info") => void;

/** The most questions one save asks (a changed file, then links): a back end that kept asking would otherwise loop. */
const maxQuestions = 3;

export class SubtitleSaver {
  /** The save that runs now (or the last one): the next waits for it. */
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly store: Store,
    private readonly drafts: DraftWriter,
    private readonly say: Say,
    private readonly ask: Ask,
  ) {}

  /** Saves both files after any save that runs now; true when they were written. */
  save(file: OpenFile | null): Promise<boolean> {
    const run = this.queue.then(() => this.saveNow(file));
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async saveNow(file: OpenFile | null): Promise<boolean> {
    if (!file) {
      this.say("動画が開かれていません。", "error");
      return false;
    }
    if (file.unreadable !== null && !(await this.mayReplaceUnreadable(file))) return false;
    const convertFrom = file.convertFrom;
    if (convertFrom !== null && !(await mayConvert(this.ask, file.info.vtt_path, convertFrom))) {
      this.say("保存を取りやめました。", "info");
      return false;
    }
    const dropped = this.dropBlankLines();
    const doc = this.store.state.doc;
    const { text, notices } = composeVtt(doc);
    const payload: SavePayload = {
      vtt_path: file.info.vtt_path,
      listj_path: file.info.listj_path,
      content: text,
      // Given even when empty (no cues), so that the list file follows the subtitle file.
      listj_content: composeListFile(doc.cues),
      vtt_expected: file.stamp,
      ...(convertFrom !== null ? { keep_original_as: backupTag(convertFrom) as OriginalEncoding } : {}),
    };
    for (let asked = 0; ; asked++) {
      const reply = await backend.save(payload);
      if (reply.success) {
        file.unreadable = null;
        file.stamp = reply.vtt_stamp ?? null;
        // The file is UTF-8 now, and its old bytes are no longer what the editor shows.
        file.convertFrom = null;
        if (file.origin?.isVideoVtt) file.origin = null;
        this.store.replace(markSaved(this.store.state, doc));
        await this.drafts.flush();
        const kept = reply.backup_path ? [`元のファイルは ${reply.backup_path} に残してあります。`] : [];
        const said = [...kept, ...dropped, ...notices];
        this.say(said.length > 0 ? `保存しました。${said.join(" ")}` : "保存しました。");
        return true;
      }
      const question = "question" in reply ? reply : null;
      if (!question || asked >= maxQuestions) {
        this.say(`保存できませんでした: ${reply.error ?? "不明なエラー"}`, "error");
        return false;
      }
      if (question.question === "changed") {
        const choice = await askAboutChangedFile(this.ask, question.error, describeOnDisk(question.disk_stamp));
        if (choice === "cancel") {
          this.say("保存を取りやめました。", "info");
          return false;
        }
        if (choice === "reload") {
          await this.reload(file);
          return false;
        }
        payload.overwrite_changed = true;
      } else {
        const links = question.links.map((link) => `${link.path} → ${link.target}`);
        if (!(await askAboutLinks(this.ask, links))) {
          this.say("保存を取りやめました。", "info");
          return false;
        }
        payload.allow_links = true;
      }
    }
  }

  /**
   * Reads the subtitle file again after another program changed it. The
   * document becomes what the file holds, as one change that Ctrl+Z takes
   * back: the edits made here are never thrown away.
   */
  async reload(file: OpenFile): Promise<boolean> {
    const reply = await backend.readSubtitleFile();
    if (!reply.success) {
      this.say(`字幕ファイルを読み直せませんでした: ${reply.error ?? "不明なエラー"}`, "error");
      return false;
    }
    const vttData = reply.vtt_data ?? null;
    if (reply.vtt_error !== null && vttData === null) {
      this.say(`字幕ファイルを読み直せませんでした: ${reply.vtt_error}`, "error");
      return false;
    }
    let encoding: TextEncodingName = "utf-8";
    let parsed: { ok: true; document: SubtitleDocument } | { ok: false; error: string };
    if (vttData !== null) {
      // Written in another encoding meanwhile: read as such, and converted at the next save.
      const bytes = bytesOfBase64(vttData);
      const reading = await readAsking(this.ask, bytes, file.info.vtt_path, {});
      parsed = !reading.ok
        ? { ok: false, error: reading.message }
        : reading.format !== "vtt"
          ? { ok: false, error: "WebVTT ファイルではありません。" }
          : { ok: true, document: reading.doc };
      if (reading.ok) encoding = reading.encoding;
    } else {
      // No text and no error: the file is gone, and so are its cues.
      parsed = reply.vtt_text === "" ? { ok: true as const, document: emptyDocument } : parseVtt(reply.vtt_text);
    }
    if (!parsed.ok) {
      this.say(`字幕ファイルを読み直せませんでした: ${parsed.error}`, "error");
      return false;
    }
    const state = this.store.state;
    const first = parsed.document.cues[0];
    this.store.dispatch({
      steps: [{ kind: "document", before: state.doc, after: parsed.document }],
      select: first ? first.key : null,
      userEvent: "reload",
    });
    this.store.replace(markSaved(this.store.state, parsed.document));
    file.unreadable = null;
    file.stamp = reply.vtt_stamp;
    file.convertFrom = encoding === "utf-8" ? null : encoding;
    file.origin = null;
    this.say("ディスク上の字幕ファイルを読み直しました（Ctrl+Z で編集中の内容に戻せます）。");
    return true;
  }

  private async mayReplaceUnreadable(file: OpenFile): Promise<boolean> {
    const choice = await this.ask<"replace" | "cancel">({
      title: "読み込めなかった字幕ファイルを置き換えますか？",
      message: `${file.info.vtt_path} は読み込めなかったファイルです。保存すると、その内容はいまの字幕で置き換えられます。`,
      details: [file.unreadable ?? ""],
      choices: [
        { value: "replace", label: "置き換えて保存" },
        { value: "cancel", label: "キャンセル", primary: true },
      ],
      cancelValue: "cancel",
    });
    return choice === "replace";
  }

  /**
   * An empty line would end a cue in the file: such lines leave the cue text
   * before saving, as one undoable change, so that what is on screen is what
   * is written. A line of spaces (U+3000 and tabs too) is the user's text
   * and stays.
   */
  private dropBlankLines(): string[] {
    const state = this.store.state;
    const steps: Step[] = [];
    const notices: string[] = [];
    const drop = (cue: Cue, name: string) => {
      const lines = cue.text.split("\n");
      const kept = lines.filter((line) => line !== "");
      if (kept.length !== lines.length && cue.text !== "") {
        steps.push({ kind: "replace", before: cue, after: { ...cue, text: kept.join("\n") } });
        notices.push(`${name}: 空行を取り除きました。`);
      }
    };
    state.doc.cues.forEach((cue: Cue, index) => drop(cue, `字幕 ${index + 1}`));
    state.doc.untimed.forEach((cue: Cue, index) => drop(cue, `未タイミングの字幕 ${index + 1}`));
    if (steps.length > 0) this.store.dispatch({ steps, userEvent: "edit" });
    return notices;
  }
}

/** Before a file in another encoding becomes UTF-8: says so, and that the original is kept once. */
async function mayConvert(ask: Ask, vttPath: string, from: TextEncodingName): Promise<boolean> {
  const name = vttPath.slice(vttPath.lastIndexOf("/") + 1);
  const choice = await ask<"save" | "cancel">({
    title: "UTF-8 で保存します",
    message:
      `${name} は ${encodingLabel(from)} で書かれています。WebVTT は UTF-8 と決まっているため、保存すると UTF-8 で書き直します。` +
      `元のファイルは ${name}.${backupTag(from)}.bak として同じフォルダーに残します（その名前のファイルが既にあれば、そちらをそのまま残します）。`,
    choices: [
      { value: "save", label: "UTF-8 で保存", primary: true },
      { value: "cancel", label: "キャンセル" },
    ],
    cancelValue: "cancel",
  });
  return choice === "save";
}

/** What is on disk now, in a line: its size and when it was changed, or that it is gone. */
function describeOnDisk(stamp: FileStamp): string {
  if (!stamp.exists) return "ディスク上のファイル: ありません（削除されています）";
  const ms = Number(BigInt(stamp.modified_ns ?? "0") / 1_000_000n);
  const when = ms > 0 ? new Date(ms).toLocaleString("ja-JP") : "不明";
  return `ディスク上のファイル: ${stamp.size ?? 0} バイト、${when} に変更`;
}

function askAboutChangedFile(ask: Ask, what: string, onDisk: string): Promise<"reload" | "overwrite" | "cancel"> {
  return ask<"reload" | "overwrite" | "cancel">({
    title: "ディスク上のファイルが変更されています",
    message: `${what}ディスク上の内容を読み直すか、いまの字幕で上書きするかを選んでください。`,
    details: [onDisk],
    choices: [
      { value: "reload", label: "読み直す" },
      { value: "overwrite", label: "上書き保存" },
      { value: "cancel", label: "キャンセル", primary: true },
    ],
    cancelValue: "cancel",
  });
}

async function askAboutLinks(ask: Ask, links: readonly string[]): Promise<boolean> {
  const choice = await ask<"write" | "cancel">({
    title: "シンボリックリンクを通して保存しますか？",
    message: "保存先の名前はシンボリックリンクです。保存すると、リンク先のファイルが書き換えられます。",
    details: links,
    choices: [
      { value: "write", label: "リンク先に保存" },
      { value: "cancel", label: "キャンセル", primary: true },
    ],
    cancelValue: "cancel",
  });
  return choice === "write";
}
