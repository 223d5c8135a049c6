#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(AsciiLower, FoldsOnlyTheLettersAToZ) {
  const std::pair<std::string, std::string> cases[] = {
      {".MP4", ".mp4"},
      {".WebM", ".webm"},
      {"", ""},
      {"@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"\xC3\x89T\xC3\x89.MKV", "\xC3\x89t\xC3\x89.mkv"},  // "ÉTÉ.MKV": the UTF-8 bytes stay
      {"動画.AVI", "動画.avi"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(ascii_lower(text), lower) << text;
}
