// Times are seconds everywhere in the model; they become text only when a
// file is written or read and when the screen shows or takes them.

const MS_PER_SECOND = 1000;
const MS_PER_MINUTE = 60 * MS_PER_SECOND;
const MS_PER_HOUR = 60 * MS_PER_MINUTE;

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

/** Whole milliseconds, never negative; NaN and infinities count as 0. */
function toWholeMs(seconds: number): number {
  if (!Number.isFinite(seconds) || seconds <= 0) return 0;
  return Math.round(seconds * MS_PER_SECOND);
}

/**
 * "HH:MM:SS.mmm", rounded to the millisecond (59.9996 s is "00:01:00.000").
 * Hours take two digits, more when needed. Negative and NaN give zero.
 */
export function formatTimestamp(seconds: number): string {
  const ms = toWholeMs(seconds);
  const hours = Math.floor(ms / MS_PER_HOUR);
  const minutes = Math.floor((ms % MS_PER_HOUR) / MS_PER_MINUTE);
  const secs = Math.floor((ms % MS_PER_MINUTE) / MS_PER_SECOND);
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(secs, 2)}.${pad(ms % MS_PER_SECOND, 3)}`;
}

/** The player's clock shows the same form as the file. */
export const formatClock = formatTimestamp;

/**
 * A duration in seconds with `digits` places after the point ("1.234").
 * Rounds half away from zero on whole milliseconds, so 1.005 with two digits
 * is "1.01" whatever the binary value of 1.005 is. NaN and infinities give 0.
 */
export function formatSeconds(seconds: number, digits = 3): string {
  const places = Math.max(0, Math.floor(Number.isFinite(digits) ? digits : 3));
  const value = Number.isFinite(seconds) ? seconds : 0;
  const ms = Math.round(Math.abs(value) * MS_PER_SECOND);
  // Rounding to fewer places happens in integers: ms -> units of 10^(3 - places) ms.
  const kept = Math.min(places, 3);
  const unit = 10 ** (3 - kept);
  const units = Math.round(ms / unit);
  const scale = 10 ** kept;
  const whole = Math.floor(units / scale);
  const fraction = kept > 0 ? pad(units % scale, kept) + "0".repeat(places - kept) : "0".repeat(places);
  const sign = value < 0 && units > 0 ? "-" : "";
  return places > 0 ? `${sign}${whole}.${fraction}` : `${sign}${whole}`;
}

/** Seconds from whole milliseconds, without float noise (1234 ms is exactly 1.234). */
function secondsFromMs(ms: number): number {
  return Math.round(ms) / MS_PER_SECOND;
}

const VTT_TIMESTAMP = /^(?:(\d{2,}):)?(\d{2}):(\d{2})\.(\d{3})$/;

/**
 * A timestamp as a WebVTT file writes it: optional hours (two or more digits)
 * and ":", two-digit minutes and seconds (each at most 59), "." and three
 * digits of milliseconds. Returns seconds, or null for anything else.
 */
export function parseVttTimestamp(text: string): number | null {
  const match = VTT_TIMESTAMP.exec(text);
  if (match === null) return null;
  const hours = match[1] === undefined ? 0 : Number(match[1]);
  const minutes = Number(match[2]);
  const secs = Number(match[3]);
  if (minutes > 59 || secs > 59) return null;
  const ms = hours * MS_PER_HOUR + minutes * MS_PER_MINUTE + secs * MS_PER_SECOND + Number(match[4]);
  if (!Number.isSafeInteger(ms)) return null;
  return secondsFromMs(ms);
}

export type TypedTimestamp = { ok: true; seconds: number } | { ok: false; message: string };

const EXAMPLE = "（例: 00:01:23.456）";
export const TYPED_TIME_MESSAGES = {
  empty: `時刻を入力してください${EXAMPLE}`,
  negative: "負の時刻は入力できません",
  form: `時刻の形式が正しくありません${EXAMPLE}`,
  range: `分と秒は 00〜59 で入力してください${EXAMPLE}`,
  fraction: `小数点以下は 3 桁までです${EXAMPLE}`,
  tooLarge: "時刻が大きすぎます",
} as const;

/**
 * Folds what a Japanese IME types into ASCII: full-width digits, "：", "．",
 * "，", and the minus signs "－" and "−". A comma is a decimal mark.
 */
function foldTyped(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code >= 0xff10 && code <= 0xff19) out += String.fromCharCode(code - 0xff10 + 0x30);
    else if (ch === "：") out += ":";
    else if (ch === "．" || ch === "，" || ch === ",") out += ".";
    else if (ch === "－" || ch === "−") out += "-";
    else out += ch;
  }
  return out;
}

const ALL_DIGITS = /^\d+$/;

/**
 * What a user types into a start or end field: "h:mm:ss.fff", "mm:ss.fff",
 * "ss.fff", each also without the fraction. The fraction has 1 to 3 digits
 * (".5" is 500 ms). The leading unit is unbounded ("90.5" is 90.5 s, "75:00"
 * is 75 min); minutes and seconds after it take two digits and stay below 60.
 */
export function parseTypedTimestamp(text: string): TypedTimestamp {
  const folded = foldTyped(text.trim());
  if (folded === "") return { ok: false, message: TYPED_TIME_MESSAGES.empty };
  if (folded.startsWith("-")) return { ok: false, message: TYPED_TIME_MESSAGES.negative };

  const pieces = folded.split(".");
  if (pieces.length > 2) return { ok: false, message: TYPED_TIME_MESSAGES.form };
  const main = pieces[0] ?? "";
  const fraction = pieces[1];
  if (fraction !== undefined && !ALL_DIGITS.test(fraction)) return { ok: false, message: TYPED_TIME_MESSAGES.form };

  const units = main.split(":");
  if (units.length > 3 || !units.every((unit) => ALL_DIGITS.test(unit))) {
    return { ok: false, message: TYPED_TIME_MESSAGES.form };
  }
  // Units after the leading one are written with two digits.
  if (units.slice(1).some((unit) => unit.length !== 2)) return { ok: false, message: TYPED_TIME_MESSAGES.form };
  if (fraction !== undefined && fraction.length > 3) return { ok: false, message: TYPED_TIME_MESSAGES.fraction };
  if (units.slice(1).some((unit) => Number(unit) > 59)) return { ok: false, message: TYPED_TIME_MESSAGES.range };

  // Leading unit first: hours, minutes or seconds depending on how many there are.
  const scales = [MS_PER_HOUR, MS_PER_MINUTE, MS_PER_SECOND].slice(3 - units.length);
  let ms = 0;
  units.forEach((unit, index) => {
    ms += Number(unit) * (scales[index] ?? 0);
  });
  if (fraction !== undefined) ms += Number(fraction.padEnd(3, "0"));
  if (!Number.isSafeInteger(ms)) return { ok: false, message: TYPED_TIME_MESSAGES.tooLarge };
  return { ok: true, seconds: secondsFromMs(ms) };
}
