/*
 * Checks dialog_glob twice: first the exact text of the glob, then which file names that glob
 * accepts when fnmatch applies it.
 */
#include "app/dialog_patterns.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace {

TEST(DialogPatterns, BecomeGlobsOfBothLetterCases) {
  struct Case {
    const char* pattern;
    const char* glob;
  };
  const std::vector<Case> cases = {
      {"*.mp4", "*.[mM][pP]4"},
      {"*.MOV", "*.[mM][oO][vV]"},
      {"*.webm", "*.[wW][eE][bB][mM]"},
      {"*.*", "*"},
      {"*", "*"},
      {"*.m4a", "*.[mM]4[aA]"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_glob(c.pattern), c.glob) << c.pattern;
}

// The globs match the way the GTK chooser's matcher does (fnmatch syntax).
TEST(DialogPatterns, MatchFileNamesInAnyCase) {
  struct Case {
    const char* pattern;
    const char* file;
    bool listed;
  };
  // "mp4" is not listed because the glob still demands a dot, while README is listed only because
  // "*.*" became "*".
  const std::vector<Case> cases = {
      {"*.mov", "Clip.MOV", true},   {"*.mov", "clip.mov", true},   {"*.mov", "clip.Mov", true},
      {"*.mp4", "take.MP4", true},   {"*.mp4", "take.mp3", false},  {"*.mp4", "mp4", false},
      {"*.*", "README", true},       {"*.*", "a.b", true},          {"*.aac", "song.AAC", true},
  };
  for (const auto& c : cases) {
    const std::string glob = dialog_glob(c.pattern);
    // fnmatch returns 0 for a match. Flags of 0 keep it case-sensitive, so Clip.MOV can match only
    // through the brackets.
    EXPECT_EQ(::fnmatch(glob.c_str(), c.file, 0) == 0, c.listed) << c.pattern << " " << c.file;
  }
}

}  // namespace
