// The keys in force: the default table (keymap.ts) with the user's own keys
// merged over it; how combinations read from a settings file are checked;
// and the clashes, resets and changes the key settings dialog works with.
// Everything here is a pure function of its input.

import { type KeyBinding, type KeyGroup, KeyLookup, keyGroups, keyOf } from "./keymap";

/** The user's keys: each changed command's whole list of combinations. */
export type UserKeys = Readonly<Record<string, readonly string[]>>;

/** Every command's keys, in the table's order of commands. */
export type KeyTable = ReadonlyMap<string, readonly string[]>;

/** The commands of the table, in its order. */
export const boundCommands: readonly string[] = [
  ...new Set(keyGroups.flatMap((group) => group.bindings.map((binding) => binding.command))),
];

const defaultTable: KeyTable = new Map(
  boundCommands.map((command) => [
    command,
    keyGroups.flatMap((group) => group.bindings.filter((b) => b.command === command).flatMap((b) => b.keys)),
  ]),
);

export function defaultKeys(): KeyTable {
  return defaultTable;
}

export function defaultKeysOf(command: string): readonly string[] {
  return defaultTable.get(command) ?? [];
}

const modifierOrder = ["Ctrl", "Alt", "Shift"];

/** Keys that never make a combination of their own. */
const lonelyKeys = new Set([
  "Control", "Shift", "Alt", "Meta", "AltGraph", "CapsLock", "NumLock", "ScrollLock", "Fn", "FnLock", "Hyper",
  "Super", "OS", "Symbol", "SymbolLock", "Process", "Unidentified", "Dead", "Compose",
]);

/**
 * Keys the page keeps for itself: Tab moves the focus, and the cue list moves
 * its selection with the plain up and down arrows.
 */
export const reservedCombinations: readonly string[] = ["Tab", "Shift+Tab", "ArrowUp", "ArrowDown"];

/**
 * A combination in the table's notation, its modifiers put in the order
 * Ctrl, Alt, Shift and a letter upper case; null for anything else (unknown
 * or repeated modifiers, a modifier alone, a key no keyboard event names,
 * a key the page keeps for itself).
 */
export function parseCombination(text: unknown): string | null {
  if (typeof text !== "string" || text.length === 0 || text.length > 40) return null;
  let key = keyOf(text);
  const head = text.slice(0, text.length - key.length);
  const modifiers = head === "" ? [] : head.slice(0, -1).split("+");
  if (modifiers.some((m) => !modifierOrder.includes(m)) || new Set(modifiers).size !== modifiers.length) return null;
  if (key.length === 1) {
    if (/[\s\p{C}]/u.test(key)) return null;
    key = key.toUpperCase();
    // Keys write Shift only with letters: a shifted "1" arrives as "!".
    if (modifiers.includes("Shift") && !/[A-Z]/.test(key)) return null;
  } else if (!/^[A-Za-z][A-Za-z0-9_]{1,23}$/.test(key) || lonelyKeys.has(key)) {
    return null;
  }
  const ordered = modifierOrder.filter((m) => modifiers.includes(m));
  const combination = [...ordered, key].join("+");
  return reservedCombinations.includes(combination) ? null : combination;
}

/** Keys a text field needs for typing and moving its caret. */
const textFieldKeys = new Set([
  "Space", "Enter", "Backspace", "Delete", "Tab", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End",
  "PageUp", "PageDown", "Insert",
]);

/**
 * Whether a combination works only outside text fields: without Ctrl or Alt,
 * a character or a key of text editing belongs to the field.
 */
export function onlyOutsideText(combination: string): boolean {
  const key = keyOf(combination);
  const modifiers = combination.slice(0, combination.length - key.length).split("+");
  if (modifiers.includes("Ctrl") || modifiers.includes("Alt")) return false;
  return key.length === 1 || textFieldKeys.has(key);
}

/**
 * The user's keys as read from a settings file: unknown commands, lists that
 * are not lists and malformed combinations are left out. A list that named
 * keys of which none could be read is left out whole (the command keeps its
 * defaults); an empty list means the user took every key away.
 */
export function readUserKeys(raw: unknown): Record<string, string[]> {
  const keys: Record<string, string[]> = {};
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return keys;
  for (const [command, list] of Object.entries(raw as Record<string, unknown>)) {
    if (!boundCommands.includes(command) || !Array.isArray(list)) continue;
    const read = [...new Set(list.map(parseCombination).filter((c): c is string => c !== null))];
    if (list.length > 0 && read.length === 0) continue;
    keys[command] = read;
  }
  return keys;
}

/**
 * The keys in force: the user's lists for the commands the user changed;
 * the defaults for the others, less any combination the user gave to a
 * command of their own (a newer default must not take a key the user chose).
 */
export function keysInForce(user: UserKeys): KeyTable {
  const own = (command: string) => Object.prototype.hasOwnProperty.call(user, command);
  const claimed = new Set(boundCommands.filter(own).flatMap((command) => user[command]!));
  return new Map(
    boundCommands.map((command) => [
      command,
      own(command) ? [...user[command]!] : defaultKeysOf(command).filter((keys) => !claimed.has(keys)),
    ]),
  );
}

/**
 * The key table as groups for the help overlay and the lookup: each command
 * where the default table puts it, its keys that work everywhere in one row
 * and those that work only outside text fields in another.
 */
export function groupsOf(table: KeyTable): KeyGroup[] {
  return keyGroups.map((group) => {
    const commands = [...new Set(group.bindings.map((binding) => binding.command))];
    const bindings: KeyBinding[] = [];
    for (const command of commands) {
      const keys = table.get(command) ?? [];
      const everywhere = keys.filter((k) => !onlyOutsideText(k));
      const outside = keys.filter((k) => onlyOutsideText(k));
      if (everywhere.length > 0 || outside.length === 0) bindings.push({ keys: everywhere, command });
      if (outside.length > 0) bindings.push({ keys: outside, command, outsideText: true });
    }
    return { title: group.title, bindings };
  });
}

/** The keys in force as the page uses them: looked up by combination, shown in groups. */
export class KeysInForce {
  readonly table: KeyTable;
  readonly groups: readonly KeyGroup[];
  private readonly lookup: KeyLookup;

  constructor(readonly user: UserKeys = {}) {
    this.table = keysInForce(user);
    this.groups = groupsOf(this.table);
    this.lookup = new KeyLookup(this.groups);
  }

  find(combination: string, inTextField: boolean): KeyBinding | undefined {
    return this.lookup.find(combination, inTextField);
  }
}

/**
 * Combinations bound to more than one command, each with those commands.
 * Every key works outside text fields, so the same combination on two
 * commands always clashes there.
 */
export function conflicts(table: KeyTable): Map<string, string[]> {
  const holders = new Map<string, string[]>();
  for (const [command, keys] of table) {
    for (const combination of keys) holders.set(combination, [...(holders.get(combination) ?? []), command]);
  }
  return new Map([...holders].filter(([, commands]) => commands.length > 1));
}

function withKeys(table: KeyTable, command: string, keys: readonly string[]): KeyTable {
  return new Map([...table].map(([name, old]) => [name, name === command ? [...new Set(keys)] : old]));
}

/** Sets the command's key at `index` (its number of keys adds one). */
export function setKey(table: KeyTable, command: string, index: number, combination: string): KeyTable {
  const keys = [...(table.get(command) ?? [])];
  keys.splice(Math.min(index, keys.length), 1, combination);
  return withKeys(table, command, keys);
}

export function removeKey(table: KeyTable, command: string, index: number): KeyTable {
  const keys = [...(table.get(command) ?? [])];
  keys.splice(index, 1);
  return withKeys(table, command, keys);
}

/**
 * A key pressed while the command's key at `index` (its number of keys for a
 * new one) waits for one: Escape gives up, Backspace or Delete takes that key
 * away, and any other key goes there, unless it is no key to bind (refused).
 */
export function recordKey(
  table: KeyTable,
  command: string,
  index: number,
  combination: string,
): { table: KeyTable; refused: boolean } {
  if (combination === "Escape") return { table, refused: false };
  if (combination === "Backspace" || combination === "Delete") {
    return { table: removeKey(table, command, index), refused: false };
  }
  const parsed = parseCombination(combination);
  if (parsed === null) return { table, refused: true };
  return { table: setKey(table, command, index, parsed), refused: false };
}

export function resetCommand(table: KeyTable, command: string): KeyTable {
  return withKeys(table, command, defaultKeysOf(command));
}

export function isDefault(command: string, keys: readonly string[]): boolean {
  const defaults = defaultKeysOf(command);
  return keys.length === defaults.length && keys.every((k) => defaults.includes(k));
}

/** What the settings keep of a table: the lists of the commands that differ from the defaults. */
export function userKeysOf(table: KeyTable): Record<string, string[]> {
  const keys: Record<string, string[]> = {};
  for (const [command, list] of table) if (!isDefault(command, list)) keys[command] = [...list];
  return keys;
}
