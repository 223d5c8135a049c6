// The page's declarations of the back end (interface NativeApi and the pushed
// messages) against bridge/page_methods.json, the table the back end's tests
// hold its registered methods and replies to. Read with the TypeScript
// compiler's type checker, loaded from node_modules when the test runs.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, it } from "node:test";
import type * as TS from "typescript";

import { sourceTree, typeScriptFiles } from "./source-tree";

interface Member {
  name: string;
  type: string;
  optional?: boolean;
}
interface Method {
  name: string;
  thread: string;
  arguments: { name: string; type: "path" | "payload" }[];
  reply: { type: "object" | "array"; members: Member[] };
}
interface Table {
  methods: Method[];
  messages: { type: string; members: Member[] }[];
}

const root = sourceTree("bridge/page_methods.json");
const table = JSON.parse(readFileSync(path.join(root, "bridge/page_methods.json"), "utf8")) as Table;
const ts = createRequire(path.join(root, "html/package.json"))("typescript") as typeof TS;
const declaring = typeScriptFiles(path.join(root, "html/src")).filter((file) =>
  /\binterface\s+NativeApi\b/.test(readFileSync(file, "utf8")),
);
assert.equal(declaring.length, 1, `one file of html/src declares interface NativeApi: ${declaring.join(", ")}`);
const file = declaring[0]!;
const config = ts.readConfigFile(path.join(root, "html/tsconfig.json"), ts.sys.readFile);
const options = ts.parseJsonConfigFileContent(config.config, ts.sys, path.join(root, "html")).options;
const program = ts.createProgram([file], options);
const checker = program.getTypeChecker();
const source = program.getSourceFile(file)!;
const declarations = source.statements.filter(
  (s): s is TS.InterfaceDeclaration | TS.TypeAliasDeclaration => ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s),
);
const nativeApi = declarations.find((d) => ts.isInterfaceDeclaration(d) && d.name.text === "NativeApi")!;

// What values a type admits, coarsely: the table's words are made of these.
function kinds(type: TS.Type): Set<string> {
  if (type.isUnion()) return new Set(type.types.flatMap((t) => [...kinds(t)]));
  const flags = type.flags;
  if (flags & ts.TypeFlags.StringLike) return new Set(["string"]);
  if (flags & ts.TypeFlags.NumberLike) return new Set(["number"]);
  if (flags & ts.TypeFlags.BooleanLiteral) return new Set([checker.typeToString(type)]);
  if (flags & ts.TypeFlags.Null) return new Set(["null"]);
  if (flags & ts.TypeFlags.Undefined) return new Set(["undefined"]);
  if (checker.isArrayType(type) || checker.isTupleType(type)) return new Set(["array"]);
  if (flags & (ts.TypeFlags.Object | ts.TypeFlags.Intersection)) return new Set(["object"]);
  return new Set([checker.typeToString(type)]); // any, unknown, ...: matches no word
}
const words: Record<string, string[]> = {
  string: ["string"],
  number: ["number"],
  boolean: ["true", "false"],
  true: ["true"],
  array: ["array"],
  object: ["object"],
  "string|null": ["string", "null"],
  "object|null": ["object", "null"],
};

// The page's type takes every value the back end sends, and expects nothing
// else but null.
function compatible(word: string, type: TS.Type, optional: boolean): boolean {
  const want = words[word];
  assert.ok(want, `the table's type ${word} is one of ${Object.keys(words).join(", ")}`);
  const got = kinds(type);
  if (optional) got.delete("undefined");
  return want.every((k) => got.has(k)) && [...got].every((k) => k === "null" || want.includes(k));
}

// How a type's members differ from the table's.
function memberProblems(label: string, type: TS.Type, members: Member[]): string[] {
  const problems: string[] = [];
  const properties = new Map(checker.getPropertiesOfType(type).map((p) => [p.name, p]));
  for (const name of properties.keys()) {
    if (!members.some((m) => m.name === name)) problems.push(`${label}: ${name} is not in the table`);
  }
  for (const member of members) {
    const property = properties.get(member.name);
    if (!property) {
      problems.push(`${label}: ${member.name} is not declared`);
      continue;
    }
    const optional = (property.flags & ts.SymbolFlags.Optional) !== 0;
    const type = checker.getTypeOfSymbol(property);
    if (member.optional && !optional) problems.push(`${label}: ${member.name} may be absent but is not optional`);
    if (!compatible(member.type, type, optional)) {
      problems.push(`${label}: ${member.name} is ${checker.typeToString(type)}, not ${member.type}`);
    }
  }
  return problems;
}

const methodTypes = new Map(checker.getPropertiesOfType(checker.getTypeAtLocation(nativeApi.name)).map((p) => {
  const signatures = checker.getTypeOfSymbol(p).getCallSignatures();
  assert.equal(signatures.length, 1, `NativeApi.${p.name} is a method with one signature`);
  return [p.name, signatures[0]!] as const;
}));

// The success reply: what the promise gives, the member of its union whose
// success is true (or the item of a list).
function successProblems(method: Method, signature: TS.Signature): string[] {
  const awaited = checker.getAwaitedType(signature.getReturnType())!;
  if (method.reply.type === "array") {
    if (!checker.isArrayType(awaited)) return [`${method.name}: the reply is not a list`];
    const item = checker.getTypeArguments(awaited as TS.TypeReference)[0]!;
    return memberProblems(`${method.name} item`, item, method.reply.members);
  }
  const options = awaited.isUnion() ? awaited.types : [awaited];
  const successes = options.filter((t) => {
    const success = checker.getPropertyOfType(t, "success");
    return success !== undefined && checker.typeToString(checker.getTypeOfSymbol(success)) === "true";
  });
  if (successes.length !== 1) return [`${method.name}: ${successes.length} replies with success true`];
  return memberProblems(method.name, successes[0]!, method.reply.members);
}

describe("the page's declarations of the back end, against bridge/page_methods.json", () => {
  it(`finds NativeApi in ${path.relative(root, file)}`, () => assert.ok(nativeApi));

  it("declares the table's methods, no more and no fewer", () => {
    const declared = [...methodTypes.keys()];
    const listed = table.methods.map((m) => m.name);
    assert.deepEqual(
      { notDeclared: listed.filter((n) => !methodTypes.has(n)), notInTable: declared.filter((n) => !listed.includes(n)) },
      { notDeclared: [], notInTable: [] },
    );
  });

  it("gives each method the table's arguments: a path as text, a payload as an object", () => {
    const problems = table.methods.flatMap((method) => {
      const signature = methodTypes.get(method.name);
      if (!signature) return [];
      const parameters = signature.getParameters();
      if (parameters.length !== method.arguments.length) {
        return [`${method.name}: ${parameters.length} arguments, not ${method.arguments.length}`];
      }
      return method.arguments.flatMap((argument, i) => {
        const type = checker.getTypeOfSymbol(parameters[i]!);
        const ok = compatible(argument.type === "path" ? "string" : "object", type, false);
        const declared = checker.typeToString(type);
        return ok ? [] : [`${method.name}: ${parameters[i]!.name} is ${declared}, not a ${argument.type}`];
      });
    });
    assert.deepEqual(problems, []);
  });

  it("expects each success reply to have the table's members and types", () => {
    const problems = table.methods.flatMap((m) => {
      const signature = methodTypes.get(m.name);
      return signature ? successProblems(m, signature) : [];
    });
    assert.deepEqual(problems, []);
  });

  it("declares the table's pushed messages with their members", () => {
    const declared = new Map<string, TS.Type>();
    for (const declaration of declarations) {
      const type = checker.getTypeAtLocation(declaration.name);
      const tag = checker.getPropertyOfType(type, "type");
      const tagType = tag && checker.getTypeOfSymbol(tag);
      if (tagType?.isStringLiteral()) declared.set(tagType.value, type);
    }
    const listed = table.messages.map((m) => m.type);
    assert.deepEqual(
      {
        notDeclared: listed.filter((t) => !declared.has(t)),
        notInTable: [...declared.keys()].filter((t) => !listed.includes(t)),
      },
      { notDeclared: [], notInTable: [] },
    );
    const problems = table.messages.flatMap((m) => {
      const type = declared.get(m.type);
      return type ? memberProblems(m.type, type, m.members) : [];
    });
    assert.deepEqual(problems, []);
  });
});
