// The SRT export's dialog and write: only a file the dialog gave is written,
// exactly with the text, and never the video or its own subtitle files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bridge/subtitle_sources_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ScratchDir;
using bridge_test::dumped;
using bridge_test::keys_of;
using bridge_test::logged;
using namespace subtitle_sources_test;

TEST_F(SubtitleSources, TheSrtDialogRefusesTheVideosOwnFilesUnderAnyName) {
  test_support::write_file(file("clip.vtt"), "WEBVTT\n");
  test_support::write_file(file("clip_listJ.txt"), "list\n");
  fs::create_directory(file("sub"));
  fs::create_symlink(video_, file("video-link.srt"));
  fs::create_symlink("../clip.vtt", file("sub/vtt-link.srt"));
  fs::create_hard_link(file("clip_listJ.txt"), file("list-hard-link.srt"));
  fs::create_symlink(file("sub"), file("folder-link"));
  struct Case {
    std::string chosen;
    const char* what;  // how the refusal names the file
  };
  const std::vector<Case> cases = {
      {video_, "開いている動画ファイル"},
      {file("clip.vtt"), "この動画の字幕ファイル (WebVTT)"},
      {file("clip_listJ.txt"), "この動画の字幕一覧ファイル"},
      {file("sub/../clip.vtt"), "この動画の字幕ファイル (WebVTT)"},
      {file("./clip_listJ.txt"), "この動画の字幕一覧ファイル"},
      {file("video-link.srt"), "開いている動画ファイル"},
      {file("sub/vtt-link.srt"), "この動画の字幕ファイル (WebVTT)"},
      {file("folder-link/vtt-link.srt"), "この動画の字幕ファイル (WebVTT)"},
      {file("list-hard-link.srt"), "この動画の字幕一覧ファイル"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    dialogs_.save_answer = std::optional<std::string>{c.chosen};
    const auto reply = bridge_.select_srt_file(file("clip.srt"));
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"}));
    EXPECT_EQ(reply["error"], c.chosen + " は" + c.what +
                                  "です。SRT の書き出しで上書きすることはできません。別の名前を選んでください。");
    // Not remembered: a write to it is refused too.
    const auto written = bridge_.write_srt_file(json{{"path", c.chosen}, {"content", "1\n"}});
    EXPECT_EQ(written["success"], false);
  }
  EXPECT_EQ(test_support::read_file(video_), "x");
  EXPECT_EQ(test_support::read_file(file("clip.vtt")), "WEBVTT\n");
  EXPECT_EQ(test_support::read_file(file("clip_listJ.txt")), "list\n");

  // A link to where the WebVTT file would be is refused before it exists.
  fs::remove(file("clip.vtt"));
  dialogs_.save_answer = std::optional<std::string>{file("sub/vtt-link.srt")};
  EXPECT_EQ(bridge_.select_srt_file(file("clip.srt"))["success"], false);
  EXPECT_FALSE(fs::exists(file("clip.vtt")));
}

TEST_F(SubtitleSources, TheSrtDialogStartsAtTheSuggestionAndRemembersTheChoice) {
  // The video named in Shift_JIS: the page suggests "<base>.srt" as it was
  // shown the name, and the dialog gets the real bytes.
  const std::string video = file(kTesutoSjis + ".mp4");
  test_support::write_file(video, "x");
  bridge_.set_current_video_path(video);
  dialogs_.save_answer = std::optional<std::string>{};
  EXPECT_EQ(dumped(bridge_.select_srt_file(file("テスト.srt"))), R"({"success":false,"cancelled":true})");
  EXPECT_EQ(dialogs_.suggested_path, file(kTesutoSjis + ".srt"));
  ASSERT_EQ(dialogs_.shown_filters.size(), 1u);
  EXPECT_EQ(dialogs_.shown_filters[0].label, "SRT 字幕 (*.srt)");
  EXPECT_EQ(dialogs_.shown_filters[0].patterns, std::vector<std::string>{"*.srt"});

  dialogs_.save_answer = std::unexpected(std::string("ダイアログを開けません。"));
  EXPECT_EQ(dumped(bridge_.select_srt_file(file("テスト.srt"))), R"({"success":false,"error":"ダイアログを開けません。"})");

  dialogs_.save_answer = std::optional<std::string>{file(kTesutoSjis + ".srt")};
  EXPECT_EQ(dumped(bridge_.select_srt_file(file("テスト.srt"))),
            dumped({{"success", true}, {"path", file("テスト.srt")}}));
  const std::string content = "1\r\n00:00:01,000 --> 00:00:02,000\r\n字幕\r\n";
  EXPECT_EQ(dumped(bridge_.write_srt_file(json{{"path", file("テスト.srt")}, {"content", content}})),
            dumped({{"success", true}, {"path", file("テスト.srt")}}));
  EXPECT_EQ(test_support::read_file(file(kTesutoSjis + ".srt")), content);
  EXPECT_FALSE(fs::exists(file("テスト.srt")));  // no second file under the shown name
}

TEST_F(SubtitleSources, AnSrtWriteReplacesOnlyAChosenFileWithExactlyTheText) {
  const std::string target = file("out.srt");
  test_support::write_file(target, "old text");
  ::chmod(target.c_str(), 0640);
  dialogs_.save_answer = std::optional<std::string>{target};
  ASSERT_EQ(bridge_.select_srt_file(file("clip.srt"))["success"], true);

  // Exactly the text: no byte-order mark added, line ends kept.
  const std::string content = "1\r\n00:00:01,000 --> 00:00:02,000\r\n字幕\r\n\r\n2\n00:00:03,000 --> 00:00:04,000\nb\n";
  const json payload = {{"path", target}, {"content", content}};
  EXPECT_EQ(dumped(bridge_.write_srt_file(payload)), dumped({{"success", true}, {"path", target}}));
  EXPECT_EQ(test_support::read_file(target), content);
  EXPECT_EQ(bridge_test::mode_of(target), 0640u);  // the replaced file's permissions stay
  // The payload may come as text; an empty text is written as given.
  EXPECT_EQ(bridge_.write_srt_file(json(json{{"path", target}, {"content", ""}}.dump()))["success"], true);
  EXPECT_EQ(test_support::read_file(target), "");

  struct Refused {
    const char* what;
    json payload;
    const char* error;  // part of the reply's error
  };
  const std::vector<Refused> refusals = {
      {"a path the dialog did not give", {{"path", file("other.srt")}, {"content", "x"}},
       "SRT の書き出しで選んだファイルにだけ書き出せます"},
      {"the video", {{"path", video_}, {"content", "x"}}, "SRT の書き出しで選んだファイルにだけ書き出せます"},
      {"no content", {{"path", target}}, "content が指定されていません。"},
      {"null content", {{"path", target}, {"content", nullptr}}, "content が指定されていません。"},
      {"no path", {{"content", "x"}}, "path が指定されていません。"},
      {"content a number", {{"path", target}, {"content", 3}}, "content は文字列でなければなりません"},
      {"not an object", json::array(), "オブジェクトではありません"},
  };
  test_support::write_file(target, "kept");
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const auto reply = bridge_.write_srt_file(r.payload);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"}));
    EXPECT_NE(reply["error"].get<std::string>().find(r.error), std::string::npos) << dumped(reply);
  }
  EXPECT_EQ(test_support::read_file(target), "kept");
  EXPECT_EQ(test_support::read_file(video_), "x");
  EXPECT_FALSE(fs::exists(file("other.srt")));
  EXPECT_EQ(test_support::names_in(dir_.path()), (std::set<std::string>{"clip.mp4", "ffprobe", "out.srt"}));
}

TEST_F(SubtitleSources, AnSrtWriteGoesThroughAChosenLinkButNeverToTheVideosFiles) {
  test_support::write_file(file("clip.vtt"), "WEBVTT\n");
  test_support::write_file(file("elsewhere.srt"), "old");
  fs::create_symlink("elsewhere.srt", file("link.srt"));
  test_support::write_file(file("later.srt"), "");
  for (const auto& chosen : {file("link.srt"), file("later.srt")}) {
    dialogs_.save_answer = std::optional<std::string>{chosen};
    ASSERT_EQ(bridge_.select_srt_file(file("clip.srt"))["success"], true) << chosen;
  }

  // The link chosen in the dialog is written through, and stays a link.
  EXPECT_EQ(bridge_.write_srt_file(json{{"path", file("link.srt")}, {"content", "new"}})["success"], true);
  EXPECT_EQ(test_support::read_file(file("elsewhere.srt")), "new");
  EXPECT_TRUE(fs::is_symlink(file("link.srt")));

  // A link to the WebVTT file put at a chosen name after the dialog is
  // refused when writing.
  fs::remove(file("later.srt"));
  fs::create_symlink("clip.vtt", file("later.srt"));
  const auto reply = bridge_.write_srt_file(json{{"path", file("later.srt")}, {"content", "1\n"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find("この動画の字幕ファイル (WebVTT)"), std::string::npos)
      << dumped(reply);
  EXPECT_EQ(test_support::read_file(file("clip.vtt")), "WEBVTT\n");
}

}  // namespace
