/*
 * Checks the splitting of paths and the names built from it, using plain text; no file needs to
 * exist.
 */
#include "bridge/video_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoPaths, SplitExtensionTable) {
  // Each row holds the path, its base and its extension. "/v/..mp4" has no extension because both
  // dots lead the name, "/v.d/notes" because its dot belongs to the folder, and "/v/name." has the
  // extension ".".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/Users/a b/動画.mp4", "/Users/a b/動画", ".mp4"},
      {"/v/take.v2.mov", "/v/take.v2", ".mov"},
      {"/v/Clip.MOV", "/v/Clip", ".MOV"},
      {"/v/.mp4", "/v/.mp4", ""},
      {"/v/..mp4", "/v/..mp4", ""},
      {"/v/notes", "/v/notes", ""},
      {"/v.d/notes", "/v.d/notes", ""},
      {"/v/name.", "/v/name", "."},
      {"clip.mkv", "clip", ".mkv"},
      {"/v/.hidden.webm", "/v/.hidden", ".webm"},
  };
  for (const auto& [path, base, extension] : cases) {
    const auto split = split_extension(path);
    EXPECT_EQ(split.base, base) << path;
    EXPECT_EQ(split.extension, extension) << path;
  }
}

TEST(VideoPaths, DerivedNames) {
  EXPECT_EQ(vtt_path_for("/Users/a b/動画.mp4"), "/Users/a b/動画.vtt");
  EXPECT_EQ(listj_path_for("/Users/a b/動画.mp4"), "/Users/a b/動画_listJ.txt");
  EXPECT_EQ(srt_path_for("/Users/a b/動画.mp4"), "/Users/a b/動画.srt");
  EXPECT_EQ(srt_path_for("/v/notes"), "/v/notes.srt");
  EXPECT_EQ(mixed_output_path_for("/v/clip.mp4"), "/v/clip_mixed.mp4");
  EXPECT_EQ(vtt_path_for("/v/take.v2.mov"), "/v/take.v2.vtt");
  // The whole name counts as the base, so "_mixed" goes after ".mp4".
  EXPECT_EQ(mixed_output_path_for("/v/.mp4"), "/v/.mp4_mixed");
  EXPECT_EQ(file_name_of("/Users/a b/動画.mp4"), "動画.mp4");
  EXPECT_EQ(file_name_of("clip.mp4"), "clip.mp4");
}

}  // namespace
