// The back end as the page sees it: typed wrappers of window.mirelka (put
// into the page by the window shell) and of the messages it pushes. The only
// file that knows the method names and reply shapes.

import type { OutputCheck } from "../model/music";

export interface VideoInfo {
  success: true;
  video_path: string;
  filename: string;
  /** Seconds; 0 when unknown. */
  duration: number;
  stream_url: string;
  peaks: number[];
  /** The subtitle file's cues as the back end reads them (the page reads vtt_text itself). */
  subtitles: ParsedCue[];
  vtt_path: string;
  listj_path: string;
  /** The subtitle file's whole text, "" when there is none. */
  vtt_text: string;
  /** Why a subtitle file that exists could not be read, or null. */
  vtt_error: string | null;
  /** What the subtitle file held when it was read (handed back with a save), or null when its bytes could not be read. */
  vtt_stamp: FileStamp | null;
  /** Where the decoded sound is served: 16-bit little-endian mono samples, empty without sound. */
  waveform_url?: string;
  /** Samples per second of that signal. */
  waveform_rate?: number;
  /** The subtitle file's bytes as Base64 when they are not UTF-8 (the ones vtt_stamp describes), for the page to decode; else null. */
  vtt_data?: string | null;
  /** A subtitle file of another format beside the video, when there is no subtitle file at all; read only, never written. */
  source?: SubtitleSource | null;
}

/**
 * A video opened at once: what the probe and the subtitle file give, without
 * the sound, which the back end decodes meanwhile and reports by
 * "waveform_progress" and "waveform_done" messages of `waveform_generation`.
 */
export interface OpenedVideo extends Omit<VideoInfo, "peaks" | "subtitles" | "waveform_url" | "waveform_rate"> {
  has_audio: boolean;
  /** Frames per second; 0 when the video has no constant frame rate. */
  frame_rate: number;
  /** Presentation time of the first frame, seconds. */
  start_time: number;
  /** The decoded sound so far: 16-bit little-endian mono samples; "&level=k" gives level k's min/max pairs. */
  waveform_url: string;
  waveform_rate: number;
  waveform_generation: number;
  /** Samples per min/max pair of each level. */
  waveform_levels: number[];
}

/** A cue of a WebVTT file as the back end reads it: times as written, the text lines trimmed. */
export interface ParsedCue {
  start: string;
  /** With the cue settings, if any. */
  end: string;
  /** The lines joined with one space. */
  text: string;
  lines: string[];
  /** The identifier line, or "". */
  id: string;
}

/** How far the back end's decode of the sound has got. */
export interface WaveformProgressMessage {
  type: "waveform_progress";
  generation: number;
  /** Samples decoded so far. */
  samples: number;
}

/** The decode's end: all of the sound, or (complete false) what it made before it failed. */
export interface WaveformDoneMessage {
  type: "waveform_done";
  generation: number;
  samples: number;
  complete: boolean;
  /** The overview of the whole sound. */
  peaks: number[];
  error: string | null;
}

/** From the window: its wait for the page's answer to a close request ran out, and the window stayed (the page had answered). */
export interface CloseQuestionTimeoutMessage {
  type: "close_question_timeout";
}

/** A subtitle file beside the video (.srt, .ass, .ssa, .sbv): its bytes, or why they were not read (data null, error set). */
export interface SubtitleSource {
  path: string;
  filename: string;
  /** Base64 of the file's bytes; null when they were not read. */
  data: string | null;
  /** Bytes. */
  size: number;
  error?: string;
}

/** A file chosen to import, as read: its bytes in Base64. */
export interface ImportFile {
  success: true;
  path: string;
  filename: string;
  data: string;
  size: number;
}

/** The encodings a converted subtitle file's original may be kept in. */
export type OriginalEncoding = "shift_jis" | "euc-jp" | "utf-16le" | "utf-16be";

/** A dialog the user closed without choosing. */
export interface Cancelled {
  success: false;
  cancelled: true;
}

export interface Failure {
  success: false;
  error?: string;
}

/** Opaque to the page: what a file held when it was read, compared by the back end before a save replaces it. */
export interface FileStamp {
  exists: boolean;
  size?: number;
  modified_ns?: string;
  sha256?: string;
}

export interface SavePayload {
  vtt_path: string;
  listj_path: string;
  content: string;
  listj_content: string;
  /** The subtitle file's stamp when it was read: a file changed since is not replaced without overwrite_changed. */
  vtt_expected?: FileStamp | null;
  overwrite_changed?: boolean;
  /** The user agreed to write through the symbolic links the back end named. */
  allow_links?: boolean;
  /** The encoding the subtitle file was converted from: its bytes are kept once as "<vtt_path>.<tag>.bak" before it is replaced. */
  keep_original_as?: OriginalEncoding;
}

export interface SaveReply {
  success: true;
  vtt_stamp?: FileStamp | null;
  /** Where the original is kept (written now or by an earlier save), when keep_original_as was given and the file existed. */
  backup_path?: string;
}

/** A save that needs the user's answer first: another program changed the file, or a name is a symbolic link. */
export type SaveQuestion =
  | { success: false; error: string; question: "changed"; disk_stamp: FileStamp }
  | { success: false; error: string; question: "links"; links: { path: string; target: string }[] };

export interface SubtitleFileText {
  success: true;
  vtt_text: string;
  vtt_error: string | null;
  vtt_stamp: FileStamp | null;
  vtt_data?: string | null;
}

export interface DraftInfo {
  success: true;
  exists: boolean;
  content: string;
  draft_path: string;
  /** Seconds since the epoch; 0 when there is no draft. */
  modified: number;
}

type Reply<T> = T | Failure;

export interface FrameTiming {
  success: true;
  /** Frames per second; 0 when the video has no constant frame rate. */
  frame_rate: number;
  /** Presentation time of the first frame, seconds. */
  start_time: number;
}

export interface MusicChoice {
  success: true;
  path: string;
  filename: string;
  /** Seconds; 0 when unknown. */
  duration: number;
  /** Where the file's bytes are served for the preview (absent from older back ends). */
  url?: string;
}

export interface ExportPayload {
  video_path: string;
  bgm_path: string;
  volume: number;
  loop: boolean;
  fade_in: number;
  fade_out: number;
  output_path: string;
  /** The user agreed to replace what is at the output path; without it the back end refuses to. */
  replace_existing?: boolean;
  /** The music lowered under the cues; absent: not. */
  ducking?: {
    /** dB, -60..0. */
    depth_db: number;
    /** Seconds of each ramp, 0..5. */
    ramp: number;
    /** Every timed cue's start and end, seconds (at most 100,000). */
    cues: [number, number][];
  };
  /** Seconds of crossfade at the loop point (0..10), used for a looped music shorter than the video; absent: none. */
  crossfade?: number;
}

/** What the back end pushes while an export runs. */
export interface ExportProgressMessage {
  type: "export_progress";
  /** Seconds of output written so far. */
  seconds: number;
  /** The video's length, seconds. */
  duration: number;
}

interface NativeApi {
  get_video_info(): Promise<Reply<VideoInfo>>;
  open_video(): Promise<Reply<OpenedVideo>>;
  select_video_file(): Promise<Reply<{ success: true; path: string }>>;
  /** The file's cues; none when it cannot be read (never a failure reply). */
  parse_vtt_file(vttPath: string): Promise<ParsedCue[]>;
  save_vtt(payload: SavePayload): Promise<Reply<SaveReply | SaveQuestion>>;
  read_subtitle_file(): Promise<Reply<SubtitleFileText>>;
  save_draft(payload: { video_path: string; content: string }): Promise<Reply<{ success: true; draft_path: string }>>;
  load_draft(videoPath: string): Promise<Reply<DraftInfo>>;
  discard_draft(videoPath: string): Promise<Reply<{ success: true }>>;
  load_settings(): Promise<Reply<{ success: true; content: string }>>;
  get_frame_timing(videoPath: string): Promise<Reply<FrameTiming>>;
  save_settings(payload: { content: string }): Promise<Reply<{ success: true }>>;
  select_audio_file(): Promise<Reply<MusicChoice>>;
  get_audio_base64(path: string): Promise<Reply<{ success: true; data: string }>>;
  export_video_with_bgm(payload: ExportPayload): Promise<Reply<{ success: true; output_path: string; message: string }>>;
  cancel_export(): Promise<Reply<{ success: true; cancelled: boolean }>>;
  select_output_file(suggested: string): Promise<Reply<{ success: true; path: string }>>;
  check_output_file(path: string): Promise<Reply<{ success: true } & OutputCheck>>;
  get_stream_url(): Promise<Reply<{ success: true; video_path: string; stream_url: string }>>;
  select_subtitle_file(): Promise<Reply<{ success: true; path: string; filename: string } | Cancelled>>;
  read_import_file(path: string): Promise<Reply<ImportFile>>;
  select_srt_file(suggested: string): Promise<Reply<{ success: true; path: string } | Cancelled>>;
  write_srt_file(payload: { path: string; content: string }): Promise<Reply<{ success: true; path: string }>>;
}

declare global {
  interface Window {
    mirelka?: NativeApi;
    /** Asked by the window shell before it closes: whether it may, at once. */
    mirelka_can_close?: () => boolean | Promise<boolean>;
    /** Set by the window shell when it loaded the page again after its process ended: what to tell the user. */
    mirelka_restart_notice?: string;
  }
}

function api(): NativeApi {
  if (!window.mirelka) throw new Error("この画面は Mirelka の中でしか動きません。");
  return window.mirelka;
}

/** A call that never throws: a rejected promise becomes a failure reply. */
async function call<T>(run: (native: NativeApi) => Promise<Reply<T>>): Promise<Reply<T>> {
  try {
    return await run(api());
  } catch (error) {
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  }
}

export const backend = {
  openVideo: () => call((n) => n.open_video()),
  selectVideo: () => call((n) => n.select_video_file()),
  save: (payload: SavePayload) => call((n) => n.save_vtt(payload)),
  readSubtitleFile: () => call((n) => n.read_subtitle_file()),
  saveDraft: (videoPath: string, content: string) => call((n) => n.save_draft({ video_path: videoPath, content })),
  loadDraft: (videoPath: string) => call((n) => n.load_draft(videoPath)),
  discardDraft: (videoPath: string) => call((n) => n.discard_draft(videoPath)),
  loadSettings: () => call((n) => n.load_settings()),
  saveSettings: (content: string) => call((n) => n.save_settings({ content })),
  selectAudio: () => call((n) => n.select_audio_file()),
  audioBase64: (path: string) => call((n) => n.get_audio_base64(path)),
  exportWithMusic: (payload: ExportPayload) => call((n) => n.export_video_with_bgm(payload)),
  cancelExport: () => call((n) => n.cancel_export()),
  selectOutputFile: (suggested: string) => call((n) => n.select_output_file(suggested)),
  checkOutputFile: (path: string) => call((n) => n.check_output_file(path)),
  streamUrl: () => call((n) => n.get_stream_url()),
  selectSubtitleFile: () => call((n) => n.select_subtitle_file()),
  readImportFile: (path: string) => call((n) => n.read_import_file(path)),
  selectSrtFile: (suggested: string) => call((n) => n.select_srt_file(suggested)),
  writeSrtFile: (path: string, content: string) => call((n) => n.write_srt_file({ path, content })),
};

/** Calls `listener` with every message of `type` the back end pushes; gives the function that stops it. */
export function onBackendMessage<T extends { type: string }>(type: T["type"], listener: (message: T) => void): () => void {
  const handler = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail === "object" && detail !== null && (detail as { type?: unknown }).type === type) listener(detail as T);
  };
  window.addEventListener("mirelka-message", handler);
  return () => window.removeEventListener("mirelka-message", handler);
}

/** The window shell asks `answer` before it closes; the answer must come at once. */
export function answerCloseRequests(answer: () => boolean): void {
  window.mirelka_can_close = answer;
}

/** Why the window shell loaded the page again (its process had ended), or null. */
export function restartNotice(): string | null {
  return window.mirelka_restart_notice ?? null;
}
