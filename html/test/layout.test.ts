// The page's folders and what each may import, read from the imports of
// every file under html/src with the TypeScript compiler's parser (loaded
// from node_modules when the test runs):
//   model/    the pure core: imports model/ only (and npm packages listed
//             below), and type-checks with node's declarations, not the DOM's
//   backend/  the typed calls to the back end: model/ and backend/
//   app/      the store and the flows: model/, backend/, app/; never view/
//             (a view reaches the app through interfaces the app declares,
//             handed over by main.ts)
//   view/     model/, backend/, view/, and from app/ types only
//             (`import type`): a view is handed the store and its
//             callbacks, and cannot call into a flow on its own
//   main.ts   wiring: anything

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, it } from "node:test";
import type * as TS from "typescript";

import { sourceTree, typeScriptFiles } from "./source-tree";

type Place = "model" | "backend" | "app" | "view" | "main";

interface Import {
  /** The importing file, relative to src/. */
  from: string;
  /** What it names: a file relative to src/ (without .ts), or an npm package. */
  to: string;
  typeOnly: boolean;
}

/** npm packages the pure core may use (they run under node without a DOM). */
const modelPackages = ["budoux"];

const mayImport: Record<Place, readonly Place[]> = {
  model: ["model"],
  backend: ["model", "backend"],
  app: ["model", "backend", "app"],
  view: ["model", "backend", "view"],
  main: ["model", "backend", "app", "view"],
};

function placeOf(file: string): Place | null {
  if (file === "main" || file === "main.ts") return "main";
  const top = file.split("/")[0]!;
  return top === "model" || top === "backend" || top === "app" || top === "view" ? top : null;
}

/** Why an import breaks the rules, or null when it keeps them. */
function violation(entry: Import): string | null {
  const from = placeOf(entry.from);
  if (from === null) return `${entry.from} is in no folder of the page (model/, backend/, app/, view/, or main.ts)`;
  if (!entry.to.startsWith(".")) {
    // An npm package or a node module.
    if (from === "model" && !modelPackages.includes(entry.to)) return `${entry.from} imports the package ${entry.to}`;
    return null;
  }
  const to = placeOf(entry.to.slice(2));
  if (to === null) return `${entry.from} imports ${entry.to.slice(2)}, which is in no folder`;
  if (mayImport[from].includes(to)) return null;
  if (from === "view" && to === "app" && entry.typeOnly) return null;
  return `${entry.from} (${from}) imports ${entry.to.slice(2)} (${to})${entry.typeOnly ? " even as a type" : ""}`;
}

const root = sourceTree();
const src = path.join(root, "html/src");
const ts = createRequire(path.join(root, "html/package.json"))("typescript") as typeof TS;
const files = typeScriptFiles(src);

/** The imports and re-exports of one file, relative ones as "./<path under src>". */
function importsOf(file: string): Import[] {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  const from = path.relative(src, file).split(path.sep).join("/");
  const found: Import[] = [];
  const add = (specifier: string, typeOnly: boolean) => {
    const to = specifier.startsWith(".")
      ? "./" + path.relative(src, path.resolve(path.dirname(file), specifier)).split(path.sep).join("/")
      : specifier;
    found.push({ from, to, typeOnly });
  };
  const visit = (node: TS.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause;
      const bindings = clause?.namedBindings;
      const typeOnly =
        clause !== undefined &&
        (clause.isTypeOnly ||
          (clause.name === undefined &&
            bindings !== undefined &&
            ts.isNamedImports(bindings) &&
            bindings.elements.length > 0 &&
            bindings.elements.every((element) => element.isTypeOnly)));
      add(node.moduleSpecifier.text, typeOnly);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      add(node.moduleSpecifier.text, node.isTypeOnly);
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] !== undefined &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      add(node.arguments[0].text, false);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

describe("the page's folders and what each may import", () => {
  const cases: [Import, boolean][] = [
    // an import, whether the rules allow it
    [{ from: "model/vtt.ts", to: "./model/time", typeOnly: false }, true],
    [{ from: "model/rebreak.ts", to: "budoux", typeOnly: false }, true],
    [{ from: "model/vtt.ts", to: "./view/dom", typeOnly: false }, false],
    [{ from: "model/vtt.ts", to: "./backend/bridge", typeOnly: true }, false],
    [{ from: "model/vtt.ts", to: "some-package", typeOnly: false }, false],
    [{ from: "backend/bridge.ts", to: "./model/music", typeOnly: true }, true],
    [{ from: "backend/bridge.ts", to: "./app/store", typeOnly: true }, false],
    [{ from: "app/saving.ts", to: "./backend/bridge", typeOnly: false }, true],
    [{ from: "app/saving.ts", to: "./view/dialogs", typeOnly: false }, false],
    [{ from: "app/saving.ts", to: "./view/dialogs", typeOnly: true }, false],
    [{ from: "app/seam.ts", to: "./main", typeOnly: true }, false],
    [{ from: "view/cue-list.ts", to: "./app/store", typeOnly: true }, true],
    [{ from: "view/cue-list.ts", to: "./app/store", typeOnly: false }, false],
    [{ from: "view/waveform/waveform.ts", to: "./view/dom", typeOnly: false }, true],
    [{ from: "main.ts", to: "./view/waveform/waveform", typeOnly: false }, true],
    [{ from: "store.ts", to: "./model/state", typeOnly: false }, false],
  ];
  for (const [entry, allowed] of cases) {
    it(`${entry.from} → ${entry.to}${entry.typeOnly ? " (type)" : ""}: ${allowed ? "allowed" : "refused"}`, () => {
      assert.equal(violation(entry) === null, allowed, violation(entry) ?? "allowed");
    });
  }

  it(`every import of the ${files.length} files under html/src keeps the rules`, () => {
    assert.ok(files.length > 50, `the page's files were found (${files.length})`);
    const problems = files.flatMap(importsOf).flatMap((entry) => violation(entry) ?? []);
    assert.deepEqual(problems, []);
  });

  it("reads type-only imports as such", () => {
    // The parser's reading, on the forms the page uses.
    const sample = path.join(src, "view/cue-list.ts");
    const entries = importsOf(sample);
    assert.ok(entries.some((entry) => entry.to === "./app/store" && entry.typeOnly), JSON.stringify(entries));
  });

  it("model/ type-checks with node's declarations and without the DOM's", () => {
    const model = files.filter((file) => placeOf(path.relative(src, file).split(path.sep).join("/")) === "model");
    const program = ts.createProgram(model, {
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.ESNext,
      moduleResolution: ts.ModuleResolutionKind.Bundler,
      lib: ["lib.es2022.d.ts"],
      // node's globals (TextDecoder, timers), which the tests run under; no document, no window.
      types: ["node"],
      typeRoots: [path.join(root, "html/node_modules/@types")],
      strict: true,
      skipLibCheck: true,
      noEmit: true,
    });
    const problems = ts
      .getPreEmitDiagnostics(program)
      .filter((d) => d.file === undefined || !d.file.fileName.includes("node_modules"))
      .map((d) => `${d.file ? path.relative(src, d.file.fileName) : ""}: ${ts.flattenDiagnosticMessageText(d.messageText, " ")}`);
    assert.deepEqual(problems, []);
  });
});
