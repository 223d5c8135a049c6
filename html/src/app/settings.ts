// The page's settings that outlive the program: the chosen check profile,
// the user's own values for each profile and the user's own keys. Kept as JSON by the back end in the
// user's configuration folder; anything unreadable there falls back to the
// built-in values.

import { type Failure, backend } from "../backend/bridge";
import { type CheckProfile, builtInProfiles, defaultProfileId, validateProfile } from "../model/check-profiles";
import { type UserKeys, readUserKeys } from "../model/key-bindings";
import type { FollowMode } from "../model/timeline";

export interface Settings {
  /** The id of the chosen profile. */
  readonly profileId: string;
  /** The user's values for profiles, by id; built-in values where absent. */
  readonly profiles: Readonly<Record<string, CheckProfile>>;
  /** How the waveform follows the playhead while playing. */
  readonly waveformFollow: FollowMode;
  /** The user's keys, command by command, for the commands whose keys differ from the defaults. */
  readonly keys: UserKeys;
}

export const defaultSettings: Settings = {
  profileId: defaultProfileId,
  profiles: {},
  waveformFollow: "page",
  keys: {},
};

export function profilesOf(settings: Settings): CheckProfile[] {
  return builtInProfiles.map((profile) => settings.profiles[profile.id] ?? profile);
}

export function chosenProfile(settings: Settings): CheckProfile {
  const all = profilesOf(settings);
  return all.find((profile) => profile.id === settings.profileId) ?? all[0]!;
}

/** Reads settings text; what cannot be read is left at its default. */
export function readSettings(text: string): Settings {
  if (text.trim() === "") return defaultSettings;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return defaultSettings;
  }
  if (typeof raw !== "object" || raw === null) return defaultSettings;
  const record = raw as Record<string, unknown>;
  const profiles: Record<string, CheckProfile> = {};
  if (typeof record["profiles"] === "object" && record["profiles"] !== null) {
    for (const [id, value] of Object.entries(record["profiles"] as Record<string, unknown>)) {
      const profile = validateProfile(value);
      if (typeof profile !== "string" && profile.id === id && builtInProfiles.some((p) => p.id === id)) {
        profiles[id] = profile;
      }
    }
  }
  const profileId =
    typeof record["profileId"] === "string" && builtInProfiles.some((p) => p.id === record["profileId"])
      ? (record["profileId"] as string)
      : defaultProfileId;
  const waveformFollow: FollowMode = record["waveformFollow"] === "center" ? "center" : "page";
  return { profileId, profiles, waveformFollow, keys: readUserKeys(record["keys"]) };
}

export function writeSettings(settings: Settings): string {
  return JSON.stringify(settings, null, 2) + "\n";
}

export async function loadSettings(): Promise<Settings> {
  const reply = await backend.loadSettings();
  return reply.success ? readSettings(reply.content) : defaultSettings;
}

/**
 * Writes settings one after another, in the order asked: the back end writes
 * each on a thread of its own, and two writes at once could end in either
 * order, leaving the older settings in the file. Each write resolves to
 * null, or to why it failed.
 */
export function settingsWriter(
  save: (content: string) => Promise<{ success: true } | Failure>,
): (settings: Settings) => Promise<string | null> {
  let last: Promise<unknown> = Promise.resolve();
  return (settings) => {
    const content = writeSettings(settings);
    const written = last.then(async () => {
      const reply = await save(content);
      return reply.success ? null : reply.error ?? "設定を保存できませんでした。";
    });
    last = written.catch(() => null);
    return written;
  };
}

const writer = settingsWriter((content) => backend.saveSettings(content));

export function storeSettings(settings: Settings): Promise<string | null> {
  return writer(settings);
}
