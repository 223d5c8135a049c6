/*
 * Folds samples into one running pair per block, which add hands out when the block is full and
 * partial shows before that.
 */
#include "media/signal_levels.h"

#include <algorithm>

// With 0 samples a block, add would take nothing per round and never advance.
LevelBuilder::LevelBuilder(std::size_t block_samples) : block_samples_(std::max<std::size_t>(1, block_samples)) {}

void LevelBuilder::add(std::span<const std::int16_t> samples, std::vector<SamplePair>& completed) {
  std::size_t offset = 0;
  while (offset < samples.size()) {
    const std::size_t count = std::min(samples.size() - offset, block_samples_ - filled_);
    const auto part = samples.subspan(offset, count);
    const auto [low, high] = std::ranges::minmax(part);
    // A new block replaces the old pair; merging with it, or with the initial zeros, would give a
    // lone -5 the maximum 0.
    if (filled_ == 0) {
      current_ = {low, high};
    } else {
      current_ = {std::min(current_.min, low), std::max(current_.max, high)};
    }
    filled_ += count;
    offset += count;
    if (filled_ == block_samples_) {
      completed.push_back(current_);
      filled_ = 0;
    }
  }
}

std::optional<SamplePair> LevelBuilder::partial() const {
  if (filled_ == 0) return std::nullopt;
  return current_;
}

std::uint64_t readable_level_pairs(std::uint64_t samples, std::size_t block_samples, bool ended) {
  if (block_samples == 0) return 0;
  const std::uint64_t whole = samples / block_samples;
  return ended && samples % block_samples != 0 ? whole + 1 : whole;
}
