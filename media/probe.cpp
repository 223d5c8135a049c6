#include "media/probe.h"

#include <filesystem>

#include "media/ffmpeg_programs.h"
#include "media/log.h"
#include "media/number_format.h"
#include "media/process.h"

namespace {

bool names_something(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

double get_media_duration(const std::string& file_path) {
  if (!names_something(file_path)) return 0.0;
  auto result = run_process({FFPROBE_BIN, "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", file_path},
                            StreamMode::capture, StreamMode::capture);
  if (!result) {
    log_error("get_media_duration", result.error());
    return 0.0;
  }
  const std::string text = trim_ascii_space(result->standard_output);
  if (text.empty()) return 0.0;
  auto seconds = parse_decimal(text);
  if (!seconds) {
    log_error("get_media_duration", "再生時間を数値として読めません: \"" + text + "\" (" +
                                        file_path + ")");
    return 0.0;
  }
  return *seconds;
}

bool has_audio_stream(const std::string& file_path) {
  if (!names_something(file_path)) return false;
  auto result = run_process({FFPROBE_BIN, "-v", "error", "-select_streams", "a", "-show_entries",
                             "stream=codec_type", "-of", "default=noprint_wrappers=1:nokey=1",
                             file_path},
                            StreamMode::capture, StreamMode::capture);
  if (!result) {
    log_error("has_audio_stream", result.error());
    return false;
  }
  return !trim_ascii_space(result->standard_output).empty();
}
