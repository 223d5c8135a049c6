// The back end as the page sees it: typed wrappers of window.mirelka (put
// into the page by the window shell) and of the messages it pushes. The only
// file that knows the method names and reply shapes.

export interface VideoInfo {
  success: true;
  video_path: string;
  filename: string;
  /** Seconds; 0 when unknown. */
  duration: number;
  stream_url: string;
  peaks: number[];
  vtt_path: string;
  listj_path: string;
  /** The subtitle file's whole text, "" when there is none. */
  vtt_text: string;
  /** Why a subtitle file that exists could not be read, or null. */
  vtt_error: string | null;
  /** Where the decoded sound is served: 16-bit little-endian mono samples, empty without sound. */
  waveform_url?: string;
  /** Samples per second of that signal. */
  waveform_rate?: number;
}

export interface Failure {
  success: false;
  error?: string;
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

interface NativeApi {
  get_video_info(): Promise<Reply<VideoInfo>>;
  select_video_file(): Promise<Reply<{ success: true; path: string }>>;
  save_vtt(payload: { vtt_path: string; listj_path: string; content: string; listj_content: string }): Promise<
    Reply<{ success: true }>
  >;
  save_draft(payload: { video_path: string; content: string }): Promise<Reply<{ success: true; draft_path: string }>>;
  load_draft(videoPath: string): Promise<Reply<DraftInfo>>;
  discard_draft(videoPath: string): Promise<Reply<{ success: true }>>;
  load_settings(): Promise<Reply<{ success: true; content: string }>>;
  get_frame_timing(videoPath: string): Promise<Reply<FrameTiming>>;
  save_settings(payload: { content: string }): Promise<Reply<{ success: true }>>;
}

declare global {
  interface Window {
    mirelka?: NativeApi;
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
  videoInfo: () => call((n) => n.get_video_info()),
  selectVideo: () => call((n) => n.select_video_file()),
  save: (payload: { vtt_path: string; listj_path: string; content: string; listj_content: string }) =>
    call((n) => n.save_vtt(payload)),
  saveDraft: (videoPath: string, content: string) => call((n) => n.save_draft({ video_path: videoPath, content })),
  loadDraft: (videoPath: string) => call((n) => n.load_draft(videoPath)),
  discardDraft: (videoPath: string) => call((n) => n.discard_draft(videoPath)),
  loadSettings: () => call((n) => n.load_settings()),
  saveSettings: (content: string) => call((n) => n.save_settings({ content })),
  frameTiming: (videoPath: string) => call((n) => n.get_frame_timing(videoPath)),
};
