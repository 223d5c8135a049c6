/*
 * Checks where drafts and settings are kept, how a draft's name comes from the video's path, and
 * what a failed save leaves behind. The folder cases call default_user_folders under environment
 * values that are put back after each case. The name cases compute the expected hash separately
 * with GLib. The last test saves normally first, then saves again in a child process under a file
 * size limit, and looks at the files from the parent.
 */
#include "bridge/user_files.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "bridge/text.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one test and restores them.
class EnvironmentOverride {
 public:
  EnvironmentOverride() = default;
  ~EnvironmentOverride() {
    // Undone newest first: a variable set twice has two entries, and the older one, holding the
    // value from before the test, must be applied last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before put runs, because setenv and unsetenv may invalidate the
    // pointer from getenv. An unset variable is kept as nullopt, so that restoring it does not
    // leave it set to empty text.
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    put(name, value);
  }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string password_home() {
  // The entry lives in storage that later password lookups may overwrite; the returned string is a
  // copy. No entry, or one without a folder, gives "".
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(UserFoldersForDraftsAndSettings, FollowTheXdgVariablesReadOnEveryCall) {
  struct Case {
    const char* what;
    std::optional<std::string> home, state, config;
    std::string drafts, settings;  // "~" stands for the password database's home folder
  };
  const std::vector<Case> cases = {
      {"both variables set", "/home/u", "/s", "/c", "/s/mirelka/drafts", "/c/mirelka/settings.json"},
      {"unset", "/home/u", std::nullopt, std::nullopt, "/home/u/.local/state/mirelka/drafts",
       "/home/u/.config/mirelka/settings.json"},
      {"empty", "/home/u", "", "", "/home/u/.local/state/mirelka/drafts", "/home/u/.config/mirelka/settings.json"},
      {"relative, so ignored", "/home/u", "state", "./config", "/home/u/.local/state/mirelka/drafts",
       "/home/u/.config/mirelka/settings.json"},
      {"a home folder with spaces and kana", "/home/ユーザー 1", std::nullopt, "/c", "/home/ユーザー 1/.local/state/mirelka/drafts",
       "/c/mirelka/settings.json"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, "~/.local/state/mirelka/drafts",
       "~/.config/mirelka/settings.json"},
      {"relative HOME", "home", std::nullopt, std::nullopt, "~/.local/state/mirelka/drafts",
       "~/.config/mirelka/settings.json"},
  };
  const std::string home = password_home();
  const auto expand = [&](const std::string& path) {
    // With the home folder "/home/u", "~/.config/mirelka/settings.json" becomes
    // "/home/u/.config/mirelka/settings.json"; paths without "~" pass unchanged.
    return path.starts_with("~") ? home + path.substr(1) : path;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew inside the loop, so its destructor restores the real environment before the next
    // case saves and changes it.
    EnvironmentOverride environment;
    environment.set("HOME", c.home);
    environment.set("XDG_STATE_HOME", c.state);
    environment.set("XDG_CONFIG_HOME", c.config);
    const UserFolders folders = default_user_folders();
    if (c.drafts.starts_with("~") && home.empty()) {
      EXPECT_EQ(folders.drafts, fs::path());  // refused by every call
      continue;
    }
    EXPECT_EQ(folders.drafts.string(), expand(c.drafts));
    EXPECT_EQ(folders.settings_file.string(), expand(c.settings));
  }
}

std::string sha256_hex16(const std::string& text) {
  // GLib allocates the 64 hex digits; the first 16 are copied before the buffer is freed.
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()),
                                              text.size());
  std::string hex(digest, 16);
  g_free(digest);
  return hex;
}

TEST(DraftFileName, NameOfTheVideoThenHashOfItsPath) {
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "あ";  // 300 bytes
    return name + ".mp4";
  }();
  struct Case {
    const char* what;
    std::string video_path;
    std::string kept;  // the part of the name before the hash
  };
  // In the control character case the tab, the newline, DEL and the two bytes of U+0085 give one
  // "_" per character, while the no-break space U+00A0 stays. Bytes that are not UTF-8 give one
  // "_" each: four before the space, and two for the character cut off before ".mp4".
  const std::vector<Case> cases = {
      {"Japanese name", "/home/u/動画/第1話 (完成).mp4", "第1話 (完成).mp4"},
      {"relative path climbing out", "../../x.mp4", "x.mp4"},
      {"no folder", "clip.mov", "clip.mov"},
      {"path ending in a slash", "/v/", ""},
      {"path ending in ..", "/v/..", ".."},
      {"control characters, DEL and C1 controls", "/v/a\tb\nc\x7f" "d\xC2\x85" "e\xC2\xA0" "f.mp4",
       "a_b_c_d_e\xC2\xA0" "f.mp4"},
      {"bytes that are not UTF-8", "/v/\xff\xfe\x82\xa0 \xE3\x81.mp4", "____ __.mp4"},
      {"300 bytes of kana, cut between characters", "/v/" + long_name,
       [] {
         // The limit covers the whole name with its extension, so ".mp4" is cut away here too.
         std::string name;
         for (int i = 0; i < 26; ++i) name += "あ";  // 78 bytes; one more would make 81
         return name;
       }()},
  };
  const fs::path drafts = "/state/mirelka/drafts";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = draft_file_name(c.video_path);
    // The hash is taken over the path as given, not over the cleaned or shortened name, so videos
    // whose visible parts become equal still differ.
    EXPECT_EQ(name, c.kept + "." + sha256_hex16(c.video_path) + ".vtt");
    EXPECT_LE(name.size(), 80u + 1 + 16 + 4);
    EXPECT_TRUE(is_valid_utf8(name));
    // Always a file directly inside the drafts folder.
    EXPECT_EQ(name.find('/'), std::string::npos);
    // Normalising would fold a component that is exactly "..". For "/v/.." the name merely begins
    // with "..", followed by ".", the hash and ".vtt", so it remains an ordinary file name.
    EXPECT_EQ((drafts / name).lexically_normal().parent_path(), drafts);
  }
}

TEST(DraftFileName, SameNameInAnotherFolderIsAnotherDraft) {
  // The first and third paths lead to the same file but are different text. The path is hashed
  // without being normalised, so four paths give four names.
  const std::vector<std::string> paths = {"/a/clip.mp4", "/b/clip.mp4", "/a/./clip.mp4", "clip.mp4"};
  std::set<std::string> names;
  for (const auto& path : paths) {
    const std::string name = draft_file_name(path);
    EXPECT_TRUE(name.starts_with("clip.mp4.")) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), paths.size());
  // The name depends on nothing but the path; otherwise a later load could not find what a save
  // wrote.
  EXPECT_EQ(draft_file_name("/a/clip.mp4"), draft_file_name("/a/clip.mp4"));
}

// A draft or the settings written to a disk that fills up (the file size
// limit, in a child process) fail with the system's reason, and the saved
// file stays as it was, with nothing beside it.
TEST(SavingDraftsAndSettings, AWriteCutShortKeepsTheSavedFile) {
  test_support::ScratchDir dir;
  const fs::path drafts = dir.path() / "drafts";
  const fs::path settings = dir.path() / "config" / "settings.json";
  const std::string video = "/v/clip.mp4";
  // These saves also create the missing folders. They are asserted because the rest of the test
  // needs the old contents in place.
  ASSERT_EQ(save_draft_file(drafts, {{"video_path", video}, {"content", "old draft"}})["success"], true);
  ASSERT_EQ(save_settings_file(settings, {{"content", "{\"old\":true}"}})["success"], true);
  const std::string big(100'000, 'x');
  const std::string replies = test_support::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 100,000 bytes cross this limit partway through. With SIGXFSZ ignored the write fails
    // with EFBIG instead of the signal ending the child. The limit applies to the whole process,
    // and an unprivileged process cannot raise a lowered hard limit again, hence the child.
    const rlimit lowered{50'000, 50'000};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    return save_draft_file(drafts, {{"video_path", video}, {"content", big}}).dump() + "\n" +
           save_settings_file(settings, {{"content", big}}).dump();
  });
  const std::string draft = (drafts / draft_file_name(video)).string();
  const auto failed = [](const std::string& path) {
    // The ordered object keeps "success" first, so the replies can be compared as text.
    return nlohmann::ordered_json{{"success", false},
                                  {"error", path + " に保存できません。書き込みに失敗しました (ファイルが大きすぎます: File too large)"}}
        .dump();
  };
  EXPECT_EQ(replies, failed(draft) + "\n" + failed(settings.string()));
  EXPECT_EQ(test_support::read_file(draft), "old draft");
  EXPECT_EQ(test_support::read_file(settings.string()), "{\"old\":true}");
  // One entry means the saved file alone, with no partly written temporary file left in the
  // folder.
  for (const auto& folder : {drafts, settings.parent_path()}) {
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
  }
}

}  // namespace
