// Measures what users wait for in the bridge.
//
//   mirelka_bridge_bench [--rounds N] [--export VIDEO MUSIC] [AUDIO_FILE CLIP...]
//
// For each clip, in interleaved rounds: the floor (one duration probe followed
// by the decode, as bare commands), the same work as get_video_info does it
// run strictly one step after another, and get_video_info itself. Then the
// Base64 encoding of AUDIO_FILE by get_audio_base64 against coreutils'
// base64. With --export, the export of VIDEO with MUSIC looped under it
// (export_video_with_bgm, progress messages included) against the bare ffmpeg
// command with the same arguments. Prints medians; never fails on a figure.

#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bridge/api_bridge.h"
#include "bridge/base64_file.h"
#include "bridge/subtitle_files.h"
#include "bridge/video_paths.h"
#include "common/log.h"
#include "media/bgm_mix.h"
#include "media/ffmpeg_programs.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "media/process.h"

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

// Sends the program's standard error to /dev/null while it exists: ffmpeg's
// output, which the export passes on, would flood the figures.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(::dup(STDERR_FILENO)) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
  }
  ~QuietStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

// Processor time used so far by this process and its ended children: unlike
// the time on the clock, hardly changed by other work on the machine.
double processor_seconds() {
  const auto seconds = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self) + seconds(children);
}

// Clock and processor seconds that `work` took.
template <typename Work>
std::pair<double, double> timed_both(Work work) {
  const double processor = processor_seconds();
  const double clock = timed(work);
  return {clock, processor_seconds() - processor};
}

void bench_export(const std::string& video, const std::string& music, int rounds) {
  gchar* made = g_dir_make_tmp("mirelka-export-bench-XXXXXX", nullptr);
  if (made == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return;
  }
  const std::string folder = made;
  g_free(made);
  const std::string bare_output = folder + "/bare_mixed.mp4";
  const std::string export_output = folder + "/export_mixed.mp4";

  // The command the export runs, with the same settings (the page's
  // defaults: music looped, faded in and out).
  MixCommandInputs inputs;
  inputs.ffmpeg = FFMPEG_BIN;
  inputs.video_path = video;
  inputs.bgm_path = music;
  inputs.output_path = bare_output;
  inputs.duration = get_media_duration(video);
  inputs.video_has_audio = has_audio_stream(video);
  const auto bare_command = build_bgm_mix_command(inputs);
  // Each round replaces the output of the round before, as the bare command's "-y" does.
  const nlohmann::json payload = {
      {"video_path", video}, {"bgm_path", music}, {"output_path", export_output}, {"replace_existing", true}};

  std::printf("\nexport of %s (%.0f s) with %s looped\n", std::filesystem::path(video).filename().c_str(),
              inputs.duration, std::filesystem::path(music).filename().c_str());
  ApiBridge bridge;
  std::size_t messages = 0;
  const ApiBridge::MessageSink count = [&](const ApiBridge::Reply&) { ++messages; };
  std::vector<double> bare, exported, ratio, bare_cpu, exported_cpu, cpu_ratio;
  std::vector<std::size_t> messages_per_export;
  for (int round = 0; round < rounds; ++round) {
    std::pair<double, double> bare_seconds, export_seconds;
    const auto run_bare = [&] {
      bare_seconds = timed_both([&] {
        if (!run_process(bare_command, StreamMode::inherit, StreamMode::inherit)) std::printf("  bare ffmpeg failed\n");
      });
    };
    const auto run_export = [&] {
      messages = 0;
      LogCapture quiet_log;
      export_seconds = timed_both([&] {
        const auto reply = bridge.export_video_with_bgm(payload, count);
        if (reply["success"] != true) std::printf("  export failed: %s\n", reply.dump().c_str());
      });
      quiet_log.take();  // the command line, once a round
      messages_per_export.push_back(messages);
    };
    {
      QuietStandardError quiet;
      // Alternate the order so that drift on the machine hits both alike.
      if (round % 2 == 0) {
        run_bare();
        run_export();
      } else {
        run_export();
        run_bare();
      }
    }
    bare.push_back(bare_seconds.first);
    exported.push_back(export_seconds.first);
    ratio.push_back(export_seconds.first / bare_seconds.first);
    bare_cpu.push_back(bare_seconds.second);
    exported_cpu.push_back(export_seconds.second);
    cpu_ratio.push_back(export_seconds.second / bare_seconds.second);
    std::printf("  round %d: bare %.2f s, export %.2f s (%.3f); processor %.2f s against %.2f s (%.3f)\n",
                round + 1, bare_seconds.first, export_seconds.first, ratio.back(), bare_seconds.second,
                export_seconds.second, cpu_ratio.back());
  }
  std::filesystem::remove_all(folder);
  std::vector<double> message_counts(messages_per_export.begin(), messages_per_export.end());
  std::printf("  bare ffmpeg, same arguments          median %7.2f s  (%d rounds)\n", median(bare), rounds);
  std::printf("  export_video_with_bgm                median %7.2f s  (%.3f x bare; target <= 1.02)\n",
              median(exported), median(ratio));
  std::printf("  processor time, export over bare     median %.3f  (%.2f s against %.2f s)\n", median(cpu_ratio),
              median(exported_cpu), median(bare_cpu));
  std::printf("  (ratios: the median of each round's export over that round's bare run; the export\n"
              "   includes its two probes and %.0f progress messages a run)\n",
              median(message_counts));
}

}  // namespace

int main(int argc, char** argv) {
  // "--export VIDEO MUSIC" is taken out before the common arguments are read.
  std::vector<char*> rest;
  std::string export_video, export_music;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--export" && i + 2 < argc) {
      export_video = argv[i + 1];
      export_music = argv[i + 2];
      i += 2;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const auto [rounds, files] = bench::parse_arguments(static_cast<int>(rest.size()), rest.data());
  if (files.size() < 2 && export_video.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--export VIDEO MUSIC] [AUDIO_FILE CLIP...]\n", argv[0]);
    return 2;
  }
  if (files.size() >= 2) {
    std::printf("opening a video (get_video_info)\n");
    for (std::size_t i = 1; i < files.size(); ++i) bench_clip(files[i], rounds);
    bench_base64(files[0]);
  }
  if (!export_video.empty()) bench_export(export_video, export_music, rounds);
  return 0;
}
