/*
 * Runs one table of paths through the lookup, covering letter case, non-ASCII names, several dots
 * and the ways a name can lack a usable extension.
 */
#include "stream/mime_types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(MimeTypeFor, TableAndFallback) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v/a.mp4", "video/mp4"},
      {"/v/a.MP4", "video/mp4"},
      {"a.webm", "video/webm"},
      {"/v/動画.mov", "video/quicktime"},
      {"/v/a.mkv", "video/x-matroska"},
      {"/v/a.m4a", "audio/mp4"},
      {"/v/a.tar.mp3", "audio/mpeg"},
      {"/v/a.xyz", "application/octet-stream"},
      {"/v/noextension", "application/octet-stream"},
      {"/v/.mp4", "application/octet-stream"},  // a hidden file, not an extension
      {"/v.d/a", "application/octet-stream"},   // a dot in a folder name
      {"/v/a.", "application/octet-stream"},
  };
  // The name is printed on failure, since the cases share this one line and could not be told
  // apart otherwise.
  for (const auto& [name, expected] : cases) EXPECT_EQ(mime_type_for(name), expected) << name;
}

}  // namespace
