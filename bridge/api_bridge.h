#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "bridge/file_dialogs.h"
#include "bridge/user_files.h"
#include "media/signal_store.h"
#include "stream/stream_target.h"

class BackgroundDecode;
class RunControl;

// The one object whose methods the editor page calls. Every method answers
// with a JSON value (a reply object with "success" first, keys in a fixed
// order) and never lets a failure escape.
//
// The state is the current video, the dialogs, the folders of the user's
// files, the music files, subtitle files to import and SRT files to export
// to chosen through the dialogs, and the decoded sound of the video last
// opened (decoded by open_video on a thread of the bridge's own, which
// opening another video or the bridge's end stops). The video, the music and
// the sound are read on the
// stream server's threads too, so every read takes a whole copy under the
// lock and every write replaces it under the lock; no lock is held while a
// dialog is open, a program runs or a file is read. One export runs at a
// time; its control is kept here so that another call can stop it.
//
// A path that names a FIFO, a device or a folder where a media file, the
// subtitle file, a draft or the settings are expected is refused with a
// description before anything opens it: a FIFO nobody writes to would keep
// the call (and ffprobe or ffmpeg) waiting for ever.
class ApiBridge {
 public:
  using Reply = nlohmann::ordered_json;
  // Sends a message to the page while a call runs; any thread.
  using MessageSink = std::function<void(const Reply& message)>;

  explicit ApiBridge(std::optional<std::string> current_video_path = std::nullopt,
                     FileDialogs* dialogs = nullptr);
  ~ApiBridge();  // stops the sound's decode, if one runs
  ApiBridge(const ApiBridge&) = delete;
  ApiBridge& operator=(const ApiBridge&) = delete;

  std::optional<std::string> current_video_path() const;
  void set_current_video_path(std::optional<std::string> path);

  // The dialogs come from the window shell, which exists after the bridge.
  void set_dialogs(FileDialogs* dialogs);

  // Where drafts and settings go: default_user_folders() as the environment
  // is when the bridge is made (on the main thread, before any worker reads
  // the environment), or folders a test chooses.
  UserFolders user_folders() const;
  void set_user_folders(UserFolders folders);

  // The decoded sound that get_video_info kept for the generation its reply
  // names (see SignalStore::find).
  std::optional<std::string> kept_signal(std::uint64_t generation) const;

  // The same, with how much of it can be read now (the files, the bytes
  // decoded so far, the waveform's levels), for the stream's "/waveform".
  std::optional<DecodedSignal> decoded_signal(std::uint64_t generation) const;

  // Stops the sound's decode, if one runs, and removes the kept sound and its
  // folder for good; for the program's way out.
  void remove_kept_signals();

  // Whether select_audio_file's dialog gave this path during this run, both
  // made absolute against the working directory and compared as text.
  bool is_chosen_music(const std::string& absolute_path) const;

  // The page's methods, in their order of declaration.
  Reply get_video_info();
  // The faster opening of the current video: one probe and the subtitle
  // file, answered at once; the sound is decoded afterwards on a thread of
  // the bridge's own and served as it comes (/waveform, with its levels).
  // {"success": true, "video_path", "filename", "duration", "stream_url",
  // "vtt_path", "listj_path", "vtt_text", "vtt_error", "vtt_stamp",
  // "vtt_data", "source" (as get_video_info gives them), "has_audio",
  // "frame_rate", "start_time" (as get_frame_timing gives them),
  // "waveform_url", "waveform_rate" (samples a second), "waveform_generation"
  // (the "v" of the URL), "waveform_levels" (samples a pair of level 0, 1, 2)};
  // it fails as get_video_info does. The decode posts waveform_progress and
  // waveform_done through `post` (see BackgroundDecode); a video without
  // sound or duration posts waveform_done with no samples at once. Opening
  // a video again (either way) stops the decode and removes its files.
  Reply open_video(const MessageSink& post);
  // Starts decoding the current video's sound now, in the background, before
  // the page asks for it (at start-up, with a video from the command line):
  // the first open_video of that same, unchanged file then takes the decode
  // over, and its probe, instead of starting anew, and is told what the
  // decode reported meanwhile. Any other opening stops it as it stops any
  // decode. Returns at once.
  void start_decode_early();
  Reply select_video_file();
  Reply parse_vtt_file(const std::string& vtt_path);
  Reply select_audio_file();
  Reply get_audio_base64(const std::string& audio_path);
  // payload: an object or the text of one, as save_vtt_files takes it (with
  // keep_original_as, the original of a converted file is kept beside it
  // first); the paths in it and in the reply are as the page shows them.
  Reply save_vtt(const nlohmann::json& payload);
  // Posts {"type": "export_progress", "seconds": <done>, "duration": <the
  // video's>} through `post` (when given): the first, with 0, as ffmpeg
  // starts, then at most one every 100 ms as ffmpeg reports. A call while
  // another export runs is refused at once. Something at the output path is
  // replaced only when the payload's "replace_existing" is true (the user
  // agreed); otherwise the export is refused before ffmpeg runs.
  Reply export_video_with_bgm(const nlohmann::json& payload, const MessageSink& post);
  Reply export_video_with_bgm(const nlohmann::json& payload);  // no progress messages
  Reply save_draft(const nlohmann::json& payload);  // an object or the text of one
  Reply load_draft(const std::string& video_path);
  Reply discard_draft(const std::string& video_path);
  Reply load_settings();
  Reply save_settings(const nlohmann::json& payload);  // an object or the text of one
  // Frames per second (0 when the rate is not constant or unknown) and the
  // first frame's time in seconds, for snapping edits to frame starts.
  Reply get_frame_timing(const std::string& video_path);
  // Stops the export that runs, if any: ffmpeg is asked to stop (killed if
  // it has not after a grace period), its output removed, and the export
  // answers that it was stopped. "cancelled" tells whether one was running.
  Reply cancel_export();
  // The save dialog for the export's output, starting at the suggested path.
  Reply select_output_file(const std::string& suggested_path);
  // What is at an export's output path, for the question before replacing
  // it: "exists" (the name is taken, by a file or a symbolic link),
  // "link_target" (the file a link there leads to, which the export would
  // replace; empty when the path is no link) and "target_exists". A path that
  // cannot be written at all (no regular file) gives the export's failure.
  Reply check_output_file(const std::string& output_path);
  // The URL the player streams the current video from, at once: no probe,
  // no decode. The player can start while get_video_info works, whose
  // reply names the same URL.
  Reply get_stream_url();
  // The current video's subtitle file read again (after another program
  // changed it): {"success": true, "vtt_text", "vtt_error", "vtt_stamp",
  // "vtt_data"} as in get_video_info's reply.
  Reply read_subtitle_file();
  // The open dialog for a subtitle file to import (WebVTT, SRT, ASS, SSA,
  // SBV or text). The chosen file may then be read by read_import_file:
  // {"success": true, "path", "filename"}; a cancel gives {"success": false,
  // "cancelled": true}.
  Reply select_subtitle_file();
  // The bytes of a file that select_subtitle_file gave during this run, for
  // the page to decode: {"success": true, "path", "filename", "data" (Base64),
  // "size"}. Any other path, a file over kMaxSubtitleBytes and anything but a
  // regular file are refused. Nothing is written.
  Reply read_import_file(const std::string& path);
  // The save dialog for an SRT export, starting at the suggested path. The
  // chosen path may then be written by write_srt_file: {"success": true,
  // "path"}; a cancel gives {"success": false, "cancelled": true}. The
  // current video, its "<base>.vtt" and its "<base>_listJ.txt" are refused
  // under any name (see export_refusal).
  Reply select_srt_file(const std::string& suggested_path);
  // payload {"path", "content"}: writes the content, as given, to a path that
  // select_srt_file gave during this run, as write_file_atomically does
  // (through a symbolic link, its target is written). The refusal of the
  // video's own files is checked again now. {"success": true, "path"}.
  Reply write_srt_file(const nlohmann::json& payload);  // an object or the text of one

  // The path that text from the page stands for. Paths go to the page as
  // display_path shows them (bridge/page_paths.h), so the current video, the
  // files named after it (the .srt included) and the files chosen in the
  // dialogs are mapped back to their real bytes. Other text is taken as it is, except text holding
  // U+FFFD: bytes were lost on its way, and writing to it would create
  // another file; that fails with a description.
  std::expected<std::string, std::string> resolve_page_path(const std::string& text) const;

 private:
  FileDialogs* dialogs() const;

  // Stops the decode that runs, if any (its ffmpeg gone, its files closed),
  // then starts the store's next generation, which removes the files of the
  // one before. Every opening of a video begins with this.
  SignalStore::Pending begin_next_signal();
  void stop_background_decode();

  mutable std::mutex mutex_;
  std::optional<std::string> current_video_path_;  // guarded by mutex_
  FileDialogs* dialogs_;                            // guarded by mutex_
  UserFolders user_folders_;                        // guarded by mutex_
  std::set<std::string> chosen_music_;              // guarded by mutex_; absolute paths
  std::set<std::string> chosen_imports_;            // guarded by mutex_; absolute paths
  std::set<std::string> chosen_srt_targets_;        // guarded by mutex_; absolute paths
  SignalStore signals_;                             // has a lock of its own
  std::shared_ptr<RunControl> export_control_;      // guarded by mutex_; set while an export runs
  std::mutex save_mutex_;                           // one save of the subtitle or SRT files at a time
  // One change of the sound's generation or of its decode at a time, so that
  // a decode starts only for the generation begun last.
  std::mutex decode_mutex_;
  std::unique_ptr<BackgroundDecode> decode_;        // guarded by decode_mutex_; the latest decode, if any
  struct EarlyDecode;
  std::unique_ptr<EarlyDecode> early_;              // guarded by decode_mutex_; begun by start_decode_early, not yet taken
  std::mutex early_start_mutex_;
  std::thread early_start_;                         // guarded by early_start_mutex_; probes and starts the early decode

  // Waits until start_decode_early's thread has ended.
  void finish_early_start();
  // Starts the decode of `path` into the generation `signal` began (its files
  // made, the decode installed unless a later generation has begun); what
  // went wrong, for the user, when nothing could be started.
  std::optional<std::string> start_decode(SignalStore::Pending& signal, const std::string& path,
                                          double audio_seconds, const MessageSink& post);
};
