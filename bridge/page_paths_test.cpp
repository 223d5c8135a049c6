// Paths whose bytes are not UTF-8 (a Shift_JIS name from an archive): shown
// readably to the page, and saved to the files they really name.

#include "bridge/page_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "bridge/api_bridge.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ProgramsOverride;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

// 動画 in Shift_JIS; 0xFF 0xFE is neither UTF-8 nor Shift_JIS.
constexpr char kSjisName[] = "\x93\xae\x89\xe6";
constexpr char kBrokenName[] = "take\xff\xfe";

TEST(DisplayPath, ShowsEachComponentReadably) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v/動画.mp4", "/v/動画.mp4"},
      {std::string("/v/") + kSjisName + ".mp4", "/v/動画.mp4"},
      {std::string("/\x83\x66\x81\x5b\x83\x5e/") + kSjisName + "/a.mp4", "/データ/動画/a.mp4"},
      {std::string("/v/") + kBrokenName + ".mp4", "/v/take\xEF\xBF\xBD\xEF\xBF\xBD.mp4"},
      // CP932's own characters: ① (0x8740) and the wave dash as U+FF5E (0x8160).
      {"/v/\x87\x40\x81\x60.mp4", "/v/①～.mp4"},
      {"", ""},
  };
  for (const auto& [path, shown] : cases) {
    EXPECT_EQ(display_path(path), shown) << path;
  }
  EXPECT_EQ(with_paths_shown(std::string("/v/") + kSjisName + ".vtt は変更されています。", {std::string("/v/") + kSjisName + ".vtt"}),
            "/v/動画.vtt は変更されています。");
  EXPECT_TRUE(holds_replacement_character(display_path(std::string("/v/") + kBrokenName)));
  EXPECT_FALSE(holds_replacement_character(display_path(std::string("/v/") + kSjisName)));
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The reply as the page receives it: JSON text in which bytes that are not
// UTF-8 would become U+FFFD.
json as_page_sees(const ApiBridge::Reply& reply) {
  return json::parse(reply.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A video whose name is not UTF-8 has its subtitle file read, and saved back
// to that same file under its real name: never to a new file named after the
// text the page was shown.
TEST(NamesThatAreNotUtf8, SaveToTheVideosOwnSubtitleFiles) {
  for (const char* stem : {kSjisName, kBrokenName}) {
    SCOPED_TRACE(display_path(stem));
    ScratchDir dir;
    const std::string video = dir.file(std::string(stem) + ".mp4");
    const std::string vtt = dir.file(std::string(stem) + ".vtt");
    const std::string list = dir.file(std::string(stem) + "_listJ.txt");
    write_file(video, "x");
    write_file(vtt, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n前の字幕\n");
    // A video without sound and a known duration: quick, and quiet in the log.
    const auto fake_ffprobe = dir.file("ffprobe");
    test_support::write_script(fake_ffprobe, "case \"$*\" in\n  *codec_type*) ;;\n  *) echo 4.5 ;;\nesac");
    ProgramsOverride programs(dir.file("no-ffmpeg"), fake_ffprobe);
    ApiBridge bridge(video);

    testing::internal::CaptureStdout();
    const json info = as_page_sees(bridge.get_video_info());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(info["success"], true) << info.dump();
    EXPECT_EQ(info["filename"], display_path(std::string(stem) + ".mp4"));
    EXPECT_EQ(info["vtt_path"], display_path(vtt));
    EXPECT_NE(info["vtt_text"].get<std::string>().find("前の字幕"), std::string::npos);
    const auto names_before = names_in(dir.path());

    const json payload = {{"vtt_path", info["vtt_path"]},
                          {"content", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n新しい字幕\n"},
                          {"listj_path", info["listj_path"]},
                          {"listj_content", "1\t00:00:01.000\t00:00:02.000\t新しい字幕\n"},
                          {"vtt_expected", info["vtt_stamp"]}};
    // Changed by another program meanwhile: the question names the file as the page knows it.
    write_file(vtt, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n他のプログラム\n");
    const json asked = as_page_sees(bridge.save_vtt(payload));
    EXPECT_EQ(asked["question"], "changed") << asked.dump();
    EXPECT_EQ(asked["error"].get<std::string>().rfind(display_path(vtt), 0), 0u) << asked.dump();
    write_file(vtt, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n前の字幕\n");
    const json saved = as_page_sees(bridge.save_vtt(payload));
    ASSERT_EQ(saved["success"], true) << saved.dump();
    EXPECT_EQ(read_file(vtt), payload["content"].get<std::string>());
    EXPECT_EQ(read_file(list), payload["listj_content"].get<std::string>());
    auto expected_names = names_before;
    expected_names.insert(fs::path(list).filename().string());
    EXPECT_EQ(names_in(dir.path()), expected_names);

    // The page's text for the other files of this video finds them too: the
    // export's default output (as the page derives it from the name it was
    // shown) and the video itself.
    const std::string mixed = dir.file(std::string(stem) + "_mixed.mp4");
    write_file(mixed, "an earlier export");
    const std::string shown_video = info["video_path"].get<std::string>();
    const std::string shown_mixed = shown_video.substr(0, shown_video.size() - 4) + "_mixed.mp4";
    const json output = as_page_sees(bridge.check_output_file(shown_mixed));
    EXPECT_EQ(output["exists"], true) << output.dump();
    const json timing = as_page_sees(bridge.get_frame_timing(info["video_path"].get<std::string>()));
    EXPECT_NE(timing.value("error", ""), "動画ファイルが存在しません。") << timing.dump();
  }
}

// Text with U+FFFD that names none of the current video's files lost bytes on
// its way: it is neither written nor read.
TEST(NamesThatAreNotUtf8, TextThatLostItsBytesIsNeverUsedAsAName) {
  ScratchDir dir;
  const std::string video = dir.file(std::string(kBrokenName) + ".mp4");
  write_file(video, "x");
  ApiBridge bridge(video);
  const std::string stray = dir.file("other\xEF\xBF\xBD.vtt");
  const json saved = as_page_sees(bridge.save_vtt(json{{"vtt_path", stray}, {"content", "WEBVTT\n"}}));
  EXPECT_EQ(saved["success"], false);
  EXPECT_NE(saved["error"].get<std::string>().find("書き込めず"), std::string::npos) << saved.dump();
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{fs::path(video).filename().string()});

  // A plain UTF-8 name is still written where the page says.
  const json plain = as_page_sees(bridge.save_vtt(json{{"vtt_path", dir.file("plain.vtt")}, {"content", "WEBVTT\n"}}));
  EXPECT_EQ(plain["success"], true) << plain.dump();
  EXPECT_EQ(read_file(dir.file("plain.vtt")), "WEBVTT\n");
}

}  // namespace
