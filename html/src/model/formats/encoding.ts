// Turning a subtitle file's bytes into text. Files from Japanese users come
// in UTF-8 (with or without a byte order mark), UTF-16, Shift_JIS as Windows
// writes it (CP932) and EUC-JP. Nothing is guessed silently: a file read in
// an encoding that does not fit every line says which lines it got wrong,
// and a file that no encoding reads whole (a file of mixed encodings among
// them) is refused with the encoding that came closest, for the page to offer.

import { lineProblem, type LineProblem } from "./cue-source";
import { lineReport, wrongLines, type LineReport } from "./encoding-lines";

export type { LineProblem } from "./cue-source";

export type TextEncodingName = "utf-8" | "utf-16le" | "utf-16be" | "shift_jis" | "euc-jp";

export type DecodedText =
  | {
      ok: true;
      text: string;
      encoding: TextEncodingName;
      /** The file began with a byte order mark (not part of `text`). */
      bom: boolean;
      /** The encoding was inferred from the content, not from a mark or the user's choice. */
      guessed: boolean;
      /** Lines the encoding got wrong: bytes it could not read (shown as U+FFFD), or UTF-8 read as something else. */
      problems: LineProblem[];
    }
  | {
      ok: false;
      reason: "binary" | "unknown-encoding";
      message: string;
      /** For "unknown-encoding": the encoding that gets the fewest lines wrong, when one reads any. */
      bestGuess?: TextEncodingName;
    };

const LABELS: Record<TextEncodingName, string> = {
  "utf-8": "UTF-8",
  "utf-16le": "UTF-16 LE",
  "utf-16be": "UTF-16 BE",
  shift_jis: "Shift_JIS (CP932)",
  "euc-jp": "EUC-JP",
};

/** The name shown to the user. */
export function encodingLabel(name: TextEncodingName): string {
  return LABELS[name];
}

/** The tag in the name of the backup kept of a file that was not plain UTF-8. */
export function backupTag(name: TextEncodingName): string {
  return name;
}

export const BINARY_MESSAGE = "バイナリファイルのため、字幕として読めません。";
export const JIS_MESSAGE =
  "ISO-2022-JP（JIS）の文字コードには対応していません。UTF-8 か Shift_JIS で保存し直してから開いてください。";

function unknownMessage(best: TextEncodingName | undefined, wrong: number): string {
  const head = "文字コードを判別できませんでした（UTF-8、Shift_JIS (CP932)、EUC-JP のどれで読んでも正しく読めない行があります）。";
  if (best === undefined) return head;
  return `${head}正しく読めない行が最も少ないのは ${encodingLabel(best)} です（${wrong} 行）。`;
}

/** Encodings tried, in order, for a file without a byte order mark. */
const GUESS_ORDER = ["utf-8", "shift_jis", "euc-jp"] as const satisfies readonly TextEncodingName[];

interface Mark {
  encoding: TextEncodingName;
  length: number;
}

function byteOrderMark(bytes: Uint8Array): Mark | null {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return { encoding: "utf-8", length: 3 };
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return { encoding: "utf-16le", length: 2 };
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return { encoding: "utf-16be", length: 2 };
  return null;
}

function isUtf16(name: TextEncodingName): boolean {
  return name === "utf-16le" || name === "utf-16be";
}

/** Control codes no text file holds: those below 0x20 but tab, LF, VT, FF, CR and ESC; and DEL. */
function isStrayControl(code: number): boolean {
  return (code < 0x20 && code !== 0x09 && code !== 0x0a && code !== 0x0b && code !== 0x0c && code !== 0x0d && code !== 0x1b) || code === 0x7f;
}

/**
 * Whether units (bytes, or UTF-16 code units once decoded) look like a
 * binary file: any NUL, or stray control codes making up more than one unit
 * in twenty (and at least four, so one stray byte in a short file is still text).
 */
function looksBinary(units: Uint8Array | string): boolean {
  const length = units.length;
  let controls = 0;
  for (let i = 0; i < length; i++) {
    const code = typeof units === "string" ? units.charCodeAt(i) : units[i]!;
    if (code >= 0x20 && code !== 0x7f) continue;
    if (code === 0) return true;
    if (isStrayControl(code)) controls += 1;
  }
  return controls >= 4 && controls * 20 > length;
}

/** Seven-bit bytes with a JIS escape sequence (ESC $ @, ESC $ B, ESC ( J, ESC ( I). */
function looksLikeJis(bytes: Uint8Array): boolean {
  let escape = false;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]!;
    if (b >= 0x80) return false;
    if (b !== 0x1b) continue;
    const next = bytes[i + 1];
    const last = bytes[i + 2];
    if ((next === 0x24 && (last === 0x40 || last === 0x42)) || (next === 0x28 && (last === 0x4a || last === 0x49))) escape = true;
  }
  return escape;
}

function decodeStrict(bytes: Uint8Array, encoding: TextEncodingName): string | null {
  try {
    return new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

function problemsFrom(report: LineReport, encoding: TextEncodingName): LineProblem[] {
  const label = encodingLabel(encoding);
  const utf8 = new Set(report.utf8);
  return wrongLines(report).map((line) =>
    utf8.has(line)
      ? lineProblem(line, `UTF-8 で書かれた行のようです（${label} として読んだため、文字化けしています）`)
      : lineProblem(line, `${label} として読めない文字があります（「\uFFFD」に置き換えました）`),
  );
}

/** Decodes in the given encoding, replacing what does not read, and names the lines it got wrong. */
function decodeIn(bytes: Uint8Array, encoding: TextEncodingName, bom: boolean): DecodedText {
  const strict = decodeStrict(bytes, encoding);
  // A whole UTF-8 or UTF-16 reading is right; Shift_JIS and EUC-JP may have UTF-8 lines among theirs.
  if (strict !== null && (encoding === "utf-8" || isUtf16(encoding))) {
    return { ok: true, text: strict, encoding, bom, guessed: false, problems: [] };
  }
  const text = strict ?? new TextDecoder(encoding, { ignoreBOM: true }).decode(bytes);
  return { ok: true, text, encoding, bom, guessed: false, problems: problemsFrom(lineReport(bytes, encoding), encoding) };
}

const BINARY: DecodedText = { ok: false, reason: "binary", message: BINARY_MESSAGE };

/** Hiragana, full-width katakana and Japanese punctuation: what Japanese text is made of. */
const KANA_AND_PUNCTUATION = /[\u3000-\u30FF]/g;
/** Half-width katakana: what a CP932 reading of EUC-JP kana gives. */
const HALF_WIDTH_KANA = /[\uFF61-\uFF9F]/;

function kanaCount(text: string): number {
  return text.match(KANA_AND_PUNCTUATION)?.length ?? 0;
}

/**
 * A file that reads both as Shift_JIS and as EUC-JP: EUC-JP's kana and
 * punctuation are byte pairs that CP932 reads as two half-width katakana,
 * so a short EUC-JP file can read as Shift_JIS without error. Shift_JIS is
 * kept unless its reading has half-width katakana and the EUC-JP reading
 * has more kana and punctuation.
 */
function eucJpInstead(sjisText: string, bytes: Uint8Array): string | null {
  if (!HALF_WIDTH_KANA.test(sjisText)) return null;
  const euc = decodeStrict(bytes, "euc-jp");
  if (euc === null || kanaCount(euc) <= kanaCount(sjisText)) return null;
  return euc;
}

function guess(bytes: Uint8Array): DecodedText {
  if (looksLikeJis(bytes)) return { ok: false, reason: "unknown-encoding", message: JIS_MESSAGE };
  const utf8 = decodeStrict(bytes, "utf-8");
  if (utf8 !== null) return { ok: true, text: utf8, encoding: "utf-8", bom: false, guessed: true, problems: [] };
  const reports = new Map<TextEncodingName, LineReport>();
  const report = (encoding: TextEncodingName) => {
    let known = reports.get(encoding);
    if (known === undefined) {
      known = lineReport(bytes, encoding);
      reports.set(encoding, known);
    }
    return known;
  };
  // A file with lines of Japanese in UTF-8 among lines that are not UTF-8 is
  // of mixed encodings, even when Shift_JIS reads every byte of it.
  const mixed = () => report("shift_jis").utf8.length > 0;
  for (const encoding of ["shift_jis", "euc-jp"] as const) {
    const text = decodeStrict(bytes, encoding);
    if (text === null || mixed()) continue;
    const euc = encoding === "shift_jis" ? eucJpInstead(text, bytes) : null;
    if (euc !== null) return { ok: true, text: euc, encoding: "euc-jp", bom: false, guessed: true, problems: [] };
    return { ok: true, text, encoding, bom: false, guessed: true, problems: [] };
  }
  let best: TextEncodingName | undefined;
  let fewest = Number.POSITIVE_INFINITY;
  for (const encoding of GUESS_ORDER) {
    const wrong = wrongLines(report(encoding)).length;
    if (wrong < fewest) {
      fewest = wrong;
      best = encoding;
    }
  }
  // An encoding that gets every line wrong is no guess.
  if (fewest >= report("utf-8").lines) best = undefined;
  const result: DecodedText = { ok: false, reason: "unknown-encoding", message: unknownMessage(best, fewest) };
  if (best !== undefined) result.bestGuess = best;
  return result;
}

/**
 * UTF-16 written without a byte order mark (some Windows tools do): text
 * of mostly ASCII and kana has a NUL in one byte of nearly every pair and
 * almost none in the other. Null when the bytes do not look like that.
 */
function utf16WithoutMark(bytes: Uint8Array): "utf-16le" | "utf-16be" | undefined {
  const pairs = Math.floor(Math.min(bytes.length, 4096) / 2);
  if (pairs < 4) return undefined;
  let evenZeros = 0;
  let oddZeros = 0;
  for (let i = 0; i < pairs; i++) {
    if (bytes[2 * i] === 0) evenZeros += 1;
    if (bytes[2 * i + 1] === 0) oddZeros += 1;
  }
  if (oddZeros >= pairs * 0.3 && evenZeros <= pairs * 0.02) return "utf-16le";
  if (evenZeros >= pairs * 0.3 && oddZeros <= pairs * 0.02) return "utf-16be";
  return undefined;
}

/**
 * The text of a subtitle file. Without `chosen`, the encoding comes from a
 * byte order mark, else the first of UTF-8, Shift_JIS (CP932) and EUC-JP
 * that reads every byte. With `chosen`, the bytes are read in that encoding
 * whatever they hold, and the lines it gets wrong are named in `problems`.
 */
export function decodeSubtitleBytes(bytes: Uint8Array, chosen?: TextEncodingName): DecodedText {
  const mark = byteOrderMark(bytes);
  if (chosen !== undefined && mark !== null && isUtf16(mark.encoding) && !isUtf16(chosen)) {
    // Read as anything else, a UTF-16 file is NUL bytes and garbage.
    return {
      ok: false,
      reason: "unknown-encoding",
      message: `${encodingLabel(chosen)} では読めません。先頭のバイト順マーク（BOM）から、このファイルは ${encodingLabel(mark.encoding)} です。`,
      bestGuess: mark.encoding,
    };
  }
  const encoding = chosen ?? mark?.encoding ?? utf16WithoutMark(bytes);
  if (encoding === undefined) return looksBinary(bytes) ? BINARY : guess(bytes);
  const guessedUtf16 = chosen === undefined && mark === null;

  const bom = mark !== null && mark.encoding === encoding;
  const body = bom ? bytes.subarray(mark.length) : bytes;
  if (isUtf16(encoding)) {
    const decoded = decodeIn(body, encoding, bom);
    if (decoded.ok && looksBinary(decoded.text)) return BINARY;
    // Without a mark, UTF-16 is a guess that must read every unit.
    if (guessedUtf16) return decoded.ok && decoded.problems.length === 0 ? { ...decoded, guessed: true } : guess(bytes);
    return decoded;
  }
  if (looksBinary(body)) return BINARY;
  return decodeIn(body, encoding, bom);
}

/**
 * Whether the file is already what saving writes: UTF-8 without a byte order
 * mark, every byte read. Any other file is kept as a backup before it is
 * first overwritten.
 */
export function isPlainUtf8(decoded: DecodedText): boolean {
  return decoded.ok && decoded.encoding === "utf-8" && !decoded.bom && decoded.problems.length === 0;
}
