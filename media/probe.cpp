/*
 * Runs ffprobe as a child process and turns what it prints into plain values. The single-question
 * probes share one course: check that the path exists, run the program, log a failed run, then
 * read the text or JSON it printed. probe_media asks for everything at once and reads the same
 * JSON members through the same helpers, so its frame timing follows the same rules as
 * probe_frame_timing's. A value that cannot be read becomes zero or false, so callers get no error
 * to handle beyond the log line. No state is kept between calls.
 */
#include "media/probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/files.h"
#include "common/log.h"
#include "common/number_format.h"
#include "media/ffmpeg_programs.h"
#include "media/process.h"

namespace {

// Reads a rate as ffprobe writes it, "30000/1001", as frames per second.
// "0/0" (no rate known), a zero or negative rate and anything that is not a
// fraction of whole numbers give nothing.
std::optional<double> parse_rate(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // from_chars skips no leading space and takes no plus sign, and comparing stop with end refuses
  // trailing text. In "30/1/2" the part after the first slash is "1/2", where reading stops at the
  // second slash, so the rate is refused. A number too large for 64 bits comes back as an error.
  const auto whole_number = [](std::string_view digits) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
  };
  const auto numerator = whole_number(text.substr(0, slash));
  const auto denominator = whole_number(text.substr(slash + 1));
  // The signs are tested one by one, because "-25/-1" would otherwise divide to a plausible 25.
  // This also keeps a zero denominator away from the division.
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  // Both sides become double first; whole-number division would turn 30000/1001 into 29 instead of
  // about 29.97.
  return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

std::optional<double> rate_member(const nlohmann::json& stream, const char* key) {
  const auto found = stream.find(key);
  if (found == stream.end() || !found->is_string()) return std::nullopt;
  return parse_rate(found->get<std::string>());
}

// A number of seconds that ffprobe's JSON gives as text ("3.000000"); nothing
// when the member is missing, "N/A" or not a number.
std::optional<double> seconds_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // Takes a bare JSON number as well as the usual text, so either form of the member gives the
  // same result.
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  const std::string text = trim_ascii_space(found->get<std::string>());
  if (text.empty() || text == "N/A") return std::nullopt;
  const auto seconds = parse_decimal(text);
  // Infinity or NaN would spoil later arithmetic on durations, so either counts as no value.
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return seconds;
}

// The frame timing of one stream's entry in ffprobe's JSON output (its
// r_frame_rate, avg_frame_rate and start_time members).
FrameTiming frame_timing_of(const nlohmann::json& stream) {
  FrameTiming timing;
  // r_frame_rate is the container's base rate, avg_frame_rate what the frames
  // average to; they differ when frame durations vary, and then no single
  // rate locates the frames.
  const auto base = rate_member(stream, "r_frame_rate");
  const auto average = rate_member(stream, "avg_frame_rate");
  // The tolerance is relative, one millionth of the larger rate, and absorbs rounding between two
  // spellings of one rate. "50/2" and "25/1" both give 25 and agree; 30 and 24000/1001 differ by
  // about 6 where 0.00003 is allowed, so frame_rate stays 0. It also stays 0 when either rate is
  // missing.
  if (base && average && std::abs(*base - *average) <= 1e-6 * std::max(*base, *average)) {
    timing.frame_rate = *base;
  }
  const auto start = stream.find("start_time");
  if (start != stream.end()) {
    if (start->is_number()) {
      timing.start_time = start->get<double>();
    } else if (start->is_string()) {
      // A start that is not a number, such as "N/A", counts as 0 without a log line. A negative
      // start, such as "-0.08", is kept. The start is read whether or not a frame rate was found.
      timing.start_time = parse_decimal(trim_ascii_space(start->get<std::string>())).value_or(0.0);
    }
  }
  if (!std::isfinite(timing.start_time)) timing.start_time = 0;
  return timing;
}

}  // namespace

double get_media_duration(const std::string& file_path) {
  if (!path_exists(file_path)) return 0.0;
  // These output options make ffprobe print the bare value, with no section lines and no
  // "duration=" in front, so the whole trimmed text can be parsed as one number.
  auto result = run_process({FFPROBE_BIN, "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", file_path},
                            StreamMode::capture, StreamMode::capture);
  if (!result) {
    log_error("get_media_duration", result.error());
    return 0.0;
  }
  const std::string text = trim_ascii_space(result->standard_output);
  // Blank output means that there is no duration to report and is not logged, unlike text that
  // does not parse.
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
  if (!path_exists(file_path)) return false;
  auto result = run_process({FFPROBE_BIN, "-v", "error", "-select_streams", "a", "-show_entries",
                             "stream=codec_type", "-of", "default=noprint_wrappers=1:nokey=1",
                             file_path},
                            StreamMode::capture, StreamMode::capture);
  if (!result) {
    log_error("has_audio_stream", result.error());
    return false;
  }
  // ffprobe prints one codec type for each selected stream, so a file without sound prints
  // nothing. The text itself is not examined: whatever is not blank counts as sound.
  return !trim_ascii_space(result->standard_output).empty();
}

FrameTiming probe_frame_timing(const std::string& video_path) {
  if (!path_exists(video_path)) return {};
  auto result = run_process({FFPROBE_BIN, "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=r_frame_rate,avg_frame_rate,start_time", "-of", "json", video_path},
                            StreamMode::capture, StreamMode::capture);
  if (!result) {
    log_error("probe_frame_timing", result.error());
    return {};
  }
  // With exceptions turned off, malformed text gives a discarded value, which is not an object.
  // The next test therefore catches broken JSON, empty output and JSON of another kind alike.
  const auto output = nlohmann::json::parse(result->standard_output, nullptr, false);
  if (!output.is_object()) {
    log_error("probe_frame_timing", "ffprobe の出力を JSON として読めません (" + video_path + ")");
    return {};
  }
  const auto streams = output.find("streams");
  // No video stream: nothing to time, and nothing went wrong.
  if (streams == output.end() || !streams->is_array() || streams->empty()) return {};
  const auto& stream = streams->front();
  if (!stream.is_object()) return {};

  return frame_timing_of(stream);
}

// Fills the result step by step, so an early return hands back what was read so far and defaults
// for the rest.
MediaProbe probe_media(const std::string& file_path) {
  MediaProbe probed;
  if (!path_exists(file_path)) return probed;
  auto result = run_process({FFPROBE_BIN, "-v", "error", "-show_entries",
                             "format=duration:stream=codec_type,r_frame_rate,avg_frame_rate,start_time,duration",
                             "-of", "json", file_path},
                            StreamMode::capture, StreamMode::capture);
  if (!result) {
    log_error("probe_media", result.error());
    return probed;
  }
  const auto output = nlohmann::json::parse(result->standard_output, nullptr, false);
  if (!output.is_object()) {
    log_error("probe_media", "ffprobe の出力を JSON として読めません (" + file_path + ")");
    return probed;
  }
  if (const auto format = output.find("format"); format != output.end() && format->is_object()) {
    // A missing duration stays 0 silently. One that is present but unreadable is logged, and the
    // streams are still read afterwards.
    if (const auto duration = seconds_member(*format, "duration")) {
      probed.duration = *duration;
    } else if (format->contains("duration")) {
      log_error("probe_media", "再生時間を数値として読めません: " + format->at("duration").dump() + " (" +
                                   file_path + ")");
    }
  }
  const auto streams = output.find("streams");
  if (streams == output.end() || !streams->is_array()) return probed;
  // Video needs a flag of its own, because a first stream with a variable rate and a zero start
  // leaves frame_timing looking untouched, and a second stream would then replace it. For sound,
  // has_audio itself marks that the first stream was taken.
  bool video_seen = false;
  for (const auto& stream : *streams) {
    if (!stream.is_object()) continue;
    const auto type = stream.find("codec_type");
    if (type == stream.end() || !type->is_string()) continue;
    // The first of each kind, as "-select_streams a:0" and "v:0" pick them.
    if (*type == "audio" && !probed.has_audio) {
      probed.has_audio = true;
      probed.audio_duration = seconds_member(stream, "duration").value_or(0.0);
    } else if (*type == "video" && !video_seen) {
      video_seen = true;
      probed.frame_timing = frame_timing_of(stream);
    }
  }
  return probed;
}
