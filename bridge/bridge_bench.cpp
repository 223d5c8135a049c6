// Measures what users wait for in the bridge.
//
//   mirelka_bridge_bench [--rounds N] AUDIO_FILE CLIP...
//
// For each clip, in interleaved rounds: the floor (one duration probe followed
// by the decode, as bare commands), the same work as get_video_info does it
// run strictly one step after another, and get_video_info itself. Then the
// Base64 encoding of AUDIO_FILE by get_audio_base64 against coreutils'
// base64. Prints medians; never fails on a figure.

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/api_bridge.h"
#include "bridge/base64_file.h"
#include "bridge/subtitle_files.h"
#include "bridge/video_paths.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "media/process.h"
#include "media/bench_support.h"

namespace {

using bench::median;
using bench::temporary_raw_path;
using bench::timed;

void run(const std::vector<std::string>& argv, StreamMode out) { bench::run_quiet(argv, out); }

// One duration probe followed by the decode: the least that opening a video
// with sound can cost.
void floor_work(const std::string& clip, const std::string& raw) {
  bench::run_duration_probe(clip);
  bench::run_decode(clip, raw);
}

// The steps of get_video_info one after another.
void serial_work(const std::string& clip) {
  get_media_duration(clip);
  extract_audio_peaks(clip, 1200);
  if (std::filesystem::exists(vtt_path_for(clip))) parse_vtt_file(vtt_path_for(clip));
}

void bench_clip(const std::string& clip, int rounds) {
  const std::string raw = temporary_raw_path();
  ApiBridge bridge(clip);
  std::printf("\n%s (%.0f s)\n", std::filesystem::path(clip).filename().c_str(), get_media_duration(clip));
  floor_work(clip, raw);  // warm the page cache
  std::vector<double> floor, serial, info;
  for (int round = 0; round < rounds; ++round) {
    // Rotate the order so that drift on the machine hits all three alike.
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: floor.push_back(timed([&] { floor_work(clip, raw); })); break;
        case 1: serial.push_back(timed([&] { serial_work(clip); })); break;
        default:
          info.push_back(timed([&] {
            const auto reply = bridge.get_video_info();
            if (reply["success"] != true || reply["peaks"].size() != 1200) {
              std::fprintf(stderr, "unexpected reply\n");
            }
          }));
      }
    }
  }
  std::filesystem::remove(raw);
  // The machine's speed drifts between rounds by more than the differences
  // measured here; each round's own ratio to its own floor cancels the drift.
  std::vector<double> serial_ratio, info_ratio;
  for (std::size_t i = 0; i < floor.size(); ++i) {
    serial_ratio.push_back(serial[i] / floor[i]);
    info_ratio.push_back(info[i] / floor[i]);
  }
  std::printf("  floor: one probe, then the decode    median %7.1f ms  (%d rounds)\n", median(floor) * 1e3, rounds);
  std::printf("  the same steps one after another     median %7.1f ms  (%.3f x floor)\n", median(serial) * 1e3,
              median(serial_ratio));
  std::printf("  get_video_info                       median %7.1f ms  (%.3f x floor; target <= 1.10)\n",
              median(info) * 1e3, median(info_ratio));
  std::printf("  (ratios: the median of each round's time over that round's floor)\n");
  // The decoded sound that the last get_video_info kept for the page (on
  // disk; served from the file, not held in memory).
  const auto reply = bridge.get_video_info();
  const std::string url = reply["waveform_url"];
  const auto kept = bridge.kept_signal(std::stoull(url.substr(url.rfind("&v=") + 3)));
  std::error_code error;
  const double kept_bytes = kept ? static_cast<double>(std::filesystem::file_size(*kept, error)) : 0.0;
  std::printf("  kept signal: %.0f bytes, %.1f bytes per second of sound\n", kept_bytes,
              kept_bytes / reply["duration"].get<double>());
}

void bench_base64(const std::string& audio) {
  const auto size = std::filesystem::file_size(audio);
  std::printf("\nBase64 of %s (%.1f MB)\n", std::filesystem::path(audio).filename().c_str(),
              static_cast<double>(size) / 1e6);
  ApiBridge bridge;
  std::vector<double> coreutils, encoding, method;
  for (int i = 0; i < 9; ++i) {
    coreutils.push_back(timed([&] { run({"base64", "-w0", audio}, StreamMode::discard); }));
    encoding.push_back(timed([&] {
      if (!read_file_as_base64(audio)) std::fprintf(stderr, "encoding failed\n");
    }));
    method.push_back(timed([&] {
      if (bridge.get_audio_base64(audio)["success"] != true) std::fprintf(stderr, "failed\n");
    }));
  }
  std::printf("  base64 -w0 > /dev/null (a process)  median %7.1f ms\n", median(coreutils) * 1e3);
  std::printf("  the encoding of get_audio_base64     median %7.1f ms  (target <= 100 ms for 50 MB)\n",
              median(encoding) * 1e3);
  std::printf("  get_audio_base64, reply included     median %7.1f ms\n", median(method) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const auto [rounds, files] = bench::parse_arguments(argc, argv);
  if (files.size() < 2) {
    std::fprintf(stderr, "usage: %s [--rounds N] AUDIO_FILE CLIP...\n", argv[0]);
    return 2;
  }
  std::printf("opening a video (get_video_info)\n");
  for (std::size_t i = 1; i < files.size(); ++i) bench_clip(files[i], rounds);
  bench_base64(files[0]);
  return 0;
}
