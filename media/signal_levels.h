#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The zoomable waveform's levels: the decoded sound (kDecodedSampleRate
// samples a second, see peaks.h) cut into blocks of a fixed number of
// samples, each block reduced to its lowest and its highest sample. The page
// draws a wide view from a coarse level instead of reading every sample.
// A level file holds the pairs one after another, each as two signed 16-bit
// little-endian numbers (min, then max): 4 bytes a block.

// Samples per block of level 0, 1 and 2.
inline constexpr std::array<std::size_t, 3> kSignalLevelBlocks = {16, 256, 4096};

// One block's lowest and highest sample, laid out as in a level file.
struct SamplePair {
  std::int16_t min;
  std::int16_t max;
  bool operator==(const SamplePair&) const = default;
};
static_assert(sizeof(SamplePair) == 4, "a level file holds 4 bytes a block");

// Reduces one stream of samples to a level's pairs as the samples arrive, in
// pieces of any size: a block may begin in one piece and end in another.
class LevelBuilder {
 public:
  explicit LevelBuilder(std::size_t block_samples);

  // Feeds the next samples in order and appends the pair of every block that
  // they complete to `completed`.
  void add(std::span<const std::int16_t> samples, std::vector<SamplePair>& completed);

  // The pair of the last block when it is partial (holds at least one sample
  // but fewer than a block); nothing when the samples filled whole blocks.
  std::optional<SamplePair> partial() const;

  std::size_t block_samples() const { return block_samples_; }

 private:
  std::size_t block_samples_;
  std::size_t filled_ = 0;  // samples of the current block so far
  SamplePair current_{0, 0};
};

// How many pairs of a level with `block_samples` can be read once `samples`
// samples are decoded: the whole blocks while the decode goes on, and the
// partial last block too once it has ended (nothing more will come).
std::uint64_t readable_level_pairs(std::uint64_t samples, std::size_t block_samples, bool ended);
