#include "bridge/api_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "stream/stream_access.h"
#include "tests/support.h"

namespace {

using nlohmann::json;
using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

// The dialog as the window shell would show it: answers with what the test
// set, and remembers the filters it was given.
class FakeDialogs : public FileDialogs {
 public:
  std::expected<std::vector<std::string>, std::string> answer = std::vector<std::string>{};
  std::vector<FileFilter> shown_filters;
  int opened = 0;

  std::expected<std::vector<std::string>, std::string> open_file(
      const std::vector<FileFilter>& filters) override {
    ++opened;
    shown_filters = filters;
    return answer;
  }
};

std::vector<std::string> keys_of(const ApiBridge::Reply& reply) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  return keys;
}

std::string dumped(const ApiBridge::Reply& reply) {
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Captures what a call logs.
template <typename Call>
std::pair<ApiBridge::Reply, std::string> logged(Call call) {
  ::testing::internal::CaptureStdout();
  auto reply = call();
  return {reply, ::testing::internal::GetCapturedStdout()};
}

class StreamValues : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_port_ = SERVER_PORT;
    saved_token_ = STREAM_TOKEN;
    SERVER_PORT = 8080;
    STREAM_TOKEN = "0123abcd";
  }
  void TearDown() override {
    SERVER_PORT = saved_port_;
    STREAM_TOKEN = saved_token_;
  }

 private:
  int saved_port_ = 0;
  std::string saved_token_;
};

using SelectVideoFile = StreamValues;

TEST_F(SelectVideoFile, ChoiceCancelAndFailure) {
  FakeDialogs dialogs;
  ApiBridge bridge(std::string("/v/first.mp4"), &dialogs);

  dialogs.answer = std::vector<std::string>{};
  EXPECT_EQ(dumped(bridge.select_video_file()), R"({"success":false})");
  EXPECT_EQ(bridge.current_video_path(), "/v/first.mp4");

  ASSERT_EQ(dialogs.shown_filters.size(), 2u);
  EXPECT_EQ(dialogs.shown_filters[0].label, "Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)");
  EXPECT_EQ(dialogs.shown_filters[0].patterns,
            (std::vector<std::string>{"*.mp4", "*.mov", "*.m4v", "*.mkv", "*.avi", "*.webm"}));
  EXPECT_EQ(dialogs.shown_filters[1].label, "All files (*.*)");

  // Any file is taken as it comes, a text file through "All files" included.
  dialogs.answer = std::vector<std::string>{"/v/notes.txt", "/v/other.mp4"};
  EXPECT_EQ(dumped(bridge.select_video_file()), R"({"success":true,"path":"/v/notes.txt"})");
  EXPECT_EQ(bridge.current_video_path(), "/v/notes.txt");

  dialogs.answer = std::unexpected(std::string("ダイアログが開けません"));
  EXPECT_EQ(dumped(bridge.select_video_file()), R"({"success":false,"error":"ダイアログが開けません"})");
  EXPECT_EQ(bridge.current_video_path(), "/v/notes.txt");

  ApiBridge without_window;
  const auto reply = without_window.select_video_file();
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(reply["error"].is_string());
}

using SelectAudioFile = StreamValues;

TEST_F(SelectAudioFile, ChoiceGivesPathNameAndDuration) {
  ScratchDir dir;
  const auto music = dir.file("曲 1.mp3");
  test_support::make_clip(music, {.seconds = 1.5, .with_video = false, .audio_codec = "libmp3lame"});
  FakeDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  dialogs.answer = std::vector<std::string>{music};
  const auto reply = bridge.select_audio_file();
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "path", "filename", "duration"}));
  EXPECT_EQ(reply["path"], music);
  EXPECT_EQ(reply["filename"], "曲 1.mp3");
  EXPECT_NEAR(reply["duration"].get<double>(), 1.5, 0.1);
  EXPECT_EQ(bridge.current_video_path(), std::nullopt);  // the music is not remembered
  EXPECT_EQ(dialogs.shown_filters[0].label, "Audio Files (*.mp3;*.wav;*.m4a;*.aac)");
  EXPECT_EQ(dialogs.shown_filters[0].patterns,
            (std::vector<std::string>{"*.mp3", "*.wav", "*.m4a", "*.aac"}));
  EXPECT_EQ(dialogs.shown_filters[1].label, "All files (*.*)");

  dialogs.answer = std::vector<std::string>{};
  EXPECT_EQ(dumped(bridge.select_audio_file()), R"({"success":false})");
  dialogs.answer = std::unexpected(std::string("no window"));
  EXPECT_EQ(dumped(bridge.select_audio_file()), R"({"success":false,"error":"no window"})");
}

using GetVideoInfo = StreamValues;

TEST_F(GetVideoInfo, NoVideoOrDeletedVideo) {
  ScratchDir dir;
  const auto clip = dir.file("gone.mp4");
  test_support::write_file(clip, "x");
  ApiBridge bridge;
  const std::string expected = R"({"success":false,"error":"動画ファイルが指定されていません。"})";
  EXPECT_EQ(dumped(bridge.get_video_info()), expected);
  bridge.set_current_video_path(clip);
  std::filesystem::remove(clip);
  EXPECT_EQ(dumped(bridge.get_video_info()), expected);
}

TEST_F(GetVideoInfo, VideoWithSoundAndSubtitles) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("a b"));
  const auto clip = dir.file("a b/動画.mp4");
  test_support::make_clip(clip, {.seconds = 3.0});
  test_support::write_file(dir.file("a b/動画.vtt"),
                           "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nこんにちは\n世界\n");
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "video_path", "filename", "duration",
                                                      "stream_url", "peaks", "subtitles", "vtt_path",
                                                      "listj_path"}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["video_path"], clip);
  EXPECT_EQ(reply["filename"], "動画.mp4");
  EXPECT_NEAR(reply["duration"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(reply["stream_url"], "http://127.0.0.1:8080/stream?path=" + percent_encode_path(clip) +
                                     "&token=0123abcd");
  EXPECT_TRUE(reply["stream_url"].get<std::string>().find("%2Fa%20b%2F%E5%8B%95%E7%94%BB.mp4&") !=
              std::string::npos);
  const auto peaks = reply["peaks"].get<std::vector<double>>();
  ASSERT_EQ(peaks.size(), 1200u);
  EXPECT_DOUBLE_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0);
  ASSERT_EQ(reply["subtitles"].size(), 1u);
  EXPECT_EQ(reply["subtitles"][0]["text"], "こんにちは 世界");
  EXPECT_EQ(reply["vtt_path"], dir.file("a b/動画.vtt"));
  EXPECT_EQ(reply["listj_path"], dir.file("a b/動画_listJ.txt"));
}

TEST_F(GetVideoInfo, VideoWithoutSoundRunsNoDecoder) {
  ScratchDir dir;
  const auto clip = dir.file("take.v2.mov");
  test_support::make_clip(clip, {.seconds = 2.0, .with_audio = false});
  const auto marker = dir.file("decoder-ran");
  const auto fake_ffmpeg = dir.file("ffmpeg");
  test_support::write_script(fake_ffmpeg, "touch '" + marker + "'");
  ProgramsOverride programs(fake_ffmpeg, "ffprobe");
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
  EXPECT_EQ(log, "");
  EXPECT_NEAR(reply["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), std::vector<double>(1200, 0.0));
  EXPECT_EQ(reply["subtitles"], json::array());
  EXPECT_EQ(reply["vtt_path"], dir.file("take.v2.vtt"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GetVideoInfo, LogLinesComeInTheOrderOfTheSteps) {
  // The audio probe fails at once while the duration probe is slow: printed
  // one after another, the duration's line still comes first, the gate probe
  // (which would not have run without sound) prints nothing, and the subtitle
  // file's line comes last.
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  test_support::write_file(dir.file("clip.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\x82\xa0\n");
  const auto fake_ffprobe = dir.file("ffprobe");
  test_support::write_script(fake_ffprobe,
                             "case \"$*\" in\n"
                             "  *codec_type*) echo 'no audio here' >&2; exit 1 ;;\n"
                             "  *) sleep 0.4; echo N/A ;;\n"
                             "esac");
  const auto marker = dir.file("decoder-ran");
  const auto fake_ffmpeg = dir.file("ffmpeg");
  test_support::write_script(fake_ffmpeg, "touch '" + marker + "'");
  ProgramsOverride programs(fake_ffmpeg, fake_ffprobe);
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["duration"], 0.0);
  std::vector<std::string> prefixes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) prefixes.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"[ERROR] get_media_duration",
                                                "[ERROR] has_audio_stream", "[ERROR] parse_vtt_file"}))
      << log;
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GetVideoInfo, GateProbeLinesKeptWhenThereIsSound) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  const auto fake_ffprobe = dir.file("ffprobe");
  test_support::write_script(fake_ffprobe,
                             "case \"$*\" in\n"
                             "  *codec_type*) sleep 0.3; echo audio ;;\n"
                             "  *) echo N/A ;;\n"
                             "esac");
  ProgramsOverride programs(dir.file("no-ffmpeg"), fake_ffprobe);
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] get_media_duration: "), 2) << log;
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR]"), 2) << log;
  EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), std::vector<double>(1200, 0.0));
}

TEST_F(GetVideoInfo, DurationProbesWaitUntilTheDecoderWrites) {
  // The probes beside the decode hold back while the decoder is starting, and
  // a decoder that fails before writing anything does not keep them waiting.
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  const auto probed = dir.file("probed");
  const auto early = dir.file("probed-before-output");
  const auto fake_ffprobe = dir.file("ffprobe");
  test_support::write_script(fake_ffprobe,
                             "case \"$*\" in\n"
                             "  *codec_type*) echo audio ;;\n"
                             "  *) touch '" + probed + "'; echo 12.5 ;;\n"
                             "esac");
  const auto writing_ffmpeg = dir.file("ffmpeg-writing");
  test_support::write_script(writing_ffmpeg,
                             "for last; do :; done\n"
                             "sleep 0.3\n"
                             "[ -e '" + probed + "' ] && touch '" + early + "'\n"
                             "printf '\\000\\100\\000\\040' > \"$last\"\n"
                             "sleep 0.3");
  const auto failing_ffmpeg = dir.file("ffmpeg-failing");
  test_support::write_script(failing_ffmpeg, "sleep 0.2; exit 1");
  {
    ProgramsOverride programs(writing_ffmpeg, fake_ffprobe);
    ApiBridge bridge(clip);
    const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(reply["duration"], 12.5);
    EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), (std::vector<double>{1.0, 0.616}));
    EXPECT_TRUE(std::filesystem::exists(probed));
    EXPECT_FALSE(std::filesystem::exists(early));
  }
  {
    ProgramsOverride programs(failing_ffmpeg, fake_ffprobe);
    ApiBridge bridge(clip);
    const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
    EXPECT_EQ(reply["duration"], 12.5);
    EXPECT_EQ(count_lines_starting_with(log, "[ERROR] extract_audio_peaks: "), 1) << log;
    EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), std::vector<double>(1200, 0.0));
  }
}

TEST(GetAudioBase64, EncodesTheWholeFile) {
  ScratchDir dir;
  ApiBridge bridge;
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [content, encoded] : vectors) {
    const auto file = dir.file("music.mp3");
    test_support::write_file(file, content);
    const auto [reply, log] = logged([&] { return bridge.get_audio_base64(file); });
    EXPECT_EQ(dumped(reply), R"({"success":true,"data":")" + encoded + R"("})");
    EXPECT_EQ(log, "");
  }

  // Larger than the read buffer, and not a multiple of three.
  std::mt19937 random(3);
  std::string content(3 * 64 * 1024 * 5 + 2, '\0');
  for (auto& byte : content) byte = static_cast<char>(random());
  const auto file = dir.file("big.wav");
  test_support::write_file(file, content);
  const auto reply = bridge.get_audio_base64(file);
  const auto data = reply["data"].get<std::string>();
  EXPECT_EQ(data.find('\n'), std::string::npos);
  gsize decoded_size = 0;
  guchar* decoded = g_base64_decode(data.c_str(), &decoded_size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), decoded_size), content);
  g_free(decoded);
}

TEST(GetAudioBase64, Failures) {
  ScratchDir dir;
  ApiBridge bridge;
  for (const std::string& missing : {std::string(), dir.file("gone.mp3")}) {
    const auto [reply, log] = logged([&] { return bridge.get_audio_base64(missing); });
    EXPECT_EQ(dumped(reply), R"({"success":false,"error":"指定された音声ファイルが存在しません。"})");
    EXPECT_EQ(log, "");
  }
  const auto [reply, log] = logged([&] { return bridge.get_audio_base64(dir.path().string()); });
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"}));
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] get_audio_base64: " + reply["error"].get<std::string>()), 1)
      << log;
}

class ExportVideoWithBgm : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = dir_.file("clip.mp4");
    music_ = dir_.file("bgm.mp3");
    test_support::make_clip(video_, {.seconds = 3.0});
    test_support::make_clip(music_, {.seconds = 1.0, .with_video = false, .audio_codec = "libmp3lame"});
    // Records its arguments instead of mixing, unless a test uses the real one.
    arguments_ = dir_.file("ffmpeg-arguments");
    fake_ffmpeg_ = dir_.file("ffmpeg");
    test_support::write_script(fake_ffmpeg_, "echo \"$*\" > '" + arguments_ + "'");
  }

  std::pair<ApiBridge::Reply, std::string> run(const json& payload) {
    return logged([&] { return bridge_.export_video_with_bgm(payload); });
  }

  ScratchDir dir_;
  std::string video_, music_, arguments_, fake_ffmpeg_;
  ApiBridge bridge_{std::nullopt};
};

TEST_F(ExportVideoWithBgm, OnlyMusicGivenUsesCurrentVideoAndDefaults) {
  bridge_.set_current_video_path(video_);
  const auto [reply, log] = run(json{{"bgm_path", music_}});
  ASSERT_EQ(reply["success"], true) << dumped(reply) << log;
  EXPECT_EQ(dumped(reply), R"({"success":true,"output_path":")" + dir_.file("clip_mixed.mp4") +
                               R"(","message":"BGM付き動画の書き出しが完了しました。"})");
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 1) << log;
  EXPECT_NE(log.find(" -stream_loop -1 -i " + music_ + " "), std::string::npos) << log;
  EXPECT_NE(log.find("[1:a]volume=0.15,afade=t=in:ss=0:d=0.5,afade=t=out:st=1.0"), std::string::npos)
      << log;
  EXPECT_NE(log.find(":d=2.0[bgm];[0:a][bgm]amix="), std::string::npos) << log;
  // The real mix: a playable file beside the video.
  EXPECT_EQ(test_support::probe({"-select_streams", "a", "-show_entries", "stream=codec_name", "-of",
                                 "csv=p=0", dir_.file("clip_mixed.mp4")}),
            "aac");
}

TEST_F(ExportVideoWithBgm, LenientMembers) {
  ProgramsOverride programs(fake_ffmpeg_, "ffprobe");
  const json payload = {{"video_path", video_},     {"bgm_path", music_},  {"volume", " 0.3 "},
                        {"loop", "false"},          {"fade_in", 0},        {"fade_out", false},
                        {"output_path", dir_.file("out.mov")}};
  for (const json& form : {payload, json(payload.dump())}) {
    const auto [reply, log] = run(form);
    ASSERT_EQ(reply["success"], true) << dumped(reply);
    EXPECT_EQ(reply["output_path"], dir_.file("out.mov"));
    const auto arguments = test_support::read_file(arguments_);
    EXPECT_NE(arguments.find("-stream_loop -1"), std::string::npos) << arguments;  // "false" is true
    EXPECT_NE(arguments.find("[1:a]volume=0.3[bgm]"), std::string::npos) << arguments;
  }
  const auto [reply, log] = run(json{{"bgm_path", music_}, {"video_path", video_}, {"loop", false}});
  EXPECT_EQ(test_support::read_file(arguments_).find("-stream_loop"), std::string::npos);
}

TEST_F(ExportVideoWithBgm, Failures) {
  ProgramsOverride programs(fake_ffmpeg_, "ffprobe");
  bridge_.set_current_video_path(video_);
  struct Case {
    const char* what;
    json payload;
    std::string error;  // empty: the conversion's own description
    bool logged;
  };
  const std::vector<Case> cases = {
      {"volume null, music missing too", {{"volume", nullptr}}, "", true},
      {"volume text", {{"bgm_path", music_}, {"volume", "loud"}}, "", true},
      {"fade_in array", {{"bgm_path", music_}, {"fade_in", json::array({1})}}, "", true},
      {"malformed JSON", json("{\"bgm_path\": "), "", true},
      {"not an object", json("[]"), "", true},
      {"no music", json::object(), "BGMファイルが指定されていないか、存在しません。", false},
      {"music deleted", {{"bgm_path", dir_.file("deleted.mp3")}},
       "BGMファイルが指定されていないか、存在しません。", false},
      {"video missing", {{"video_path", dir_.file("none.mp4")}, {"bgm_path", music_}},
       "動画ファイルが存在しません。", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(arguments_);
    const auto [reply, log] = run(c.payload);
    ASSERT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << c.what;
    EXPECT_EQ(reply["success"], false) << c.what;
    const auto error = reply["error"].get<std::string>();
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(count_lines_starting_with(log, "[ERROR] export_video_with_bgm: " + error), c.logged ? 1 : 0)
        << c.what << ": " << log;
    EXPECT_FALSE(std::filesystem::exists(arguments_)) << c.what << ": ffmpeg ran";
  }

  ApiBridge without_video;
  const auto reply = without_video.export_video_with_bgm(json{{"bgm_path", music_}});
  EXPECT_EQ(reply["error"], "動画ファイルが存在しません。");
}

TEST_F(ExportVideoWithBgm, FailingFfmpegIsReportedAndLogged) {
  const auto failing = dir_.file("failing-ffmpeg");
  test_support::write_script(failing, "exit 9");
  ProgramsOverride programs(failing, "ffprobe");
  bridge_.set_current_video_path(video_);
  const auto [reply, log] = run(json{{"bgm_path", music_}});
  ASSERT_EQ(reply["success"], false);
  const auto error = reply["error"].get<std::string>();
  EXPECT_NE(error.find("9"), std::string::npos) << error;
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] export_video_with_bgm: " + error), 1) << log;
}

}  // namespace
