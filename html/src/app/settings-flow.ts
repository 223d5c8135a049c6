// The settings as the user changes them: the keys (their dialog), the check
// profile (chosen, or its values edited) and the waveform's follow mode.
// Each change applies at once and is stored through the back end.

import type { CheckProfile } from "../model/check-profiles";
import { KeysInForce, type UserKeys } from "../model/key-bindings";
import type { FollowMode } from "../model/timeline";
import { type Settings, chosenProfile, defaultSettings, loadSettings, profilesOf, storeSettings } from "./settings";
import type { Store } from "./store";

/** The parts of the page the settings show in and are edited with. */
export interface SettingsScreen {
  showProfiles(profiles: readonly CheckProfile[], chosenId: string): void;
  setFollowMode(mode: FollowMode): void;
  /** The key settings dialog: the user's keys as edited, or null when cancelled. */
  editKeys(keys: UserKeys, labelOf: (command: string) => string): Promise<UserKeys | null>;
  /** The dialog of a profile's values: the profile as edited, or null when cancelled. */
  editProfile(profile: CheckProfile): Promise<CheckProfile | null>;
  closeHelp(): void;
  /** Whether a question or dialog is on screen. */
  questionOpen(): boolean;
}

type Say = (message: string, kind?: "error" | "info") => void;

export class SettingsFlow {
  private settings: Settings = defaultSettings;
  /** The default keys with the user's own over them. */
  private inForce = new KeysInForce();

  constructor(
    private readonly store: Store,
    private readonly screen: SettingsScreen,
    private readonly labelOf: (command: string) => string,
    private readonly say: Say,
  ) {}

  get keys(): KeysInForce {
    return this.inForce;
  }

  /** Reads the stored settings and puts them in force. */
  async load(): Promise<void> {
    this.settings = await loadSettings();
    this.inForce = new KeysInForce(this.settings.keys);
    this.screen.setFollowMode(this.settings.waveformFollow);
    this.showProfiles();
    this.store.replace({ ...this.store.state, profile: chosenProfile(this.settings) });
  }

  /** The waveform's follow mode, as chosen in its toolbar. */
  async setFollowMode(mode: FollowMode): Promise<void> {
    await this.update({ ...this.settings, waveformFollow: mode });
  }

  private async update(settings: Settings): Promise<void> {
    this.settings = settings;
    const error = await storeSettings(settings);
    if (error) this.say(`設定を保存できませんでした: ${error}`, "error");
  }

  /** The key settings dialog; what it saves applies at once. */
  async editKeys(): Promise<boolean> {
    if (this.screen.questionOpen()) return false;
    this.screen.closeHelp();
    const edited = await this.screen.editKeys(this.settings.keys, this.labelOf);
    if (!edited) return false;
    this.inForce = new KeysInForce(edited);
    this.settings = { ...this.settings, keys: edited };
    const error = await storeSettings(this.settings);
    this.say(
      error ? `キー設定は使えるようになりましたが、保存できませんでした: ${error}` : "キー設定を保存しました。",
      error ? "error" : "info",
    );
    return true;
  }

  private showProfiles(): void {
    this.screen.showProfiles(profilesOf(this.settings), this.settings.profileId);
  }

  async chooseProfile(id: string): Promise<void> {
    this.settings = { ...this.settings, profileId: id };
    this.store.replace({ ...this.store.state, profile: chosenProfile(this.settings) });
    const error = await storeSettings(this.settings);
    if (error) this.say(`設定を保存できませんでした: ${error}`, "error");
  }

  async editProfile(): Promise<void> {
    const edited = await this.screen.editProfile(chosenProfile(this.settings));
    if (!edited) return;
    this.settings = { ...this.settings, profiles: { ...this.settings.profiles, [edited.id]: edited } };
    this.showProfiles();
    this.store.replace({ ...this.store.state, profile: chosenProfile(this.settings) });
    const error = await storeSettings(this.settings);
    this.say(error ? `設定を保存できませんでした: ${error}` : "チェック基準を保存しました。", error ? "error" : "info");
  }
}
