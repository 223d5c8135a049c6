// The page's own commands (beside the editing commands of model/commands.ts):
// their names and what the help and the key settings call them. Pure, so
// that the node tests can hold the keymap and the README against it; the
// functions behind the names are bound in app/command-table.ts, which must
// give every name one (a name without a function does not compile).

export const appCommandLabels = {
  "open-video": "動画を開く",
  save: "保存（字幕ファイルと一覧ファイル）",
  "import-subtitles": "字幕ファイル・台本を読み込む（SRT・ASS・SBV・テキストなど）",
  "export-srt": "SRT で書き出す",
  "reread-encoding": "文字コードを変えて読み直す",
  help: "キー操作の一覧を表示／閉じる",
  "key-settings": "キー設定",
  "play-pause": "再生／一時停止",
  "seek-back-1": "1 秒戻る",
  "seek-forward-1": "1 秒進む",
  "seek-back-5": "5 秒戻る",
  "seek-forward-5": "5 秒進む",
  "frame-back": "1 フレーム戻る",
  "frame-forward": "1 フレーム進む",
  slower: "再生速度を下げる",
  faster: "再生速度を上げる",
  "play-cue": "選択中の字幕を再生",
  "loop-cue": "選択中の字幕を繰り返し再生（入力しながら）／止める",
  "tap-timing": "タップ入力：未タイミングの字幕を、キーを押している間で時間指定／終了",
  "focus-list": "字幕の一覧へ移る／画面を閉じる",
  "focus-text": "選択中の字幕のテキストを編集",
  "wave-zoom-in": "波形を拡大",
  "wave-zoom-out": "波形を縮小",
  "wave-fit-cue": "選択中の字幕が収まるように波形を拡大",
  "wave-fit-all": "波形に動画全体を表示",
  "focus-waveform": "波形へ移る",
  "rebreak-lines": "改行を整える（文節で）",
} as const;

export type AppCommandName = keyof typeof appCommandLabels;

/** The page's commands in the table's order. */
export const appCommandNames = Object.keys(appCommandLabels) as AppCommandName[];

export function isAppCommand(name: string): name is AppCommandName {
  return Object.hasOwn(appCommandLabels, name);
}
