/*
 * Checks the resolvers against real files in a scratch folder, with the current video passed in
 * directly and no server running. The fixture writes two files, one that most cases treat as the
 * current video and one that must not be served as a stream. Expected paths are compared as
 * written, so a case also fixes which spelling of a path is accepted. The waveform test uses a
 * recording source instead of files, to see which numbers reach it.
 */
#include "stream/stream_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "stream/stream_access.h"
#include "tests/support.h"

namespace {

using test_support::ScratchDir;

TEST(PercentDecode, OnceWithAndWithoutPlus) {
  // Each case is the text, plus_as_space and the expected result. The last four broken or empty
  // forms must come through without reading past the end of the text.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"%2Fa%20b", false, "/a b"},
      {"%2fa%2Fb", false, "/a/b"},
      {"%252F", false, "%2F"},  // only one level
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2B", true, "+"},
      {"%E5%8B%95", false, "動"},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%zz%4g", false, "%zz%4g"},
      {"%%41", false, "%A"},
      {"", false, ""},
  };
  for (const auto& [text, plus, expected] : cases) EXPECT_EQ(percent_decode(text, plus), expected) << text;
}

// Gives each test its own folder with the two files, so a test may remove or replace them without
// touching the next one.
class ResolveStreamTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("a b"));
    // The space, the "+" and the non-ASCII letters make the decodings differ: reading this "+" as
    // a space would give "動画 1 2.mp4", which does not exist.
    current_ = dir_.file("a b/動画 1+2.mp4");
    other_ = dir_.file("other.mp4");
    test_support::write_file(current_, "current");
    test_support::write_file(other_, "other");
  }

  ScratchDir dir_;
  std::string current_;
  std::string other_;
};

TEST_F(ResolveStreamTarget, Candidates) {
  const std::string encoded = percent_encode_path(current_);
  std::string with_plus;  // "+" for each space, the rest encoded
  // Encodes byte by byte, so the three UTF-8 bytes of "動" become three escapes. The name's own "+"
  // is encoded too, which keeps it apart from the "+" that stands for a space.
  for (const char c : current_) with_plus += c == ' ' ? std::string("+") : percent_encode_path(std::string(1, c));

  const std::filesystem::path served = current_;
  // The expected value shows which rule decided. An existing file other than the current video
  // gives nothing, while a parameter that names no regular file in any decoding falls back to the
  // current video. The spelling with ".." exists but differs as text, so it is refused and does
  // not fall back.
  const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> cases = {
      {current_, served},                          // decoded once by the server
      {encoded, served},                           // encoded twice on the way
      {with_plus, served},                         // "+" for spaces: the third candidate
      {percent_encode_path(encoded), served},      // three times: no candidate names a file
      {other_, std::nullopt},                      // another existing file
      {percent_encode_path(other_), std::nullopt},
      {dir_.file("a b"), served},                  // a folder names no file: the current video
      {dir_.file("missing.mp4"), served},
      {"", served},
      {dir_.file("a b/../a b/動画 1+2.mp4"), std::nullopt},  // the same file by another name
      {current_ + std::string(1, '\0') + "x", served},         // a NUL byte names nothing
  };
  for (const auto& [param, expected] : cases) {
    EXPECT_EQ(resolve_stream_target(param, current_), expected) << param;
  }
}

TEST_F(ResolveStreamTarget, PlusForSpaceIsTheThirdCandidate) {
  // The name with "+" for its spaces, as the query parser delivers "%2B":
  // only the third candidate reads the "+" as spaces.
  const std::string plain = dir_.file("a b/x y.mp4");
  test_support::write_file(plain, "plain");
  std::string with_plus;
  for (const char c : plain) with_plus += c == ' ' ? std::string("+") : std::string(1, c);
  // As delivered and after plain decoding, the name has "x+y.mp4", which is not there; the third
  // candidate has "x y.mp4" and matches.
  EXPECT_EQ(resolve_stream_target(with_plus, plain), std::filesystem::path(plain));
  // The third candidate still names an existing file, so with another current video the result is
  // nothing, not that video.
  EXPECT_EQ(resolve_stream_target(with_plus, current_), std::nullopt);
}

TEST_F(ResolveStreamTarget, NoCurrentVideoOrItsFileGone) {
  EXPECT_EQ(resolve_stream_target("", std::nullopt), std::nullopt);
  // The file exists, but with no current video there is nothing it could equal.
  EXPECT_EQ(resolve_stream_target(current_, std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_stream_target("", std::string()), std::nullopt);
  std::filesystem::remove(current_);
  EXPECT_EQ(resolve_stream_target("", current_), std::nullopt);
  // With the file gone, no candidate decides, and the fallback must check the current video's file
  // as well.
  EXPECT_EQ(resolve_stream_target(current_, current_), std::nullopt);
  std::filesystem::create_directory(current_);  // a folder in its place
  EXPECT_EQ(resolve_stream_target("", current_), std::nullopt);
}

TEST_F(ResolveStreamTarget, RelativePathsAreMadeAbsoluteAgainstTheWorkingDirectory) {
  const auto saved = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back at the end. The checks
  // in between are EXPECT, which lets a failing test still reach that line.
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(resolve_stream_target("a b/動画 1+2.mp4", current_), std::filesystem::path(current_));
  // The current video may be the relative one: both sides are made absolute before they are
  // compared.
  EXPECT_EQ(resolve_stream_target(current_, "a b/動画 1+2.mp4"), std::filesystem::path(current_));
  EXPECT_EQ(resolve_stream_target("", "a b/動画 1+2.mp4"), std::filesystem::path(current_));
  EXPECT_EQ(resolve_stream_target("other.mp4", current_), std::nullopt);
  std::filesystem::current_path(saved);
}

TEST_F(ResolveStreamTarget, MusicIsAChosenRegularFileMadeAbsolute) {
  // Also accepts the folder, so that refusing the folder below can come only from the regular-file
  // check.
  const ChosenMusicCheck chosen = [&](const std::string& path) { return path == other_ || path == dir_.file("a b"); };
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(resolve_music_target("other.mp4", chosen), std::filesystem::path(other_));
  std::filesystem::current_path(saved);
  EXPECT_EQ(resolve_music_target(other_, chosen), std::filesystem::path(other_));
  EXPECT_EQ(resolve_music_target(current_, chosen), std::nullopt);         // not chosen
  EXPECT_EQ(resolve_music_target(dir_.file("a b"), chosen), std::nullopt);  // not a file
  // The NUL byte must be refused before the system sees the path, since the part before it names a
  // chosen file.
  EXPECT_EQ(resolve_music_target(other_ + std::string(1, '\0'), chosen), std::nullopt);
  EXPECT_EQ(resolve_music_target("", chosen), std::nullopt);
  EXPECT_EQ(resolve_music_target(other_, ChosenMusicCheck{}), std::nullopt);
}

TEST(ResolveWaveformTarget, TheGenerationIsADecimalNumber) {
  std::vector<std::uint64_t> asked;
  // Every field differs from its default, so the comparison shows that the source's answer is
  // passed on whole.
  const DecodedSignal last{.raw = {"last.raw", 10}, .levels = {{"last.level0", 4}}, .ended = false};
  const KeptSignalSource kept = [&](std::uint64_t generation) -> std::optional<DecodedSignal> {
    asked.push_back(generation);
    // The largest 64-bit value is the only known generation; it shows that parsing loses nothing
    // at the top of the range.
    return generation == 18446744073709551615u ? std::optional<DecodedSignal>(last) : std::nullopt;
  };
  EXPECT_EQ(resolve_waveform_target("18446744073709551615", kept), last);
  // Leading zeros are allowed: the source is asked for 12 and has nothing for it.
  EXPECT_EQ(resolve_waveform_target("0012", kept), std::nullopt);
  for (const std::string bad : {"", "18446744073709551616", "+1", "-1", "1 ", "0x1", "1e3"}) {
    EXPECT_EQ(resolve_waveform_target(bad, kept), std::nullopt) << bad;
  }
  // Just two calls: the malformed and overflowing parameters were refused without asking the
  // source.
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{18446744073709551615u, 12}));
  EXPECT_EQ(resolve_waveform_target("1", KeptSignalSource{}), std::nullopt);
}

}  // namespace
