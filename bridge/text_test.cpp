#include "bridge/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"WEBVTT", true},
      {"こんにちは 世界", true},
      {std::string("a\0b", 3), true},        // NUL is a character like any other
      {"\xEF\xBB\xBF" "WEBVTT", true},       // byte-order mark
      {"\xC2\x80", true},                    // U+0080, the first two-byte character
      {"\xDF\xBF", true},                    // U+07FF
      {"\xE0\xA0\x80", true},                // U+0800, the first three-byte character
      {"\xED\x9F\xBF", true},                // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},                // U+E000, just above them
      {"\xEF\xBF\xBF", true},                // U+FFFF
      {"\xF0\x9F\x8E\xAC", true},            // U+1F3AC, a four-byte character
      {"\xF4\x8F\xBF\xBF", true},            // U+10FFFF, the last one
      {"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", false},  // こんにちは in Shift JIS
      {"\x80", false},                       // continuation byte without a lead
      {"\xBF" "abc", false},
      {"\xC0\xAF", false},                   // overlong "/"
      {"\xC1\xBF", false},                   // overlong U+007F
      {"\xE0\x9F\xBF", false},               // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},           // overlong U+FFFF
      {"\xED\xA0\x80", false},               // U+D800, a surrogate
      {"\xED\xBF\xBF", false},               // U+DFFF
      {"\xF4\x90\x80\x80", false},           // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},       // five-byte form
      {"\xFE", false},
      {"\xFF", false},
      {"\xE3\x81", false},                   // あ cut short at the end
      {"\xE3\x81" "a", false},               // ... and before an ASCII letter
      {"\xF0\x9F\x8E", false},
      {"ok\xC3", false},
      {"\xC3\x28", false},                   // second byte is not a continuation
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
  }
}

TEST(TrimUnicodeSpace, TrimsEveryUnicodeSpaceAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {" a ", "a"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\x1C\x1D\x1E\x1F" "a\x1F", "a"},          // information separators
      {"\xE3\x80\x80字幕\xE3\x80\x80", "字幕"},    // U+3000, the ideographic space
      {"\xE3\x80\x80\xE3\x80\x80", ""},
      {"\xC2\x85" "a\xC2\xA0", "a"},               // U+0085, U+00A0
      {"\xE1\x9A\x80" "a", "a"},                   // U+1680
      {"\xE2\x80\x80" "a\xE2\x80\x8A", "a"},       // U+2000, U+200A
      {"\xE2\x80\xA8" "a\xE2\x80\xA9", "a"},       // U+2028, U+2029
      {"\xE2\x80\xAF" "a\xE2\x81\x9F", "a"},       // U+202F, U+205F
      {"a \xE3\x80\x80 b", "a \xE3\x80\x80 b"},    // spaces inside stay
      {"\xEF\xBB\xBF" "WEBVTT ", "\xEF\xBB\xBF" "WEBVTT"},  // a byte-order mark is no space
      {" \xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // U+200B is no space
      {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},    // nor U+180E, any more
      {"\xE3\x80\x81", "\xE3\x80\x81"},            // 、(U+3001) differs from U+3000 in its last byte
      {" \xE3\x80 ", "\xE3\x80"},                  // a cut U+3000 is kept as bytes
      {"\xFF \xE3\x80\x80", "\xFF"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_unicode_space(text), trimmed) << testing::PrintToString(text);
  }
}

}  // namespace
