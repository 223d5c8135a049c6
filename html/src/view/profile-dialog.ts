// Editing the numbers of a check profile. Resolves to the edited profile,
// null when cancelled, or the built-in values when the user resets them.

import { type CheckProfile, builtInProfiles, validateProfile } from "../model/check-profiles";
import { byId, element } from "./dom";

type NumberField = Exclude<keyof CheckProfile, "id" | "name">;

const fields: readonly { key: NumberField; label: string; unit: string; step: string }[] = [
  { key: "maxLineWidth", label: "1 行の最大文字数", unit: "文字（半角は 0.5）", step: "0.5" },
  { key: "maxLines", label: "最大行数", unit: "行", step: "1" },
  { key: "maxCharsPerSecond", label: "最大の読む速さ", unit: "文字/秒", step: "0.5" },
  { key: "minDuration", label: "最短表示時間", unit: "秒", step: "0.001" },
  { key: "maxDuration", label: "最長表示時間", unit: "秒", step: "0.1" },
  { key: "minGapFrames", label: "字幕間の最小間隔", unit: "フレーム", step: "1" },
];

export function editProfile(profile: CheckProfile): Promise<CheckProfile | null> {
  return new Promise((resolve) => {
    const inputs = new Map<NumberField, HTMLInputElement>();
    const rows = fields.map((field) => {
      const input = element("input");
      input.type = "number";
      input.step = field.step;
      input.value = String(Math.round(profile[field.key] * 1000) / 1000);
      inputs.set(field.key, input);
      return element("label", { className: "profile-row" }, [
        element("span", { text: field.label }),
        input,
        element("span", { className: "unit", text: field.unit }),
      ]);
    });
    const error = element("p", { className: "form-error" });
    const button = (label: string, onClick: () => void, primary = false) => {
      const b = element("button", { text: label, className: primary ? "primary" : "" });
      b.type = "button";
      b.addEventListener("click", onClick);
      return b;
    };
    const form = element("div", { className: "dialog" }, [
      element("h2", { text: `チェック基準: ${profile.name}` }),
      ...rows,
      error,
      element("div", { className: "dialog-buttons" }, [
        button("保存", () => apply(), true),
        button("既定に戻す", () => finish(builtInProfiles.find((p) => p.id === profile.id) ?? profile)),
        button("キャンセル", () => finish(null)),
      ]),
    ]);
    const backdrop = element("div", { className: "backdrop" }, [form]);
    backdrop.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Escape") finish(null);
      if (event.key === "Enter") apply();
    });
    byId("modal-root").append(backdrop);
    inputs.get("maxLineWidth")!.focus();

    function apply() {
      const edited: Record<string, unknown> = { id: profile.id, name: profile.name };
      for (const field of fields) {
        const raw = inputs.get(field.key)!.value.trim();
        edited[field.key] = raw === "" ? Number.NaN : Number(raw);
      }
      const checked = validateProfile(edited);
      if (typeof checked === "string") {
        error.textContent = checked;
        return;
      }
      finish(checked);
    }
    function finish(result: CheckProfile | null) {
      backdrop.remove();
      resolve(result);
    }
  });
}
