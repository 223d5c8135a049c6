// ARCHITECTURE.md stays true: every path it names exists, and every name it
// writes after a path, as (`name`), stands in that file.

import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";

import { sourceTree } from "./source-tree";

/** A backticked word that is a path: it has a "/" (not first: "/stream" is a route) and no spaces. */
const isPath = (word: string) => word.includes("/") && !word.startsWith("/") && !/\s/.test(word);

/** The paths of a text, each with the names written after it as (`a`, `b`). */
export function namedPlaces(text: string): { path: string; names: string[] }[] {
  const places: { path: string; names: string[] }[] = [];
  for (const match of text.matchAll(/`([^`]+)`(?: \(((?:`[^`]+`(?:, )?)+)\))?/g)) {
    if (!isPath(match[1]!)) continue;
    const names = match[2] ? [...match[2].matchAll(/`([^`]+)`/g)].map((m) => m[1]!) : [];
    places.push({ path: match[1]!, names });
  }
  return places;
}

describe("ARCHITECTURE.md", () => {
  const root = sourceTree("ARCHITECTURE.md");
  const text = readFileSync(path.join(root, "ARCHITECTURE.md"), "utf8");
  const places = namedPlaces(text);

  it("reads paths and the names after them", () => {
    assert.deepEqual(namedPlaces("see `a/b.ts` (`f`, `g`) and `c/` then `not a path` and `x/y.cpp`"), [
      { path: "a/b.ts", names: ["f", "g"] },
      { path: "c/", names: [] },
      { path: "x/y.cpp", names: [] },
    ]);
  });

  it("names only paths that exist", () => {
    assert.ok(places.length > 30, `${places.length} paths found`);
    const missing = places.filter((place) => !existsSync(path.join(root, place.path))).map((place) => place.path);
    assert.deepEqual(missing, []);
  });

  it("names only functions and types that stand in the files it names", () => {
    const absent = places.flatMap((place) => {
      const file = path.join(root, place.path);
      if (place.names.length === 0 || !existsSync(file) || statSync(file).isDirectory()) return [];
      const source = readFileSync(file, "utf8");
      return place.names.filter((name) => !new RegExp(`\\b${name}\\b`).test(source)).map((name) => `${place.path}: ${name}`);
    });
    assert.deepEqual(absent, []);
  });
});
