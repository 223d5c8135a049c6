// The limits the checks hold cues to, as named profiles: the built-in ones
// and the user's own, checked when they are read back.

// ---------------------------------------------------------------------------
// Profiles

export interface CheckProfile {
  id: string;
  /** Shown in the UI (Japanese). */
  name: string;
  /** Widest line, in full-width characters (half-width ones count 1/2). */
  maxLineWidth: number;
  /** Most lines in one cue. */
  maxLines: number;
  /** Fastest reading speed, full-width characters per second. */
  maxCharsPerSecond: number;
  /** Shortest display time, seconds. */
  minDuration: number;
  /** Longest display time, seconds. */
  maxDuration: number;
  /** Smallest gap between the end of a cue and the start of the next, frames. */
  minGapFrames: number;
}

export const builtInProfiles: readonly CheckProfile[] = Object.freeze([
  Object.freeze({
    id: "standard",
    name: "標準（日本語字幕）",
    maxLineWidth: 13,
    maxLines: 2,
    maxCharsPerSecond: 4,
    minDuration: 5 / 6, // 20 frames at 24 fps
    maxDuration: 7,
    minGapFrames: 2,
  }),
  Object.freeze({
    id: "sdh",
    name: "聴覚障害者向け",
    maxLineWidth: 13,
    maxLines: 2,
    maxCharsPerSecond: 7,
    minDuration: 5 / 6,
    maxDuration: 7,
    minGapFrames: 2,
  }),
]);

export const defaultProfileId = "standard";

/**
 * Checks a profile read back from a settings file or typed by the user.
 * Returns a clean copy (only the profile's fields) or, when it is refused, a
 * Japanese message saying why.
 */
export function validateProfile(p: unknown): CheckProfile | string {
  if (typeof p !== "object" || p === null || Array.isArray(p)) return "チェック設定の形式が正しくありません";
  const r = p as Record<string, unknown>;
  if (typeof r.id !== "string" || r.id.trim() === "") return "チェック設定の ID がありません";
  if (typeof r.name !== "string" || r.name.trim() === "") return "チェック設定の名前がありません";
  const num = (key: string): number | null => {
    const v = r[key];
    return typeof v === "number" && Number.isFinite(v) ? v : null;
  };
  const maxLineWidth = num("maxLineWidth");
  if (maxLineWidth === null || maxLineWidth <= 0) return "1 行の最大文字数は 0 より大きい数にしてください";
  const maxLines = num("maxLines");
  if (maxLines === null || maxLines < 1 || !Number.isInteger(maxLines)) return "最大行数は 1 以上の整数にしてください";
  const maxCharsPerSecond = num("maxCharsPerSecond");
  if (maxCharsPerSecond === null || maxCharsPerSecond <= 0) return "1 秒あたりの最大文字数は 0 より大きい数にしてください";
  const minDuration = num("minDuration");
  if (minDuration === null || minDuration < 0) return "最短表示時間は 0 秒以上の数にしてください";
  const maxDuration = num("maxDuration");
  if (maxDuration === null || maxDuration <= 0) return "最長表示時間は 0 秒より大きい数にしてください";
  if (minDuration > maxDuration) return "最短表示時間が最長表示時間を超えています";
  const minGapFrames = num("minGapFrames");
  if (minGapFrames === null || minGapFrames < 0) return "字幕間の最小間隔は 0 フレーム以上の数にしてください";
  return { id: r.id, name: r.name, maxLineWidth, maxLines, maxCharsPerSecond, minDuration, maxDuration, minGapFrames };
}
