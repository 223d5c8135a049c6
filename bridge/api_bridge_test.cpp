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


using SelectVideoFile = StreamValues;

// The current video changes only when a file was really chosen: a cancelled or failed dialog
// leaves the earlier path in place. The paths here are plain text under /v, so the choice is taken
// without asking the disk.
TEST_F(SelectVideoFile, ChoiceCancelAndFailure) {
  FakeDialogs dialogs;
  // The bridge uses this pointer on every later call, so the dialogs are declared first and
  // outlive it.
  ApiBridge bridge(std::string("/v/first.mp4"), &dialogs);

  dialogs.answer = std::vector<std::string>{};
  // A cancel carries no error, which is how it differs from a failed dialog. Unlike the subtitle
  // dialogs, it has no "cancelled" key.
  EXPECT_EQ(dumped(bridge.select_video_file()), R"({"success":false})");
  EXPECT_EQ(bridge.current_video_path(), "/v/first.mp4");

  ASSERT_EQ(dialogs.shown_filters.size(), 2u);
  EXPECT_EQ(dialogs.shown_filters[0].label, "Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)");
  EXPECT_EQ(dialogs.shown_filters[0].patterns,
            (std::vector<std::string>{"*.mp4", "*.mov", "*.m4v", "*.mkv", "*.avi", "*.webm"}));
  EXPECT_EQ(dialogs.shown_filters[1].label, "All files (*.*)");

  // Any file is taken as it comes, a text file through "All files" included.
  dialogs.answer = std::vector<std::string>{"/v/notes.txt", "/v/other.mp4"};
  // When the dialog gives two files, the first one is taken and the second is ignored.
  EXPECT_EQ(dumped(bridge.select_video_file()), R"({"success":true,"path":"/v/notes.txt"})");
  EXPECT_EQ(bridge.current_video_path(), "/v/notes.txt");

  dialogs.answer = std::unexpected(std::string("ダイアログが開けません"));
  EXPECT_EQ(dumped(bridge.select_video_file()), R"({"success":false,"error":"ダイアログが開けません"})");
  EXPECT_EQ(bridge.current_video_path(), "/v/notes.txt");

  // Without a dialogs object there is nothing to ask, and the call must answer with an error
  // rather than use a null pointer.
  ApiBridge without_window;
  const auto reply = without_window.select_video_file();
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(reply["error"].is_string());
}

using SelectAudioFile = StreamValues;

// Choosing music also remembers it, and is_chosen_music answers from that record. The checks cover
// both sides: the reply the page gets, and what later counts as chosen.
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
  // Encoding to MP3 works in whole frames with padding, so the length is only near 1.5 seconds.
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
  // The working directory belongs to the whole process, so it is put back before the checks. That
  // also shows that other.wav was made absolute when it was chosen, and not when it is asked
  // about.
  std::filesystem::current_path(dir.path());
  dialogs.answer = std::vector<std::string>{"other.wav"};
  // other.wav is never created, yet the choice succeeds. The URL keeps the relative name as given;
  // only the remembered entry is absolute.
  EXPECT_EQ(bridge.select_audio_file()["url"],
            "http://127.0.0.1:8080/music?path=other.wav&token=0123abcd");
  std::filesystem::current_path(saved_directory);
  EXPECT_TRUE(bridge.is_chosen_music(music));
  EXPECT_TRUE(bridge.is_chosen_music(dir.file("other.wav")));
  // The comparison is by exact text: neither the relative name nor the same file spelled with "./"
  // matches the remembered absolute path.
  EXPECT_FALSE(bridge.is_chosen_music("other.wav"));
  EXPECT_FALSE(bridge.is_chosen_music(dir.file("./other.wav")));
}

using GetVideoInfo = StreamValues;

// Compared in order with the keys of a successful reply, so a key added to get_video_info must be
// added here at the same place.
const std::vector<std::string> video_info_keys = {
    "success",    "video_path", "filename", "duration",     "stream_url",   "peaks", "subtitles",
    "vtt_path",   "listj_path", "vtt_text", "vtt_error",    "vtt_stamp", "waveform_url", "waveform_rate",
    "vtt_data",   "source"};

// The generation that a reply's waveform_url names.
std::uint64_t generation_of(const ApiBridge::Reply& reply) {
  const auto url = reply["waveform_url"].get<std::string>();
  // The generation is the last parameter: for a URL ending in "&v=12" the text after the three
  // characters of "&v=" is "12".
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
  // The path is set while the file exists and the file is then removed, so the check has to happen
  // on each call and not when the path is set. The reply is the same as with no path at all.
  bridge.set_current_video_path(clip);
  std::filesystem::remove(clip);
  EXPECT_EQ(dumped(bridge.get_video_info()), expected);
  EXPECT_EQ(dumped(bridge.get_stream_url()), expected);
}

TEST_F(GetVideoInfo, VideoWithSoundAndSubtitles) {
  ScratchDir dir;
  // The space and the Japanese name force the stream URL to be percent-encoded, as the literal
  // check below spells out.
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
  // Peaks are scaled to the loudest one, so a clip with any sound has a maximum of exactly 1.0.
  EXPECT_DOUBLE_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0);
  EXPECT_EQ(peaks, extract_audio_peaks(clip));
  ASSERT_EQ(reply["subtitles"].size(), 1u);
  // A cue's lines are joined with a space in "text", while vtt_text below keeps the line break of
  // the file.
  EXPECT_EQ(reply["subtitles"][0]["text"], "こんにちは 世界");
  EXPECT_EQ(reply["vtt_path"], dir.file("a b/動画.vtt"));
  // No such list file was made: the reply says where it belongs, not that it exists.
  EXPECT_EQ(reply["listj_path"], dir.file("a b/動画_listJ.txt"));
  EXPECT_EQ(reply["vtt_text"], "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nこんにちは\n世界\n");
  EXPECT_EQ(reply["vtt_error"], nullptr);
  EXPECT_EQ(reply["waveform_url"], "http://127.0.0.1:8080/waveform?token=0123abcd&v=1");
  EXPECT_EQ(reply["waveform_rate"], 4000);
  // The decoded sound stays: 4000 samples of 2 bytes a second.
  const auto kept = bridge.kept_signal(1);
  ASSERT_TRUE(kept.has_value());
  // Three seconds make 24000 bytes. The tolerance is 400 bytes, or 0.05 seconds, for the encoder's
  // rounding of the clip's length.
  EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(*kept)), 3.0 * 8000, 8000 * 0.05);
}

// Each get_video_info call takes the next generation, even for the same video or one without
// sound, and drops the sound of the one before. An old waveform URL therefore cannot be answered
// with another video's sound.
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
  // Holds three states: nothing before the first round, an empty path after a silent video, and
  // otherwise a file that must be gone by the next round.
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
    // In the first round this asks for generation 0, which was never given out, and later for the
    // one just replaced. Both are unknown to the bridge.
    EXPECT_EQ(bridge.kept_signal(previous_generation), std::nullopt);
    if (previous_raw && !previous_raw->empty()) {
      EXPECT_FALSE(std::filesystem::exists(*previous_raw));
    }
    const auto kept = bridge.kept_signal(generation);
    // An unknown generation gives no value, while a known one without sound gives an empty path.
    // The silent video must give the second.
    ASSERT_TRUE(kept.has_value());
    if (c.has_sound) {
      ASSERT_FALSE(kept->empty());
      EXPECT_GT(std::filesystem::file_size(*kept), 0u);
      // The first case has sound, so the folder is known before the silent case needs it for
      // counting files.
      if (folder.empty()) folder = std::filesystem::path(*kept).parent_path().string();
      EXPECT_EQ(std::filesystem::path(*kept).parent_path(), folder);
      EXPECT_EQ(mode_of(folder), 0700u);
    } else {
      EXPECT_EQ(*kept, "");  // no sound: an empty signal, and no file
    }
    // The empty braces stand for the end iterator. One file is the most the folder may hold, and
    // after the silent video there is none.
    EXPECT_LE(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    previous_raw = kept;
    previous_generation = generation;
  }
  // Clears the current generation too, and takes the folder away with its files.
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
  // The failed decode still has its generation, with an empty path as for a video without sound.
  EXPECT_EQ(bridge.kept_signal(generation_of(reply)), std::string());
  const std::filesystem::path raw = test_support::read_file(arguments);
  EXPECT_TRUE(raw.string().ends_with(".raw")) << raw;
  EXPECT_FALSE(std::filesystem::exists(raw));
  // Only the file is removed; its folder stays for the next decode.
  EXPECT_TRUE(std::filesystem::is_empty(raw.parent_path()));
}

TEST_F(GetVideoInfo, GivesTheSubtitleFilesWholeTextOrWhyItCannotBeRead) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  const auto vtt = dir.file("clip.vtt");
  // A video without sound and a known duration: quick, and quiet in the log.
  const auto fake_ffprobe = dir.file("ffprobe");
  // Any ffprobe call that mentions codec_type prints nothing, which means no sound stream, and
  // every other call prints the duration. The one-byte clip is thus never really probed, and the
  // ffmpeg path, where nothing exists, is not needed.
  test_support::write_script(fake_ffprobe,
                             "case \"$*\" in\n"
                             "  *codec_type*) ;;\n"
                             "  *) echo 4.5 ;;\n"
                             "esac");
  ProgramsOverride programs(dir.file("no-ffmpeg"), fake_ffprobe);
  // Mixes a byte-order mark, CRLF and lone CR line ends. The parser must split at all of them,
  // while vtt_text must return them unchanged.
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
         // The mode is taken away after the content is written, because the write itself needs it.
         std::filesystem::permissions(vtt, std::filesystem::perms::none);
       },
       "", "[]", "Permission denied"},
  };
  ApiBridge bridge(clip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Root reads any file whatever its mode.
    if (std::string(c.what) == "no permission" && ::geteuid() == 0) continue;
    // Deleting needs rights on the folder, not on the file, so this also clears the file without
    // permissions.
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
      // A missing file is a known state and gets a full stamp with exists false. A folder or an
      // unreadable file gets null, because what is there could not be learned.
      EXPECT_EQ(dumped(reply["vtt_stamp"]), R"({"exists":false,"size":0,"modified_ns":"0","sha256":""})");
    } else if (std::filesystem::is_regular_file(vtt) && std::string(c.what) != "no permission") {
      // The Shift JIS case comes here as well: its bytes were read, so the stamp is known although
      // the text is not.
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
    // Equality with the whole log means that the failure is printed once, although the text, the
    // cues and the stamp all depend on the file.
    EXPECT_EQ(log, "[ERROR] parse_vtt_file: " + error + "\n");
    // The page's own reader of the file says the same.
    const auto [cues, reader_log] = logged([&] { return bridge.parse_vtt_file(vtt); });
    EXPECT_EQ(cues, json::array());
    EXPECT_EQ(reader_log, log);
  }
}

TEST_F(GetVideoInfo, VideoWithoutSoundRunsNoDecoder) {
  ScratchDir dir;
  // The name has two dots. Only the last extension is replaced, so the subtitle path must be
  // take.v2.vtt and not take.vtt.
  const auto clip = dir.file("take.v2.mov");
  test_support::make_clip(clip, {.seconds = 2.0, .with_audio = false});
  const auto marker = dir.file("decoder-ran");
  const auto fake_ffmpeg = dir.file("ffmpeg");
  // Running the decoder would leave the marker file, which the end of the test looks for.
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
  // The sound probe fails at once and the others answer after 0.4 seconds, so lines printed as
  // they arise would come in the wrong order. N/A is not a number, which makes the duration probe
  // log an error and give 0.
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
  // Three steps have failed by now, yet the reply is a success with defaults in their places.
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["duration"], 0.0);
  std::vector<std::string> prefixes;
  std::istringstream lines(log);
  // Keeps the part before the first colon, the method's name, so the wording of the errors does
  // not matter here.
  for (std::string line; std::getline(lines, line);) prefixes.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"[ERROR] get_media_duration",
                                                "[ERROR] has_audio_stream", "[ERROR] parse_vtt_file"}))
      << log;
  // A failed sound probe counts as no sound, so the decoder is not started.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GetVideoInfo, GateProbeLinesKeptWhenThereIsSound) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  const auto fake_ffprobe = dir.file("ffprobe");
  // The counterpart of the test before: the sound probe is the slow one and does find sound, so
  // the second duration probe counts and its error is printed too.
  test_support::write_script(fake_ffprobe,
                             "case \"$*\" in\n"
                             "  *codec_type*) sleep 0.3; echo audio ;;\n"
                             "  *) echo N/A ;;\n"
                             "esac");
  ProgramsOverride programs(dir.file("no-ffmpeg"), fake_ffprobe);
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] get_media_duration: "), 2) << log;
  // The total is the same 2 as above, so the absent ffmpeg adds no line of its own.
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
  // The loop leaves the last argument, the output path, in $last. The script waits, notes whether
  // a duration probe has already run, and only then writes two samples. The closing sleep keeps
  // the decoder alive after its first output.
  test_support::write_script(writing_ffmpeg,
                             "for last; do :; done\n"
                             "sleep 0.3\n"
                             "[ -e '" + probed + "' ] && touch '" + early + "'\n"
                             "printf '\\000\\100\\000\\040' > \"$last\"\n"
                             "sleep 0.3");
  const auto failing_ffmpeg = dir.file("ffmpeg-failing");
  test_support::write_script(failing_ffmpeg, "sleep 0.2; exit 1");
  {
    // The braces end this pair of programs before the next block sets its own.
    ProgramsOverride programs(writing_ffmpeg, fake_ffprobe);
    ApiBridge bridge(clip);
    const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(reply["duration"], 12.5);
    // The bytes 00 40 00 20 are the little-endian samples 16384 and 8192. Scaled to the louder one
    // they are 1.0 and 0.5, and the half comes out as 0.616, so the peaks are not linear. Two
    // samples give two peaks, not 1200.
    EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), (std::vector<double>{1.0, 0.616}));
    // Shows that the probe did run; without this the next check would also pass if it had been
    // skipped.
    EXPECT_TRUE(std::filesystem::exists(probed));
    EXPECT_FALSE(std::filesystem::exists(early));
  }
  {
    ProgramsOverride programs(failing_ffmpeg, fake_ffprobe);
    ApiBridge bridge(clip);
    const auto [reply, log] = logged([&] { return bridge.get_video_info(); });
    // The decoder exits without output after 0.2 seconds. The duration is still found, so its end
    // releases the waiting probes just as its first output does.
    EXPECT_EQ(reply["duration"], 12.5);
    EXPECT_EQ(count_lines_starting_with(log, "[ERROR] extract_audio_peaks: "), 1) << log;
    EXPECT_EQ(reply["peaks"].get<std::vector<double>>(), std::vector<double>(1200, 0.0));
  }
}

TEST(GetAudioBase64, EncodesTheWholeFile) {
  ScratchDir dir;
  ApiBridge bridge;
  // The lengths 0 to 6 cover every padding: "f" ends in two equals signs, "fo" in one, "foo" in
  // none. The last entry gives "//4A", which pins the standard alphabet with its slash, and its
  // explicit length of 3 keeps the zero byte.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [content, encoded] : vectors) {
    const auto file = dir.file("music.mp3");
    test_support::write_file(file, content);
    const auto [reply, log] = logged([&] { return bridge.get_audio_base64(file); });
    // An empty file is a success with empty data, not a failure.
    EXPECT_EQ(dumped(reply), R"({"success":true,"data":")" + encoded + R"("})");
    EXPECT_EQ(log, "");
  }

  // Larger than the read buffer, and not a multiple of three.
  std::mt19937 random(3);
  // This is 983042 bytes, two more than a multiple of three. If the pieces read were encoded
  // separately at lengths not divisible by three, padding would land in the middle of the text.
  // The generator's fixed seed gives the same bytes on every run.
  std::string content(3 * 64 * 1024 * 5 + 2, '\0');
  for (auto& byte : content) byte = static_cast<char>(random());
  const auto file = dir.file("big.wav");
  test_support::write_file(file, content);
  const auto reply = bridge.get_audio_base64(file);
  const auto data = reply["data"].get<std::string>();
  EXPECT_EQ(data.find('\n'), std::string::npos);
  gsize decoded_size = 0;
  guchar* decoded = g_base64_decode(data.c_str(), &decoded_size);
  // Built with the decoded size because the random bytes include zeros. GLib allocated the buffer,
  // so it is released with g_free afterwards.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), decoded_size), content);
  g_free(decoded);
}

TEST(GetAudioBase64, Failures) {
  ScratchDir dir;
  ApiBridge bridge;
  // An empty path and a missing file are ordinary answers and log nothing. The folder below does
  // exist, so it fails only when read, and that failure is logged.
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

TEST(GetFrameTiming, RealVideoAndFilesWithoutFrames) {
  ScratchDir dir;
  ApiBridge bridge;
  const auto video = dir.file("clip.mp4");
  const auto music = dir.file("music.m4a");
  const auto notes = dir.file("notes.txt");
  test_support::make_clip(video, {.seconds = 1.0});  // 10 frames a second
  test_support::make_clip(music, {.seconds = 1.0, .with_video = false});
  test_support::write_file(notes, "not a video\n");

  // Not const, unlike in the other tests, because std::tie assigns the later results to these same
  // two names.
  auto [reply, log] = logged([&] { return bridge.get_frame_timing(video); });
  EXPECT_EQ(dumped(reply), R"({"success":true,"frame_rate":10.0,"start_time":0.0})");
  EXPECT_EQ(log, "");

  // Nothing to time is not a failure: the page then edits without snapping.
  std::tie(reply, log) = logged([&] { return bridge.get_frame_timing(music); });
  // A file with sound but no frames is an expected case, so a rate of 0 comes without a log line.
  // The text file below gives the same reply, but its failed probe is logged.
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
  // The marker would show that ffprobe was started; the file's existence has to be checked before
  // that.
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
  // This bridge has a real video with a FIFO at its subtitle path, and its dialog answers with
  // another FIFO. The second bridge below has a FIFO as its video, so both cases of get_video_info
  // can be tried.
  ApiBridge bridge(clip, &dialogs);
  bridge.set_user_folders({drafts, settings});
  ApiBridge on_pipe(fifo);

  const auto refused = [](const std::string& error) { return dumped({{"success", false}, {"error", error}}); };
  // The FIFO's path is kept with each call for the timed run, and shown picks what is compared,
  // since one reply also holds measured values.
  struct Case {
    std::string what;
    std::string fifo;
    std::function<ApiBridge::Reply()> call;
    std::function<std::string(const ApiBridge::Reply&)> shown;  // the part of the reply compared
    std::string expected;
  };
  const auto whole = [](const ApiBridge::Reply& reply) { return dumped(reply); };
  // Only the first case compares a part of the reply: a FIFO as the subtitle file leaves the video
  // usable and fills vtt_error alone. parse_vtt_file returns a bare list, so there the refusal is
  // an empty one.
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
         // The music is a regular file here, so the refusal can only be about the video. The case
         // before leaves video_path out and tests the music alone.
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
    // A late return is noted without ending the test, so the remaining cases still run. Standard
    // output is captured around the call to keep the expected error lines out of the test's own
    // output.
    EXPECT_TRUE(test_support::returns_within(std::chrono::seconds(5), c.fifo, [&] { reply = c.call(); }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.shown(reply), c.expected);
  }
  // The refused music was not remembered, and neither export got as far as creating its output
  // file.
  EXPECT_FALSE(bridge.is_chosen_music(fifo));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.mp4")));
}

}  // namespace
