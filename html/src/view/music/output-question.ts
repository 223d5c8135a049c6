// Before an export writes its output: the back end looks at the path, and
// when something is there the user is asked whether it may be replaced
// (through a symbolic link, naming the file that would really be written).

import { backend } from "../../backend/bridge";
import { replaceQuestion } from "../../model/music";
import { ask } from "../dialogs";

/** Go ahead (replacing what is there only when `replace`), or do not start, saying why. */
export type OutputAgreement = { replace: boolean } | { refusal: string; failed: boolean };

export async function agreeOnOutput(output: string): Promise<OutputAgreement> {
  const check = await backend.checkOutputFile(output);
  if (!check.success) return { refusal: check.error ?? "書き出し先を確かめられませんでした。", failed: true };
  const question = replaceQuestion(output, check);
  if (question === null) return { replace: false };
  const answer = await ask<"replace" | "cancel">({
    title: question.title,
    message: question.message,
    details: question.details,
    // Enter keeps the file: replacing it takes a deliberate choice.
    choices: [
      { value: "replace", label: question.confirm },
      { value: "cancel", label: "キャンセル", primary: true },
    ],
    cancelValue: "cancel",
  });
  if (answer === "replace") return { replace: true };
  return { refusal: "書き出しを取りやめました。書き出し先のファイルはそのままです。", failed: false };
}
