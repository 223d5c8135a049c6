// The bridge's subtitle files in other encodings and formats: the bytes of a
// WebVTT file that is not UTF-8, a subtitle file of another format beside the
// video, a file chosen to import, an SRT export, and the original kept on the
// first save of a converted file.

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

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ProgramsOverride;
using test_support::ScratchDir;
using bridge_test::dumped;
using bridge_test::FakeDialogs;
using bridge_test::keys_of;
using bridge_test::logged;

// "字幕" and "テスト" in Shift_JIS, as a file made on Windows holds them.
const std::string kJimakuSjis = "\x8E\x9A\x96\x8B";
const std::string kTesutoSjis = "\x83\x65\x83\x58\x83\x67";
const std::string kSjisVtt = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n" + kJimakuSjis + "\r\n";

std::string decoded(const json& base64) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64.get<std::string>().c_str(), &length);
  std::string text(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return text;
}

// Makes a file of `size` bytes without writing them (a sparse file).
void make_sparse(const std::string& path, off_t size) {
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

TEST_F(SubtitleSources, AWebVttFileThatIsNotUtf8ComesAsItsBytesWithTheirStamp) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<std::string> bytes;  // what vtt_data decodes to; nothing for null
  };
  const std::vector<Case> cases = {
      {"Shift_JIS", [&] { test_support::write_file(file("clip.vtt"), kSjisVtt); }, kSjisVtt},
      {"UTF-16LE with its mark", [&] { test_support::write_file(file("clip.vtt"), std::string("\xFF\xFEW\0E\0", 6)); },
       std::string("\xFF\xFEW\0E\0", 6)},
      {"UTF-8", [&] { test_support::write_file(file("clip.vtt"), "WEBVTT\n\n字幕\n"); }, std::nullopt},
      {"no file", [] {}, std::nullopt},
      {"a folder", [&] { fs::create_directory(file("clip.vtt")); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file("clip.vtt"));
    c.make();
    const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
    const auto [again, again_log] = logged([&] { return bridge_.read_subtitle_file(); });
    EXPECT_EQ(keys_of(info).back(), "source");
    EXPECT_EQ(keys_of(again), (std::vector<std::string>{"success", "vtt_text", "vtt_error", "vtt_stamp", "vtt_data"}));
    for (const auto* reply : {&info, &again}) {
      if (!c.bytes) {
        EXPECT_EQ((*reply)["vtt_data"], nullptr) << dumped(*reply);
        continue;
      }
      ASSERT_TRUE((*reply)["vtt_data"].is_string()) << dumped(*reply);
      EXPECT_EQ(decoded((*reply)["vtt_data"]), *c.bytes);
      // The stamp describes exactly these bytes: a save checked against it
      // replaces what the page decoded, and nothing else.
      EXPECT_EQ((*reply)["vtt_stamp"]["sha256"], sha256_hex(*c.bytes));
      EXPECT_EQ((*reply)["vtt_stamp"]["size"], c.bytes->size());
      // Still reported as unreadable as UTF-8, as before.
      EXPECT_EQ((*reply)["vtt_text"], "");
      ASSERT_TRUE((*reply)["vtt_error"].is_string());
      EXPECT_NE((*reply)["vtt_error"].get<std::string>().find("UTF-8 のテキストではありません"), std::string::npos);
    }
    if (c.bytes) {
      EXPECT_EQ(log, "[ERROR] parse_vtt_file: " + info["vtt_error"].get<std::string>() + "\n");
      EXPECT_EQ(again_log, log);
    }
  }
}

// ---------------------------------------------------------------- source

TEST_F(SubtitleSources, ASubtitleFileOfAnotherFormatBesideTheVideoComesWhenThereIsNoWebVttFile) {
  const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + kJimakuSjis + "\r\n";
  const std::string ass = "[Script Info]\nTitle: x\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name and content; "<dir>" makes a folder
    std::function<void()> also;                              // anything else to make
    const char* found;                                       // the name in "source", or nullptr for null
    std::string bytes;                                       // its content
  };
  const auto fifo_at = [&](const char* name) { return [&, name] { ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0); }; };
  const std::vector<Case> cases = {
      {"an SRT file", {{"clip.srt", srt}}, nullptr, "clip.srt", srt},
      {"SRT before ASS", {{"clip.ass", ass}, {"clip.srt", srt}}, nullptr, "clip.srt", srt},
      {"ASS before SSA and SBV", {{"clip.sbv", "x"}, {"clip.ssa", "y"}, {"clip.ass", ass}}, nullptr, "clip.ass", ass},
      {"SSA before SBV", {{"clip.sbv", "x"}, {"clip.ssa", "y"}}, nullptr, "clip.ssa", "y"},
      {"an upper-case extension", {{"clip.SRT", srt}}, nullptr, "clip.SRT", srt},
      {"lower case before upper case", {{"clip.SRT", srt}, {"clip.ass", ass}}, nullptr, "clip.ass", ass},
      {"an empty WebVTT file wins", {{"clip.vtt", ""}, {"clip.srt", srt}}, nullptr, nullptr, ""},
      {"a WebVTT link to nothing wins", {{"clip.srt", srt}},
       [&] { fs::create_symlink(file("gone.vtt"), file("clip.vtt")); }, nullptr, ""},
      {"a WebVTT folder wins", {{"clip.vtt", "<dir>"}, {"clip.srt", srt}}, nullptr, nullptr, ""},
      {"a folder is passed over", {{"clip.srt", "<dir>"}, {"clip.ass", ass}}, nullptr, "clip.ass", ass},
      {"a FIFO is passed over unopened", {{"clip.ass", ass}}, fifo_at("clip.srt"), "clip.ass", ass},
      {"a FIFO alone", {}, fifo_at("clip.srt"), nullptr, ""},
      {"a link to an SRT file", {{"real.srt", srt}}, [&] { fs::create_symlink("real.srt", file("clip.srt")); },
       "clip.srt", srt},
      {"another video's file", {{"other.srt", srt}, {"clip.txt", "x"}}, nullptr, nullptr, ""},
      {"an empty SRT file", {{"clip.srt", ""}}, nullptr, "clip.srt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : test_support::names_in(dir_.path())) {
      if (name != "clip.mp4" && name != "ffprobe") fs::remove_all(file(name));
    }
    for (const auto& [name, content] : c.files) {
      if (content == "<dir>") {
        fs::create_directory(file(name));
      } else {
        test_support::write_file(file(name), content);
      }
    }
    if (c.also) c.also();
    ApiBridge::Reply reply;
    const bool returned = test_support::returns_within(std::chrono::seconds(5), file("clip.srt"), [&] {
      ::testing::internal::CaptureStdout();
      reply = bridge_.get_video_info();
      ::testing::internal::GetCapturedStdout();
    });
    ASSERT_TRUE(returned);
    ASSERT_EQ(reply["success"], true) << dumped(reply);
    if (c.found == nullptr) {
      EXPECT_EQ(reply["source"], nullptr) << dumped(reply);
      continue;
    }
    EXPECT_EQ(keys_of(reply["source"]), (std::vector<std::string>{"path", "filename", "data", "size"}));
    EXPECT_EQ(reply["source"]["path"], file(c.found));
    EXPECT_EQ(reply["source"]["filename"], c.found);
    EXPECT_EQ(decoded(reply["source"]["data"]), c.bytes);
    EXPECT_EQ(reply["source"]["size"], c.bytes.size());
  }
}

TEST_F(SubtitleSources, TheSourceOfAVideoNamedInShiftJisIsNamedReadably) {
  const std::string video = file(kTesutoSjis + ".mp4");
  test_support::write_file(video, "x");
  test_support::write_file(file(kTesutoSjis + ".srt"), "1\n");
  bridge_.set_current_video_path(video);
  const auto [reply, log] = logged([&] { return bridge_.get_video_info(); });
  ASSERT_TRUE(reply["source"].is_object()) << dumped(reply);
  EXPECT_EQ(reply["source"]["path"], file("テスト.srt"));
  EXPECT_EQ(reply["source"]["filename"], "テスト.srt");
  EXPECT_EQ(decoded(reply["source"]["data"]), "1\n");
}

TEST_F(SubtitleSources, ASourceOverTheSizeLimitIsNamedButNotRead) {
  for (const off_t size : {off_t{50'000'001}, off_t{60'000'000}}) {
    SCOPED_TRACE(size);
    make_sparse(file("clip.srt"), size);
    const auto [reply, log] = logged([&] { return bridge_.get_video_info(); });
    const auto& source = reply["source"];
    EXPECT_EQ(keys_of(source), (std::vector<std::string>{"path", "filename", "data", "size", "error"}));
    EXPECT_EQ(source["path"], file("clip.srt"));
    EXPECT_EQ(source["data"], nullptr);
    EXPECT_EQ(source["size"], size);
    const auto error = source["error"].get<std::string>();
    EXPECT_NE(error.find("大きすぎる"), std::string::npos) << error;
    EXPECT_NE(error.find(size == 60'000'000 ? "60.0 MB" : "50.0 MB"), std::string::npos) << error;
    EXPECT_NE(error.find("上限 50.0 MB"), std::string::npos) << error;
  }
  // At the limit it is read.
  make_sparse(file("clip.srt"), 50'000'000);
  const auto [reply, log] = logged([&] { return bridge_.get_video_info(); });
  EXPECT_EQ(reply["source"]["size"], 50'000'000);
  EXPECT_EQ(decoded(reply["source"]["data"]), std::string(50'000'000, '\0'));
}

// ---------------------------------------------------------------- import

TEST_F(SubtitleSources, AnImportReadsOnlyWhatTheDialogGave) {
  // Cancelled: nothing is remembered.
  dialogs_.answer = std::vector<std::string>{};
  EXPECT_EQ(dumped(bridge_.select_subtitle_file()), R"({"success":false,"cancelled":true})");
  ASSERT_EQ(dialogs_.shown_filters.size(), 2u);
  EXPECT_EQ(dialogs_.shown_filters[0].label, "字幕ファイル (*.vtt;*.srt;*.ass;*.ssa;*.sbv;*.txt)");
  EXPECT_EQ(dialogs_.shown_filters[0].patterns,
            (std::vector<std::string>{"*.vtt", "*.srt", "*.ass", "*.ssa", "*.sbv", "*.txt"}));
  EXPECT_EQ(dialogs_.shown_filters[1].label, "すべてのファイル (*.*)");
  EXPECT_EQ(dialogs_.shown_filters[1].patterns, std::vector<std::string>{"*.*"});

  dialogs_.answer = std::unexpected(std::string("ダイアログを開けません。"));
  EXPECT_EQ(dumped(bridge_.select_subtitle_file()), R"({"success":false,"error":"ダイアログを開けません。"})");

  // A file named in Shift_JIS: the page gets a readable name and reads the
  // real file through it.
  const std::string chosen = file(kTesutoSjis + ".srt");
  const std::string bytes = "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + kJimakuSjis + "\r\n";
  test_support::write_file(chosen, bytes);
  test_support::write_file(file("other.srt"), "secret");
  dialogs_.answer = std::vector<std::string>{chosen};
  const auto choice = bridge_.select_subtitle_file();
  EXPECT_EQ(dumped(choice),
            dumped({{"success", true}, {"path", file("テスト.srt")}, {"filename", "テスト.srt"}}));
  const auto read = bridge_.read_import_file(choice["path"].get<std::string>());
  EXPECT_EQ(keys_of(read), (std::vector<std::string>{"success", "path", "filename", "data", "size"}));
  EXPECT_EQ(read["path"], file("テスト.srt"));
  EXPECT_EQ(read["filename"], "テスト.srt");
  EXPECT_EQ(decoded(read["data"]), bytes);
  EXPECT_EQ(read["size"], bytes.size());

  // Anything the dialog did not give is refused, however it is spelled.
  for (const std::string& other : {file("other.srt"), file("nothing.srt"), video_, std::string("other.srt"),
                                   dir_.path().string() + "/./other.srt"}) {
    SCOPED_TRACE(other);
    const auto refused = bridge_.read_import_file(other);
    EXPECT_EQ(keys_of(refused), (std::vector<std::string>{"success", "error"}));
    EXPECT_NE(refused["error"].get<std::string>().find("字幕の読み込みで選んだファイルだけを読み込めます"),
              std::string::npos)
        << dumped(refused);
  }
}

TEST_F(SubtitleSources, AnImportOverTheLimitOrNoLongerAFileIsRefused) {
  const std::string large = file("large.srt");
  make_sparse(large, 60'000'000);
  const std::string becomes_folder = file("folder.srt");
  test_support::write_file(becomes_folder, "1\n");
  for (const auto& path : {large, becomes_folder}) {
    dialogs_.answer = std::vector<std::string>{path};
    ASSERT_EQ(bridge_.select_subtitle_file()["success"], true);
  }
  auto reply = bridge_.read_import_file(large);
  EXPECT_EQ(reply["success"], false);
  const auto error = reply["error"].get<std::string>();
  EXPECT_NE(error.find("60.0 MB"), std::string::npos) << error;
  EXPECT_NE(error.find("上限 50.0 MB"), std::string::npos) << error;
  EXPECT_NE(error.find(large), std::string::npos) << error;

  fs::remove(becomes_folder);
  fs::create_directory(becomes_folder);
  EXPECT_EQ(dumped(bridge_.read_import_file(becomes_folder)),
            dumped({{"success", false}, {"error", becomes_folder + " は通常のファイルではありません。"}}));

  // A FIFO is refused in the dialog already, without waiting for a writer.
  const std::string fifo = file("pipe.srt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dialogs_.answer = std::vector<std::string>{fifo};
  ApiBridge::Reply chosen;
  EXPECT_TRUE(test_support::returns_within(std::chrono::seconds(5), fifo, [&] { chosen = bridge_.select_subtitle_file(); }));
  EXPECT_EQ(dumped(chosen), dumped({{"success", false}, {"error", fifo + " は通常のファイルではありません。"}}));
  EXPECT_EQ(bridge_.read_import_file(fifo)["success"], false);
}

// ---------------------------------------------------------------- SRT export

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

// ---------------------------------------------------------------- keep_original_as

// A save of the Shift_JIS WebVTT file as the page makes it after converting
// it: the stamp it was given, the original's encoding.
json converting_save(const std::string& vtt, const json& stamp, const json& keep = "shift_jis") {
  return {{"vtt_path", vtt},
          {"content", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n字幕\n"},
          {"listj_path", ""},
          {"listj_content", ""},
          {"vtt_expected", stamp},
          {"keep_original_as", keep}};
}

TEST_F(SubtitleSources, TheFirstSaveKeepsTheOriginalOnceAndNeverReplacesIt) {
  const std::string vtt = file("clip.vtt");
  const std::string backup = file("clip.vtt.shift_jis.bak");
  test_support::write_file(vtt, kSjisVtt);
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });

  auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"]));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "vtt_stamp", "backup_path"})) << dumped(saved);
  EXPECT_EQ(saved["backup_path"], backup);
  EXPECT_EQ(test_support::read_file(backup), decoded(info["vtt_data"]));  // what the page decoded
  EXPECT_EQ(test_support::read_file(backup), kSjisVtt);
  EXPECT_EQ(test_support::read_file(vtt), converting_save(vtt, nullptr)["content"]);

  // A later save with the tag again: the backup is the first original still.
  const json later = converting_save(vtt, saved["vtt_stamp"]);
  saved = bridge_.save_vtt(later);
  EXPECT_EQ(saved["success"], true) << dumped(saved);
  EXPECT_EQ(saved["backup_path"], backup);
  EXPECT_EQ(test_support::read_file(backup), kSjisVtt);

  // Each tag names its own backup; none appears without the tag, or with no
  // file to keep.
  saved = bridge_.save_vtt(converting_save(vtt, saved["vtt_stamp"], "euc-jp"));
  EXPECT_EQ(saved["backup_path"], file("clip.vtt.euc-jp.bak"));
  json plain = converting_save(vtt, saved["vtt_stamp"]);
  plain.erase("keep_original_as");
  EXPECT_EQ(keys_of(bridge_.save_vtt(plain)), (std::vector<std::string>{"success", "vtt_stamp"}));
  fs::remove(vtt);
  saved = bridge_.save_vtt(converting_save(vtt, json{{"exists", false}}, "utf-16le"));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "vtt_stamp"})) << dumped(saved);
  EXPECT_EQ(test_support::names_in(dir_.path()),
            (std::set<std::string>{"clip.mp4", "clip.vtt", "clip.vtt.euc-jp.bak", "clip.vtt.shift_jis.bak", "ffprobe"}));
}

TEST_F(SubtitleSources, AnEarlierBackupIsLeftAsItIs) {
  const std::string vtt = file("clip.vtt");
  test_support::write_file(vtt, kSjisVtt);
  test_support::write_file(file("clip.vtt.shift_jis.bak"), "an older original");
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  const auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"]));
  EXPECT_EQ(saved["success"], true) << dumped(saved);
  EXPECT_EQ(saved["backup_path"], file("clip.vtt.shift_jis.bak"));
  EXPECT_EQ(test_support::read_file(file("clip.vtt.shift_jis.bak")), "an older original");
}

TEST_F(SubtitleSources, NoBackupNoSave) {
  const std::string vtt = file("clip.vtt");
  const std::string backup = file("clip.vtt.shift_jis.bak");
  test_support::write_file(vtt, kSjisVtt);
  test_support::write_file(file("clip_listJ.txt"), "old list");
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  // Permissions do not stop root; what stands at the backup's name does.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(backup); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0); }},
      {"a link to nothing", [&] { fs::create_symlink("gone", backup); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    json payload = converting_save(vtt, info["vtt_stamp"]);
    payload["listj_path"] = file("clip_listJ.txt");
    payload["listj_content"] = "new list";
    const auto saved = bridge_.save_vtt(payload);
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "error"}));
    EXPECT_EQ(saved["error"],
              "元のファイルを " + backup + " に残せないため、保存を取りやめました。同じ名前で通常のファイルではないもの "
              "(フォルダーやリンク先のないリンクなど) があります。 字幕ファイルと一覧ファイルはどちらも元のままです。");
    EXPECT_EQ(test_support::read_file(vtt), kSjisVtt);
    EXPECT_EQ(test_support::read_file(file("clip_listJ.txt")), "old list");
    EXPECT_EQ(test_support::names_in(dir_.path()),
              (std::set<std::string>{"clip.mp4", "clip.vtt", "clip.vtt.shift_jis.bak", "clip_listJ.txt", "ffprobe"}));
    fs::remove(backup);
  }
}

TEST_F(SubtitleSources, AFileChangedSinceItWasReadIsAskedAboutNotBackedUp) {
  const std::string vtt = file("clip.vtt");
  const std::string backup = file("clip.vtt.shift_jis.bak");
  test_support::write_file(vtt, kSjisVtt);
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  const std::string changed = kSjisVtt + "\r\n00:00:03.000 --> 00:00:04.000\r\n" + kJimakuSjis + "\r\n";
  test_support::write_file(vtt, changed);

  const auto asked = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"]));
  EXPECT_EQ(asked["question"], "changed") << dumped(asked);
  EXPECT_EQ(asked["disk_stamp"]["sha256"], sha256_hex(changed));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(test_support::read_file(vtt), changed);

  // The user chose to replace the change: what is replaced is what is kept.
  json replace = converting_save(vtt, info["vtt_stamp"]);
  replace["overwrite_changed"] = true;
  const auto saved = bridge_.save_vtt(replace);
  EXPECT_EQ(saved["backup_path"], backup) << dumped(saved);
  EXPECT_EQ(test_support::read_file(backup), changed);
}

TEST_F(SubtitleSources, AnUnknownEncodingTagIsRefusedBeforeWriting) {
  const std::string vtt = file("clip.vtt");
  test_support::write_file(vtt, kSjisVtt);
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  for (const json& tag : {json("sjis"), json("SHIFT_JIS"), json(""), json("../x"), json(42), json::array()}) {
    SCOPED_TRACE(tag.dump());
    const auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"], tag));
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "error"}));
    EXPECT_NE(saved["error"].get<std::string>().find("keep_original_as"), std::string::npos) << dumped(saved);
  }
  EXPECT_EQ(test_support::read_file(vtt), kSjisVtt);
  EXPECT_EQ(test_support::names_in(dir_.path()), (std::set<std::string>{"clip.mp4", "clip.vtt", "ffprobe"}));
  // Null is no tag: a plain save.
  const auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"], nullptr));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "vtt_stamp"})) << dumped(saved);
}

}  // namespace
