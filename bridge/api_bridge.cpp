/*
 * Answers the editor page's calls: opening and choosing files, saving subtitles, drafts and
 * settings, and telling how much of the decoded sound can be read. Nearly all page methods run
 * their body inside replying and return early with failure or cancelled. Paths leave through
 * display_path and come back through resolve_page_path, which finds the real bytes again, so a
 * method taking a path from the page resolves it before touching the file. mutex_ guards the
 * chosen paths, dialogs and folders and is held just long enough to copy or replace them.
 * decode_mutex_ guards the decode, and finish_early_start must run before it is taken.
 */
#include "bridge/api_bridge.h"

#include <filesystem>
#include <mutex>

#include "bridge/background_decode.h"
#include "bridge/early_decode.h"
#include "bridge/base64_file.h"
#include "bridge/method_support.h"
#include "bridge/page_paths.h"
#include "bridge/payload.h"
#include "bridge/subtitle_files.h"
#include "bridge/video_paths.h"
#include "common/files.h"
#include "common/log.h"
#include "media/probe.h"
#include "media/signal_levels.h"
#include "stream/stream_access.h"

namespace {

using method_support::absolute_text;
using method_support::failure;
using method_support::names_other_than_a_file;
using method_support::not_a_file;
using method_support::replying;
using method_support::cancelled;
using method_support::video_filters;

const std::vector<FileFilter>& audio_filters() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<FileFilter> filters = {
      {"Audio Files (*.mp3;*.wav;*.m4a;*.aac)", {"*.mp3", "*.wav", "*.m4a", "*.aac"}},
      {"All files (*.*)", {"*.*"}},
  };
  return filters;
}

}  // namespace

ApiBridge::ApiBridge(std::optional<std::string> current_video_path, FileDialogs* dialogs)
    : current_video_path_(std::move(current_video_path)),
      dialogs_(dialogs),
      user_folders_(default_user_folders()) {}

std::optional<std::string> ApiBridge::current_video_path() const {
  std::lock_guard lock(mutex_);
  return current_video_path_;
}

void ApiBridge::set_current_video_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  current_video_path_ = std::move(path);
}

// Waits for the early start's thread as well as the decode: a std::thread still joinable when it
// is destroyed would end the whole program.
ApiBridge::~ApiBridge() { stop_background_decode(); }

std::optional<std::string> ApiBridge::kept_signal(std::uint64_t generation) const {
  return signals_.find(generation);
}

// Takes one sample count and derives every readable size from it, so the raw sound and its levels
// describe the same moment. A sample is 2 bytes, so 4000 decoded samples make 8000 readable bytes.
// Without a count, the levels' sizes stay unset.
std::optional<DecodedSignal> ApiBridge::decoded_signal(std::uint64_t generation) const {
  const auto signal = signals_.find_signal(generation);
  if (!signal) return std::nullopt;
  DecodedSignal decoded;
  decoded.raw.path = signal->raw_path;
  decoded.ended = signal->ended;
  const auto samples = signal->decoded_samples;
  if (samples) decoded.raw.readable_bytes = *samples * 2;
  // Stops at the shorter of the two lists, so neither is read past its end when a signal has fewer
  // level files than there are block sizes.
  for (std::size_t k = 0; k < signal->level_paths.size() && k < kSignalLevelBlocks.size(); ++k) {
    SignalFile level{signal->level_paths[k], std::nullopt};
    // A pair takes 4 bytes, so 10 readable pairs are 40 bytes. Whether the decode has ended is
    // passed on too, as it bears on how many pairs count as readable.
    if (samples) level.readable_bytes = readable_level_pairs(*samples, kSignalLevelBlocks[k], signal->ended) * 4;
    decoded.levels.push_back(std::move(level));
  }
  return decoded;
}

// The decode stops first, so that it is not still writing when its files are removed.
void ApiBridge::remove_kept_signals() {
  stop_background_decode();
  signals_.remove_all();
}

void ApiBridge::stop_background_decode() {
  // Waits before locking: the early start installs its decode under decode_mutex_, so waiting for
  // it with that lock held could last for ever.
  finish_early_start();
  std::lock_guard lock(decode_mutex_);
  early_.reset();
  if (decode_) decode_->stop();
  decode_.reset();
}

// Repeats the steps of stop_background_decode instead of calling it, because the lock has to stay
// held until begin_next returns. Released in between, it would let another call install a decode
// that nobody then stops. The mutex is not recursive, so calling that method with the lock held is
// no way out either.
SignalStore::Pending ApiBridge::begin_next_signal() {
  finish_early_start();
  std::lock_guard lock(decode_mutex_);
  early_.reset();
  if (decode_) decode_->stop();
  decode_.reset();
  return signals_.begin_next();
}

bool ApiBridge::is_chosen_music(const std::string& absolute_path) const {
  std::lock_guard lock(mutex_);
  return chosen_music_.contains(absolute_path);
}

void ApiBridge::set_dialogs(FileDialogs* dialogs) {
  std::lock_guard lock(mutex_);
  dialogs_ = dialogs;
}

// The lock covers the pointer, not the object behind it: whoever called set_dialogs keeps the
// dialogs alive while a call uses them.
FileDialogs* ApiBridge::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

UserFolders ApiBridge::user_folders() const {
  std::lock_guard lock(mutex_);
  return user_folders_;
}

void ApiBridge::set_user_folders(UserFolders folders) {
  std::lock_guard lock(mutex_);
  user_folders_ = std::move(folders);
}


ApiBridge::Reply ApiBridge::select_video_file() {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    auto chosen = shell->open_file(video_filters());
    if (!chosen) return failure(chosen.error());
    // An empty list means the user closed the dialog, which is no error. It has to be ruled out
    // before front(), which is undefined on an empty list.
    if (chosen->empty()) return cancelled();
    set_current_video_path(chosen->front());
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(chosen->front());
    return reply;
  });
}

// Answers with a bare array of cues instead of a reply object, so it does not go through replying.
// A failure is logged and gives an empty array.
ApiBridge::Reply ApiBridge::parse_vtt_file(const std::string& vtt_path) {
  try {
    const auto path = resolve_page_path(vtt_path);
    if (!path) throw std::runtime_error(path.error());
    // The leading :: picks the free function; without it the name would find this method.
    return cues_to_json(::parse_vtt_file(*path));
  } catch (const std::exception& error) {
    log_error("parse_vtt_file", error.what());
    return Reply::array();
  }
}

ApiBridge::Reply ApiBridge::select_audio_file() {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    auto chosen = shell->open_file(audio_filters());
    if (!chosen) return failure(chosen.error());
    if (chosen->empty()) return cancelled();
    const std::string path = chosen->front();
    // Refused before the path joins chosen_music_ and before the duration probe opens it.
    if (names_other_than_a_file(path)) return failure(not_a_file(path));
    {
      // Only what the user chose here may be served to the page as music.
      std::lock_guard lock(mutex_);
      chosen_music_.insert(absolute_text(path));
    }
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(path);
    reply["filename"] = file_name_of(display_path(path));
    // The probe runs after the block above has released mutex_, so other threads can read the
    // bridge's state meanwhile.
    reply["duration"] = get_media_duration(path);
    reply["url"] = make_music_url(path);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::get_audio_base64(const std::string& page_path) {
  return replying([&]() -> Reply {
    const auto resolved = resolve_page_path(page_path);
    if (!resolved) return failure(resolved.error());
    const std::string& audio_path = *resolved;
    if (!path_exists(audio_path)) return failure("指定された音声ファイルが存在しません。");
    auto data = read_file_as_base64(audio_path);
    if (!data) {
      log_error("get_audio_base64", data.error());
      return failure(data.error());
    }
    Reply reply;
    reply["success"] = true;
    // Moved because the text is large: Base64 turns 3 MB of sound into 4 MB.
    reply["data"] = std::move(*data);
    return reply;
  });
}

// Swaps the page's paths for real ones, saves, then turns the paths in the reply back. mutex_ is
// taken inside save_mutex_ here, by resolve_page_path, so code holding mutex_ must not start a
// save.
ApiBridge::Reply ApiBridge::save_vtt(const nlohmann::json& payload) {
  return replying([&]() -> Reply {
    // Saves run one after another: two overlapping saves could otherwise
    // each check the file, then both replace it.
    std::lock_guard saving(save_mutex_);
    auto object = parse_payload(payload);
    if (!object) return failure(object.error());
    std::vector<std::string> real_paths;
    for (const char* key : {"vtt_path", "listj_path"}) {
      auto text = read_text(*object, key);
      if (!text) return failure(text.error());
      // An empty path is left in the payload as it is, for save_vtt_files to deal with.
      if (text->empty()) continue;
      auto path = resolve_page_path(*text);
      if (!path) return failure(path.error());
      // Copied before the next line moves the string into the payload; the other way round, a
      // moved-from string would be kept.
      real_paths.push_back(*path);
      (*object)[key] = std::move(*path);
    }
    Reply reply = save_vtt_files(*object);
    // What the reply says of the files, it says with the names the page knows.
    if (reply.contains("error")) reply["error"] = with_paths_shown(reply["error"].get<std::string>(), real_paths);
    if (reply.contains("links")) {
      for (auto& link : reply["links"]) {
        link["path"] = display_path(link["path"].get<std::string>());
        link["target"] = display_path(link["target"].get<std::string>());
      }
    }
    if (reply.contains("backup_path")) reply["backup_path"] = display_path(reply["backup_path"].get<std::string>());
    return reply;
  });
}




ApiBridge::Reply ApiBridge::save_draft(const nlohmann::json& payload) {
  // user_folders() returns a copy that lives until the call ends, so the file work runs without
  // mutex_.
  return replying([&] { return save_draft_file(user_folders().drafts, payload); });
}

ApiBridge::Reply ApiBridge::load_draft(const std::string& video_path) {
  return replying([&] { return load_draft_file(user_folders().drafts, video_path); });
}

ApiBridge::Reply ApiBridge::discard_draft(const std::string& video_path) {
  return replying([&] { return discard_draft_file(user_folders().drafts, video_path); });
}

ApiBridge::Reply ApiBridge::load_settings() {
  return replying([&] { return load_settings_file(user_folders().settings_file); });
}

ApiBridge::Reply ApiBridge::save_settings(const nlohmann::json& payload) {
  return replying([&] { return save_settings_file(user_folders().settings_file, payload); });
}

ApiBridge::Reply ApiBridge::get_frame_timing(const std::string& page_path) {
  return replying([&]() -> Reply {
    const auto resolved = resolve_page_path(page_path);
    if (!resolved) return failure(resolved.error());
    const std::string& video_path = *resolved;
    if (!path_exists(video_path)) return failure("動画ファイルが存在しません。");
    if (names_other_than_a_file(video_path)) return failure(not_a_file(video_path));
    const FrameTiming timing = probe_frame_timing(video_path);
    Reply reply;
    reply["success"] = true;
    reply["frame_rate"] = timing.frame_rate;
    reply["start_time"] = timing.start_time;
    return reply;
  });
}




ApiBridge::Reply ApiBridge::get_stream_url() {
  return replying([&]() -> Reply {
    // One copy serves the whole reply, so its path and URL name the same video even if another is
    // chosen meanwhile.
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    Reply reply;
    reply["success"] = true;
    reply["video_path"] = display_path(path);
    reply["stream_url"] = make_stream_url(path);
    return reply;
  });
}


// Compares the text with the displayed form of each known path and returns the real path of the
// first match: the video and its derived files, then music, imports and SRT targets.
std::expected<std::string, std::string> ApiBridge::resolve_page_path(const std::string& text) const {
  std::vector<std::string> known;
  {
    std::lock_guard lock(mutex_);
    if (current_video_path_) {
      const std::string& video = *current_video_path_;
      known = {video, vtt_path_for(video), listj_path_for(video), srt_path_for(video), mixed_output_path_for(video)};
    }
    for (const auto* chosen : {&chosen_music_, &chosen_imports_, &chosen_srt_targets_}) {
      known.insert(known.end(), chosen->begin(), chosen->end());
    }
  }
  for (const auto& path : known) {
    if (display_path(path) == text) return path;
  }
  // Comes after the search, so a known file whose displayed name holds U+FFFD still resolves; just
  // unknown names are refused.
  if (holds_replacement_character(text)) {
    return std::unexpected(text + " は名前の一部を正しく表せないため、このファイルには書き込めず、読み込みもしません。");
  }
  // Nothing here checks that the file exists; get_audio_base64 and get_frame_timing do that
  // themselves.
  return text;
}
