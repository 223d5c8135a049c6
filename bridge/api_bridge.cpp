#include "bridge/api_bridge.h"

#include <filesystem>
#include <future>

#include "bridge/base64_file.h"
#include "bridge/payload.h"
#include "bridge/subtitle_files.h"
#include "bridge/video_paths.h"
#include "media/bgm_mix.h"
#include "media/log.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "stream/stream_access.h"

namespace {

constexpr int kWaveformPoints = 1200;

bool names_something(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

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

template <typename Function>
auto start_logged(Function function) {
  using Result = decltype(function());
  return std::async(std::launch::async, [function = std::move(function)] {
    LogCapture capture;
    Result value = function();
    return LoggedResult<Result>{std::move(value), capture.take()};
  });
}

void append(std::vector<std::string>& log, const std::vector<std::string>& lines) {
  log.insert(log.end(), lines.begin(), lines.end());
}

}  // namespace

ApiBridge::ApiBridge(std::optional<std::string> current_video_path, FileDialogs* dialogs)
    : current_video_path_(std::move(current_video_path)), dialogs_(dialogs) {}

std::optional<std::string> ApiBridge::current_video_path() const {
  std::lock_guard lock(mutex_);
  return current_video_path_;
}

void ApiBridge::set_current_video_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  current_video_path_ = std::move(path);
}

void ApiBridge::set_dialogs(FileDialogs* dialogs) {
  std::lock_guard lock(mutex_);
  dialogs_ = dialogs;
}

FileDialogs* ApiBridge::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

ApiBridge::Reply ApiBridge::get_video_info() {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!names_something(path)) return failure("動画ファイルが指定されていません。");

    // The steps overlap where their results allow; each probe is mostly
    // process start-up, and start-ups slow each other down. The audio probe
    // runs first and alone, since it decides whether the decoder may run at
    // all (never for a video without sound). With sound, the decode starts at
    // once, and the waveform's duration gate and the reply's own duration
    // probe run beside it on the other core, one after the other; a video
    // whose duration the gate cannot read keeps the zeros. The subtitle file
    // is read meanwhile. The log lines come out afterwards in the order that
    // running the steps one after another prints them.
    const std::string vtt_path = vtt_path_for(path);
    auto subtitles = start_logged([&] {
      std::error_code error;
      return std::filesystem::exists(vtt_path, error) ? cues_to_json(::parse_vtt_file(vtt_path))
                                                      : nlohmann::ordered_json::array();
    });
    LoggedResult<bool> audio_result;
    {
      LogCapture capture;
      audio_result.value = has_audio_stream(path);
      audio_result.log = capture.take();
    }

    // Probes the duration, keeping its log lines apart.
    const auto probe_duration = [&] {
      LogCapture capture;
      const double seconds = get_media_duration(path);
      return LoggedResult<double>{seconds, capture.take()};
    };
    LoggedResult<double> gate_result{0.0, {}};
    LoggedResult<double> duration_result{0.0, {}};
    std::vector<double> peaks(kWaveformPoints, 0.0);
    std::vector<std::string> decode_log;
    if (audio_result.value) {
      auto probes = std::async(std::launch::async, [&] {
        auto gate = probe_duration();
        return std::pair{std::move(gate), probe_duration()};
      });
      LogCapture capture;
      auto decoded = decode_peaks(path, kWaveformPoints);
      std::tie(gate_result, duration_result) = probes.get();
      if (gate_result.value > 0.0) {
        if (decoded) {
          peaks = std::move(*decoded);
        } else {
          log_error("extract_audio_peaks", decoded.error());
        }
      }
      decode_log = capture.take();
    } else {
      duration_result = probe_duration();
    }
    auto subtitles_result = subtitles.get();

    std::vector<std::string> log = duration_result.log;
    append(log, audio_result.log);
    append(log, gate_result.log);
    append(log, decode_log);
    append(log, subtitles_result.log);
    log_lines(log);

    Reply reply;
    reply["success"] = true;
    reply["video_path"] = path;
    reply["filename"] = file_name_of(path);
    reply["duration"] = duration_result.value;
    reply["stream_url"] = make_stream_url(path);
    reply["peaks"] = std::move(peaks);
    reply["subtitles"] = std::move(subtitles_result.value);
    reply["vtt_path"] = vtt_path;
    reply["listj_path"] = listj_path_for(path);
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
    reply["path"] = chosen->front();
    return reply;
  });
}

ApiBridge::Reply ApiBridge::parse_vtt_file(const std::string& vtt_path) {
  try {
    return cues_to_json(::parse_vtt_file(vtt_path));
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
    Reply reply;
    reply["success"] = true;
    reply["path"] = path;
    reply["filename"] = file_name_of(path);
    reply["duration"] = get_media_duration(path);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::get_audio_base64(const std::string& audio_path) {
  return replying([&]() -> Reply {
    if (!names_something(audio_path)) return failure("指定された音声ファイルが存在しません。");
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
  return replying([&] { return save_vtt_files(payload); });
}

namespace {

struct ExportRequest {
  std::string video_path;
  std::string bgm_path;
  MixSettings settings;
  std::string output_path;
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
  return request;
}

}  // namespace

ApiBridge::Reply ApiBridge::export_video_with_bgm(const nlohmann::json& payload) {
  return replying([&]() -> Reply {
    auto request = read_export_request(payload, *this);
    if (!request) {
      log_error("export_video_with_bgm", request.error());
      return failure(request.error());
    }
    if (!names_something(request->video_path)) return failure("動画ファイルが存在しません。");
    if (!names_something(request->bgm_path)) {
      return failure("BGMファイルが指定されていないか、存在しません。");
    }
    if (request->output_path.empty()) request->output_path = mixed_output_path_for(request->video_path);

    const auto& settings = request->settings;
    auto mixed = run_ffmpeg_bgm_mix(request->video_path, request->bgm_path, settings.volume,
                                    settings.loop, settings.fade_in, settings.fade_out,
                                    request->output_path);
    if (!mixed) {
      log_error("export_video_with_bgm", mixed.error());
      return failure(mixed.error());
    }
    Reply reply;
    reply["success"] = true;
    reply["output_path"] = request->output_path;
    reply["message"] = "BGM付き動画の書き出しが完了しました。";
    return reply;
  });
}
