#include "bridge/page_methods.h"

#include <gtest/gtest.h>

#include <expected>
#include <stdexcept>

#include "bridge/api_bridge.h"
#include "bridge/page_contract.h"
#include "tests/support.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Runs a method as the shell does: its reply as JSON text, or, when the page
// passed a malformed argument, the rejection "<method>: <reason>".
std::expected<std::string, std::string> call(const PageMethod& method, const json& arguments,
                                             const MessagePoster& post) {
  try {
    // Only std::invalid_argument becomes a rejection; any other exception leaves this function and
    // fails the test.
    return method.run(arguments, post).dump();
  } catch (const std::invalid_argument& error) {
    return std::unexpected(method.name + ": " + error.what());
  }
}

// The dialog as the shell would show it: answers with a fixed choice.
class ChoosingDialogs : public FileDialogs {
 public:
  explicit ChoosingDialogs(std::string choice) : choice_(std::move(choice)) {}
  std::expected<std::vector<std::string>, std::string> open_file(const std::vector<FileFilter>&) override {
    return std::vector<std::string>{choice_};
  }
  std::expected<std::optional<std::string>, std::string> save_file(const std::string&,
                                                                   const std::vector<FileFilter>&) override {
    // The suggested path is ignored, so a reply holding the choice shows that the dialog's answer
    // was used and not the suggestion.
    return choice_;
  }

 private:
  std::string choice_;
};

// The methods, their order and their threads are bridge/page_methods.json's,
// which the page's own test holds its declarations to as well.
TEST(ApiBridgeMethods, AreTheBridgesMethodsOnTheirThreads) {
  ApiBridge bridge;
  const auto methods = api_bridge_methods(bridge);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& method : methods) listed.emplace_back(method.name, page_contract::thread_name(method.thread));
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& entry : page_contract::table()["methods"]) expected.emplace_back(entry["name"], entry["thread"]);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(find_page_method(methods, "get_video_info"), &methods[0]);
  EXPECT_EQ(find_page_method(methods, "delete_everything"), nullptr);
}

TEST(ApiBridgeMethods, PassTheirArgumentsToTheBridge) {
  test_support::ScratchDir dir;
  // Only the name for now: the file is created much later, just before the frame timing is
  // expected to succeed.
  const std::string video = dir.file("clip.mp4");
  // Declared before the bridge, which is given a pointer to it, so that it is destroyed after the
  // bridge.
  ChoosingDialogs dialogs(video);
  ApiBridge bridge(std::nullopt, &dialogs);
  const auto methods = api_bridge_methods(bridge);
  const MessagePoster ignore = [](const ordered_json&) {};
  const auto run = [&](const char* name, const json& arguments) {
    // The lookup's result is dereferenced unchecked, so each name passed to run must be in the
    // table.
    return call(*find_page_method(methods, name), arguments, ignore);
  };

  // This has to come before select_video_file, which sets the bridge's current video; until then
  // there is none to describe.
  EXPECT_EQ(run("get_video_info", json::array()),
            R"({"success":false,"error":"動画ファイルが指定されていません。"})");
  EXPECT_EQ(run("select_video_file", json::array()), R"({"success":true,"path":")" + video + R"("})");
  EXPECT_EQ(bridge.current_video_path(), video);

  test_support::write_file(dir.file("music.mp3"), "abc");
  // The three bytes of "abc" make exactly one base64 group, "YWJj", with no padding.
  EXPECT_EQ(run("get_audio_base64", json::array({dir.file("music.mp3")})), R"({"success":true,"data":"YWJj"})");

  // Payloads pass through as the page sent them: an object or its text.
  const json payload = {{"vtt_path", dir.file("clip.vtt")},
                        {"listj_path", dir.file("clip_listJ.txt")},
                        {"content", "WEBVTT\n"},
                        {"listj_content", ""}};
  // The second round sends the same payload as a JSON string. It carries no stamp of the file, and
  // the save over the first round's file succeeds without a question.
  for (const json& sent : {payload, json(payload.dump())}) {
    const auto saved = run("save_vtt", json::array({sent}));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(json::parse(*saved)["success"].get<bool>()) << *saved;
  }
  EXPECT_EQ(test_support::read_file(dir.file("clip.vtt")), "WEBVTT\n");
  // The file saved above has the header but no cues, hence the empty list.
  EXPECT_EQ(run("parse_vtt_file", json::array({dir.file("clip.vtt")})), "[]");

  // A path that is not text is the page's mistake: rejected, not run.
  const auto refused = run("parse_vtt_file", json::array({42}));
  // The method's name is put in front by call; the rest is the text thrown by path_argument.
  EXPECT_EQ(refused, std::unexpected(std::string("parse_vtt_file: expects a path (text) as its argument")));
  // With no argument at all the path is null, which is rejected in the same way as a number.
  EXPECT_FALSE(run("get_audio_base64", json::array()).has_value());

  // A missing payload reaches the bridge, which answers with its own failure.
  const auto exported = run("export_video_with_bgm", json::array());
  // A value here means a reply and not a rejection; the failure is inside the reply.
  ASSERT_TRUE(exported.has_value());
  EXPECT_FALSE(json::parse(*exported)["success"].get<bool>());
  // No export is running, so the call succeeds but reports that nothing was cancelled.
  EXPECT_EQ(run("cancel_export", json::array()), R"({"success":true,"cancelled":false})");

  // The save dialog gets the suggested path; a path that is not text is refused.
  EXPECT_EQ(run("select_output_file", json::array({dir.file("clip_mixed.mp4")})),
            R"({"success":true,"path":")" + video + R"("})");
  EXPECT_EQ(run("select_output_file", json::array({42})),
            std::unexpected(std::string("select_output_file: expects a path (text) as its argument")));

  // What is at an output path; a path that is not text is refused.
  EXPECT_EQ(run("check_output_file", json::array({dir.file("clip_mixed.mp4")})),
            R"({"success":true,"exists":false,"link_target":"","target_exists":false})");
  EXPECT_EQ(run("check_output_file", json::array({42})),
            std::unexpected(std::string("check_output_file: expects a path (text) as its argument")));

  // The import and the SRT export take a path as text; the export's payload
  // reaches the bridge, which refuses a path its dialog did not give.
  for (const char* name : {"read_import_file", "select_srt_file"}) {
    EXPECT_EQ(run(name, json::array({42})),
              std::unexpected(std::string(name) + ": expects a path (text) as its argument"));
  }
  // The select_srt_file call above was rejected before any dialog opened, so the bridge has given
  // out no path that this one could match.
  const auto srt = run("write_srt_file", json::array({{{"path", dir.file("clip.srt")}, {"content", "1\n"}}}));
  ASSERT_TRUE(srt.has_value());
  EXPECT_NE(srt->find("SRT の書き出しで選んだファイルにだけ書き出せます"), std::string::npos) << *srt;
  // The refusal must come before anything is written, so no file may be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("clip.srt")));

  // Drafts and settings, in the folders the bridge was given.
  bridge.set_user_folders({dir.path() / "drafts", dir.path() / "settings.json"});
  // The draft's name is derived from the video's path, which is why the later calls can find it
  // from the video alone.
  const std::string draft = (dir.path() / "drafts" / draft_file_name(video)).string();
  const json draft_payload = {{"video_path", video}, {"content", "WEBVTT\n"}};
  // The payload goes as text this time, the other form that a payload may take.
  EXPECT_EQ(run("save_draft", json::array({draft_payload.dump()})),
            R"({"success":true,"draft_path":")" + draft + R"("})");
  const auto loaded = run("load_draft", json::array({video}));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(json::parse(*loaded)["content"], "WEBVTT\n");
  EXPECT_EQ(run("discard_draft", json::array({video})), R"({"success":true})");
  // The reply alone would not show that the draft is gone from the disk.
  EXPECT_FALSE(std::filesystem::exists(draft));
  EXPECT_EQ(run("load_draft", json::array({42})),
            std::unexpected(std::string("load_draft: expects a path (text) as its argument")));
  EXPECT_FALSE(run("discard_draft", json::array()).has_value());
  // Unlike the missing path just above, a missing payload is no rejection: null reaches the
  // bridge, whose reply quotes it.
  EXPECT_EQ(run("save_draft", json::array()),
            R"({"success":false,"error":"送られたデータがオブジェクトではありません: null"})");
  // The settings are an opaque string here: the text "{}" is saved and comes back as the same
  // text, not as an object.
  EXPECT_EQ(run("save_settings", json::array({{{"content", "{}"}}})), R"({"success":true})");
  EXPECT_EQ(run("load_settings", json::array()), R"({"success":true,"content":"{}"})");

  // The frame timing of the video the page names, as ffprobe reads it.
  const std::string fake_ffprobe = dir.file("ffprobe");
  // The script ignores its arguments and prints the same JSON each time: "25/1" must come back as
  // the number 25.0, and the start "0.5" as 0.5.
  test_support::write_script(fake_ffprobe,
                             R"(echo '{"streams": [{"r_frame_rate": "25/1", "avg_frame_rate": "25/1", )"
                             R"("start_time": "0.5"}]}')");
  {
    // The block ends the override's life as soon as the timing checks are done.
    test_support::ProgramsOverride programs("ffmpeg", fake_ffprobe);
    // The error about a missing file is expected even though the fake ffprobe would have answered,
    // so existence is checked by the bridge itself.
    EXPECT_EQ(run("get_frame_timing", json::array({video})),
            R"({"success":false,"error":"動画ファイルが存在しません。"})");
    // One byte is enough, since the fake ffprobe never opens the file.
    test_support::write_file(video, "x");
    EXPECT_EQ(run("get_frame_timing", json::array({video})), R"({"success":true,"frame_rate":25.0,"start_time":0.5})");
    EXPECT_EQ(run("get_frame_timing", json::array({42})),
              std::unexpected(std::string("get_frame_timing: expects a path (text) as its argument")));
  }
}

TEST(ApiBridgeMethods, TheExportPostsItsProgressThroughTheCallsPoster) {
  test_support::ScratchDir dir;
  const std::string video = dir.file("clip.mp4");
  const std::string music = dir.file("bgm.m4a");
  test_support::make_clip(video, {.seconds = 1.0});
  test_support::make_clip(music, {.seconds = 1.0, .with_video = false});
  const std::string fake_ffmpeg = dir.file("ffmpeg");
  // Exits at once with success and prints no progress, so the export's opening message is the only
  // one to expect.
  test_support::write_script(fake_ffmpeg, "exit 0");
  test_support::ProgramsOverride programs(fake_ffmpeg, "ffprobe");
  ApiBridge bridge;
  const auto methods = api_bridge_methods(bridge);
  std::vector<std::string> posted;
  // Collects each message as text in a local vector, which must outlive the call that posts to it.
  const MessagePoster post = [&](const ordered_json& message) { posted.push_back(message.dump()); };
  ::testing::internal::CaptureStdout();
  const auto reply = call(*find_page_method(methods, "export_video_with_bgm"),
                                   json::array({{{"video_path", video}, {"bgm_path", music}}}), post);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(json::parse(*reply)["success"].get<bool>()) << *reply;
  ASSERT_EQ(posted.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The duration's
  // value is left open, as it comes from probing the generated clip.
  EXPECT_EQ(posted[0].rfind(R"({"type":"export_progress","seconds":0.0,"duration":)", 0), 0u) << posted[0];
}

}  // namespace
