/*
 * Turns ffmpeg's status output into times in seconds. The reader joins the pieces of the stream
 * into lines and hands finished lines to status_line_time, which looks for time fields and has
 * read_clock parse what follows them. Malformed text gives an empty optional, not an error. The
 * rate limiter takes no part in the parsing.
 */
#include "media/ffmpeg_progress.h"

#include <cstdint>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }

// Reads digits at `at`; at least `min` and, unless 0, at most `max` of them.
std::optional<std::int64_t> read_digits(std::string_view text, std::size_t& at, std::size_t min,
                                        std::size_t max) {
  std::int64_t value = 0;
  std::size_t count = 0;
  while (at < text.size() && is_digit(text[at]) && (max == 0 || count < max)) {
    // Checked before multiplying, so a result is at most 10,000,009. As hours, times 3600 and a
    // scale of 1,000,000, that is about 3.6e16, which still fits 64 bits.
    if (value > 1'000'000) return std::nullopt;  // no real time has this many hours
    value = value * 10 + (text[at] - '0');
    ++at;
    ++count;
  }
  // With max 2, "123" stops after "12" and is refused because another digit follows.
  if (count < min || (at < text.size() && is_digit(text[at]))) return std::nullopt;
  return value;
}

// "[-]H+:MM:SS[.f]" at the start of `text`, up to white space or the end.
std::optional<double> read_clock(std::string_view text) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  const auto hours = read_digits(text, at, 1, 0);
  if (!hours || at >= text.size() || text[at++] != ':') return std::nullopt;
  const auto minutes = read_digits(text, at, 2, 2);
  if (!minutes || *minutes >= 60 || at >= text.size() || text[at++] != ':') return std::nullopt;
  const auto seconds = read_digits(text, at, 2, 2);
  if (!seconds || *seconds >= 60) return std::nullopt;
  // The fraction's digits (six at most count) over their power of ten, so
  // that "03.98" reads as the double nearest to 3.98.
  std::int64_t scale = 1;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    for (; at < text.size() && is_digit(text[at]); ++at) {
      // Digits after the sixth add nothing but are still consumed, so that the check below sees
      // what follows the number.
      if (at - first < 6) {
        fraction = fraction * 10 + (text[at] - '0');
        scale *= 10;
      }
    }
    if (at == first) return std::nullopt;
  }
  if (at < text.size() && !is_space(text[at])) return std::nullopt;
  const std::int64_t whole = *hours * 3600 + *minutes * 60 + *seconds;
  const double total = static_cast<double>(whole * scale + fraction) / static_cast<double>(scale);
  // The sign comes last: in "-00:00:00.47" the hours are 0 and could not carry it.
  return negative ? -total : total;
}

}  // namespace

std::optional<double> status_line_time(std::string_view line) {
  constexpr std::string_view kField = "time=";
  std::optional<double> found;
  for (std::size_t at = line.find(kField); at != std::string_view::npos; at = line.find(kField, at + 1)) {
    if (at > 0 && !is_space(line[at - 1])) continue;
    std::string_view value = line.substr(at + kField.size());
    if (const auto time = read_clock(value)) found = time;
  }
  return found;
}

std::optional<double> FfmpegProgressReader::feed(std::string_view bytes) {
  std::optional<double> latest;
  while (!bytes.empty()) {
    const auto end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      if (!overlong_) line_.append(bytes);
      if (line_.size() > kLongestLine) {
        line_.clear();
        // Remembered until the line ends, so that its tail is not parsed as a line of its own.
        overlong_ = true;
      }
      break;
    }
    if (!overlong_) {
      line_.append(bytes.substr(0, end));
      if (const auto time = status_line_time(line_)) latest = time;
    }
    line_.clear();
    overlong_ = false;
    bytes.remove_prefix(end + 1);
  }
  return latest;
}

bool RateLimiter::allow(Clock::time_point now) {
  if (last_ && now - *last_ < gap_) return false;
  // Refused events leave this alone, so a steady stream of them cannot postpone the next pass.
  last_ = now;
  return true;
}
