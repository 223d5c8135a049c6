// The music export with ducking under 5,000 cues against the same export
// without it, on a generated clip of a few minutes: prints each round's
// seconds, the medians and their ratio.
//   build/bench/mirelka_mix_ducking_bench [--rounds N] [--seconds S]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/private_folder.h"
#include "media/bgm_mix.h"

namespace {

// ffmpeg writes its messages to the program's own standard error; they are
// dropped while a round runs so that only the figures are printed.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStandardError() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

bool export_once(const std::string& video, const std::string& music, const MixShaping& shaping,
                 const std::string& output) {
  MixRun run;
  run.replace_existing = true;
  std::expected<void, ProcessFailure> result;
  {
    QuietStandardError quiet;
    result = run_ffmpeg_bgm_mix(video, music, MixSettings{0.15, true, 0.5, 2.0}, shaping, output, run);
  }
  if (!result) std::fprintf(stderr, "export failed: %s\n", result.error().description.c_str());
  return result.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double seconds = 180;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[++i]);
    else if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[++i]);
  }
  auto folder = PrivateFolder::create(g_get_tmp_dir(), "mirelka-bench");
  if (!folder) {
    std::fprintf(stderr, "no temporary folder: %s\n", std::strerror(folder.error()));
    return 1;
  }
  const std::string video = folder->path() + "/clip.mp4";
  const std::string music = folder->path() + "/music.wav";
  const std::string output = folder->path() + "/out.mp4";
  const std::string length = std::to_string(seconds);
  if (!bench::run_quiet({FFMPEG_BIN, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + length,
                         "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=" + length, "-ac", "2",
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", video},
                        StreamMode::discard) ||
      !bench::run_quiet({FFMPEG_BIN, "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=30", "-ac", "2", music},
                        StreamMode::discard)) {
    return 1;
  }
  MixShaping ducked;
  ducked.ducking = DuckingSettings{-12.0, 0.005, {}};
  const double period = seconds / 5000;
  for (int i = 0; i < 5000; ++i) ducked.ducking->cues.push_back({i * period, i * period + period / 2});

  std::printf("clip: %.0f s, 320x240 H.264 + AAC stereo; music: 30 s looped; ducking: 5000 cues\n", seconds);
  std::vector<double> plain_times, ducked_times;
  // Interleaved, so that a machine that slows down or speeds up weighs on both alike.
  for (int round = 0; round < rounds; ++round) {
    bool ok = true;
    const double plain = bench::timed([&] { ok = export_once(video, music, MixShaping{}, output) && ok; });
    const double with = bench::timed([&] { ok = export_once(video, music, ducked, output) && ok; });
    if (!ok) return 1;
    plain_times.push_back(plain);
    ducked_times.push_back(with);
    std::printf("round %d: without %.3f s, with ducking %.3f s\n", round + 1, plain, with);
  }
  const double plain = bench::median(plain_times);
  const double with = bench::median(ducked_times);
  std::printf("median: without %.3f s, with ducking %.3f s, ratio %.3f\n", plain, with, with / plain);
  return 0;
}
