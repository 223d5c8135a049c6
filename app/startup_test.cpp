#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/replacement_file.h"
#include "media/signal_store.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;
using test_support::write_file;

// Runs with the working directory set to a scratch folder, so that relative
// arguments resolve there.
class VideoFromArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
    for (const char* name : {"notes.txt", "Clip.MOV", "a.mp4", "b.webm", ".mp4", "take.v2.mkv", "x.AvI", "y.m4v",
                             "z.mp3"}) {
      write_file(dir_.file(name), "x");
    }
    fs::create_directory(dir_.file("take.mp4"));
    fs::create_directory(dir_.file("sub"));
    fs::create_symlink(dir_.file("a.mp4"), dir_.file("link.mp4"));
  }
  void TearDown() override { fs::current_path(saved_); }

  std::string in_dir(const std::string& name) const { return (dir_.path() / name).lexically_normal().string(); }

  ScratchDir dir_;
  fs::path saved_;
};

TEST_F(VideoFromArguments, TakesTheFirstExistingVideoFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> expected;  // a name in the scratch folder
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"-v", "notes.txt", "Clip.MOV"}, "Clip.MOV"},          // any letter case
      {{"missing.mp4", "a.mp4", "b.webm"}, "a.mp4"},          // a missing one is skipped
      {{"b.webm", "a.mp4"}, "b.webm"},                        // the first one wins
      {{"take.mp4"}, std::nullopt},                           // a directory
      {{".mp4"}, std::nullopt},                               // a name with no extension
      {{"", "--automation", "-a.mp4", "take.v2.mkv"}, "take.v2.mkv"},
      {{"x.AvI"}, "x.AvI"},
      {{"y.m4v"}, "y.m4v"},
      {{"z.mp3"}, std::nullopt},                              // not one of the six
      {{"sub/../a.mp4"}, "a.mp4"},                            // normalised as text
      {{"./sub/./../b.webm"}, "b.webm"},
      {{"link.mp4"}, "link.mp4"},                             // links stay as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto found = find_video_path_from_args(c.arguments);
    if (c.expected) {
      EXPECT_EQ(found, in_dir(*c.expected));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

TEST_F(VideoFromArguments, KeepsAnAbsoluteArgumentAsItIs) {
  EXPECT_EQ(find_video_path_from_args({in_dir("a.mp4")}), in_dir("a.mp4"));
}

// What killed runs left: the temporaries beside the video, of any file
// there, and the folders of decoded sound in the temporary folder. What a
// running program holds, the user's own files and other folders stay.
TEST(Leftovers, OfKilledRunsAreRemovedBesideTheVideoAndInTheTemporaryFolder) {
  ScratchDir dir;
  fs::create_directories(dir.file("videos/sub"));
  fs::create_directory(dir.file("tmp"));
  write_file(dir.file("videos/clip.mp4"), "video");
  const std::vector<std::string> leftovers = {"videos/clip_mixed.mirelka-part-Ab12Cd.mp4",
                                              "videos/other.mirelka-part-000000.mkv",
                                              "videos/.clip.vtt.mirelka-Xy34Zw"};
  for (const auto& name : leftovers) write_file(dir.file(name), "half");
  fs::create_directory(dir.file("tmp/mirelka-Stale1"));
  fs::permissions(dir.file("tmp/mirelka-Stale1"), fs::perms::owner_all, fs::perm_options::replace);
  write_file(dir.file("tmp/mirelka-Stale1/signal-1-Ab12Cd.raw"), "samples");
  const std::vector<std::string> kept = {"videos/clip_mixed.mp4", "videos/clip.mirelka-old-Ab12Cd.mp4",
                                         "videos/sub/deeper.mirelka-part-Ab12Cd.mp4", "tmp/mirelka-test-Ab12Cd"};
  for (const auto& name : kept) write_file(dir.file(name), "keep");
  // A running export beside the video (of another name: making it would
  // remove the default output's leftover itself), and the sound of a running
  // program.
  auto running = ReplacementFile::create(dir.file("videos/chosen.mp4"), TemporaryStyle::visible);
  ASSERT_TRUE(running);
  SignalStore store(dir.file("tmp"));
  auto pending = store.begin_next();
  const auto raw = pending.create_file();
  ASSERT_TRUE(raw);

  EXPECT_EQ(remove_leftovers_of_killed_runs(std::nullopt, dir.file("tmp")), 1) << "no video: the temporary folder alone";
  EXPECT_EQ(remove_leftovers_of_killed_runs(dir.file("videos/clip.mp4"), dir.file("tmp")), 3);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  EXPECT_FALSE(fs::exists(dir.file("tmp/mirelka-Stale1")));
  for (const auto& name : kept) EXPECT_EQ(test_support::read_file(dir.file(name)), "keep") << name;
  EXPECT_TRUE(fs::exists(running->path()));
  EXPECT_TRUE(fs::exists(*raw));
}

TEST(Automation, IsAskedForByItsFlagOnly) {
  EXPECT_TRUE(automation_requested({"clip.mp4", "--automation"}));
  EXPECT_FALSE(automation_requested({"clip.mp4"}));
  EXPECT_FALSE(automation_requested({"--automation=1"}));
}

TEST(EditorPage, IsInHtmlBesideTheProgramElseBesideItDirectly) {
  ScratchDir dir;
  EXPECT_EQ(locate_editor_page(dir.path()), dir.path() / "index.html");
  write_file(dir.file("index.html"), "top");
  EXPECT_EQ(locate_editor_page(dir.path()), dir.path() / "index.html");
  fs::create_directory(dir.file("html"));
  write_file(dir.file("html/index.html"), "html");
  EXPECT_EQ(locate_editor_page(dir.path()), dir.path() / "html" / "index.html");
}

TEST(EditorPage, ProgramDirectoryHoldsThisProgram) {
  const auto directory = program_directory();
  EXPECT_TRUE(directory.is_absolute());
  EXPECT_TRUE(fs::exists(directory / "mirelka_tests"));
}

TEST(EditorPage, FileUrlIsPercentEncoded) {
  EXPECT_EQ(file_url_for("/opt/mirelka/html/index.html"), "file:///opt/mirelka/html/index.html");
  EXPECT_EQ(file_url_for("/home/a b/編集/index.html"),
            "file:///home/a%20b/%E7%B7%A8%E9%9B%86/index.html");
  EXPECT_EQ(file_url_for("/x/100%#?.html"), "file:///x/100%25%23%3F.html");
}

}  // namespace
