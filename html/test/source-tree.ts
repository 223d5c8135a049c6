// Where the tests find the repository's files: the tree html/build.mjs names
// when it bundles them (they may run from a build folder elsewhere), else the
// first folder above this file that holds `marker`.

import { existsSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export function sourceTree(marker = "html/src/main.ts"): string {
  const named = process.env.MIRELKA_SOURCE_DIR;
  if (named) return named;
  for (let dir = path.dirname(fileURLToPath(import.meta.url)); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    if (existsSync(path.join(dir, marker))) return dir;
  }
  throw new Error(`the source tree (with ${marker}) is not above ${import.meta.url}`);
}

/** Every .ts file under `dir`, in its sub-folders too. */
export function typeScriptFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return typeScriptFiles(full);
    return name.endsWith(".ts") ? [full] : [];
  });
}
