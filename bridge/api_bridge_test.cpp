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

// The dialogs as the window shell would show them: answer with what the test
// set, and remember what they were given.
class FakeDialogs : public FileDialogs {
 public:
  std::expected<std::vector<std::string>, std::string> answer = std::vector<std::string>{};
  std::expected<std::optional<std::string>, std::string> save_answer = std::optional<std::string>{};
  std::vector<FileFilter> shown_filters;
  std::string suggested_path;
  int opened = 0;
  int saved = 0;

  std::expected<std::vector<std::string>, std::string> open_file(
      const std::vector<FileFilter>& filters) override {
    ++opened;
    shown_filters = filters;
    return answer;
  }

  std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& suggested, const std::vector<FileFilter>& filters) override {
    ++saved;
    suggested_path = suggested;
    shown_filters = filters;
    return save_answer;
  }
};

std::vector<std::string> keys_of(const ApiBridge::Reply& reply) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  return keys;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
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
  EXPECT_FALSE(bridge.is_chosen_music(music));
  const auto reply = bridge.select_audio_file();
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "path", "filename", "duration", "url"}));
  EXPECT_EQ(reply["path"], music);
  EXPECT_EQ(reply["filename"], "曲 1.mp3");
  EXPECT_NEAR(reply["duration"].get<double>(), 1.5, 0.1);
  EXPECT_EQ(reply["url"], "http://127.0.0.1:8080/music?path=" + percent_encode_path(music) + "&token=0123abcd");
  EXPECT_EQ(bridge.current_video_path(), std::nullopt);  // the music is not the video
  EXPECT_TRUE(bridge.is_chosen_music(music));
  EXPECT_EQ(dialogs.shown_filters[0].label, "Audio Files (*.mp3;*.wav;*.m4a;*.aac)");
  EXPECT_EQ(dialogs.shown_filters[0].patterns,
            (std::vector<std::string>{"*.mp3", "*.wav", "*.m4a", "*.aac"}));
  EXPECT_EQ(dialogs.shown_filters[1].label, "All files (*.*)");

  dialogs.answer = std::vector<std::string>{};
  EXPECT_EQ(dumped(bridge.select_audio_file()), R"({"success":false})");
  dialogs.answer = std::unexpected(std::string("no window"));
  EXPECT_EQ(dumped(bridge.select_audio_file()), R"({"success":false,"error":"no window"})");

  // Every choice of the run is remembered, a relative one made absolute.
  const auto saved_directory = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  dialogs.answer = std::vector<std::string>{"other.wav"};
  EXPECT_EQ(bridge.select_audio_file()["url"],
            "http://127.0.0.1:8080/music?path=other.wav&token=0123abcd");
  std::filesystem::current_path(saved_directory);
  EXPECT_TRUE(bridge.is_chosen_music(music));
  EXPECT_TRUE(bridge.is_chosen_music(dir.file("other.wav")));
  EXPECT_FALSE(bridge.is_chosen_music("other.wav"));
  EXPECT_FALSE(bridge.is_chosen_music(dir.file("./other.wav")));
}

using GetVideoInfo = StreamValues;

const std::vector<std::string> video_info_keys = {
    "success",    "video_path", "filename", "duration",     "stream_url",   "peaks", "subtitles",
    "vtt_path",   "listj_path", "vtt_text", "vtt_error",    "vtt_stamp", "waveform_url", "waveform_rate"};

// The generation that a reply's waveform_url names.
std::uint64_t generation_of(const ApiBridge::Reply& reply) {
  const auto url = reply["waveform_url"].get<std::string>();
  return std::stoull(url.substr(url.rfind("&v=") + 3));
}

TEST_F(GetVideoInfo, NoVideoOrDeletedVideo) {
  ScratchDir dir;
  const auto clip = dir.file("gone.mp4");
  test_support::write_file(clip, "x");
  ApiBridge bridge;
  const std::string expected = R"({"success":false,"error":"動画ファイルが指定されていません。"})";
  EXPECT_EQ(dumped(bridge.get_video_info()), expected);
  EXPECT_EQ(dumped(bridge.get_stream_url()), expected);
  bridge.set_current_video_path(clip);
  std::filesystem::remove(clip);
  EXPECT_EQ(dumped(bridge.get_video_info()), expected);
  EXPECT_EQ(dumped(bridge.get_stream_url()), expected);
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
  EXPECT_EQ(keys_of(reply), video_info_keys);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["video_path"], clip);
  EXPECT_EQ(reply["filename"], "動画.mp4");
  EXPECT_NEAR(reply["duration"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(reply["stream_url"], "http://127.0.0.1:8080/stream?path=" + percent_encode_path(clip) +
                                     "&token=0123abcd");
  EXPECT_TRUE(reply["stream_url"].get<std::string>().find("%2Fa%20b%2F%E5%8B%95%E7%94%BB.mp4&") !=
              std::string::npos);
  // The player may start before this reply, from the same URL.
  EXPECT_EQ(dumped(bridge.get_stream_url()),
            nlohmann::ordered_json({{"success", true}, {"video_path", clip}, {"stream_url", reply["stream_url"]}}).dump());
  const auto peaks = reply["peaks"].get<std::vector<double>>();
  ASSERT_EQ(peaks.size(), 1200u);
  EXPECT_DOUBLE_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0);
  EXPECT_EQ(peaks, extract_audio_peaks(clip));
  ASSERT_EQ(reply["subtitles"].size(), 1u);
  EXPECT_EQ(reply["subtitles"][0]["text"], "こんにちは 世界");
  EXPECT_EQ(reply["vtt_path"], dir.file("a b/動画.vtt"));
  EXPECT_EQ(reply["listj_path"], dir.file("a b/動画_listJ.txt"));
  EXPECT_EQ(reply["vtt_text"], "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nこんにちは\n世界\n");
  EXPECT_EQ(reply["vtt_error"], nullptr);
  EXPECT_EQ(reply["waveform_url"], "http://127.0.0.1:8080/waveform?token=0123abcd&v=1");
  EXPECT_EQ(reply["waveform_rate"], 4000);
  // The decoded sound stays: 4000 samples of 2 bytes a second.
  const auto kept = bridge.kept_signal(1);
  ASSERT_TRUE(kept.has_value());
  EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(*kept)), 3.0 * 8000, 8000 * 0.05);
}

TEST_F(GetVideoInfo, KeepsTheDecodedSoundOfTheLatestVideoOnly) {
  ScratchDir dir;
  const auto first = dir.file("first.mp4");
  const auto second = dir.file("second.mp4");
  const auto silent = dir.file("silent.mp4");
  test_support::make_clip(first, {.seconds = 1.0});
  test_support::make_clip(second, {.seconds = 1.5});
  test_support::make_clip(silent, {.seconds = 1.0, .with_audio = false});
  ApiBridge bridge;
  std::string folder;
  std::optional<std::string> previous_raw;
  std::uint64_t previous_generation = 0;
  struct Case {
    std::string video;
    bool has_sound;
  };
  // The same video twice replaces its own sound too.
  const std::vector<Case> cases = {{first, true}, {second, true}, {second, true}, {silent, false}, {first, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    bridge.set_current_video_path(c.video);
    const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
    EXPECT_EQ(log, "");
    const std::uint64_t generation = generation_of(reply);
    EXPECT_EQ(generation, previous_generation + 1);
    EXPECT_EQ(bridge.kept_signal(previous_generation), std::nullopt);
    if (previous_raw && !previous_raw->empty()) {
      EXPECT_FALSE(std::filesystem::exists(*previous_raw));
    }
    const auto kept = bridge.kept_signal(generation);
    ASSERT_TRUE(kept.has_value());
    if (c.has_sound) {
      ASSERT_FALSE(kept->empty());
      EXPECT_GT(std::filesystem::file_size(*kept), 0u);
      if (folder.empty()) folder = std::filesystem::path(*kept).parent_path().string();
      EXPECT_EQ(std::filesystem::path(*kept).parent_path(), folder);
      EXPECT_EQ(mode_of(folder), 0700u);
    } else {
      EXPECT_EQ(*kept, "");  // no sound: an empty signal, and no file
    }
    EXPECT_LE(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    previous_raw = kept;
    previous_generation = generation;
  }
  bridge.remove_kept_signals();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(bridge.kept_signal(previous_generation), std::nullopt);
}

TEST_F(GetVideoInfo, AFailedDecodeKeepsNoFile) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 1.0});
  const auto arguments = dir.file("arguments");
  const auto fake_ffmpeg = dir.file("ffmpeg");
  test_support::write_failing_decoder(fake_ffmpeg, arguments);
  ProgramsOverride programs(fake_ffmpeg, "ffprobe");
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] extract_audio_peaks: "), 1) << log;
  EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), std::vector<double>(1200, 0.0));
  EXPECT_EQ(bridge.kept_signal(generation_of(reply)), std::string());
  const std::filesystem::path raw = test_support::read_file(arguments);
  EXPECT_TRUE(raw.string().ends_with(".raw")) << raw;
  EXPECT_FALSE(std::filesystem::exists(raw));
  EXPECT_TRUE(std::filesystem::is_empty(raw.parent_path()));
}

TEST_F(GetVideoInfo, GivesTheSubtitleFilesWholeTextOrWhyItCannotBeRead) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  const auto vtt = dir.file("clip.vtt");
  // A video without sound and a known duration: quick, and quiet in the log.
  const auto fake_ffprobe = dir.file("ffprobe");
  test_support::write_script(fake_ffprobe,
                             "case \"$*\" in\n"
                             "  *codec_type*) ;;\n"
                             "  *) echo 4.5 ;;\n"
                             "esac");
  ProgramsOverride programs(dir.file("no-ffmpeg"), fake_ffprobe);
  const std::string utf8 =
      "\xEF\xBB\xBFWEBVTT\r\n\r\n1\r\n00:00:01.000 --> 00:00:02.000\r\nこんにちは\r\n世界\r\n\r\n"
      "00:00:03.000 --> 00:00:04.000\rold Mac line end\r";
  struct Case {
    const char* what;
    std::function<void()> make;  // what is at vtt_path
    std::string text;            // the expected vtt_text
    std::string subtitles;       // the expected subtitles, dumped
    const char* reason;          // part of the expected vtt_error, or nullptr for null
  };
  const std::vector<Case> cases = {
      {"no file", [] {}, "", "[]", nullptr},
      {"UTF-8 with a byte-order mark and CRLF", [&] { test_support::write_file(vtt, utf8); }, utf8,
       R"([{"start":"00:00:01.000","end":"00:00:02.000","text":"こんにちは 世界","lines":["こんにちは","世界"],)"
       R"("id":"1"},{"start":"00:00:03.000","end":"00:00:04.000","text":"old Mac line end",)"
       R"("lines":["old Mac line end"],"id":""}])",
       nullptr},
      {"empty file", [&] { test_support::write_file(vtt, ""); }, "", "[]", nullptr},
      {"Shift JIS", [&] {
         test_support::write_file(vtt, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\x82\xB1\x82\xF1\n");
       },
       "", "[]", "(4 行目)"},
      {"a folder", [&] { std::filesystem::create_directory(vtt); }, "", "[]", "Is a directory"},
      {"no permission", [&] {
         test_support::write_file(vtt, "WEBVTT\n");
         std::filesystem::permissions(vtt, std::filesystem::perms::none);
       },
       "", "[]", "Permission denied"},
  };
  ApiBridge bridge(clip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Root reads any file whatever its mode.
    if (std::string(c.what) == "no permission" && ::geteuid() == 0) continue;
    std::filesystem::remove_all(vtt);
    c.make();
    const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
    EXPECT_EQ(keys_of(reply), video_info_keys);
    EXPECT_EQ(reply["duration"], 4.5);
    EXPECT_EQ(reply["vtt_path"], vtt);
    EXPECT_EQ(reply["vtt_text"].get<std::string>(), c.text);  // byte for byte
    EXPECT_EQ(dumped(reply["subtitles"]), c.subtitles);
    // What the file held, for the check before a save replaces it: known
    // wherever its bytes could be read, that there is none without a file.
    std::error_code error_code;
    if (!std::filesystem::exists(vtt, error_code)) {
      EXPECT_EQ(dumped(reply["vtt_stamp"]), R"({"exists":false,"size":0,"modified_ns":"0","sha256":""})");
    } else if (std::filesystem::is_regular_file(vtt) && std::string(c.what) != "no permission") {
      EXPECT_EQ(reply["vtt_stamp"]["exists"], true) << dumped(reply);
      EXPECT_EQ(reply["vtt_stamp"]["size"], std::filesystem::file_size(vtt)) << dumped(reply);
    } else {
      EXPECT_EQ(reply["vtt_stamp"], nullptr) << dumped(reply);
    }
    if (c.reason == nullptr) {
      EXPECT_EQ(reply["vtt_error"], nullptr);
      EXPECT_EQ(log, "");
      continue;
    }
    ASSERT_TRUE(reply["vtt_error"].is_string()) << dumped(reply);
    const auto error = reply["vtt_error"].get<std::string>();
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(vtt), std::string::npos) << error;
    EXPECT_EQ(log, "[ERROR] parse_vtt_file: " + error + "\n");
    // The page's own reader of the file says the same.
    const auto [cues, reader_log] = logged([&] { return bridge.parse_vtt_file(vtt); });
    EXPECT_EQ(cues, json::array());
    EXPECT_EQ(reader_log, log);
  }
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
    std::filesystem::remove(dir_.file("out.mov"));  // a free name each time: no question of replacing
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

// The default output is there already: only the payload's JSON true (the
// user agreed in the page) lets the export replace it.
TEST_F(ExportVideoWithBgm, ReplacesAnExistingOutputOnlyWhenTheUserAgreed) {
  const auto writing = dir_.file("writing-ffmpeg");
  test_support::write_script(writing, "for last; do :; done\nprintf 'mixed' > \"$last\"");
  ProgramsOverride programs(writing, "ffprobe");
  bridge_.set_current_video_path(video_);
  const auto output = dir_.file("clip_mixed.mp4");
  test_support::write_file(output, "the user's own file");
  const std::string refusal = "書き出し先にファイルがすでにあります: " + output +
                              "。置き換えてよいか確かめていないため、書き出しませんでした。";
  // Missing, or anything but true (the lenient truth values would take the text for a yes).
  for (const std::optional<json>& agreed : {std::optional<json>(), std::optional<json>(false),
                                            std::optional<json>("true"), std::optional<json>(1),
                                            std::optional<json>(nullptr)}) {
    json payload = {{"bgm_path", music_}};
    if (agreed) payload["replace_existing"] = *agreed;
    const auto [reply, log] = run(payload);
    EXPECT_EQ(dumped(reply), dumped(ApiBridge::Reply{{"success", false}, {"error", refusal}})) << payload.dump();
    EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 0) << log;
    EXPECT_EQ(test_support::read_file(output), "the user's own file") << payload.dump();
  }
  const auto [reply, log] = run(json{{"bgm_path", music_}, {"replace_existing", true}});
  EXPECT_EQ(reply["success"], true) << dumped(reply);
  EXPECT_EQ(test_support::read_file(output), "mixed");
}

TEST(CheckOutputFile, SaysWhatIsThereAndWhereALinkLeads) {
  ScratchDir dir;
  test_support::write_file(dir.file("file.mp4"), "x");
  std::filesystem::create_symlink(dir.file("file.mp4"), dir.file("link.mp4"));
  std::filesystem::create_symlink("nowhere.mp4", dir.file("dangling.mp4"));
  std::filesystem::create_directory(dir.file("folder.mp4"));
  ApiBridge bridge;
  const auto answer = [](bool exists, const std::string& link_target, bool target_exists) {
    return dumped(ApiBridge::Reply{{"success", true}, {"exists", exists}, {"link_target", link_target},
                                   {"target_exists", target_exists}});
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"free.mp4", answer(false, "", false)},
      {"file.mp4", answer(true, "", true)},
      {"link.mp4", answer(true, dir.file("file.mp4"), true)},
      {"dangling.mp4", answer(true, dir.file("nowhere.mp4"), false)},
      {"folder.mp4", dumped(ApiBridge::Reply{{"success", false},
                                             {"error", dir.file("folder.mp4") + " に書き出せません。通常のファイルではありません。"}})},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(dumped(bridge.check_output_file(dir.file(name))), expected) << name;
}

TEST_F(ExportVideoWithBgm, FailingFfmpegIsReportedAndLogged) {
  const auto failing = dir_.file("failing-ffmpeg");
  test_support::write_script(failing, "exit 9");
  ProgramsOverride programs(failing, "ffprobe");
  bridge_.set_current_video_path(video_);
  const auto [reply, log] = run(json{{"bgm_path", music_}});
  ASSERT_EQ(reply["success"], false);
  const auto error = reply["error"].get<std::string>();
  // The command as logged, whose output is the random name of a part.
  const std::string prefix = "[FFmpeg Command] ";
  ASSERT_TRUE(log.starts_with(prefix + failing + " -y -i " + video_ + " ")) << log;
  const std::string command = log.substr(prefix.size(), log.find('\n') - prefix.size());
  EXPECT_EQ(error, "コマンドが終了コード 9 で失敗しました: " + command);
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] export_video_with_bgm: " + error), 1) << log;
}

// Records the messages an export posts, and lets a test wait for one.
class PostedMessages {
 public:
  ApiBridge::MessageSink sink() {
    return [this](const ApiBridge::Reply& message) {
      std::lock_guard lock(mutex_);
      texts_.push_back(dumped(message));
      messages_.push_back(message);
      posted_.notify_all();
    };
  }
  // Waits, up to a limit, for a message with seconds > 0.
  bool wait_for_progress(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] {
      return std::any_of(messages_.begin(), messages_.end(),
                         [](const auto& message) { return message["seconds"].template get<double>() > 0; });
    });
  }
  std::vector<ApiBridge::Reply> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<ApiBridge::Reply> messages_;
  std::vector<std::string> texts_;
};

// Waits for an export on another thread; one that overruns the limit fails
// the test, and its ffmpeg is killed so that the test does not hang.
ApiBridge::Reply finish_within(std::future<ApiBridge::Reply>& export_call, std::chrono::seconds limit, pid_t ffmpeg) {
  if (export_call.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the export did not end in time";
    if (ffmpeg > 0) ::kill(-ffmpeg, SIGKILL);
  }
  return export_call.get();
}

TEST_F(ExportVideoWithBgm, PostsProgressFromTheStartAsFfmpegReportsAtMostTenASecond) {
  // Status lines as ffmpeg writes them: a burst of a hundred, then, well
  // after, the last (whose time is past the video's end).
  const auto fake = dir_.file("reporting-ffmpeg");
  test_support::write_script(
      fake,
      "i=1\n"
      "while [ $i -le 99 ]; do\n"
      "  printf 'frame=%3d fps=0.0 q=-1.0 size=       0kB time=00:00:00.%02d bitrate=N/A    \\r' $i $i >&2\n"
      "  i=$((i + 1))\n"
      "done\n"
      "sleep 0.3\n"
      "printf 'frame= 300 fps=0.0 q=-1.0 Lsize=     15kB time=00:00:09.00 bitrate=N/A    \\n' >&2");
  ProgramsOverride programs(fake, "ffprobe");
  PostedMessages posted;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const auto reply = bridge_.export_video_with_bgm(json{{"video_path", video_}, {"bgm_path", music_}}, posted.sink());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(reply["success"], true) << dumped(reply);

  const double duration = get_media_duration(video_);
  const auto texts = posted.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), dumped(ApiBridge::Reply{{"type", "export_progress"}, {"seconds", 0.0}, {"duration", duration}}));
  const auto messages = posted.messages();
  bool moved = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    EXPECT_EQ(keys_of(message), (std::vector<std::string>{"type", "seconds", "duration"})) << texts[i];
    EXPECT_EQ(message["duration"], duration) << texts[i];
    const double seconds = message["seconds"].get<double>();
    EXPECT_LE(seconds, duration) << texts[i];
    if (i > 0) {
      EXPECT_GE(seconds, messages[i - 1]["seconds"].get<double>()) << texts[i];
    }
    moved = moved || seconds > 0;
  }
  // The last line comes at least 0.3 s after the start, three times the
  // least gap between two messages.
  EXPECT_TRUE(moved) << testing::PrintToString(texts);
  // Messages at least 100 ms apart within the call.
  EXPECT_LE(static_cast<double>(messages.size()), 1 + elapsed.count() / 0.1) << testing::PrintToString(texts);
}

// The temporaries an export writes beside `output`.
std::vector<std::filesystem::path> temporaries_of(const std::string& output) {
  std::vector<std::filesystem::path> temporaries;
  const std::filesystem::path path(output);
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    if (is_temporary_name(entry.path().filename().string(), path.filename().string(), TemporaryStyle::visible)) {
      temporaries.push_back(entry.path());
    }
  }
  return temporaries;
}

TEST_F(ExportVideoWithBgm, CancelStopsFfmpegRemovesWhatItWroteAndKeepsTheChosenFile) {
  // The real ffmpeg, reading the video at its own pace so that the export
  // takes as long as the video lasts.
  const auto long_video = dir_.file("long.mp4");
  test_support::make_clip(long_video, {.seconds = 60.0});
  const auto pid_file = dir_.file("ffmpeg-pid");
  const auto paced = dir_.file("paced-ffmpeg");
  test_support::write_script(paced, "echo $$ > '" + pid_file + "'\nexec ffmpeg -re \"$@\"");
  ProgramsOverride programs(paced, "ffprobe");
  const auto output = dir_.file("long_mixed.mp4");
  test_support::write_file(output, "the user's own file, to be replaced");

  PostedMessages posted;
  ::testing::internal::CaptureStdout();
  auto export_call = std::async(std::launch::async, [&] {
    return bridge_.export_video_with_bgm(
        json{{"video_path", long_video}, {"bgm_path", music_}, {"replace_existing", true}}, posted.sink());
  });
  const pid_t ffmpeg = pid_written_to(pid_file);
  const bool progressed = posted.wait_for_progress(std::chrono::seconds(30));
  const auto temporaries = temporaries_of(output);
  const bool began_output = temporaries.size() == 1 && std::filesystem::file_size(temporaries[0]) > 0 &&
                            test_support::read_file(output) == "the user's own file, to be replaced";
  EXPECT_EQ(dumped(bridge_.cancel_export()), R"({"success":true,"cancelled":true})");
  const auto reply = finish_within(export_call, std::chrono::seconds(20), ffmpeg);
  const auto log = ::testing::internal::GetCapturedStdout();

  ASSERT_GT(ffmpeg, 0);
  EXPECT_TRUE(progressed);
  EXPECT_TRUE(began_output) << "ffmpeg had not begun the output: the test shows nothing";
  EXPECT_EQ(dumped(reply), R"({"success":false,"error":"書き出しを中止しました。"})");
  EXPECT_EQ(test_support::read_file(output), "the user's own file, to be replaced");
  EXPECT_EQ(temporaries_of(output), std::vector<std::filesystem::path>{});
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] "), 0) << log;
  ASSERT_EQ(temporaries.size(), 1u);
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Cancelled] 書き出しを中止しました。書きかけのファイルを削除しました: " +
                                               temporaries[0].string()),
            1)
      << log;
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(ffmpeg))) << "ffmpeg is still there";
  // Nothing runs any more.
  EXPECT_EQ(dumped(bridge_.cancel_export()), R"({"success":true,"cancelled":false})");
}

TEST_F(ExportVideoWithBgm, OneExportAtATime) {
  EXPECT_EQ(dumped(bridge_.cancel_export()), R"({"success":true,"cancelled":false})");

  const auto pid_file = dir_.file("ffmpeg-pid");
  const auto stuck = dir_.file("stuck-ffmpeg");
  test_support::write_script(stuck, "echo $$ >> '" + pid_file + "'\nexec sleep 30");
  ProgramsOverride programs(stuck, "ffprobe");
  ::testing::internal::CaptureStdout();
  auto first = std::async(std::launch::async, [&] {
    return bridge_.export_video_with_bgm(json{{"video_path", video_}, {"bgm_path", music_}});
  });
  const pid_t ffmpeg = pid_written_to(pid_file);
  const auto second = bridge_.export_video_with_bgm(json{{"video_path", video_}, {"bgm_path", music_}});
  const auto cancelled = bridge_.cancel_export();
  const auto first_reply = finish_within(first, std::chrono::seconds(20), ffmpeg);
  const auto log = ::testing::internal::GetCapturedStdout();

  ASSERT_GT(ffmpeg, 0);
  EXPECT_EQ(dumped(second), R"({"success":false,"error":"書き出しはすでに実行中です。"})");
  EXPECT_EQ(test_support::read_file(pid_file), std::to_string(ffmpeg) + "\n") << "a second ffmpeg ran";
  EXPECT_EQ(dumped(cancelled), R"({"success":true,"cancelled":true})");
  EXPECT_EQ(dumped(first_reply), R"({"success":false,"error":"書き出しを中止しました。"})");
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] "), 0) << log;
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 1) << log;

  // Once it has ended, the next export runs.
  const auto done = dir_.file("done-ffmpeg");
  test_support::write_script(done, "exit 0");
  ProgramsOverride finishing(done, "ffprobe");
  const auto [reply, next_log] = run(json{{"video_path", video_}, {"bgm_path", music_}});
  EXPECT_EQ(reply["success"], true) << dumped(reply);
}

TEST(SelectOutputFile, ChoiceCancelAndFailure) {
  FakeDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  struct Case {
    std::expected<std::optional<std::string>, std::string> answer;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {std::optional<std::string>("/w/出力 1.mp4"), R"({"success":true,"path":"/w/出力 1.mp4"})"},
      {std::optional<std::string>(), R"({"success":false})"},
      {std::unexpected(std::string("ダイアログが開けません")), R"({"success":false,"error":"ダイアログが開けません"})"},
  };
  for (const auto& c : cases) {
    dialogs.save_answer = c.answer;
    EXPECT_EQ(dumped(bridge.select_output_file("/v/clip_mixed.mp4")), c.reply);
    EXPECT_EQ(dialogs.suggested_path, "/v/clip_mixed.mp4");
  }
  EXPECT_EQ(dialogs.saved, 3);
  EXPECT_EQ(dialogs.opened, 0);
  ASSERT_EQ(dialogs.shown_filters.size(), 2u);
  EXPECT_EQ(dialogs.shown_filters[0].label, "Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)");
  EXPECT_EQ(dialogs.shown_filters[0].patterns,
            (std::vector<std::string>{"*.mp4", "*.mov", "*.m4v", "*.mkv", "*.avi", "*.webm"}));
  EXPECT_EQ(dialogs.shown_filters[1].label, "All files (*.*)");

  ApiBridge without_window;
  EXPECT_EQ(dumped(without_window.select_output_file("/v/clip_mixed.mp4")),
            R"({"success":false,"error":"ファイルを選ぶウィンドウがありません。"})");
}

// ---------------------------------------------------------------- drafts and settings

// The names in a folder, sorted, so that a leftover temporary file shows.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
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
  UserFilesTest() {
    bridge_.set_user_folders({drafts_, settings_});
  }

  ScratchDir dir_;
  std::filesystem::path drafts_ = dir_.path() / "state" / "mirelka" / "drafts";
  std::filesystem::path settings_ = dir_.path() / "config" / "mirelka" / "settings.json";
  ApiBridge bridge_;
};

using Drafts = UserFilesTest;

TEST_F(Drafts, SaveLoadReplaceAndDiscard) {
  const mode_t saved_mask = ::umask(0);  // so that the folders' mode is what was asked for
  const std::string video = "/home/u/動画/第1話.mp4";
  const std::string draft = (drafts_ / draft_file_name(video)).string();
  const std::vector<std::string> load_keys = {"success", "exists", "content", "draft_path", "modified"};

  auto reply = bridge_.load_draft(video);
  EXPECT_EQ(keys_of(reply), load_keys);
  EXPECT_EQ(dumped(reply), R"({"success":true,"exists":false,"content":"","draft_path":")" + draft +
                               R"(","modified":0.0})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "state"));  // loading creates nothing

  // Every byte comes back: a byte-order mark, CR, CRLF, a NUL, kana.
  const std::string first = std::string("\xEF\xBB\xBFWEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r字幕\0!\n", 50);
  const auto before = std::time(nullptr);
  reply = bridge_.save_draft(json{{"video_path", video}, {"content", first}});
  EXPECT_EQ(dumped(reply), R"({"success":true,"draft_path":")" + draft + R"("})");
  const auto after = std::time(nullptr);
  ::umask(saved_mask);
  for (const auto& folder : {dir_.path() / "state", dir_.path() / "state" / "mirelka", drafts_}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(test_support::read_file(draft), first);

  reply = bridge_.load_draft(video);
  EXPECT_EQ(keys_of(reply), load_keys);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["exists"], true);
  EXPECT_EQ(reply["content"].get<std::string>(), first);
  EXPECT_EQ(reply["draft_path"], draft);
  ASSERT_TRUE(reply["modified"].is_number_float());
  EXPECT_GE(reply["modified"].get<double>(), static_cast<double>(before) - 1);
  EXPECT_LE(reply["modified"].get<double>(), static_cast<double>(after) + 1);

  // The payload may come as text; a second save replaces the first.
  const json second = {{"video_path", video}, {"content", "WEBVTT\n"}};
  EXPECT_EQ(bridge_.save_draft(json(second.dump()))["success"], true);
  EXPECT_EQ(bridge_.load_draft(video)["content"], "WEBVTT\n");
  EXPECT_EQ(names_in(drafts_), std::vector<std::string>{draft_file_name(video)});

  EXPECT_EQ(dumped(bridge_.discard_draft(video)), R"({"success":true})");
  EXPECT_EQ(bridge_.load_draft(video)["exists"], false);
  EXPECT_EQ(names_in(drafts_), std::vector<std::string>{});
  EXPECT_EQ(dumped(bridge_.discard_draft(video)), R"({"success":true})");  // nothing left to remove
}

TEST_F(Drafts, EachVideoPathHasItsOwnDraftInsideTheFolder) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "字";  // 300 bytes
  struct Case {
    const char* what;
    json payload;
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
    ASSERT_EQ(saved["success"], true) << dumped(saved);
    const std::filesystem::path path = saved["draft_path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), drafts_);
    EXPECT_EQ(path.filename().string(), draft_file_name(c.video_path));
    paths.insert(path.string());
  }
  EXPECT_EQ(paths.size(), cases.size());
  EXPECT_EQ(names_in(drafts_).size(), cases.size());
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state"});  // nothing escaped the folder
  // Each video gets its own content back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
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
    const auto [reply, log] = logged([&] { return bridge_.save_draft(c.payload); });
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"}));
    EXPECT_EQ(reply["success"], false);
    EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << dumped(reply);
    EXPECT_EQ(log, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "state"));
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
    std::filesystem::remove_all(dir_.path() / "state");
    bridge_.set_user_folders(c.folders());
    const auto saved = bridge_.save_draft(payload);
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "error"}));
    EXPECT_NE(saved["error"].get<std::string>().find(c.save_error), std::string::npos) << dumped(saved);
    // Whatever stands in the way of saving also stands in the way of
    // looking for a draft: the page hears of it rather than of no draft.
    for (const auto& reply : {bridge_.load_draft(video), bridge_.discard_draft(video)}) {
      EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << dumped(reply);
    }
  }
  EXPECT_FALSE(std::filesystem::exists("drafts"));
}

using Settings = UserFilesTest;

TEST_F(Settings, RoundTripAndMissingFile) {
  EXPECT_EQ(dumped(bridge_.load_settings()), R"({"success":true,"content":""})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));

  const mode_t saved_mask = ::umask(0);
  const std::string content = R"({"profile":"字幕チェック","max_chars":20})";
  EXPECT_EQ(dumped(bridge_.save_settings(json{{"content", content}})), R"({"success":true})");
  ::umask(saved_mask);
  EXPECT_EQ(mode_of(dir_.path() / "config"), 0700u);
  EXPECT_EQ(mode_of(settings_.parent_path()), 0700u);
  EXPECT_EQ(test_support::read_file(settings_.string()), content);
  EXPECT_EQ(bridge_.load_settings()["content"], content);

  // Replaced, from the payload's text; the content is not read as JSON.
  const json replacement = {{"content", "not JSON at all\r\n"}};
  EXPECT_EQ(dumped(bridge_.save_settings(json(replacement.dump()))), R"({"success":true})");
  EXPECT_EQ(bridge_.load_settings()["content"], "not JSON at all\r\n");
  EXPECT_EQ(names_in(settings_.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(Settings, Failures) {
  for (const json& payload : {json::object(), json{{"content", 3}}, json("[")}) {
    const auto reply = bridge_.save_settings(payload);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << payload;
    EXPECT_EQ(reply["success"], false);
  }
  EXPECT_EQ(bridge_.save_settings(json::object())["error"], "content が指定されていません。");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));

  // A folder where the file goes: neither read nor replaced.
  std::filesystem::create_directories(settings_);
  auto reply = bridge_.load_settings();
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find("Is a directory"), std::string::npos) << dumped(reply);
  reply = bridge_.save_settings(json{{"content", "{}"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find(settings_.string()), std::string::npos) << dumped(reply);

  bridge_.set_user_folders({drafts_, "settings.json"});
  EXPECT_EQ(bridge_.load_settings()["error"], "設定ファイルの場所がわかりません。");
  EXPECT_EQ(bridge_.save_settings(json{{"content", "{}"}})["error"], "設定ファイルの場所がわかりません。");
}

TEST(GetFrameTiming, RealVideoAndFilesWithoutFrames) {
  ScratchDir dir;
  ApiBridge bridge;
  const auto video = dir.file("clip.mp4");
  const auto music = dir.file("music.m4a");
  const auto notes = dir.file("notes.txt");
  test_support::make_clip(video, {.seconds = 1.0});  // 10 frames a second
  test_support::make_clip(music, {.seconds = 1.0, .with_video = false});
  test_support::write_file(notes, "not a video\n");

  auto [reply, log] = logged([&] { return bridge.get_frame_timing(video); });
  EXPECT_EQ(dumped(reply), R"({"success":true,"frame_rate":10.0,"start_time":0.0})");
  EXPECT_EQ(log, "");

  // Nothing to time is not a failure: the page then edits without snapping.
  std::tie(reply, log) = logged([&] { return bridge.get_frame_timing(music); });
  EXPECT_EQ(dumped(reply), R"({"success":true,"frame_rate":0.0,"start_time":0.0})");
  EXPECT_EQ(log, "");
  std::tie(reply, log) = logged([&] { return bridge.get_frame_timing(notes); });
  EXPECT_EQ(dumped(reply), R"({"success":true,"frame_rate":0.0,"start_time":0.0})");
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] probe_frame_timing: "), 1) << log;
}

TEST(GetFrameTiming, MissingVideoRunsNothing) {
  ScratchDir dir;
  ApiBridge bridge;
  const auto marker = dir.file("ran");
  const auto fake = dir.file("ffprobe");
  test_support::write_script(fake, "touch '" + marker + "'");
  ProgramsOverride programs("ffmpeg", fake);
  for (const std::string& missing : {std::string(), dir.file("gone.mp4")}) {
    const auto [reply, log] = logged([&] { return bridge.get_frame_timing(missing); });
    EXPECT_EQ(dumped(reply), R"({"success":false,"error":"動画ファイルが存在しません。"})");
    EXPECT_EQ(log, "");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A FIFO where the page expects a file (the subtitle file beside the video,
// the video, the music, an export's input, the draft, the settings) is
// refused at once: neither the program's own readers nor ffprobe and ffmpeg
// wait on it for a writer that never comes.
TEST(NamedPipes, AreRefusedWithoutWaitingForAWriter) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 1.0});
  const auto fifo = dir.file("pipe.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("clip.vtt").c_str(), 0600), 0);
  const auto drafts = dir.path() / "drafts";
  const auto settings = dir.path() / "settings.json";
  std::filesystem::create_directory(drafts);
  ASSERT_EQ(::mkfifo((drafts / draft_file_name(clip)).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  FakeDialogs dialogs;
  dialogs.answer = std::vector<std::string>{fifo};
  ApiBridge bridge(clip, &dialogs);
  bridge.set_user_folders({drafts, settings});
  ApiBridge on_pipe(fifo);

  const auto refused = [](const std::string& error) { return dumped({{"success", false}, {"error", error}}); };
  struct Case {
    std::string what;
    std::string fifo;
    std::function<ApiBridge::Reply()> call;
    std::function<std::string(const ApiBridge::Reply&)> shown;  // the part of the reply compared
    std::string expected;
  };
  const auto whole = [](const ApiBridge::Reply& reply) { return dumped(reply); };
  const std::vector<Case> cases = {
      {"the subtitle file beside the video", dir.file("clip.vtt"), [&] { return bridge.get_video_info(); },
       [](const ApiBridge::Reply& reply) { return dumped(reply["vtt_error"]); },
       json("ファイルを読めません: " + dir.file("clip.vtt") + " (通常のファイルではありません)").dump()},
      {"the page's reader of the subtitle file", dir.file("clip.vtt"),
       [&] { return bridge.parse_vtt_file(dir.file("clip.vtt")); }, whole, "[]"},
      {"the video", fifo, [&] { return on_pipe.get_video_info(); }, whole,
       refused(fifo + " は通常のファイルではありません。")},
      {"the music chosen", fifo, [&] { return bridge.select_audio_file(); }, whole,
       refused(fifo + " は通常のファイルではありません。")},
      {"the music read", fifo, [&] { return bridge.get_audio_base64(fifo); }, whole,
       refused("音声ファイルを読めません (" + fifo + "): 通常のファイルではありません")},
      {"the music of an export", fifo,
       [&] { return bridge.export_video_with_bgm(json{{"bgm_path", fifo}, {"output_path", dir.file("out.mp4")}}); },
       whole, refused(fifo + " は通常のファイルではありません。")},
      {"the video of an export", fifo,
       [&] {
         return bridge.export_video_with_bgm(
             json{{"video_path", fifo}, {"bgm_path", clip}, {"output_path", dir.file("out.mp4")}});
       },
       whole, refused(fifo + " は通常のファイルではありません。")},
      {"the video to time", fifo, [&] { return bridge.get_frame_timing(fifo); }, whole,
       refused(fifo + " は通常のファイルではありません。")},
      {"the draft", (drafts / draft_file_name(clip)).string(), [&] { return bridge.load_draft(clip); }, whole,
       refused("下書きを読めません: ファイルを読めません: " + (drafts / draft_file_name(clip)).string() +
               " (通常のファイルではありません)")},
      {"the settings", settings.string(), [&] { return bridge.load_settings(); }, whole,
       refused("設定を読めません: ファイルを読めません: " + settings.string() + " (通常のファイルではありません)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ApiBridge::Reply reply;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(test_support::returns_within(std::chrono::seconds(5), c.fifo, [&] { reply = c.call(); }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.shown(reply), c.expected);
  }
  EXPECT_FALSE(bridge.is_chosen_music(fifo));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.mp4")));
}

}  // namespace
