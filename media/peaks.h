#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The waveform overview: the sound cut into equal slices, each reduced to its
// loudest sample, scaled so that the loudest slice is 1 and bent by the power
// 0.7 so that quiet passages stay visible. Values have three decimals.

// Reduces samples to slice peaks as they arrive, so that a long decode never
// has to be held in memory whole. The number of samples is known in advance
// (from the decoded file's size), which fixes the slice length.
class PeakReducer {
 public:
  PeakReducer(std::size_t total_samples, int num_points);

  // Feeds the next samples in order; samples past the last slice are ignored.
  void add(std::span<const std::int16_t> samples);

  // The normalised values, one per slice: num_points of them, or one per
  // sample when there are fewer samples than points.
  std::vector<double> finish() const;

  // Samples per slice (at least 1).
  std::size_t samples_per_point() const { return samples_per_point_; }

  // The loudest magnitude of each slice so far, before scaling.
  const std::vector<std::int32_t>& slice_peaks() const { return peaks_; }

 private:
  std::size_t samples_per_point_;
  std::size_t covered_samples_;  // samples that belong to some slice
  std::size_t position_ = 0;     // index of the next sample to arrive
  std::vector<std::int32_t> peaks_;  // 32 bits, so that -32768 peaks at 32768
};

// The whole reduction for samples held in memory.
std::vector<double> compute_peaks(std::span<const std::int16_t> samples, int num_points);

// Reads a headerless signed 16-bit little-endian mono file through one reused
// buffer and reduces it. An odd last byte is ignored; an empty file gives
// num_points zeros.
std::expected<std::vector<double>, std::string> read_peaks_from_raw_file(const std::string& raw_path,
                                                                         int num_points);

// Samples per second of the decoded sound.
inline constexpr int kDecodedSampleRate = 4000;

// The decoder's command: the video's sound as kDecodedSampleRate mono signed
// 16-bit little-endian samples, written to `output` (a file, or "pipe:1").
std::vector<std::string> waveform_decode_command(const std::string& video_path, const std::string& output);

// Decodes the video's sound to 4 kHz mono in a private temporary ".raw" file,
// reduces it and removes the file. Fails with a description; the caller logs.
// before_decoding, when given, is told the temporary file's name just before
// the decoder starts (the file exists and is empty then), so that a caller can
// see when the decoder begins to write.
std::expected<std::vector<double>, std::string> decode_peaks(
    const std::string& video_path, int num_points,
    const std::function<void(const std::string& raw_path)>& before_decoding = {});

// decode_peaks with a file that the caller made (and removes or keeps): the
// decoder overwrites it with the sound, which is then reduced from it.
std::expected<std::vector<double>, std::string> decode_peaks_into(
    const std::string& video_path, const std::string& raw_path, int num_points,
    const std::function<void(const std::string& raw_path)>& before_decoding = {});

// The waveform of a video: num_points zeros when it has no sound, no duration,
// or anything fails (logged as "[ERROR] extract_audio_peaks: ..."); never fails.
std::vector<double> extract_audio_peaks(const std::string& video_path, int num_points = 1200);
