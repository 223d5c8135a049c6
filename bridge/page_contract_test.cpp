// The bridge's methods against bridge/page_methods.json: what each takes,
// and the success reply of every one of them, run on generated files with
// dialogs that answer at once; the messages pushed meanwhile too.

#include "bridge/page_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "bridge/api_bridge.h"
#include "tests/support.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using page_contract::mismatches;
using page_contract::table;

// Dialogs that choose the file their filters ask for.
class AnsweringDialogs : public FileDialogs {
 public:
  explicit AnsweringDialogs(std::map<std::string, std::string> by_pattern) : by_pattern_(std::move(by_pattern)) {}
  std::expected<std::vector<std::string>, std::string> open_file(const std::vector<FileFilter>& filters) override {
    return std::vector<std::string>{choice(filters)};
  }
  std::expected<std::optional<std::string>, std::string> save_file(const std::string&,
                                                                   const std::vector<FileFilter>& filters) override {
    return choice(filters);
  }

 private:
  // Only the first pattern of the first filter decides: "*.mp4" gives the clip and "*.mp3" the
  // music. at() throws for a pattern the map lacks, so a dialog with other filters gets no made-up
  // choice.
  std::string choice(const std::vector<FileFilter>& filters) const {
    return by_pattern_.at(filters.at(0).patterns.at(0));
  }
  std::map<std::string, std::string> by_pattern_;
};

// The messages the bridge pushed, from any thread.
class Posted {
 public:
  MessagePoster poster() {
    // Captures this, so every copy of the poster, including the one the decode keeps after
    // open_video has replied, adds to the same list.
    return [this](const ordered_json& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    };
  }
  std::vector<ordered_json> all() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so a test can walk the messages while another thread is still
    // posting.
    return messages_;
  }
  bool has(const std::string& type) const {
    // Takes no lock of its own: all() locks, and std::mutex must not be locked twice by one
    // thread.
    for (const auto& message : all()) if (message.value("type", "") == type) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ordered_json> messages_;
};

TEST(PageContract, APathArgumentThatIsNotTextIsRefusedBeforeTheMethodRuns) {
  // No video, no dialogs: every method that runs at all fails at once.
  test_support::ScratchDir dir;
  ApiBridge bridge;
  // Methods without a path argument, such as load_settings, do run here, so the bridge gets
  // scratch folders to work in.
  bridge.set_user_folders({dir.path() / "drafts", dir.path() / "settings.json"});
  const auto methods = api_bridge_methods(bridge);
  for (const auto& entry : table()["methods"]) {
    const PageMethod* method = find_page_method(methods, entry["name"].get<std::string>());
    ASSERT_NE(method, nullptr) << entry["name"];
    // Emptiness is tested first because [0] on an empty const array is undefined.
    const bool takes_path = !entry["arguments"].empty() && entry["arguments"][0]["type"] == "path";
    bool refused = false;
    try {
      // For a path method, path_argument throws before the bridge is reached. A payload method
      // hands 42 on, and the bridge answers with a failure reply, which does not count as refused.
      // An exception of another type is not caught and fails the test.
      method->run(json::array({42}), [](const ordered_json&) {});
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    EXPECT_EQ(refused, takes_path) << method->name << " with 42 as its argument";
  }
}

TEST(PageContract, EverySuccessReplyAndMessageHasTheTablesMembers) {
  test_support::ScratchDir dir;
  const std::string video = dir.file("clip.mp4");
  const std::string music = dir.file("bgm.m4a");
  test_support::make_clip(video, {.seconds = 2.0});
  test_support::make_clip(music, {.seconds = 1.0, .with_video = false});
  test_support::write_file(dir.file("clip.vtt"), "WEBVTT\n\none\n00:00.000 --> 00:01.000\nhello\n");
  test_support::write_file(dir.file("clip.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  // The save dialog for "*.srt" answers out.srt, the same path the write_srt_file call below
  // names, since the bridge refuses to write a path its dialog did not give.
  AnsweringDialogs dialogs({{"*.mp4", video}, {"*.mp3", music}, {"*.vtt", dir.file("clip.srt")},
                            {"*.srt", dir.file("out.srt")}});
  // The video is given at construction because get_video_info comes before select_video_file in
  // the table, and without a video it replies with a failure.
  ApiBridge bridge(video, &dialogs);
  bridge.set_user_folders({dir.path() / "drafts", dir.path() / "settings.json"});
  const auto methods = api_bridge_methods(bridge);
  Posted posted;

  // A call of each method that succeeds, in the table's order (the choices
  // of the dialogs come before the calls that need them).
  const std::map<std::string, json> arguments = {
      {"get_video_info", json::array()},
      {"open_video", json::array()},
      {"select_video_file", json::array()},
      {"parse_vtt_file", {dir.file("clip.vtt")}},
      {"select_audio_file", json::array()},
      {"get_audio_base64", {music}},
      {"save_vtt", {{{"vtt_path", dir.file("other.vtt")}, {"listj_path", dir.file("other_listJ.txt")},
                     {"content", "WEBVTT\n"}, {"listj_content", ""}, {"vtt_expected", {{"exists", false}}}}}},
      {"export_video_with_bgm", {{{"video_path", video}, {"bgm_path", music}}}},
      {"save_draft", {{{"video_path", video}, {"content", "WEBVTT\n"}}}},
      {"load_draft", {video}},
      {"discard_draft", {video}},
      {"load_settings", json::array()},
      {"save_settings", {{{"content", "{}"}}}},
      {"get_frame_timing", {video}},
      {"cancel_export", json::array()},
      {"select_output_file", {dir.file("clip_mixed.mp4")}},
      {"check_output_file", {dir.file("clip_mixed.mp4")}},
      {"get_stream_url", json::array()},
      {"read_subtitle_file", json::array()},
      {"select_subtitle_file", json::array()},
      {"read_import_file", {dir.file("clip.srt")}},
      {"select_srt_file", {dir.file("out.srt")}},
      {"write_srt_file", {{{"path", dir.file("out.srt")}, {"content", "1\n"}}}},
  };
  const std::string fake_ffmpeg = dir.file("ffmpeg");
  // Exits at once with success and encodes nothing, which is enough for the export to reply with
  // success.
  test_support::write_script(fake_ffmpeg, "exit 0");
  // Follows the table and not the map, whose sorted keys would put discard_draft and load_draft
  // before the save_draft that writes their draft.
  for (const auto& entry : table()["methods"]) {
    const std::string name = entry["name"];
    SCOPED_TRACE(name);
    const PageMethod* method = find_page_method(methods, name);
    ASSERT_NE(method, nullptr);
    // A method added to the table without a call above fails here instead of going unchecked.
    ASSERT_TRUE(arguments.contains(name)) << "no call of it in this test";
    ordered_json reply;
    if (name == "export_video_with_bgm") {
      // ffmpeg stands in: the reply and the first progress message are what is looked at.
      test_support::ProgramsOverride programs(fake_ffmpeg, "ffprobe");
      ::testing::internal::CaptureStdout();
      reply = method->run(arguments.at(name), posted.poster());
      ::testing::internal::GetCapturedStdout();
    } else {
      reply = method->run(arguments.at(name), posted.poster());
    }
    const auto& shape = entry["reply"];
    if (shape["type"] == "array") {
      // An array reply has no success member to look at, and an empty one would leave the loop
      // below nothing to check. The single cue in clip.vtt gives parse_vtt_file an item to return.
      ASSERT_TRUE(reply.is_array() && !reply.empty()) << reply.dump();
      for (const auto& item : reply) EXPECT_EQ(mismatches(item, shape["members"]), std::vector<std::string>{});
    } else {
      // Checked before the members so that a failure reply stops the test with its error text
      // shown.
      ASSERT_EQ(reply.value("success", false), true) << reply.dump();
      EXPECT_EQ(mismatches(reply, shape["members"]), std::vector<std::string>{}) << reply.dump();
    }
  }

  // The sound's decode, begun by open_video, ends with its message.
  for (int i = 0; i < 400 && !posted.has("waveform_done"); ++i) {
    // 400 rounds of 50 ms wait about 20 seconds at most. Running out is no failure in itself: the
    // comparison of kinds at the end then lacks waveform_done.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::map<std::string, json> kinds;
  for (const auto& message : table()["messages"]) kinds[message["type"]] = message["members"];
  std::set<std::string> seen;
  for (const auto& message : posted.all()) {
    const std::string type = message.value("type", "");
    SCOPED_TRACE(message.dump());
    ASSERT_TRUE(kinds.contains(type)) << "a message the table does not name";
    // The assertion above comes first because operator[] would add a null entry for an unknown
    // type.
    EXPECT_EQ(mismatches(message, kinds[type]), std::vector<std::string>{});
    seen.insert(type);
  }
  // Compares kinds, not counts: a progress message may come many times, but each of the three
  // kinds has to come at least once.
  EXPECT_EQ(seen, (std::set<std::string>{"export_progress", "waveform_progress", "waveform_done"}));
}

}  // namespace
