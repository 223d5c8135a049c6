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

#include "bridge/file_dialogs.h"
#include "bridge/user_files.h"
#include "media/signal_store.h"

class RunControl;

// The one object whose methods the editor page calls. Every method answers
// with a JSON value (a reply object with "success" first, keys in a fixed
// order) and never lets a failure escape.
//
// The state is the current video, the dialogs, the folders of the user's
// files, the music files chosen through the dialog and the decoded sound of
// the video last opened. The video, the music and the sound are read on the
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

  // Removes the kept sound and its folder for good; for the program's way out.
  void remove_kept_signals();

  // Whether select_audio_file's dialog gave this path during this run, both
  // made absolute against the working directory and compared as text.
  bool is_chosen_music(const std::string& absolute_path) const;

  // The page's methods, in their order of declaration.
  Reply get_video_info();
  Reply select_video_file();
  Reply parse_vtt_file(const std::string& vtt_path);
  Reply select_audio_file();
  Reply get_audio_base64(const std::string& audio_path);
  Reply save_vtt(const nlohmann::json& payload);  // an object or the text of one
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
  // changed it): {"success": true, "vtt_text", "vtt_error", "vtt_stamp"} as
  // in get_video_info's reply.
  Reply read_subtitle_file();

  // The path that text from the page stands for. Paths go to the page as
  // display_path shows them (bridge/page_paths.h), so the current video, the
  // files named after it and the music chosen in the dialog are mapped back
  // to their real bytes. Other text is taken as it is, except text holding
  // U+FFFD: bytes were lost on its way, and writing to it would create
  // another file; that fails with a description.
  std::expected<std::string, std::string> resolve_page_path(const std::string& text) const;

 private:
  FileDialogs* dialogs() const;

  mutable std::mutex mutex_;
  std::optional<std::string> current_video_path_;  // guarded by mutex_
  FileDialogs* dialogs_;                            // guarded by mutex_
  UserFolders user_folders_;                        // guarded by mutex_
  std::set<std::string> chosen_music_;              // guarded by mutex_; absolute paths
  SignalStore signals_;                             // has a lock of its own
  std::shared_ptr<RunControl> export_control_;      // guarded by mutex_; set while an export runs
  std::mutex save_mutex_;                           // one save of the subtitle files at a time
};
