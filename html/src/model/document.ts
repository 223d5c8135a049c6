// The subtitle document as the editor holds it: everything a WebVTT file
// carries, so that saving writes back what was read. Times are seconds.

/** One cue. Immutable: every change makes a new object. */
export interface Cue {
  /** Identity within this editing session (never written to a file). */
  readonly key: number;
  /** The WebVTT cue identifier, "" when the cue has none. */
  readonly id: string;
  /** Start time, seconds, a whole number of milliseconds. */
  readonly start: number;
  /** End time, seconds, a whole number of milliseconds. */
  readonly end: number;
  /** The cue settings after the end time ("line:90% align:start"), "" when none. */
  readonly settings: string;
  /** The cue text exactly as typed (tags and entities kept), lines joined by "\n". */
  readonly text: string;
  /**
   * Blocks that stood in the file after the previous cue and before this one
   * (NOTE blocks, STYLE and REGION blocks, which apply only before the first
   * cue, and blocks the parser could not read), each its lines joined by
   * "\n". They travel with the cue; before the first cue a STYLE or REGION
   * block among them is written as a NOTE, so that it still does not apply.
   */
  readonly before: readonly string[];
}

/** A block of the preamble: between the header and the first cue. */
export interface PreambleBlock {
  readonly kind: "style" | "region" | "note" | "other";
  /** The block's lines joined by "\n", exactly as read (its first line included). */
  readonly text: string;
}

export interface SubtitleDocument {
  /**
   * The header block: "WEBVTT" and whatever follows it on that line, then any
   * further header lines up to the first blank line, joined by "\n". No byte
   * order mark.
   */
  readonly header: string;
  /** STYLE, REGION and NOTE blocks before the first cue, in file order. */
  readonly preamble: readonly PreambleBlock[];
  /** The cues in time order (start, then end, then the order they came in). */
  readonly cues: readonly Cue[];
  /** Blocks after the last cue (as `before`), in file order. */
  readonly trailing: readonly string[];
  /**
   * Cues that have no times yet (a script's lines waiting to be timed), in
   * script order. Their start and end are 0 and mean nothing: nothing that
   * works with times sees them. A file keeps them as NOTE blocks after
   * everything else (see vtt.ts).
   */
  readonly untimed: readonly Cue[];
}

export const emptyDocument: SubtitleDocument = { header: "WEBVTT", preamble: [], cues: [], trailing: [], untimed: [] };

let lastKey = 0;

/** A key no cue of this session has had yet. */
export function newCueKey(): number {
  lastKey += 1;
  return lastKey;
}

/** A new cue with a fresh key; missing fields are empty. */
export function makeCue(fields: Partial<Omit<Cue, "key">> & { start: number; end: number }): Cue {
  return { key: newCueKey(), id: "", settings: "", text: "", before: [], ...fields };
}

/**
 * A cue's text as an untimed cue holds it: line ends made LF and empty lines
 * left out, since in the file an empty line would end the block that holds it.
 */
export function untimedText(text: string): string {
  if (!text.includes("\r") && !text.startsWith("\n") && !text.endsWith("\n") && !text.includes("\n\n")) return text;
  return text
    .split(/\r\n|\r|\n/)
    .filter((line) => line !== "")
    .join("\n");
}

/** The document with an untimed cue (fresh key, no times) for each text appended, in order. */
export function withUntimedTexts(doc: SubtitleDocument, texts: readonly string[]): SubtitleDocument {
  if (texts.length === 0) return doc;
  const added = texts.map((text) => makeCue({ start: 0, end: 0, text: untimedText(text) }));
  return { ...doc, untimed: [...doc.untimed, ...added] };
}

/** Orders cues by start, then end; cues equal in both keep their order. */
export function compareCues(a: Cue, b: Cue): number {
  return a.start - b.start || a.end - b.end;
}

/** A sorted copy (Array.prototype.sort is stable). */
export function sortCues(cues: readonly Cue[]): Cue[] {
  return [...cues].sort(compareCues);
}

/**
 * Whether two cue lists hold the same cues at the same times: only text,
 * identifiers, settings or notes differ. Cues are immutable, so unchanged
 * ones are the same objects and are passed over by identity.
 */
export function sameTiming(a: readonly Cue[], b: readonly Cue[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x !== y && (x.key !== y.key || x.start !== y.start || x.end !== y.end)) return false;
  }
  return true;
}

/** Rounds seconds to a whole number of milliseconds. */
export function roundToMillisecond(seconds: number): number {
  return Math.round(seconds * 1000) / 1000;
}
