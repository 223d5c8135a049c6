#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What a Range request header asks of a file of a known size, decided as
// HTTP prescribes (RFC 9110, section 14) for the "bytes" unit. A pure
// function: no I/O, no allocation beyond the result.

// A satisfiable byte range of the file.
struct ByteRange {
  std::uint64_t first = 0;   // offset of the first byte
  std::uint64_t length = 0;  // bytes, at least 1

  std::uint64_t last() const { return first + length - 1; }
  bool operator==(const ByteRange&) const = default;
};

enum class RangeAnswer {
  whole,          // 200 with the whole file
  partial,        // 206 with the ranges, one part or multipart/byteranges
  unsatisfiable,  // 416 with "Content-Range: bytes */<size>"
};

struct RangeDecision {
  RangeAnswer answer = RangeAnswer::whole;
  std::vector<ByteRange> ranges;  // only for `partial`: ascending and apart when coalesced

  bool operator==(const RangeDecision&) const = default;
};

// Requested ranges beyond this many make the header ignored (the whole file is
// served): the answer to a request for thousands of tiny ranges, which HTTP
// allows a server to ignore.
inline constexpr std::size_t max_ranges_per_header = 64;

// Decides the answer to the Range header value `header` for a file of
// `file_size` bytes:
// - a unit other than "bytes" (compared without case), or syntax that is not
//   a range list, or more than max_ranges_per_header requested ranges: the
//   header is ignored and the answer is `whole`;
// - "first-last", "first-" and "-suffix" ranges, separated by commas with
//   optional blanks around them (empty list elements are skipped); last
//   before first is invalid syntax; a last past the file is clamped to its
//   end; a suffix longer than the file means the whole file; numbers too large
//   for 64 bits count as "past the end";
// - no satisfiable range: `unsatisfiable`; for an empty file only a non-zero
//   suffix is satisfiable, and it asks for nothing, so the answer is `whole`;
// - overlapping or touching ranges: all ranges are sorted and merged, so that
//   no byte is sent twice; otherwise the client's order is kept.
RangeDecision decide_byte_ranges(std::string_view header, std::uint64_t file_size);
