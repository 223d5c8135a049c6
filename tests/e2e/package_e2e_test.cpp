// The Debian package that scripts/package builds (scripts/e2e names it in
// MIRELKA_E2E_PACKAGE): unpacked into a scratch folder, its program starts
// from there with a generated video and plays it; its menu entry and
// metadata pass their validators; its dependencies name what the program
// runs with.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "media/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ScratchDir;

std::string package_path() {
  const char* path = std::getenv("MIRELKA_E2E_PACKAGE");
  return path != nullptr ? path : "";
}

// Runs a command; its output (both streams), and whether it exited 0.
std::pair<bool, std::string> run(const std::vector<std::string>& argv) {
  auto result = run_process(argv, StreamMode::capture, StreamMode::capture);
  if (!result) return {false, result.error()};
  return {true, result->standard_output + result->standard_error};
}

class PackageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(package_path().empty()) << "MIRELKA_E2E_PACKAGE names no package (scripts/e2e builds one)";
    ASSERT_TRUE(std::filesystem::exists(package_path())) << package_path();
    const auto [unpacked, output] = run({"dpkg-deb", "-x", package_path(), root_.path().string()});
    ASSERT_TRUE(unpacked) << output;
  }

  std::filesystem::path installed(const std::string& relative) const { return root_.path() / relative; }

  ScratchDir root_;
};

TEST_F(PackageE2E, TheUnpackedProgramStartsAndPlaysAVideo) {
  const auto program = installed("usr/bin/mirelka");
  ASSERT_TRUE(std::filesystem::is_symlink(program));
  EXPECT_EQ(std::filesystem::read_symlink(program), "../lib/mirelka/mirelka");
  ScratchDir dir;
  const std::string clip = dir.file("packaged.mp4");
  e2e::make_playable_clip(clip, 6.0);
  const auto driven = e2e::start_driven_program({clip}, program);
  auto& session = *driven;
  session.wait_for("return window.mirelkaEditor !== undefined && document.getElementById('app').dataset.phase;",
                   [](const json& phase) { return phase == "ready"; }, 60s, "the page from the package to load");
  // The page came from the package's own folder.
  EXPECT_EQ(session.current_url().rfind("file://" + installed("usr/lib/mirelka/html/index.html").string(), 0), 0u)
      << session.current_url();
  session.execute("document.getElementById('player').play();");
  session.wait_for("return document.getElementById('player').currentTime;", [](const json& t) { return t.get<double>() > 1.0; },
                   30s, "the video to play");

  const auto [version_ok, version] = run({program.string(), "--version"});
  EXPECT_TRUE(version_ok) << version;
  EXPECT_EQ(version.rfind("mirelka ", 0), 0u) << version;
}

TEST_F(PackageE2E, MenuEntryAndMetadataPassTheirValidators) {
  const auto desktop = installed("usr/share/applications/io.github.mirelka.Mirelka.desktop");
  const auto metainfo = installed("usr/share/metainfo/io.github.mirelka.Mirelka.metainfo.xml");
  ASSERT_TRUE(std::filesystem::exists(desktop));
  ASSERT_TRUE(std::filesystem::exists(metainfo));
  EXPECT_TRUE(std::filesystem::exists(installed("usr/share/icons/hicolor/scalable/apps/io.github.mirelka.Mirelka.svg")));
  EXPECT_TRUE(std::filesystem::exists(installed("usr/share/man/man1/mirelka.1.gz")));
  const auto [desktop_ok, desktop_report] = run({"desktop-file-validate", desktop.string()});
  EXPECT_TRUE(desktop_ok) << desktop_report;
  EXPECT_EQ(desktop_report, "") << "no warnings either";
  const auto [metainfo_ok, metainfo_report] = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_TRUE(metainfo_ok) << metainfo_report;
  // The release in the metadata is the project's version, as the package's is.
  const auto [field_ok, version] = run({"dpkg-deb", "-f", package_path(), "Version"});
  ASSERT_TRUE(field_ok);
  EXPECT_NE(test_support::read_file(metainfo.string()).find("<release version=\"" + version.substr(0, version.find('\n')) + "\""),
            std::string::npos);
}

TEST_F(PackageE2E, DependenciesNameWhatTheProgramRunsWith) {
  const auto [ok, depends] = run({"dpkg-deb", "-f", package_path(), "Depends"});
  ASSERT_TRUE(ok) << depends;
  for (const char* needed : {"ffmpeg", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
                             "gstreamer1.0-libav", "gstreamer1.0-gl", "libgl1-mesa-dri",
                             // from the libraries it links (dpkg-shlibdeps)
                             "libwebkit2gtk-4.1-0", "libgtk-3-0", "libmicrohttpd12", "libc6"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " missing from: " << depends;
  }
  // The HTTP library of the tests' WebDriver client is not the program's.
  EXPECT_EQ(depends.find("libcpp-httplib"), std::string::npos) << depends;
}

}  // namespace
