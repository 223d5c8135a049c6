// Prints the page's lines per folder under src/ and its longest functions
// and methods (by lines), read with the TypeScript compiler's parser.
//   node tools/page-shape.mjs [SRC_DIR] [--top N]
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const topAt = args.indexOf("--top");
const top = topAt >= 0 ? Number(args.splice(topAt, 2)[1]) : 10;
const src = path.resolve(args[0] ?? path.join(here, "../src"));
const ts = createRequire(path.join(here, "../package.json"))("typescript");

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : name.endsWith(".ts") ? [full] : [];
  });
}

const folders = new Map();
const functions = [];
for (const file of files(src)) {
  const text = readFileSync(file, "utf8");
  const rel = path.relative(src, file);
  const folder = path.dirname(rel) === "." ? "(src)" : path.dirname(rel);
  const lines = text.split("\n").length - (text.endsWith("\n") ? 1 : 0);
  folders.set(folder, (folders.get(folder) ?? 0) + lines);
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const visit = (node, owner) => {
    let name = null;
    if (ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node) || ts.isGetAccessor(node) || ts.isSetAccessor(node)) {
      name = node.name ? node.name.getText(source) : "(anonymous)";
    } else if (ts.isConstructorDeclaration(node)) {
      name = "constructor";
    } else if ((ts.isArrowFunction(node) || ts.isFunctionExpression(node)) && ts.isVariableDeclaration(node.parent)) {
      name = node.parent.name.getText(source);
    }
    if (name !== null && node.body) {
      const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
      const last = source.getLineAndCharacterOfPosition(node.end).line;
      functions.push({ name: owner ? `${owner}.${name}` : name, file: rel, lines: last - first + 1 });
    }
    const nextOwner = ts.isClassDeclaration(node) && node.name ? node.name.text : owner;
    ts.forEachChild(node, (child) => visit(child, nextOwner));
  };
  visit(source, null);
}

console.log("lines per folder");
let total = 0;
for (const [folder, lines] of [...folders].sort((a, b) => a[0].localeCompare(b[0]))) {
  total += lines;
  console.log(`  ${String(lines).padStart(6)}  ${folder}`);
}
console.log(`  ${String(total).padStart(6)}  total`);
console.log(`\nthe ${top} longest functions and methods`);
for (const f of functions.sort((a, b) => b.lines - a.lines).slice(0, top)) {
  console.log(`  ${String(f.lines).padStart(4)}  ${f.name}  (${f.file})`);
}
