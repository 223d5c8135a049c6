// The bridge's drafts and settings: the files it keeps for the user away
// from the videos.

#include "bridge/api_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "bridge/bridge_test_support.h"
#include "bridge/payload.h"
#include "common/replacement_file.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "stream/stream_access.h"
#include "tests/support.h"

namespace {


using nlohmann::json;
using test_support::count_lines_starting_with;
using test_support::pid_written_to;
using test_support::ProgramsOverride;
using test_support::ScratchDir;
using bridge_test::dumped;
using bridge_test::FakeDialogs;
using bridge_test::keys_of;
using bridge_test::logged;
using bridge_test::mode_of;
using bridge_test::StreamValues;

// ---------------------------------------------------------------- drafts and settings

// The names in a folder, sorted, so that a leftover temporary file shows.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  // directory_iterator gives no fixed order, hence the sort: callers compare the result with an
  // exact list. It lists one level only and throws if the folder is missing, so an empty result
  // means that the folder exists and holds nothing.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A bridge whose drafts and settings go into a scratch folder, where none of
// their folders exist yet.
class UserFilesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with its own scratch folder and
  // bridge. A test that needs other folders calls set_user_folders again.
  UserFilesTest() {
    bridge_.set_user_folders({drafts_, settings_});
  }

  // Must stay the first member: members are initialized in the order they are declared, and the
  // two paths below are built from dir_.path().
  ScratchDir dir_;
  std::filesystem::path drafts_ = dir_.path() / "state" / "mirelka" / "drafts";
  std::filesystem::path settings_ = dir_.path() / "config" / "mirelka" / "settings.json";
  ApiBridge bridge_;
};

using Drafts = UserFilesTest;

// Takes one draft through its whole life: missing, saved, read back, replaced, discarded, then
// missing again. Each step relies on the state left by the one before it.
TEST_F(Drafts, SaveLoadReplaceAndDiscard) {
  const mode_t saved_mask = ::umask(0);  // so that the folders' mode is what was asked for
  const std::string video = "/home/u/動画/第1話.mp4";
  // The expected path comes from draft_file_name, so the replies are checked against that function
  // and no file name is spelled out here.
  const std::string draft = (drafts_ / draft_file_name(video)).string();
  const std::vector<std::string> load_keys = {"success", "exists", "content", "draft_path", "modified"};

  auto reply = bridge_.load_draft(video);
  EXPECT_EQ(keys_of(reply), load_keys);
  EXPECT_EQ(dumped(reply), R"({"success":true,"exists":false,"content":"","draft_path":")" + draft +
                               R"(","modified":0.0})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "state"));  // loading creates nothing

  // Every byte comes back: a byte-order mark, CR, CRLF, a NUL, kana.
  const std::string first = std::string("\xEF\xBB\xBFWEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r字幕\0!\n", 50);
  // The clock is read on both sides of the save to bracket the modification time that load_draft
  // reports further down.
  const auto before = std::time(nullptr);
  reply = bridge_.save_draft(json{{"video_path", video}, {"content", first}});
  EXPECT_EQ(dumped(reply), R"({"success":true,"draft_path":")" + draft + R"("})");
  const auto after = std::time(nullptr);
  ::umask(saved_mask);
  // All three levels were missing before the save, so each was created by it. Checking only the
  // last would miss a parent folder left open to other users.
  for (const auto& folder : {dir_.path() / "state", dir_.path() / "state" / "mirelka", drafts_}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // Read straight from the disk, so that a change made while saving and undone while loading can't
  // go unnoticed.
  EXPECT_EQ(test_support::read_file(draft), first);

  reply = bridge_.load_draft(video);
  EXPECT_EQ(keys_of(reply), load_keys);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["exists"], true);
  EXPECT_EQ(reply["content"].get<std::string>(), first);
  EXPECT_EQ(reply["draft_path"], draft);
  // The type is checked on its own because get<double>() would also convert an integer without
  // complaint.
  ASSERT_TRUE(reply["modified"].is_number_float());
  // std::time drops the fraction of a second, so the bounds need slack. A file written at 10.7
  // with the clock read as 10 afterwards gives 10.7, which is above 10 but within 10 + 1.
  EXPECT_GE(reply["modified"].get<double>(), static_cast<double>(before) - 1);
  EXPECT_LE(reply["modified"].get<double>(), static_cast<double>(after) + 1);

  // The payload may come as text; a second save replaces the first.
  const json second = {{"video_path", video}, {"content", "WEBVTT\n"}};
  // json(text) with parentheses makes a JSON string holding the serialized object, not the object
  // itself, so this takes the bridge's text-parsing route.
  EXPECT_EQ(bridge_.save_draft(json(second.dump()))["success"], true);
  EXPECT_EQ(bridge_.load_draft(video)["content"], "WEBVTT\n");
  EXPECT_EQ(names_in(drafts_), std::vector<std::string>{draft_file_name(video)});

  EXPECT_EQ(dumped(bridge_.discard_draft(video)), R"({"success":true})");
  EXPECT_EQ(bridge_.load_draft(video)["exists"], false);
  // Discarding removes the file but keeps the folder; names_in would throw if the folder were
  // gone.
  EXPECT_EQ(names_in(drafts_), std::vector<std::string>{});
  EXPECT_EQ(dumped(bridge_.discard_draft(video)), R"({"success":true})");  // nothing left to remove
}

// Saves every case before loading any, so that a draft overwritten by a later one shows as wrong
// content.
TEST_F(Drafts, EachVideoPathHasItsOwnDraftInsideTheFolder) {
  std::string long_name;
  // Each of these characters takes three bytes in UTF-8. Common file systems allow 255 bytes in a
  // name, so a draft can't simply reuse the video's own name.
  for (int i = 0; i < 100; ++i) long_name += "字";  // 300 bytes
  struct Case {
    const char* what;
    json payload;
    // This is the path after JSON decoding. In the escaped case the payload's text holds \/ where
    // this holds a plain slash, and both must lead to the same draft name.
    std::string video_path;  // as the page later loads it
  };
  const std::vector<Case> cases = {
      {"a clip", {{"video_path", "/a/clip.mp4"}, {"content", "a"}}, "/a/clip.mp4"},
      {"same name elsewhere", {{"video_path", "/b/clip.mp4"}, {"content", "b"}}, "/b/clip.mp4"},
      {"climbing out", {{"video_path", "../../x.mp4"}, {"content", "c"}}, "../../x.mp4"},
      {"escaped slashes in the text",
       json(R"({"video_path": "..\/..\/..\/etc\/passwd", "content": "d"})"), "../../../etc/passwd"},
      {"300 bytes of kanji", {{"video_path", "/v/" + long_name + ".mp4"}, {"content", "e"}},
       "/v/" + long_name + ".mp4"},
  };
  std::set<std::string> paths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto saved = bridge_.save_draft(c.payload);
    // ASSERT rather than EXPECT, because the next line reads draft_path, which a failure reply
    // doesn't have.
    ASSERT_EQ(saved["success"], true) << dumped(saved);
    const std::filesystem::path path = saved["draft_path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), drafts_);
    EXPECT_EQ(path.filename().string(), draft_file_name(c.video_path));
    paths.insert(path.string());
  }
  // The set merges equal paths, so a smaller size would mean that two videos share a draft.
  EXPECT_EQ(paths.size(), cases.size());
  EXPECT_EQ(names_in(drafts_).size(), cases.size());
  // Joined to the drafts folder as it stands, "../../../etc/passwd" would climb past drafts,
  // mirelka and state and leave an "etc" entry here.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state"});  // nothing escaped the folder
  // Each video gets its own content back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // parse_payload accepts both an object and JSON text, so the expected content can be taken
    // from either form of case.
    EXPECT_EQ(bridge_.load_draft(c.video_path)["content"], parse_payload(c.payload)->at("content"));
  }
}

TEST_F(Drafts, RejectedPayloadsWriteNothing) {
  struct Case {
    const char* what;
    json payload;
    std::string error;  // part of the reply's error
  };
  const std::vector<Case> cases = {
      {"no video_path", {{"content", "WEBVTT\n"}}, "video_path が指定されていません。"},
      {"null video_path", {{"video_path", nullptr}, {"content", "WEBVTT\n"}}, "video_path が指定されていません。"},
      {"empty video_path", {{"video_path", ""}, {"content", "WEBVTT\n"}}, "video_path) が空です。"},
      {"video_path a number", {{"video_path", 42}, {"content", "WEBVTT\n"}}, "video_path は文字列でなければなりません"},
      {"no content", {{"video_path", "/v/a.mp4"}}, "content が指定されていません。"},
      {"content an array", {{"video_path", "/v/a.mp4"}, {"content", json::array({"WEBVTT"})}},
       "content は文字列でなければなりません"},
      {"malformed JSON", json(R"({"video_path": )"), "JSON として読めません"},
      {"not an object", json::array(), "オブジェクトではありません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // logged returns the reply together with what was logged during the call. A refused payload is
    // reported to the caller alone, so the log has to stay empty.
    const auto [reply, log] = logged([&] { return bridge_.save_draft(c.payload); });
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"}));
    EXPECT_EQ(reply["success"], false);
    EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << dumped(reply);
    EXPECT_EQ(log, "");
  }
  // The payload is checked before any folder is made; otherwise a refused save would leave empty
  // folders behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "state"));
  // These two take the bare path instead of a payload, so an empty path is the bad input to try.
  // They must refuse it as save_draft does.
  for (const auto& reply : {bridge_.load_draft(""), bridge_.discard_draft("")}) {
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "動画ファイルのパス (video_path) が空です。");
  }
}

TEST_F(Drafts, FileSystemFailuresAreFailureReplies) {
  const std::string video = "/v/clip.mp4";
  const json payload = {{"video_path", video}, {"content", "WEBVTT\n"}};
  struct Case {
    const char* what;
    // Puts the obstacle in place and returns the folders to use. It is a function so that it runs
    // inside the loop, after the previous case has been cleared away.
    std::function<UserFolders()> folders;
    const char* save_error;  // part of the save's error
  };
  const std::vector<Case> cases = {
      {"the drafts folder is a file",
       [&] {
         std::filesystem::create_directories(drafts_.parent_path());
         test_support::write_file(drafts_.string(), "not a folder");
         return UserFolders{drafts_, settings_};
       },
       "フォルダーを作れません"},
      {"a folder above the drafts is a file",
       [&] {
         test_support::write_file(dir_.file("state"), "not a folder");
         return UserFolders{drafts_, settings_};
       },
       "フォルダーを作れません"},
      {"a folder where the draft goes",
       [&] {
         std::filesystem::create_directories(drafts_ / draft_file_name(video));
         return UserFolders{drafts_, settings_};
       },
       "に保存できません"},
      {"no drafts folder known", [&] { return UserFolders{}; }, "下書きを置くフォルダーがわかりません"},
      {"a relative drafts folder", [&] { return UserFolders{"drafts", settings_}; },
       "下書きを置くフォルダーがわかりません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before c.folders(). The first case leaves "state" as a folder, and the second
    // needs to write a plain file under that same name.
    std::filesystem::remove_all(dir_.path() / "state");
    bridge_.set_user_folders(c.folders());
    // Saving goes first, then loading, then discarding, all against the same obstacle. In the case
    // with a folder in the draft's place, discarding must fail too, even though that folder is
    // empty and could be removed.
    const auto saved = bridge_.save_draft(payload);
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "error"}));
    EXPECT_NE(saved["error"].get<std::string>().find(c.save_error), std::string::npos) << dumped(saved);
    // Whatever stands in the way of saving also stands in the way of
    // looking for a draft: the page hears of it rather than of no draft.
    for (const auto& reply : {bridge_.load_draft(video), bridge_.discard_draft(video)}) {
      EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << dumped(reply);
    }
  }
  // A relative path would be resolved against the working directory, so this checks that the
  // refused "drafts" folder was not created there.
  EXPECT_FALSE(std::filesystem::exists("drafts"));
}

using Settings = UserFilesTest;

TEST_F(Settings, RoundTripAndMissingFile) {
  // Unlike load_draft, the reply has no "exists" key: a missing settings file reads as success
  // with empty content.
  EXPECT_EQ(dumped(bridge_.load_settings()), R"({"success":true,"content":""})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));

  const mode_t saved_mask = ::umask(0);
  const std::string content = R"({"profile":"字幕チェック","max_chars":20})";
  EXPECT_EQ(dumped(bridge_.save_settings(json{{"content", content}})), R"({"success":true})");
  ::umask(saved_mask);
  EXPECT_EQ(mode_of(dir_.path() / "config"), 0700u);
  EXPECT_EQ(mode_of(settings_.parent_path()), 0700u);
  // The file holds the content string itself, without the payload around it and without
  // reformatting.
  EXPECT_EQ(test_support::read_file(settings_.string()), content);
  EXPECT_EQ(bridge_.load_settings()["content"], content);

  // Replaced, from the payload's text; the content is not read as JSON.
  const json replacement = {{"content", "not JSON at all\r\n"}};
  EXPECT_EQ(dumped(bridge_.save_settings(json(replacement.dump()))), R"({"success":true})");
  EXPECT_EQ(bridge_.load_settings()["content"], "not JSON at all\r\n");
  // Only the settings file may remain after a replacement; a leftover temporary file would appear
  // in this list.
  EXPECT_EQ(names_in(settings_.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(Settings, Failures) {
  // Content missing, content of the wrong type, and text that doesn't parse as JSON: each is
  // refused before the file system is touched, as the check on "config" below confirms.
  for (const json& payload : {json::object(), json{{"content", 3}}, json("[")}) {
    const auto reply = bridge_.save_settings(payload);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << payload;
    EXPECT_EQ(reply["success"], false);
  }
  EXPECT_EQ(bridge_.save_settings(json::object())["error"], "content が指定されていません。");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));

  // A folder where the file goes: neither read nor replaced.
  std::filesystem::create_directories(settings_);
  // A missing file counts as empty settings, but one that is there and can't be read must be an
  // error, or the page would take the user's settings for empty.
  auto reply = bridge_.load_settings();
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find("Is a directory"), std::string::npos) << dumped(reply);
  // The payload is valid here, so the failure can only come from writing, and the error has to
  // name the path concerned.
  reply = bridge_.save_settings(json{{"content", "{}"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find(settings_.string()), std::string::npos) << dumped(reply);

  // The drafts folder stays valid while the settings path turns relative. Such a path is treated
  // as unknown for both loading and saving, not resolved against the working directory.
  bridge_.set_user_folders({drafts_, "settings.json"});
  EXPECT_EQ(bridge_.load_settings()["error"], "設定ファイルの場所がわかりません。");
  EXPECT_EQ(bridge_.save_settings(json{{"content", "{}"}})["error"], "設定ファイルの場所がわかりません。");
}

}  // namespace
