/*
 * Turns a Range header value and a file size into an answer in two stages. The header is first
 * parsed without regard to the file, and one malformed element discards all of it. The parsed
 * ranges are then fitted to the size, those that select no bytes are dropped, and the rest are
 * merged if any of them meet. The number parser consumes its view from the front, so whatever
 * remains afterwards shows whether stray characters follow.
 */
#include "stream/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Stands both for a number too large to hold and for the missing end of an open range; clamping to
// the file size treats the two alike.
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// One requested range as written; nothing is known about the file yet.
struct RequestedRange {
  bool suffix = false;
  std::uint64_t first = 0;  // or the suffix length
  // Empty for "first-", which runs to the end of the file, and for a suffix.
  std::optional<std::uint64_t> last;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A token character (RFC 9110, section 5.6.2).
bool is_tchar(char c) {
  if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Reads leading digits; a value beyond 64 bits saturates. Nothing when the
// text does not start with a digit.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  std::uint64_t value = 0;
  while (!text.empty() && is_digit(text.front())) {
    const auto digit = static_cast<std::uint64_t>(text.front() - '0');
    // Comparing before multiplying keeps the product from wrapping. After the digits
    // 1844674407370955161, a 5 gives a bound of 1844674407370955161 and still fits, while a 6
    // lowers the bound to 1844674407370955160 and saturates. Once saturated, the value stays so
    // for any further digits.
    value = value > (saturated - digit) / 10 ? saturated : value * 10 + digit;
    text.remove_prefix(1);
  }
  return value;
}

// "first-last", "first-" or "-suffix", nothing else around it.
std::optional<RequestedRange> parse_requested_range(std::string_view text) {
  RequestedRange item;
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
    const auto length = take_number(text);
    if (!length || !text.empty()) return std::nullopt;
    item.suffix = true;
    item.first = *length;
    return item;
  }
  const auto first = take_number(text);
  // The dash must follow the digits directly: blanks are trimmed only around an element, so "0 -1"
  // is refused.
  if (!first || text.empty() || text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  item.first = *first;
  if (!text.empty()) {
    item.last = take_number(text);
    // Two numbers beyond 64 bits saturate to the same value and pass this order check; such a
    // range is dropped later, as its first is never below the file size.
    if (!item.last || !text.empty() || *item.last < *first) return std::nullopt;
  }
  return item;
}

// The ranges of a "bytes" range list; nothing when the header is to be
// ignored.
std::optional<std::vector<RequestedRange>> parse_requested_ranges(std::string_view header) {
  header = trim_blanks(header);
  const auto equals = header.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view unit = header.substr(0, equals);
  if (unit.empty() || !std::ranges::all_of(unit, is_tchar)) return std::nullopt;
  if (!equals_ignoring_case(unit, "bytes")) return std::nullopt;

  std::vector<RequestedRange> requested;
  std::string_view rest = header.substr(equals + 1);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view element = trim_blanks(rest.substr(0, comma));
    if (!element.empty()) {
      // Checked before parsing, so the 65th non-empty element ends the work at once and the vector
      // stays bounded.
      if (requested.size() == max_ranges_per_header) return std::nullopt;
      const auto item = parse_requested_range(element);
      if (!item) return std::nullopt;
      requested.push_back(*item);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (requested.empty()) return std::nullopt;
  return requested;
}

// Sorts and merges when any two ranges overlap or touch.
void coalesce(std::vector<ByteRange>& ranges) {
  // Sorting a copy leaves the client's order untouched when nothing has to be merged.
  std::vector<ByteRange> sorted = ranges;
  std::ranges::sort(sorted, {}, &ByteRange::first);
  bool apart = true;
  for (std::size_t i = 1; i < sorted.size() && apart; ++i) {
    // The strict comparison counts touching ranges as meeting: for 0-9 and 10-19, 0 + 10 < 10 is
    // false. The sums cannot overflow, since each range already lies within the file.
    apart = sorted[i - 1].first + sorted[i - 1].length < sorted[i].first;
  }
  if (apart) return;

  ranges.clear();
  for (const ByteRange& range : sorted) {
    if (!ranges.empty() && range.first <= ranges.back().first + ranges.back().length) {
      ByteRange& merged = ranges.back();
      // The larger end wins because a later range may lie inside the merged one: 0-9 with 5-7
      // gives max(10, 8) - 0 = 10, not 8.
      merged.length = std::max(merged.first + merged.length, range.first + range.length) - merged.first;
    } else {
      ranges.push_back(range);
    }
  }
}

}  // namespace

RangeDecision decide_byte_ranges(std::string_view header, std::uint64_t file_size) {
  const auto requested = parse_requested_ranges(header);
  if (!requested) return {};

  RangeDecision decision{.answer = RangeAnswer::partial, .ranges = {}};
  bool asks_for_nothing = false;  // a suffix of an empty file
  for (const RequestedRange& item : *requested) {
    if (item.suffix) {
      // Skipped before the empty-file case, so "-0" is unsatisfiable there as well.
      if (item.first == 0) continue;
      if (file_size == 0) {
        asks_for_nothing = true;
        continue;
      }
      const std::uint64_t length = std::min(item.first, file_size);
      decision.ranges.push_back({.first = file_size - length, .length = length});
    } else {
      // For an empty file this skips every such range, which keeps file_size - 1 below from
      // wrapping around.
      if (item.first >= file_size) continue;
      // An open end becomes the last byte: "100-" of 10000 bytes gives last 9999 and length 9900.
      const std::uint64_t last = std::min(item.last.value_or(saturated), file_size - 1);
      decision.ranges.push_back({.first = item.first, .length = last - item.first + 1});
    }
  }
  if (decision.ranges.empty()) {
    return {.answer = asks_for_nothing ? RangeAnswer::whole : RangeAnswer::unsatisfiable, .ranges = {}};
  }
  coalesce(decision.ranges);
  return decision;
}
