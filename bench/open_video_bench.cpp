// Measures open_video against the bare commands it stands for.
//
//   mirelka_open_video_bench [--rounds N]
//
// Makes a one-minute clip with sound (lavfi) and loops it, without
// re-encoding, into a 10-minute and a 60-minute video. For each, in
// interleaved rounds: the bare probe (the one ffprobe run open_video makes),
// the bare 4 kHz decode to a file, open_video's reply, and the time until its
// waveform_done; then the ratios to the bare decode (targets: reply <= 0.1,
// done <= 1.05) and the peak resident memory of this process during the
// background decode (VmHWM, reset before each open), which must not grow with
// the video's length. Prints medians; never fails on a figure.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bridge/api_bridge.h"
#include "media/ffmpeg_programs.h"
#include "media/process.h"

namespace {

using bench::median;
using bench::timed;

// A kibibyte figure from /proc/self/status ("VmHWM", "VmRSS").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes the peak resident size start again from the current one.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool make(const std::vector<std::string>& argv) { return bench::run_quiet(argv, StreamMode::discard); }

// Waits for the waveform_done of the generation given.
class DoneWaiter {
 public:
  ApiBridge::MessageSink sink() {
    return [this](const ApiBridge::Reply& message) {
      std::lock_guard lock(mutex_);
      if (message.value("type", "") == "waveform_done") {
        done_generation_ = message["generation"];
        complete_ = message["complete"];
        changed_.notify_all();
      }
    };
  }
  bool wait(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_generation_ == generation; });
    return complete_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t done_generation_ = 0;
  bool complete_ = false;
};

void bench_video(const std::string& video, const std::string& label, int rounds) {
  const std::string raw = bench::temporary_raw_path();
  DoneWaiter waiter;
  ApiBridge bridge(video);
  const auto probe = [&] {
    bench::run_quiet({FFPROBE_BIN, "-v", "error", "-show_entries",
                      "format=duration:stream=codec_type,r_frame_rate,avg_frame_rate,start_time,duration", "-of",
                      "json", video},
                     StreamMode::capture);
  };
  probe();
  bench::run_decode(video, raw);  // warm the page cache
  std::vector<double> probes, decodes, replies, dones, reply_ratio, done_ratio;
  std::vector<double> peak_mib;
  for (int round = 0; round < rounds; ++round) {
    probes.push_back(timed(probe));
    const double decode = timed([&] { bench::run_decode(video, raw); });
    decodes.push_back(decode);
    reset_peak_memory();
    double reply_seconds = 0;
    const double done_seconds = timed([&] {
      std::uint64_t generation = 0;
      reply_seconds = timed([&] {
        const auto reply = bridge.open_video(waiter.sink());
        generation = reply.value("waveform_generation", std::uint64_t{0});
      });
      if (!waiter.wait(generation)) std::fprintf(stderr, "the decode did not complete\n");
    });
    peak_mib.push_back(static_cast<double>(status_kib("VmHWM")) / 1024.0);
    replies.push_back(reply_seconds);
    dones.push_back(done_seconds);
    reply_ratio.push_back(reply_seconds / decode);
    done_ratio.push_back(done_seconds / decode);
  }
  std::filesystem::remove(raw);
  std::printf("\n%s\n", label.c_str());
  std::printf("  bare probe (one ffprobe, JSON)   median %8.1f ms\n", median(probes) * 1e3);
  std::printf("  bare 4 kHz decode to a file      median %8.1f ms\n", median(decodes) * 1e3);
  std::printf("  open_video reply                 median %8.1f ms  (%.3f x decode; target <= 0.10)\n",
              median(replies) * 1e3, median(reply_ratio));
  std::printf("  open_video until waveform_done   median %8.1f ms  (%.3f x decode; target <= 1.05)\n",
              median(dones) * 1e3, median(done_ratio));
  std::printf("  peak RSS of this process during the decode: median %.1f MiB\n", median(peak_mib));
  std::printf("  (ratios: the median of each round's time over that round's bare decode; %d rounds)\n", rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = bench::parse_arguments(argc, argv);
  FFMPEG_BIN = "ffmpeg";
  FFPROBE_BIN = "ffprobe";
  gchar* made = g_dir_make_tmp("mirelka-open-bench-XXXXXX", nullptr);
  if (made == nullptr) return 1;
  const std::filesystem::path dir = made;
  g_free(made);
  const std::string clip = (dir / "minute.mp4").string();
  // A minute of a small picture with a changing tone, as a screen recording's
  // sound would be decoded: what matters is the sound's length.
  if (!make({FFMPEG_BIN, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=60",
             "-f", "lavfi", "-i", "aevalsrc=0.6*sin(2*PI*(300+200*sin(t))*t):s=48000:d=60", "-c:v", "libx264",
             "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k", clip})) {
    return 1;
  }
  std::printf("peak RSS before any open: %.1f MiB\n", static_cast<double>(status_kib("VmHWM")) / 1024.0);
  for (const int minutes : {10, 60}) {
    const std::string video = (dir / ("long-" + std::to_string(minutes) + ".mp4")).string();
    if (!make({FFMPEG_BIN, "-v", "error", "-y", "-stream_loop", std::to_string(minutes - 1), "-i", clip, "-c",
               "copy", video})) {
      return 1;
    }
    bench_video(video, std::to_string(minutes) + "-minute video", arguments.rounds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
