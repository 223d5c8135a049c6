// Bytes of Japanese text in Shift_JIS (CP932), EUC-JP and UTF-16, for tests
// and benchmarks of the readers. Node's TextEncoder writes only UTF-8, so
// the legacy tables are built by reading every two-byte code with
// TextDecoder and inverting the result; the readers' tests also check known
// bytes written out by hand, so a fault here cannot hide one there.

type Legacy = "shift_jis" | "euc-jp";

const tables = new Map<Legacy, Map<string, number[]>>();

function range(from: number, to: number): number[] {
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

function table(encoding: Legacy): Map<string, number[]> {
  const known = tables.get(encoding);
  if (known) return known;
  const decoder = new TextDecoder(encoding);
  const map = new Map<string, number[]>();
  const add = (bytes: number[]) => {
    const text = decoder.decode(new Uint8Array(bytes));
    if (text.length === 1 && text !== "\uFFFD" && !map.has(text)) map.set(text, bytes);
  };
  if (encoding === "shift_jis") {
    for (const b of range(0xa1, 0xdf)) add([b]);
    for (const lead of [...range(0x81, 0x9f), ...range(0xe0, 0xfc)]) {
      for (const trail of [...range(0x40, 0x7e), ...range(0x80, 0xfc)]) add([lead, trail]);
    }
  } else {
    for (const b of range(0xa1, 0xdf)) add([0x8e, b]);
    for (const lead of range(0xa1, 0xfe)) for (const trail of range(0xa1, 0xfe)) add([lead, trail]);
  }
  tables.set(encoding, map);
  return map;
}

/** The text in Shift_JIS (CP932) or EUC-JP; throws on a character the encoding lacks. */
export function legacyBytes(text: string, encoding: Legacy): Uint8Array {
  const map = table(encoding);
  const out: number[] = [];
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (code < 0x80) {
      out.push(code);
      continue;
    }
    const bytes = map.get(ch);
    if (bytes === undefined) throw new Error(`${encoding} has no ${ch}`);
    out.push(...bytes);
  }
  return new Uint8Array(out);
}

/** The text in UTF-16, little or big endian, with a byte order mark unless `bom` is false. */
export function utf16Bytes(text: string, endian: "le" | "be", bom = true): Uint8Array {
  const units = (bom ? "\uFEFF" : "") + text;
  const out = new Uint8Array(units.length * 2);
  for (let i = 0; i < units.length; i++) {
    const unit = units.charCodeAt(i);
    const [first, second] = endian === "le" ? [unit & 0xff, unit >> 8] : [unit >> 8, unit & 0xff];
    out[i * 2] = first;
    out[i * 2 + 1] = second;
  }
  return out;
}

export function utf8Bytes(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

/** The byte arrays one after another. */
export function concatBytes(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
