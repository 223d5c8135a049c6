#pragma once

// What the tests of the bridge's subtitle sources, SRT export and kept
// originals share: a video folder whose fake ffprobe gives no sound, the
// dialogs, and Shift_JIS bytes.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/api_bridge.h"
#include "bridge/bridge_test_support.h"
#include "common/sha256.h"
#include "tests/support.h"

namespace subtitle_sources_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ProgramsOverride;
using test_support::ScratchDir;
using bridge_test::dumped;
using bridge_test::FakeDialogs;
using bridge_test::keys_of;
using bridge_test::logged;

// "字幕" and "テスト" in Shift_JIS, as a file made on Windows holds them.
inline const std::string kJimakuSjis = "\x8E\x9A\x96\x8B";
inline const std::string kTesutoSjis = "\x83\x65\x83\x58\x83\x67";
inline const std::string kSjisVtt = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n" + kJimakuSjis + "\r\n";

inline std::string decoded(const json& base64) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64.get<std::string>().c_str(), &length);
  std::string text(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return text;
}

// Makes a file of `size` bytes without writing them (a sparse file).
inline void make_sparse(const std::string& path, off_t size) {
  test_support::write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

// A folder with a video ("clip.mp4") that the fake ffprobe gives no sound
// and 4.5 seconds: get_video_info runs no decoder and logs nothing of its own.
class SubtitleSources : public bridge_test::StreamValues {
 protected:
  SubtitleSources() {
    test_support::write_file(video_, "x");
    test_support::write_script(ffprobe_,
                               "case \"$*\" in\n"
                               "  *codec_type*) ;;\n"
                               "  *) echo 4.5 ;;\n"
                               "esac");
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  ScratchDir dir_;
  std::string video_ = dir_.file("clip.mp4");
  std::string ffprobe_ = dir_.file("ffprobe");
  ProgramsOverride programs_{dir_.file("no-ffmpeg"), ffprobe_};
  FakeDialogs dialogs_;
  ApiBridge bridge_{video_, &dialogs_};
};

// ---------------------------------------------------------------- vtt_data

}  // namespace subtitle_sources_test
