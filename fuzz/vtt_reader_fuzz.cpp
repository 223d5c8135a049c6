// Fuzzes the WebVTT reader. Any bytes must be read without a fault; for valid
// UTF-8 the cues must also keep their promises: pieces trimmed, no piece
// holding a line end or an arrow, text being the lines joined
// with one space, and the cues surviving a write-back in the page's layout.
// The UTF-8 check is compared with GLib's along the way.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/subtitle_files.h"
#include "bridge/text.h"
#include "tests/compose_vtt.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

bool is_clean_piece(const std::string& piece) {
  return piece == trim_unicode_space(piece) && piece.find_first_of("\r\n") == std::string::npos &&
         piece.find("-->") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cues = parse_vtt_text(text);  // promised nothing but no fault on bad bytes

  const bool valid = is_valid_utf8(text);
  // GLib refuses NUL bytes, which are valid UTF-8.
  if (std::memchr(text.data(), '\0', text.size()) == nullptr) {
    require(valid == static_cast<bool>(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)),
            "is_valid_utf8 agrees with g_utf8_validate");
  }
  if (!valid) return 0;

  for (const auto& cue : cues) {
    require(is_clean_piece(cue.start), "start trimmed, one line, no arrow");
    require(is_clean_piece(cue.end), "end trimmed, one line, no arrow");
    require(is_clean_piece(cue.id), "id trimmed, one line, no arrow");
    std::string joined;
    for (const auto& line : cue.lines) {
      require(!line.empty() && is_clean_piece(line), "text lines non-empty and clean");
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    require(joined == cue.text, "text is the lines joined by one space");
  }
  const std::string json = cues_to_json(cues).dump();  // throws on invalid UTF-8
  require(!json.empty(), "cues as JSON");

  const auto reread = parse_vtt_text(test_support::compose_vtt(cues));
  require(cues_to_json(reread) == cues_to_json(cues), "cues survive a write-back");
  return 0;
}
