#pragma once

// Small helpers shared by the benchmark programs (not linked into the app).

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "media/ffmpeg_programs.h"
#include "media/process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds that `work` took.
template <typename Work>
double timed(Work work) {
  const auto start = Clock::now();
  work();
  return seconds_since(start);
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A fresh private ".raw" file for a bare decode to write to.
inline std::string temporary_raw_path() {
  gchar* name = nullptr;
  const int fd = g_file_open_tmp("mirelka-bench-XXXXXX.raw", &name, nullptr);
  if (fd >= 0) ::close(fd);
  std::string path = name ? name : "/tmp/mirelka-bench.raw";
  g_free(name);
  return path;
}

// A benchmark's command line: "--rounds N" (default 5) and file names.
struct Arguments {
  int rounds = 5;
  std::vector<std::string> files;
};

inline Arguments parse_arguments(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
      parsed.rounds = std::atoi(argv[++i]);
    } else {
      parsed.files.emplace_back(argv[i]);
    }
  }
  return parsed;
}

// Runs a command, saying on standard error if it failed.
inline bool run_quiet(const std::vector<std::string>& argv, StreamMode out) {
  auto result = run_process(argv, out, StreamMode::capture);
  if (!result) std::fprintf(stderr, "failed: %s\n", result.error().c_str());
  return result.has_value();
}

// The bare commands that the waveform runs, as the program gives them.
inline void run_audio_probe(const std::string& clip) {
  run_quiet({FFPROBE_BIN, "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type", "-of",
             "default=noprint_wrappers=1:nokey=1", clip},
            StreamMode::capture);
}

inline void run_duration_probe(const std::string& clip) {
  run_quiet({FFPROBE_BIN, "-v", "error", "-show_entries", "format=duration", "-of",
             "default=noprint_wrappers=1:nokey=1", clip},
            StreamMode::capture);
}

inline void run_decode(const std::string& clip, const std::string& raw) {
  run_quiet({FFMPEG_BIN, "-y", "-i", clip, "-vn", "-ac", "1", "-ar", "4000", "-f", "s16le", "-acodec", "pcm_s16le",
             raw},
            StreamMode::discard);
}

}  // namespace bench
