#include "bridge/api_bridge.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "bridge/base64_file.h"
#include "bridge/file_stamp.h"
#include "bridge/page_paths.h"
#include "bridge/payload.h"
#include "bridge/subtitle_files.h"
#include "bridge/video_paths.h"
#include "common/files.h"
#include "common/log.h"
#include "media/bgm_mix.h"
#include "media/ffmpeg_progress.h"
#include "media/mix_output.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "stream/stream_access.h"

namespace {

constexpr int kWaveformPoints = 1200;
// The least time between two progress messages of an export.
constexpr std::chrono::milliseconds kProgressGap{100};

std::string absolute_text(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Something that is there but is no regular file (a FIFO, a device, a
// socket, a folder). ffprobe and ffmpeg opening a FIFO that nobody writes to
// would wait for ever, and the call with them; such paths are refused first.
bool names_other_than_a_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::string not_a_file(const std::string& path) { return path + " は通常のファイルではありません。"; }

ApiBridge::Reply failure(const std::string& description) {
  ApiBridge::Reply reply;
  reply["success"] = false;
  reply["error"] = description;
  return reply;
}

ApiBridge::Reply cancelled() {
  ApiBridge::Reply reply;
  reply["success"] = false;
  return reply;
}

// Runs a method's body so that no failure escapes to the page: anything
// thrown becomes a failure reply carrying its description.
template <typename Body>
ApiBridge::Reply replying(Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("予期しないエラーが発生しました。");
  }
}

const std::vector<FileFilter>& video_filters() {
  static const std::vector<FileFilter> filters = {
      {"Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)",
       {"*.mp4", "*.mov", "*.m4v", "*.mkv", "*.avi", "*.webm"}},
      {"All files (*.*)", {"*.*"}},
  };
  return filters;
}

const std::vector<FileFilter>& audio_filters() {
  static const std::vector<FileFilter> filters = {
      {"Audio Files (*.mp3;*.wav;*.m4a;*.aac)", {"*.mp3", "*.wav", "*.m4a", "*.aac"}},
      {"All files (*.*)", {"*.*"}},
  };
  return filters;
}

// A step of get_video_info run on its own thread, its log lines kept back.
template <typename Result>
struct LoggedResult {
  Result value;
  std::vector<std::string> log;
};

// Runs a step on this thread, keeping its log lines back.
template <typename Function>
auto run_logged(Function&& function) {
  using Result = decltype(function());
  LogCapture capture;
  Result value = function();
  return LoggedResult<Result>{std::move(value), capture.take()};
}

// How far the waveform's decoder has got, for the duration probes that run
// beside it. Program start-ups (ffmpeg and ffprobe each load a couple of
// hundred shared libraries) slow each other down far more than a start-up
// slows a decoder that is already running. So the gate probe waits until the
// decoder has written its first output (or has ended), and the reply's probe
// waits for the gate probe (or the decoder's end); after the decoder's end
// nothing holds them back.
class DecoderProgress {
 public:
  // Marks the decoder as ended when it goes out of scope, however it goes.
  class Finish {
   public:
    explicit Finish(DecoderProgress& progress) : progress_(progress) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    ~Finish() { progress_.set([](DecoderProgress& p) { p.finished_ = true; }); }

   private:
    DecoderProgress& progress_;
  };

  void decoding_into(const std::string& raw_path) {
    set([&](DecoderProgress& p) { p.raw_path_ = raw_path; });
  }
  void gate_probed() {
    set([](DecoderProgress& p) { p.gate_probed_ = true; });
  }

  void wait_until_writing() {
    std::unique_lock lock(mutex_);
    // The decoder gives no sign of its own; its output file growing is one.
    while (!finished_ && !has_output(raw_path_)) changed_.wait_for(lock, kPollInterval);
  }

  void wait_for_gate_or_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return gate_probed_ || finished_; });
  }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{5};

  static bool has_output(const std::string& raw_path) {
    if (raw_path.empty()) return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(raw_path, error);
    return !error && size > 0;
  }

  template <typename Change>
  void set(Change change) {
    {
      std::lock_guard lock(mutex_);
      change(*this);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string raw_path_;
  bool gate_probed_ = false;
  bool finished_ = false;
};

void append(std::vector<std::string>& log, const std::vector<std::string>& lines) {
  log.insert(log.end(), lines.begin(), lines.end());
}

// The subtitle file as get_video_info gives it: its cues for the list and
// its whole text for the editor, both from one reading of the file, with
// what the file held then (for the check before a save replaces it).
struct SubtitleFile {
  nlohmann::ordered_json cues = nlohmann::ordered_json::array();
  std::string text;                  // as stored; empty without a readable file
  std::optional<std::string> error;  // why a file that is there cannot be read
  std::optional<FileStamp> stamp;    // none when a file is there but its bytes could not be read
};

// No file is no error: the video simply has no subtitles yet. A file that is
// there but unreadable logs the same line as parse_vtt_file always has.
SubtitleFile load_subtitle_file(const std::string& vtt_path) {
  SubtitleFile file;
  struct stat status {};
  if (::stat(vtt_path.c_str(), &status) != 0 && errno == ENOENT) {
    file.stamp = FileStamp{};
    return file;
  }
  auto text = read_vtt_file_text(vtt_path);
  if (!text) {
    log_error("parse_vtt_file", text.error().description);
    file.error = std::move(text.error().description);
    file.stamp = std::move(text.error().stamp);
    return file;
  }
  file.cues = cues_to_json(parse_vtt_text(text->text));
  file.text = std::move(text->text);
  file.stamp = std::move(text->stamp);
  return file;
}

ApiBridge::Reply stamp_reply(const std::optional<FileStamp>& stamp) {
  return stamp ? ApiBridge::Reply(stamp_to_json(*stamp)) : ApiBridge::Reply(nullptr);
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

std::optional<std::string> ApiBridge::kept_signal(std::uint64_t generation) const {
  return signals_.find(generation);
}

void ApiBridge::remove_kept_signals() { signals_.remove_all(); }

bool ApiBridge::is_chosen_music(const std::string& absolute_path) const {
  std::lock_guard lock(mutex_);
  return chosen_music_.contains(absolute_path);
}

void ApiBridge::set_dialogs(FileDialogs* dialogs) {
  std::lock_guard lock(mutex_);
  dialogs_ = dialogs;
}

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

ApiBridge::Reply ApiBridge::get_video_info() {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    if (names_other_than_a_file(path)) return failure(not_a_file(path));

    // The steps overlap where their results allow. The audio probe runs first
    // and alone, since it decides whether the decoder may run at all (never
    // for a video without sound). With sound, the decode starts at once and
    // the waveform's duration gate, the reply's own duration probe and the
    // reading of the subtitle file happen beside it; a video whose duration
    // the gate cannot read keeps the zeros. The log lines come out afterwards
    // in the order that running the steps one after another prints them.
    //
    // The sound kept for the previous video (or for this one, opened
    // before) goes now; this call's is kept once decoded, or is empty.
    SignalStore::Pending signal = signals_.begin_next();
    bool keeps_signal = false;
    const std::string vtt_path = vtt_path_for(path);
    const auto probe_duration = [&] { return get_media_duration(path); };
    const auto read_subtitles = [&] { return load_subtitle_file(vtt_path); };
    const auto audio_result = run_logged([&] { return has_audio_stream(path); });

    LoggedResult<double> gate_result{0.0, {}};
    LoggedResult<double> duration_result{0.0, {}};
    LoggedResult<SubtitleFile> subtitles_result;
    std::vector<double> peaks(kWaveformPoints, 0.0);
    std::vector<std::string> decode_log;
    if (audio_result.value) {
      DecoderProgress progress;
      auto gate = std::async(std::launch::async, [&] {
        progress.wait_until_writing();
        auto result = run_logged(probe_duration);
        progress.gate_probed();
        return result;
      });
      auto duration_and_subtitles = std::async(std::launch::async, [&] {
        progress.wait_for_gate_or_end();
        auto duration = run_logged(probe_duration);
        return std::pair{std::move(duration), run_logged(read_subtitles)};
      });
      LogCapture capture;
      std::expected<std::vector<double>, std::string> decoded;
      {
        // Declared after the futures, so that the waiting steps are released
        // before anything waits for them, even when the decode throws.
        const DecoderProgress::Finish finish{progress};
        if (auto raw_path = signal.create_file()) {
          decoded = decode_peaks_into(path, *raw_path, kWaveformPoints,
                                      [&](const std::string& raw) { progress.decoding_into(raw); });
        } else {
          decoded = std::unexpected(std::move(raw_path.error()));
        }
      }
      gate_result = gate.get();
      std::tie(duration_result, subtitles_result) = duration_and_subtitles.get();
      if (gate_result.value > 0.0) {
        if (decoded) {
          peaks = std::move(*decoded);
          keeps_signal = true;
        } else {
          log_error("extract_audio_peaks", decoded.error());
        }
      }
      decode_log = capture.take();
    } else {
      duration_result = run_logged(probe_duration);
      subtitles_result = run_logged(read_subtitles);
    }

    // The page gets the sound that the peaks were reduced from, or none.
    if (keeps_signal) {
      signal.keep_file();
    } else {
      signal.keep_empty();
    }

    std::vector<std::string> log = std::move(duration_result.log);
    append(log, audio_result.log);
    append(log, gate_result.log);
    append(log, decode_log);
    append(log, subtitles_result.log);
    log_lines(log);

    Reply reply;
    reply["success"] = true;
    reply["video_path"] = display_path(path);
    reply["filename"] = file_name_of(display_path(path));
    reply["duration"] = duration_result.value;
    reply["stream_url"] = make_stream_url(path);
    reply["peaks"] = std::move(peaks);
    SubtitleFile& subtitles = subtitles_result.value;
    reply["subtitles"] = std::move(subtitles.cues);
    reply["vtt_path"] = display_path(vtt_path);
    reply["listj_path"] = display_path(listj_path_for(path));
    reply["vtt_text"] = std::move(subtitles.text);
    reply["vtt_error"] = subtitles.error ? Reply(std::move(*subtitles.error)) : Reply(nullptr);
    reply["vtt_stamp"] = stamp_reply(subtitles.stamp);
    reply["waveform_url"] = make_waveform_url(signal.generation());
    reply["waveform_rate"] = kDecodedSampleRate;
    return reply;
  });
}

ApiBridge::Reply ApiBridge::select_video_file() {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    auto chosen = shell->open_file(video_filters());
    if (!chosen) return failure(chosen.error());
    if (chosen->empty()) return cancelled();
    set_current_video_path(chosen->front());
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(chosen->front());
    return reply;
  });
}

ApiBridge::Reply ApiBridge::parse_vtt_file(const std::string& vtt_path) {
  try {
    const auto path = resolve_page_path(vtt_path);
    if (!path) throw std::runtime_error(path.error());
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
    reply["data"] = std::move(*data);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::save_vtt(const nlohmann::json& payload) {
  return replying([&]() -> Reply {
    // Saves run one after another: two overlapping saves could otherwise
    // each check the file, then both replace it.
    std::lock_guard saving(save_mutex_);
    auto object = parse_payload(payload);
    if (!object) return failure(object.error());
    for (const char* key : {"vtt_path", "listj_path"}) {
      auto text = read_text(*object, key);
      if (!text) return failure(text.error());
      if (text->empty()) continue;
      auto path = resolve_page_path(*text);
      if (!path) return failure(path.error());
      (*object)[key] = std::move(*path);
    }
    return save_vtt_files(*object);
  });
}

namespace {

struct ExportRequest {
  std::string video_path;
  std::string bgm_path;
  MixSettings settings;
  std::string output_path;
  bool replace_existing = false;
};

// Reads the export's members in their order; the first conversion failure
// ends the call before any file is looked at.
std::expected<ExportRequest, std::string> read_export_request(const nlohmann::json& payload,
                                                              const ApiBridge& bridge) {
  auto object = parse_payload(payload);
  if (!object) return std::unexpected(object.error());
  ExportRequest request;
  auto video = read_text(*object, "video_path");
  if (!video) return std::unexpected(video.error());
  request.video_path = video->empty() ? bridge.current_video_path().value_or("") : *video;
  auto bgm = read_text(*object, "bgm_path");
  if (!bgm) return std::unexpected(bgm.error());
  request.bgm_path = *bgm;
  auto volume = read_number(*object, "volume", 0.15);
  if (!volume) return std::unexpected(volume.error());
  request.settings.volume = *volume;
  request.settings.loop = read_truth(*object, "loop", true);
  auto fade_in = read_number(*object, "fade_in", 0.5);
  if (!fade_in) return std::unexpected(fade_in.error());
  request.settings.fade_in = *fade_in;
  auto fade_out = read_number(*object, "fade_out", 2.0);
  if (!fade_out) return std::unexpected(fade_out.error());
  request.settings.fade_out = *fade_out;
  auto output = read_text(*object, "output_path");
  if (!output) return std::unexpected(output.error());
  request.output_path = *output;
  // The user's word that a file at the output may be replaced: JSON true
  // alone, since the lenient truth values would take the text "false" for it.
  const auto agreed = object->find("replace_existing");
  request.replace_existing = agreed != object->end() && agreed->is_boolean() && agreed->get<bool>();
  return request;
}

}  // namespace

ApiBridge::Reply ApiBridge::export_video_with_bgm(const nlohmann::json& payload) {
  return export_video_with_bgm(payload, nullptr);
}

ApiBridge::Reply ApiBridge::export_video_with_bgm(const nlohmann::json& payload, const MessageSink& post) {
  return replying([&]() -> Reply {
    std::shared_ptr<RunControl> control;
    {
      std::lock_guard lock(mutex_);
      if (export_control_) return failure("書き出しはすでに実行中です。");
      control = export_control_ = std::make_shared<RunControl>();
    }
    // The slot is free again however the export ends.
    struct ExportSlot {
      ApiBridge& bridge;
      ~ExportSlot() {
        std::lock_guard lock(bridge.mutex_);
        bridge.export_control_.reset();
      }
    } slot{*this};

    auto request = read_export_request(payload, *this);
    if (!request) {
      log_error("export_video_with_bgm", request.error());
      return failure(request.error());
    }
    // The page names the files as it was shown them; these are their real names.
    for (auto* path : {&request->video_path, &request->bgm_path, &request->output_path}) {
      if (path->empty()) continue;
      auto resolved = resolve_page_path(*path);
      if (!resolved) return failure(resolved.error());
      *path = std::move(*resolved);
    }
    if (!path_exists(request->video_path)) return failure("動画ファイルが存在しません。");
    if (!path_exists(request->bgm_path)) {
      return failure("BGMファイルが指定されていないか、存在しません。");
    }
    for (const auto* input : {&request->video_path, &request->bgm_path}) {
      if (names_other_than_a_file(*input)) return failure(not_a_file(*input));
    }
    if (request->output_path.empty()) request->output_path = mixed_output_path_for(request->video_path);

    MixRun run;
    run.control = control.get();
    run.replace_existing = request->replace_existing;
    RateLimiter pace(kProgressGap);
    if (post) {
      run.on_progress = [&](double seconds, double duration) {
        if (!pace.allow(RateLimiter::Clock::now())) return;
        Reply message;
        message["type"] = "export_progress";
        message["seconds"] = seconds;
        message["duration"] = duration;
        post(message);
      };
    }
    const auto& settings = request->settings;
    auto mixed = run_ffmpeg_bgm_mix(request->video_path, request->bgm_path, settings.volume,
                                    settings.loop, settings.fade_in, settings.fade_out,
                                    request->output_path, run);
    if (!mixed) {
      // Stopping is what the user asked for, not a failure to log.
      if (mixed.error().kind == ProcessFailure::Kind::cancelled) return failure("書き出しを中止しました。");
      log_error("export_video_with_bgm", mixed.error().description);
      return failure(mixed.error().description);
    }
    Reply reply;
    reply["success"] = true;
    reply["output_path"] = display_path(request->output_path);
    reply["message"] = "BGM付き動画の書き出しが完了しました。";
    return reply;
  });
}

ApiBridge::Reply ApiBridge::save_draft(const nlohmann::json& payload) {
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

ApiBridge::Reply ApiBridge::cancel_export() {
  return replying([&]() -> Reply {
    std::shared_ptr<RunControl> control;
    {
      std::lock_guard lock(mutex_);
      control = export_control_;
    }
    if (control) control->cancel();
    Reply reply;
    reply["success"] = true;
    reply["cancelled"] = control != nullptr;
    return reply;
  });
}

ApiBridge::Reply ApiBridge::select_output_file(const std::string& suggested_path) {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    auto chosen = shell->save_file(suggested_path, video_filters());
    if (!chosen) return failure(chosen.error());
    if (!*chosen) return cancelled();
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(**chosen);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::check_output_file(const std::string& page_path) {
  return replying([&]() -> Reply {
    const auto output_path = resolve_page_path(page_path);
    if (!output_path) return failure(output_path.error());
    const auto output = inspect_mix_output(*output_path);
    if (!output) return failure(output.error());
    Reply reply;
    reply["success"] = true;
    reply["exists"] = output->taken;
    reply["link_target"] = output->link ? display_path(output->target) : std::string();
    reply["target_exists"] = output->existing.has_value();
    return reply;
  });
}

ApiBridge::Reply ApiBridge::get_stream_url() {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    Reply reply;
    reply["success"] = true;
    reply["video_path"] = display_path(path);
    reply["stream_url"] = make_stream_url(path);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::read_subtitle_file() {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    SubtitleFile file = load_subtitle_file(vtt_path_for(path));
    Reply reply;
    reply["success"] = true;
    reply["vtt_text"] = std::move(file.text);
    reply["vtt_error"] = file.error ? Reply(std::move(*file.error)) : Reply(nullptr);
    reply["vtt_stamp"] = stamp_reply(file.stamp);
    return reply;
  });
}

std::expected<std::string, std::string> ApiBridge::resolve_page_path(const std::string& text) const {
  std::vector<std::string> known;
  {
    std::lock_guard lock(mutex_);
    if (current_video_path_) {
      const std::string& video = *current_video_path_;
      known = {video, vtt_path_for(video), listj_path_for(video), mixed_output_path_for(video)};
    }
    known.insert(known.end(), chosen_music_.begin(), chosen_music_.end());
  }
  for (const auto& path : known) {
    if (display_path(path) == text) return path;
  }
  if (holds_replacement_character(text)) {
    return std::unexpected(text + " は名前の一部を正しく表せないため、このファイルには書き込めず、読み込みもしません。");
  }
  return text;
}
