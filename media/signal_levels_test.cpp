/*
 * Checks LevelBuilder against a plain block-by-block calculation over the whole input, with the
 * samples cut into pieces in many ways, and checks readable_level_pairs on a table of counts
 * around block edges. The noise comes from fixed seeds, so a failing case can be run again with
 * the same samples.
 */
#include "media/signal_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The pairs computed directly, block by block, the last one partial or not.
std::vector<SamplePair> direct_pairs(const std::vector<std::int16_t>& samples, std::size_t block) {
  std::vector<SamplePair> pairs;
  for (std::size_t start = 0; start < samples.size(); start += block) {
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + block));
    const auto [low, high] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(start), end);
    pairs.push_back({*low, *high});
  }
  return pairs;
}

// Stays within 30000 either way, so the 16-bit extremes that a test plants are the sole lowest and
// highest values in their blocks.
std::vector<std::int16_t> noise(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-30000, 30000);
  std::vector<std::int16_t> samples(count);
  for (auto& sample : samples) sample = static_cast<std::int16_t>(value(generator));
  return samples;
}

TEST(LevelBuilder, PiecesOfAnySizeGiveTheDirectPairs) {
  constexpr std::int16_t lowest = std::numeric_limits<std::int16_t>::min();
  constexpr std::int16_t highest = std::numeric_limits<std::int16_t>::max();
  std::vector<std::int16_t> extremes = noise(1000, 2);
  // With blocks of 256, index 0 opens the first block, 511 closes the second, and 700 lies in the
  // third (512 to 767), which the pieces 1, 255, 3 cut at 515, 518 and 519.
  extremes[0] = lowest;    // the first sample of a block
  extremes[511] = highest;  // the last sample of a block
  extremes[700] = lowest;  // inside a block that straddles pieces
  // Shows up a builder that starts from a pair of zeros: the maximum would come out as 0 instead
  // of the lowest value. 300 samples are 18 blocks of 16 and 12 over.
  std::vector<std::int16_t> all_lowest(300, lowest);
  struct Case {
    std::string name;
    std::vector<std::int16_t> samples;
    std::size_t block;
    std::vector<std::size_t> pieces;  // sizes, repeated until the samples run out
    bool ends_partial;
  };
  const std::vector<Case> cases = {
      {"blocks straddle every piece", noise(100, 1), 16, {7}, true},
      {"pieces of one and of nearly a block", extremes, 256, {1, 255, 3}, true},
      {"whole blocks only", noise(8192, 3), 4096, {1000}, false},
      {"a piece exactly a block", noise(64, 4), 16, {16}, false},
      {"a piece of many blocks and a remainder", noise(5000, 5), 16, {4999, 1}, true},
      {"one sample", {-5}, 4096, {1}, true},
      {"all at the lowest value", all_lowest, 16, {13}, true},
      {"nothing", {}, 16, {5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBuilder builder(c.block);
    std::vector<SamplePair> pairs;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < c.samples.size(); ++i) {
      // The sizes are taken in turn, and the last piece is cut to what is left.
      const std::size_t size = std::min(c.pieces[i % c.pieces.size()], c.samples.size() - offset);
      const std::size_t before = pairs.size();
      builder.add(std::span(c.samples).subspan(offset, size), pairs);
      offset += size;
      // Only whole blocks come out while the samples arrive.
      EXPECT_EQ(pairs.size() - before, offset / c.block - before);
    }
    // Asked once, after the last piece; the direct pairs include the partial block, so it has to
    // be appended before the comparison.
    const auto partial = builder.partial();
    EXPECT_EQ(partial.has_value(), c.ends_partial);
    if (partial) pairs.push_back(*partial);
    EXPECT_EQ(pairs, direct_pairs(c.samples, c.block));
  }
}

TEST(LevelBuilder, ReadablePairsWhileDecodingAndOnceEnded) {
  struct Case {
    std::uint64_t samples;
    std::size_t block;
    bool ended;
    std::uint64_t pairs;
  };
  // 8193 samples in blocks of 256 are 32 whole blocks and one sample, which becomes pair 33 once
  // the decode has ended. Exact multiples gain nothing at the end.
  const std::vector<Case> cases = {
      {0, 16, false, 0},   {0, 16, true, 0},      {15, 16, false, 0},   {15, 16, true, 1},
      {16, 16, false, 1},  {16, 16, true, 1},     {17, 16, false, 1},   {17, 16, true, 2},
      {4095, 4096, true, 1}, {8192, 4096, false, 2}, {8193, 256, false, 32}, {8193, 256, true, 33},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_level_pairs(c.samples, c.block, c.ended), c.pairs)
        << c.samples << " samples, blocks of " << c.block << (c.ended ? ", ended" : "");
  }
}

}  // namespace
