// The bridge's subtitle files in other encodings and formats: the bytes of a
// WebVTT file that is not UTF-8, a subtitle file of another format beside the
// video, and a file chosen to import.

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


// Both get_video_info and read_subtitle_file report the file beside the video, so every case runs
// the two and holds their replies to the same rules. Text that is not UTF-8 comes as encoded bytes
// in vtt_data while vtt_error still tells the reason. Valid UTF-8, no file and a folder leave
// vtt_data null.
TEST_F(SubtitleSources, AWebVttFileThatIsNotUtf8ComesAsItsBytesWithTheirStamp) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<std::string> bytes;  // what vtt_data decodes to; nothing for null
  };
  // The UTF-16 text holds zero bytes, so its string is built with an explicit length of 6: FF FE,
  // then W and E, each followed by a zero byte. Without the length it would end after the W.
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
    // Each case starts with nothing at clip.vtt. remove_all takes a file or a folder and does not
    // fail when there is nothing to remove, as in the first round.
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
      // Stops the test here when the value is null, since decoding needs a string.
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
      // The whole log is compared, so the failure is logged once, with the same text as the reply.
      // Only the cases with bytes are checked: a folder at clip.vtt is a read error of another
      // kind.
      EXPECT_EQ(log, "[ERROR] parse_vtt_file: " + info["vtt_error"].get<std::string>() + "\n");
      EXPECT_EQ(again_log, log);
    }
  }
}

// ---------------------------------------------------------------- source

TEST_F(SubtitleSources, ASubtitleFileOfAnotherFormatBesideTheVideoComesWhenThereIsNoWebVttFile) {
  // The text line is in Shift_JIS, so a source that was converted or checked as UTF-8 on its way
  // to the page would not match these bytes.
  const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + kJimakuSjis + "\r\n";
  const std::string ass = "[Script Info]\nTitle: x\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name and content; "<dir>" makes a folder
    std::function<void()> also;                              // anything else to make
    const char* found;                                       // the name in "source", or nullptr for null
    std::string bytes;                                       // its content
  };
  // The inner function runs long after fifo_at has returned, so it copies name instead of
  // referring to the parameter. It returns nothing, which ASSERT_EQ needs because a failed one
  // leaves the function with a plain return.
  const auto fifo_at = [&](const char* name) { return [&, name] { ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0); }; };
  // Together the cases fix the order of choice: srt, ass, ssa, sbv in lower case, and upper case
  // after those, so clip.SRT loses to clip.ass. Whatever stands at clip.vtt, even an empty file or
  // a dangling link, turns the search off.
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
    // A case without extra work holds nullptr here, and calling an empty std::function would
    // throw.
    if (c.also) c.also();
    ApiBridge::Reply reply;
    // Opening a FIFO for reading blocks until a writer comes, so a search that opened clip.srt
    // would hang. The five seconds turn that into a failed check.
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
    // For a link the reply names the link itself: clip.srt, although the bytes come from real.srt.
    EXPECT_EQ(reply["source"]["path"], file(c.found));
    EXPECT_EQ(reply["source"]["filename"], c.found);
    EXPECT_EQ(decoded(reply["source"]["data"]), c.bytes);
    // The size counts the file's bytes, not the longer encoded text in data.
    EXPECT_EQ(reply["source"]["size"], c.bytes.size());
  }
}

// The file's name on disk is Shift_JIS bytes, which cannot stand in a JSON reply as they are. The
// source is found by the real name and shown by its readable one.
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

// The limit is inclusive: 50,000,000 bytes are read and one more is refused. A refused source is
// still an object with its path and size, so the page can name it, with null data and an error
// added at the end.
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
    // Sizes are shown with one decimal, so 50,000,001 bytes read as 50.0 MB, the same figure as
    // the limit.
    EXPECT_NE(error.find(size == 60'000'000 ? "60.0 MB" : "50.0 MB"), std::string::npos) << error;
    EXPECT_NE(error.find("上限 50.0 MB"), std::string::npos) << error;
  }
  // At the limit it is read.
  make_sparse(file("clip.srt"), 50'000'000);
  const auto [reply, log] = logged([&] { return bridge_.get_video_info(); });
  EXPECT_EQ(reply["source"]["size"], 50'000'000);
  // Compares all 50,000,000 zero bytes, so a read cut short near the limit would show.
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
  // This file exists beside the chosen one, so its refusal below comes from not being chosen and
  // not from being absent.
  test_support::write_file(file("other.srt"), "secret");
  dialogs_.answer = std::vector<std::string>{chosen};
  const auto choice = bridge_.select_subtitle_file();
  EXPECT_EQ(dumped(choice),
            dumped({{"success", true}, {"path", file("テスト.srt")}, {"filename", "テスト.srt"}}));
  // The readable path goes back in as the page would send it. No file has that name on disk, so
  // the read works only if the path is turned back into the Shift_JIS bytes that were remembered.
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
    // The remembered set is asked before the disk, so nothing.srt, which does not exist, gets the
    // same error as other.srt.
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
  // Choosing does not look at the size, so the large file is accepted here and refused only when
  // read. Both choices stay remembered together.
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
  // The path is still a remembered choice, but what stands there has changed. read_import_file
  // checks the kind of file again before it reads.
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
  // The dialog's check comes before the path is remembered, so a refused choice cannot be read
  // later either.
  EXPECT_EQ(bridge_.read_import_file(fifo)["success"], false);
}

// ---------------------------------------------------------------- SRT export

}  // namespace
