// libFuzzer target for the Range header decision and the multipart layout.
//
// Two kinds of input, chosen by the first byte:
// - free: the rest is a header value, decided against a file size taken from
//   the input; the decision must be well formed (ranges inside the file,
//   apart from one another, no more than max_ranges_per_header);
// - structured: the rest describes up to eight ranges, written out as a
//   header with blanks and empty elements here and there; the decision must
//   match a model that marks the requested bytes of a small file one by one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stream/byte_ranges.h"
#include "stream/range_body.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
    return value;
  }
  std::string_view rest() const {
    return {reinterpret_cast<const char*>(data_) + std::min(at_, size_), size_ - std::min(at_, size_)};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// What every decision must satisfy, and the multipart body built from it.
void check_well_formed(const RangeDecision& decision, std::uint64_t file_size) {
  if (decision.answer != RangeAnswer::partial) {
    require(decision.ranges.empty());
    return;
  }
  require(!decision.ranges.empty() && decision.ranges.size() <= max_ranges_per_header);
  std::vector<ByteRange> sorted = decision.ranges;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    require(sorted[i].length >= 1);
    require(sorted[i].first < file_size && sorted[i].length <= file_size - sorted[i].first);
    if (i > 0) require(sorted[i - 1].first + sorted[i - 1].length < sorted[i].first);  // apart, not touching
    total += sorted[i].length;
  }
  require(total <= file_size);

  if (decision.ranges.size() > 1) {
    const ResponseBody body = multipart_body(decision.ranges, file_size, "video/mp4", "BOUNDARY");
    std::uint64_t sum = 0;
    std::uint64_t file_bytes = 0;
    for (const BodyPiece& piece : body.pieces()) {
      require(piece.size() > 0);
      const auto at = body.locate(sum);
      require(at.piece == &piece && at.offset_in_piece == 0);
      const auto last = body.locate(sum + piece.size() - 1);
      require(last.piece == &piece && last.offset_in_piece == piece.size() - 1);
      if (piece.file_length > 0) {
        require(piece.file_offset < file_size && piece.file_length <= file_size - piece.file_offset);
        file_bytes += piece.file_length;
      }
      sum += piece.size();
    }
    require(sum == body.size() && file_bytes == total);
  }
  for (const ByteRange& range : decision.ranges) {
    const std::string value = content_range_value(range, file_size);
    require(value == "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" +
                         std::to_string(file_size));
  }
}

// Writes up to eight requested from the input into a header, and decides the
// answer the slow way: mark each requested byte of the (small) file.
void check_against_model(Input& input) {
  const std::uint64_t file_size = input.number(2) % 2048;
  const int range_count = input.byte() % 9;
  std::string header = input.byte() % 2 ? "bytes=" : "Bytes=";
  std::vector<bool> marked(file_size, false);
  std::vector<ByteRange> in_order;  // each satisfiable item as requested
  bool suffix_of_empty = false;
  for (int i = 0; i < range_count; ++i) {
    const std::uint8_t shape = input.byte();
    const std::uint64_t a = input.number(2) % 2600;
    const std::uint64_t b = a + input.number(2) % 2600;
    if (i > 0) header += shape & 8 ? " ,\t" : ",";
    if (shape & 16) header += ", ";  // an empty element
    std::uint64_t first = 0, last = 0;
    bool satisfiable = false;
    switch (shape % 3) {
      case 0:  // first-last
        header += std::to_string(a) + "-" + std::to_string(b);
        satisfiable = a < file_size;
        first = a;
        last = std::min(b, file_size - 1);
        break;
      case 1:  // first-
        header += std::to_string(a) + "-";
        satisfiable = a < file_size;
        first = a;
        last = file_size - 1;
        break;
      default:  // -suffix
        header += "-" + std::to_string(a);
        satisfiable = a > 0 && file_size > 0;
        suffix_of_empty = suffix_of_empty || (a > 0 && file_size == 0);
        first = file_size - std::min(a, file_size);
        last = file_size - 1;
        break;
    }
    if (!satisfiable) continue;
    in_order.push_back({first, last - first + 1});
    for (std::uint64_t byte = first; byte <= last; ++byte) marked[byte] = true;
  }

  const RangeDecision decision = decide_byte_ranges(header, file_size);
  check_well_formed(decision, file_size);
  if (range_count == 0) {
    require(decision.answer == RangeAnswer::whole);
    return;
  }
  if (in_order.empty()) {
    require(decision.answer == (suffix_of_empty ? RangeAnswer::whole : RangeAnswer::unsatisfiable));
    return;
  }
  require(decision.answer == RangeAnswer::partial);

  // The runs of marked bytes, ascending.
  std::vector<ByteRange> runs;
  for (std::uint64_t byte = 0; byte < file_size; ++byte) {
    if (!marked[byte]) continue;
    if (!runs.empty() && runs.back().first + runs.back().length == byte) {
      ++runs.back().length;
    } else {
      runs.push_back({byte, 1});
    }
  }
  // The client's order stays only when no two requested overlap or touch, which
  // is when each item is a run of its own.
  if (runs.size() == in_order.size()) {
    require(decision.ranges == in_order);
  } else {
    require(decision.ranges == runs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t mode = input.byte();
  if (mode % 2 == 0) {
    // A small size most of the time, any 64-bit size sometimes.
    const std::uint64_t raw = input.number(8);
    const std::uint64_t file_size = mode % 4 == 0 ? raw % 100000 : raw;
    const std::string_view header = input.rest();
    const RangeDecision decision = decide_byte_ranges(header, file_size);
    check_well_formed(decision, file_size);
    require(decide_byte_ranges(header, file_size) == decision);
  } else {
    check_against_model(input);
  }
  return 0;
}
