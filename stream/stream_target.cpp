/*
 * Each resolver turns an untrusted request parameter into something the application already
 * offers, or into nothing. The stream and music resolvers share the helpers below: one tells
 * whether a path names an existing regular file, the other makes it absolute so that it can be
 * compared. The waveform resolver opens no file; it parses a number and hands it to its source. No
 * state is kept between calls.
 */
#include "stream/stream_target.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path with a NUL byte names nothing: the system would read only up to it.
bool is_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Does not resolve links or "..", so two spellings of one file stay different paths.
std::optional<std::filesystem::path> absolute_path(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  return absolute;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so "%4" is copied as it is. In "%%41" the first "%" is
    // copied and "%41" then gives "A".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Steps over the digits; the decoded byte is not read again, so "%252F" ends as "%2F".
      i += 2;
    } else if (c == '+' && plus_as_space) {
      decoded += ' ';
    } else {
      decoded += c;
    }
  }
  return decoded;
}

std::optional<std::filesystem::path> resolve_stream_target(const std::string& path_param,
                                                           const std::optional<std::string>& current_video) {
  // An unset or empty video, or one that cannot be made absolute, leaves nothing to match or to
  // fall back on.
  const auto current = current_video && !current_video->empty() ? absolute_path(*current_video) : std::nullopt;
  if (!path_param.empty()) {
    const std::array<std::string, 3> candidates = {path_param, percent_decode(path_param, false),
                                                   percent_decode(path_param, true)};
    for (const std::string& candidate : candidates) {
      if (candidate.empty() || !is_regular_file(candidate)) continue;
      const auto absolute = absolute_path(candidate);
      if (absolute && current && *absolute == *current) return absolute;
      // Another existing file ends the search here: neither a later candidate nor the fallback
      // below may replace it.
      return std::nullopt;
    }
  }
  if (current && is_regular_file(current->string())) return current;
  return std::nullopt;
}

std::optional<DecodedSignal> resolve_waveform_target(const std::string& generation_param,
                                                     const KeptSignalSource& kept_signal) {
  // all_of holds for an empty text, so emptiness needs its own test.
  if (!kept_signal || generation_param.empty() ||
      !std::ranges::all_of(generation_param, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t generation = 0;
  const char* end = generation_param.data() + generation_param.size();
  const auto [stop, error] = std::from_chars(generation_param.data(), end, generation);
  // 18446744073709551616 is one too large for 64 bits and is refused here, before the source is
  // asked.
  if (error != std::errc() || stop != end) return std::nullopt;
  return kept_signal(generation);
}

std::optional<std::filesystem::path> resolve_music_target(const std::string& path_param,
                                                          const ChosenMusicCheck& is_chosen) {
  // Calling an empty std::function would throw, so a missing check refuses every path.
  if (!is_chosen || path_param.empty() || !is_regular_file(path_param)) return std::nullopt;
  const auto absolute = absolute_path(path_param);
  if (!absolute || !is_chosen(absolute->string())) return std::nullopt;
  return absolute;
}
