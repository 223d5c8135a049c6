// Measures the waveform extraction against the bare programs it runs.
//
//   mirelka_waveform_bench [--rounds N] CLIP...
//
// For each clip, in interleaved rounds: (a) the bare commands (audio probe,
// duration probe, 4 kHz decode to a file) and (b) extract_audio_peaks as the
// program runs it; then the peak reduction of the decoded sound alone, and the
// peak memory of a process that runs (b) once. Prints medians; never fails on
// a figure.

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/ffmpeg_programs.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "media/process.h"
#include "bench/bench_support.h"

namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;
using bench::temporary_raw_path;

// (a): the three commands the extraction must run, and nothing else.
double bare_commands(const std::string& clip, const std::string& raw) {
  const auto start = Clock::now();
  bench::run_audio_probe(clip);
  bench::run_duration_probe(clip);
  bench::run_decode(clip, raw);
  return seconds_since(start);
}

// (b): the extraction as the program runs it.
double extraction(const std::string& clip) {
  const auto start = Clock::now();
  const auto peaks = extract_audio_peaks(clip);
  const double elapsed = seconds_since(start);
  if (peaks.size() != 1200 || *std::max_element(peaks.begin(), peaks.end()) != 1.0) {
    std::fprintf(stderr, "unexpected waveform for %s\n", clip.c_str());
  }
  return elapsed;
}

// Reading the whole signal into a freshly allocated vector first: the way the
// reduction is not done, printed for comparison.
double whole_file_then_reduce(const std::string& raw) {
  const auto start = Clock::now();
  std::ifstream in(raw, std::ios::binary);
  const auto size = std::filesystem::file_size(raw);
  std::vector<std::int16_t> samples(size / 2);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  const auto peaks = compute_peaks(samples, 1200);
  const double elapsed = seconds_since(start);
  if (peaks.size() != 1200) std::fprintf(stderr, "unexpected peaks\n");
  return elapsed;
}

double streamed_reduce(const std::string& raw) {
  const auto start = Clock::now();
  const auto peaks = read_peaks_from_raw_file(raw, 1200);
  const double elapsed = seconds_since(start);
  if (!peaks || peaks->size() != 1200) std::fprintf(stderr, "unexpected peaks\n");
  return elapsed;
}

long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Peak resident memory (KiB) of a fresh process running (b) once.
long extraction_peak_memory(const char* self, const std::string& clip) {
  auto result = run_process({self, "--peak-memory-of", clip}, StreamMode::capture, StreamMode::discard);
  return result ? std::stol(result->standard_output) : -1;
}

void bench_clip(const char* self, const std::string& clip, int rounds) {
  const double duration = get_media_duration(clip);
  const std::string raw = temporary_raw_path();
  std::printf("\n%s (%.0f s of sound)\n", std::filesystem::path(clip).filename().c_str(), duration);

  bare_commands(clip, raw);  // warm the page cache
  extraction(clip);
  std::vector<double> bare, extract;
  for (int round = 0; round < rounds; ++round) {
    // Alternate the order so that drift on the machine hits both alike.
    if (round % 2 == 0) {
      bare.push_back(bare_commands(clip, raw));
      extract.push_back(extraction(clip));
    } else {
      extract.push_back(extraction(clip));
      bare.push_back(bare_commands(clip, raw));
    }
  }
  const double a = median(bare), b = median(extract);
  const auto [a_min, a_max] = std::minmax_element(bare.begin(), bare.end());
  const auto [b_min, b_max] = std::minmax_element(extract.begin(), extract.end());
  std::printf("  (a) bare probe+probe+decode   median %8.1f ms  (%d rounds, %.1f-%.1f)\n", a * 1e3,
              rounds, *a_min * 1e3, *a_max * 1e3);
  std::printf("  (b) extract_audio_peaks       median %8.1f ms  (%.1f-%.1f)\n", b * 1e3, *b_min * 1e3,
              *b_max * 1e3);
  // The machine's speed drifts between rounds; each round's own ratio cancels it.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < bare.size(); ++i) ratios.push_back(extract[i] / bare[i]);
  std::printf("  ratio (b)/(a)                        %8.3f   (median of the rounds' ratios; target <= 1.05)\n",
              median(ratios));
  std::printf("  ratio of the medians                 %8.3f\n", b / a);

  // The raw file from the last bare decode is the input of the reduction.
  std::vector<double> streamed, whole;
  for (int i = 0; i < 15; ++i) {
    streamed.push_back(streamed_reduce(raw));
    whole.push_back(whole_file_then_reduce(raw));
  }
  const auto raw_size = std::filesystem::file_size(raw);
  std::printf("  peak reduction, streamed      median %8.1f ms  (%.1f MB decoded; target <= 30 ms for an hour)\n",
              median(streamed) * 1e3, static_cast<double>(raw_size) / 1e6);
  std::printf("  for comparison: whole file into a new vector, then reduce %6.1f ms\n",
              median(whole) * 1e3);
  std::filesystem::remove(raw);

  const long memory = extraction_peak_memory(self, clip);
  const double budget = (duration * 8000 + 20e6) / 1024;
  std::printf("  peak memory of (b)                   %8.1f MB  (budget %.1f MB = decoded audio + 20 MB)\n",
              static_cast<double>(memory) / 1024, budget / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-memory-of") == 0) {
    extract_audio_peaks(argv[2]);
    std::printf("%ld\n", peak_memory_kib());
    return 0;
  }
  const auto [rounds, clips] = bench::parse_arguments(argc, argv);
  if (clips.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] CLIP...\n", argv[0]);
    return 2;
  }
  std::printf("waveform extraction: ffmpeg %s, ffprobe %s\n", FFMPEG_BIN.c_str(), FFPROBE_BIN.c_str());
  for (const auto& clip : clips) bench_clip(argv[0], clip, rounds);
  return 0;
}
