/*
 * Runs tables of header values and file sizes through decide_byte_ranges and compares the complete
 * decision, both answer and ranges. Headers write inclusive first-last pairs while expectations
 * hold first and length, so "0-1023" becomes {0, 1024}. A mismatch is reported with its header and
 * size, and the remaining cases still run.
 */
#include "stream/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tables fill these members by position and check() unpacks them in the same order, so
// reordering them means changing both.
struct Case {
  std::string header;
  std::uint64_t size;
  RangeDecision expected;
};

RangeDecision whole() { return {.answer = RangeAnswer::whole, .ranges = {}}; }
RangeDecision unsatisfiable() { return {.answer = RangeAnswer::unsatisfiable, .ranges = {}}; }
// Equality compares the ranges in sequence, so the order given here is part of the expectation.
RangeDecision partial(std::vector<ByteRange> ranges) {
  return {.answer = RangeAnswer::partial, .ranges = std::move(ranges)};
}

// Writes ranges as first+length, so 0-1 and 5-6 read "partial [0+2] [5+2]".
std::string describe(const RangeDecision& decision) {
  std::string text = decision.answer == RangeAnswer::whole       ? "whole"
                     : decision.answer == RangeAnswer::partial ? "partial"
                                                               : "unsatisfiable";
  for (const ByteRange& range : decision.ranges) {
    text += " [" + std::to_string(range.first) + "+" + std::to_string(range.length) + "]";
  }
  return text;
}

void check(const std::vector<Case>& cases) {
  for (const auto& [header, size, expected] : cases) {
    const RangeDecision decision = decide_byte_ranges(header, size);
    EXPECT_EQ(decision, expected) << "\"" << header << "\" of " << size << ": got " << describe(decision);
  }
}

TEST(DecideByteRanges, SingleRanges) {
  // For "-500" of 10000 bytes the range starts at 10000 - 500 = 9500; for "100-" the last byte is
  // 9999, giving 9900 bytes.
  check({
      {"bytes=0-1023", 10000, partial({{0, 1024}})},
      {"bytes=0-0", 1, partial({{0, 1}})},
      {"bytes=9999-9999", 10000, partial({{9999, 1}})},
      {"bytes=100-", 10000, partial({{100, 9900}})},
      {"bytes=0-", 10000, partial({{0, 10000}})},
      {"bytes=-500", 10000, partial({{9500, 500}})},
      {"bytes=-10000", 10000, partial({{0, 10000}})},
      {"Bytes=0-1", 10, partial({{0, 2}})},      // the unit is compared without case
      {"BYTES=0-1", 10, partial({{0, 2}})},
      {"  bytes=0-1  ", 10, partial({{0, 2}})},  // blanks around the value
      {"bytes=\t0-1", 10, partial({{0, 2}})},
  });
}

TEST(DecideByteRanges, EndsPastTheFileAreClamped) {
  // 18446744073709551615 is the largest 64-bit value and is read exactly, while the longer numbers
  // saturate to it. Either way the last byte becomes 99, so the length is 100.
  check({
      {"bytes=50-200", 100, partial({{50, 50}})},
      {"bytes=0-18446744073709551615", 100, partial({{0, 100}})},
      {"bytes=0-99999999999999999999999", 100, partial({{0, 100}})},  // beyond 64 bits
      {"bytes=-200", 100, partial({{0, 100}})},                        // a suffix longer than the file
      {"bytes=-99999999999999999999999", 100, partial({{0, 100}})},
  });
}

TEST(DecideByteRanges, NothingSatisfiable) {
  // Offsets in a 100-byte file end at 99, so a first of 100 is already outside. A list is
  // unsatisfiable only when each of its elements is dropped, and an empty file drops any range
  // that names a first byte.
  check({
      {"bytes=100-", 100, unsatisfiable()},
      {"bytes=100-200", 100, unsatisfiable()},
      {"bytes=200-300", 100, unsatisfiable()},
      {"bytes=99999999999999999999999-", 100, unsatisfiable()},
      {"bytes=-0", 100, unsatisfiable()},  // a suffix must be non-zero
      {"bytes=100-,200-300,-0", 100, unsatisfiable()},
      {"bytes=0-0", 0, unsatisfiable()},
      {"bytes=0-", 0, unsatisfiable()},
  });
}

TEST(DecideByteRanges, EmptyFileWithASuffixIsServedWhole) {
  // In the second case 0-5 is dropped, but the suffix alone is enough to turn the answer from
  // unsatisfiable to whole.
  check({
      {"bytes=-1", 0, whole()},
      {"bytes=0-5,-1", 0, whole()},
  });
}

TEST(DecideByteRanges, InvalidOrForeignHeadersAreIgnored) {
  // One bad element discards the good ones too: "0-1,5-3" gives the whole file, not its first two
  // bytes. A list with no elements, such as "bytes=,", counts as ignored rather than
  // unsatisfiable.
  check({
      {"", 100, whole()},
      {"bytes", 100, whole()},
      {"bytes=", 100, whole()},
      {"bytes=,", 100, whole()},
      {"bytes=-", 100, whole()},
      {"bytes=5-3", 100, whole()},  // last before first
      {"bytes=0-1,5-3", 100, whole()},
      {"bytes=a-b", 100, whole()},
      {"bytes=0-1x", 100, whole()},
      {"bytes=+1-2", 100, whole()},
      {"bytes=0--1", 100, whole()},
      {"bytes=--1", 100, whole()},
      {"bytes=0 -1", 100, whole()},
      {"bytes =0-1", 100, whole()},
      {"bytes=0-1;2-3", 100, whole()},
      {"items=0-1", 100, whole()},   // an unknown unit
      {"bytess=0-1", 100, whole()},
      {"=0-1", 100, whole()},
      {"by tes=0-1", 100, whole()},
      {"0-1", 100, whole()},
  });
}

TEST(DecideByteRanges, SeveralRangesKeepTheirOrderWhenApart) {
  // The second case lists 50-59 before 0-9 and must come back that way, since sorting takes effect
  // only when something merges.
  check({
      {"bytes=0-1,5-6", 100, partial({{0, 2}, {5, 2}})},
      {"bytes=50-59, 0-9", 100, partial({{50, 10}, {0, 10}})},
      {"bytes=0-9,\t20-29 ,-10", 100, partial({{0, 10}, {20, 10}, {90, 10}})},
      {"bytes=0-1,,5-6,", 100, partial({{0, 2}, {5, 2}})},  // empty list elements are skipped
      {"bytes=0-1,500-600", 100, partial({{0, 2}})},        // unsatisfiable ones are dropped
  });
}

TEST(DecideByteRanges, OverlappingOrTouchingRangesAreMerged) {
  // A single merge puts all ranges in ascending order: in "50-59,0-9,5-7" the last lies inside
  // 0-9, so 50-59 moves behind it although it meets nothing. In "0-0,2-2,1-1" the gap between the
  // first two closes only once the ranges are sorted.
  check({
      {"bytes=0-9,5-14", 100, partial({{0, 15}})},
      {"bytes=10-19,0-9", 100, partial({{0, 20}})},  // touching
      {"bytes=0-99,0-99,0-99", 100, partial({{0, 100}})},
      {"bytes=50-59,0-9,5-7", 100, partial({{0, 10}, {50, 10}})},
      {"bytes=-10,90-", 100, partial({{90, 10}})},
      {"bytes=0-0,2-2,1-1", 100, partial({{0, 3}})},
  });
}

TEST(DecideByteRanges, TooManyRangesAreIgnored) {
  std::string at_limit = "bytes=";
  std::vector<ByteRange> expected;
  for (std::size_t i = 0; i < max_ranges_per_header; ++i) {
    // Single bytes at even offsets, 0-0, 2-2 and so on up to 126-126, leave a one-byte gap between
    // neighbours, so none merge and all 64 stay in the expectation.
    at_limit += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    expected.push_back({2 * i, 1});
  }
  check({
      {at_limit, 1000, partial(expected)},
      {at_limit + ",500-500", 1000, whole()},
      {at_limit + ",,,", 1000, partial(expected)},  // empty elements do not count
  });

  std::string thousands = "bytes=";
  // These ranges touch and would merge into a single one of 5000 bytes; the answer is still whole
  // because the limit applies while parsing, before any merging.
  for (int i = 0; i < 5000; ++i) thousands += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
  check({{thousands, 100000, whole()}});
}

}  // namespace
