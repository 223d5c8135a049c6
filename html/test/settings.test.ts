// Settings read back from the user's configuration folder: what is valid is
// taken, anything else falls back to the built-in values.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { builtInProfiles } from "../src/model/check-profiles";
import { chosenProfile, defaultSettings, readSettings, settingsWriter, writeSettings } from "../src/app/settings";

const standard = builtInProfiles[0]!;
const sdh = builtInProfiles[1]!;

describe("reading settings", () => {
  const edited = { ...standard, maxLineWidth: 16 };
  const cases: [string, string, string, number][] = [
    // name, text, chosen profile id, its maxLineWidth
    ["no file", "", "standard", 13],
    ["not JSON", "{oops", "standard", 13],
    ["the second profile chosen", JSON.stringify({ profileId: "sdh", profiles: {} }), "sdh", 13],
    ["an unknown profile chosen", JSON.stringify({ profileId: "mine", profiles: {} }), "standard", 13],
    ["edited values", JSON.stringify({ profileId: "standard", profiles: { standard: edited } }), "standard", 16],
    [
      "edited values that make no sense are ignored",
      JSON.stringify({ profileId: "standard", profiles: { standard: { ...edited, maxLines: 0 } } }),
      "standard",
      13,
    ],
    [
      "values filed under another profile's id are ignored",
      JSON.stringify({ profileId: "sdh", profiles: { sdh: edited } }),
      "sdh",
      13,
    ],
  ];
  for (const [name, text, id, width] of cases) {
    it(name, () => {
      const profile = chosenProfile(readSettings(text));
      assert.equal(profile.id, id);
      assert.equal(profile.maxLineWidth, width);
    });
  }

  it("writes what it reads back", () => {
    const settings = {
      profileId: "sdh",
      profiles: { sdh: { ...sdh, maxCharsPerSecond: 6 } },
      waveformFollow: "center" as const,
      keys: { "play-pause": ["Alt+K", "Space"], save: [] },
    };
    assert.deepEqual(readSettings(writeSettings(settings)), settings);
    assert.deepEqual(readSettings(writeSettings(defaultSettings)), defaultSettings);
  });
});

describe("the user's keys in the settings", () => {
  const cases: [string, string, Record<string, string[]>][] = [
    // name, text, the keys read
    ["a file from before keys could be set", JSON.stringify({ profileId: "sdh", profiles: {} }), {}],
    ["changed keys", JSON.stringify({ keys: { undo: ["Ctrl+Z", "Alt+U"] } }), { undo: ["Ctrl+Z", "Alt+U"] }],
    [
      "unknown commands and malformed keys are left out",
      JSON.stringify({ keys: { undo: ["Alt+U", "Ctrl+Ctrl+U"], launch: ["Ctrl+L"], redo: "Ctrl+R" } }),
      { undo: ["Alt+U"] },
    ],
    ["keys that are not an object", JSON.stringify({ keys: ["undo", "Alt+U"] }), {}],
  ];
  for (const [name, text, keys] of cases) {
    it(name, () => assert.deepEqual(readSettings(text).keys, keys));
  }

  it("bad keys leave the other settings as they were", () => {
    const settings = readSettings(JSON.stringify({ profileId: "sdh", waveformFollow: "center", keys: { save: 5 } }));
    assert.equal(settings.profileId, "sdh");
    assert.equal(settings.waveformFollow, "center");
    assert.deepEqual(settings.keys, {});
  });
});

describe("writing settings", () => {
  it("writes one after another in the order asked, each with its own answer", async () => {
    // A back end whose writes end only when the test says so.
    const started: string[] = [];
    const finish: ((ok: boolean) => void)[] = [];
    const write = settingsWriter(
      (content) =>
        new Promise((resolve) => {
          started.push(readSettings(content).profileId);
          finish.push((ok) => resolve(ok ? { success: true } : { success: false, error: "ディスクがいっぱいです" }));
        }),
    );
    const first = write({ ...defaultSettings, profileId: "standard" });
    const second = write({ ...defaultSettings, profileId: "sdh" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(started, ["standard"], "the second write waits for the first");
    finish[0]!(false);
    assert.equal(await first, "ディスクがいっぱいです");
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(started, ["standard", "sdh"]);
    finish[1]!(true);
    assert.equal(await second, null);
  });
});
