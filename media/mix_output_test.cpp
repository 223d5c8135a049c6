/*
 * Tests how a full disk is recognised in ffmpeg's messages and what is found at an output path
 * before writing. The first part feeds the same text in pieces of several sizes; the second builds
 * real files and links in a scratch folder and inspects them.
 */
#include "media/mix_output.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace {

// Fed as ffmpeg's standard error arrives: in pieces of `piece` bytes.
bool seen_in_pieces(const std::string& text, std::size_t piece) {
  FullDiskWatch watch;
  for (std::size_t at = 0; at < text.size(); at += piece) watch.feed(std::string_view(text).substr(at, piece));
  return watch.seen();
}

TEST(FullDiskWatch, FindsTheSystemsWordsWhereverThePiecesAreCut) {
  // The 5000 filler bytes force the watch to trim its tail before the words arrive, and "devic" is
  // one letter short of a match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[mp4 @ 0x55] Error writing trailer of /v/out.mp4: No space left on device\n", true},
      {"av_interleaved_write_frame(): Disk quota exceeded\nConversion failed!\n", true},
      {"frame=  10 size=     256kB time=00:00:01.00\r" + std::string(5000, 'x') + " No space left on device", true},
      {"Conversion failed!\n", false},
      {"No space left on devic", false},
  };
  for (const auto& [text, expected] : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      EXPECT_EQ(seen_in_pieces(text, piece), expected) << text.substr(0, 60) << " in pieces of " << piece;
    }
  }
}

TEST(InspectMixOutput, GivesTheFileWrittenAndTheModeOfOneThatIsThere) {
  test_support::ScratchDir dir;
  test_support::write_file(dir.file("file.mp4"), "x");
  std::filesystem::permissions(dir.file("file.mp4"), static_cast<std::filesystem::perms>(0640),
                               std::filesystem::perm_options::replace);
  // The link's text is relative, so the expected target below also shows that it is resolved
  // against the link's own folder.
  std::filesystem::create_symlink("file.mp4", dir.file("link.mp4"));

  const auto free = inspect_mix_output(dir.file("free.mp4"));
  ASSERT_TRUE(free);
  EXPECT_EQ(free->target, dir.file("free.mp4"));
  EXPECT_FALSE(free->taken);
  EXPECT_FALSE(free->existing);

  const auto linked = inspect_mix_output(dir.file("link.mp4"));
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->target, dir.file("file.mp4"));
  EXPECT_TRUE(linked->taken);
  EXPECT_TRUE(linked->link);
  // These are the permission bits of the file behind the link, not of the link itself.
  EXPECT_EQ(linked->existing, std::optional<mode_t>(0640));

  // A loop of links cannot be followed.
  std::filesystem::create_symlink("loop-b.mp4", dir.file("loop-a.mp4"));
  // Each link leads to the other, so following them ends in ELOOP, whose description the message
  // must carry.
  std::filesystem::create_symlink("loop-a.mp4", dir.file("loop-b.mp4"));
  const auto looped = inspect_mix_output(dir.file("loop-a.mp4"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), cannot_write_message(dir.file("loop-a.mp4"), "シンボリックリンクをたどれません", ELOOP));
}

}  // namespace
