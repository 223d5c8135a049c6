/*
 * Checks the probes in two ways: against clips that ffmpeg makes on the spot, and against a fake
 * ffprobe, a small script that prints prepared text. The first way shows that the questions suit
 * the actual program, the second reaches output that is hard to provoke with a media file. Each
 * probe helper captures standard output around the calls, since the log lines arrive there, and
 * returns the text beside the values so that a test can count error lines. Files live in a
 * ScratchDir, and ProgramsOverride names the programs to run in place of the usual ones.
 */
#include "media/probe.h"

#include <gtest/gtest.h>

#include "media/process.h"
#include "tests/support.h"

namespace {

using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

// The two simple probes' answers for one path, with what both of them logged together.
struct Probed {
  double duration;
  bool has_audio;
  std::string log;
};

Probed probe_both(const std::string& path) {
  ::testing::internal::CaptureStdout();
  // Braces evaluate their members from left to right, so the duration probe runs and logs first.
  // The log starts empty because the captured text is complete only after both calls.
  Probed probed{get_media_duration(path), has_audio_stream(path), {}};
  probed.log = ::testing::internal::GetCapturedStdout();
  return probed;
}

TEST(MediaProbe, RealClips) {
  ScratchDir dir;
  const auto with_sound = dir.file("with sound.mp4");
  const auto silent = dir.file("silent.mp4");
  test_support::make_clip(with_sound, {.seconds = 2.0});
  test_support::make_clip(silent, {.seconds = 62.5, .with_audio = false});

  auto probed = probe_both(with_sound);
  // The tolerance leaves room for encoded sound, which comes in whole codec frames and need not
  // end exactly at two seconds. The silent clip below is compared exactly, 62.5 having an exact
  // binary form.
  EXPECT_NEAR(probed.duration, 2.0, 0.1);
  EXPECT_TRUE(probed.has_audio);
  EXPECT_EQ(probed.log, "");

  probed = probe_both(silent);
  EXPECT_DOUBLE_EQ(probed.duration, 62.5);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(probed.log, "");
}

TEST(MediaProbe, TextFileGivesNeutralAnswersWithOneLineEach) {
  ScratchDir dir;
  const auto text = dir.file("notes.txt");
  // The file exists, so the path check lets it through and the failure has to come from ffprobe's
  // reading of it.
  test_support::write_file(text, "not a media file\n");
  const auto probed = probe_both(text);
  EXPECT_EQ(probed.duration, 0.0);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] get_media_duration: "), 1) << probed.log;
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] has_audio_stream: "), 1) << probed.log;
}

TEST(MediaProbe, EmptyOrMissingPathRunsNothing) {
  ScratchDir dir;
  const auto marker = dir.file("ran");
  const auto fake = dir.file("ffprobe");
  // A run would betray itself twice: by the marker file, and by a duration of 5 where 0 is
  // expected.
  test_support::write_script(fake, "touch '" + marker + "'\necho 5.0");
  ProgramsOverride programs("ffmpeg", fake);
  for (const std::string& path : {std::string(), dir.file("missing.mp4")}) {
    const auto probed = probe_both(path);
    EXPECT_EQ(probed.duration, 0.0);
    EXPECT_FALSE(probed.has_audio);
    EXPECT_EQ(probed.log, "");
    ::testing::internal::CaptureStdout();
    const FrameTiming timing = probe_frame_timing(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(timing.frame_rate, 0.0);
    EXPECT_EQ(timing.start_time, 0.0);
  }
  // Checked after the loop, so one test covers all three probes with both the empty and the
  // missing path.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(MediaProbe, MissingFfprobeLogsBothFailures) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  // The clip must exist, though its content does not matter. With a missing file the probes would
  // return before trying to start the program, and no line would be logged.
  test_support::write_file(clip, "x");
  ProgramsOverride programs("ffmpeg", dir.file("no-ffprobe-here"));
  const auto probed = probe_both(clip);
  EXPECT_EQ(probed.duration, 0.0);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] get_media_duration: "), 1) << probed.log;
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] has_audio_stream: "), 1) << probed.log;
}

// One printed text and what both probes should make of it. The fake ignores its arguments, so the
// same text answers the duration question and the sound question.
struct OutputCase {
  const char* name;
  std::string printed;  // what the fake ffprobe writes
  double duration;
  bool has_audio;
  int error_lines;
};

// GoogleTest finds this overload by the argument's type and uses it to describe a parameter, so a
// failure shows the case's name instead of a dump of the struct.
void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class ProbeOutputTest : public ::testing::TestWithParam<OutputCase> {};

// The text goes through a file that the script prints with cat, so tabs, carriage returns and
// quotes reach the probe unchanged without shell escaping. An empty text works the same way.
TEST_P(ProbeOutputTest, ReadsTrimmedOutput) {
  const auto& c = GetParam();
  ScratchDir dir;
  const auto fake = dir.file("ffprobe");
  const auto printed = dir.file("printed");
  test_support::write_file(printed, c.printed);
  test_support::write_script(fake, "cat '" + printed + "'");
  const auto media = dir.file("media.mp4");
  test_support::write_file(media, "x");
  ProgramsOverride programs("ffmpeg", fake);
  const auto probed = probe_both(media);
  EXPECT_DOUBLE_EQ(probed.duration, c.duration);
  EXPECT_EQ(probed.has_audio, c.has_audio);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] "), c.error_lines) << probed.log;
}

// "N/A" and "1.5 seconds" give true for sound, because has_audio_stream asks only whether the
// output is blank. The duration probe logs one line for each of them: the text must be a number as
// a whole, so "1.5 seconds" is not read as 1.5. Empty and blank output give neutral answers and no
// log line.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeOutputTest,
                         ::testing::Values(OutputCase{"Number", "62.500000\n", 62.5, true, 0},
                                           OutputCase{"Padded", "  \t12.25 \r\n", 12.25, true, 0},
                                           OutputCase{"Empty", "", 0.0, false, 0},
                                           OutputCase{"Blank", " \n\n", 0.0, false, 0},
                                           OutputCase{"NotAvailable", "N/A\n", 0.0, true, 1},
                                           OutputCase{"Words", "1.5 seconds\n", 0.0, true, 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The frame timing of one path together with what was logged while reading it.
struct TimedProbe {
  FrameTiming timing;
  std::string log;
};

TimedProbe probe_timing(const std::string& path) {
  ::testing::internal::CaptureStdout();
  const FrameTiming timing = probe_frame_timing(path);
  return {timing, ::testing::internal::GetCapturedStdout()};
}

// A two-second H.264 clip from a lavfi test pattern at the given rate, with
// extra ffmpeg output options (placed before the file name).
void make_video(const std::string& path, const std::string& rate, const std::vector<std::string>& options) {
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=160x120:rate=" + rate + ":duration=2",
                                      "-c:v", "libx264", "-preset", "ultrafast"};
  // ffmpeg applies options to the next file named, so these must come after the input and before
  // the output path to act on the output.
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(path);
  auto made = run_process(command, StreamMode::capture, StreamMode::capture);
  // ASSERT_TRUE leaves only this function, and needs it to return void. A caller that must not go
  // on without the clip has to check for the failure itself.
  ASSERT_TRUE(made.has_value()) << made.error();
}

// A clip to be made and the timing that should be read back from it. The extension in file_name
// decides which container ffmpeg writes.
struct ClipTimingCase {
  const char* name;
  std::string file_name;
  std::string rate;                  // of the lavfi source
  std::vector<std::string> options;  // ffmpeg output options
  double frame_rate;
  double start_time;
};

void PrintTo(const ClipTimingCase& c, std::ostream* out) { *out << c.name; }

class FrameTimingOfClips : public ::testing::TestWithParam<ClipTimingCase> {};

TEST_P(FrameTimingOfClips, ReadsRateAndStart) {
  const auto& c = GetParam();
  ScratchDir dir;
  const auto clip = dir.file(c.file_name);
  // Ends the test when the clip could not be made; the comparisons below would otherwise fail on a
  // missing file and hide the cause.
  ASSERT_NO_FATAL_FAILURE(make_video(clip, c.rate, c.options));
  const auto probed = probe_timing(clip);
  EXPECT_NEAR(probed.timing.frame_rate, c.frame_rate, 1e-9);
  EXPECT_NEAR(probed.timing.start_time, c.start_time, 1e-9);
  EXPECT_EQ(probed.log, "");
}

// In the variable case, frames 0 to 24 fall at N/25 seconds and later ones at 1+(N-25)/10, so
// frame 24 is at 0.96, frame 25 at 1.0 and frame 35 at 2.0. Dividing by TB turns seconds into
// timestamp units, and passthrough stops ffmpeg from adding or dropping frames to even out the
// rate. The late Matroska clip has its timestamps moved by 1.5 seconds, which must show up as the
// start time and leave the rate at 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTimingOfClips,
    ::testing::Values(
        ClipTimingCase{"Mp4At25", "clip 25.mp4", "25", {}, 25.0, 0.0},
        ClipTimingCase{"Mp4AtNtsc", "ntsc.mp4", "30000/1001", {}, 30000.0 / 1001.0, 0.0},
        ClipTimingCase{"MkvStartingLate", "late.mkv", "25", {"-output_ts_offset", "1.5"}, 25.0, 1.5},
        // 25 frames a second for the first second, then 10: no one rate.
        ClipTimingCase{"VariableRate",
                       "variable.mp4",
                       "25",
                       {"-vf", "setpts='if(lt(N,25),N/25,1+(N-25)/10)/TB'", "-fps_mode", "passthrough"},
                       0.0,
                       0.0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Selecting v:0 in such a file leaves the list of streams empty. That is a valid answer, unlike
// output that cannot be read, so no line is expected.
TEST(FrameTiming, AudioOnlyFileHasNoneAndLogsNothing) {
  ScratchDir dir;
  const auto music = dir.file("music.m4a");
  test_support::make_clip(music, {.seconds = 1.0, .with_video = false});
  const auto probed = probe_timing(music);
  EXPECT_EQ(probed.timing.frame_rate, 0.0);
  EXPECT_EQ(probed.timing.start_time, 0.0);
  EXPECT_EQ(probed.log, "");
}

TEST(FrameTiming, TextFileLogsOneLine) {
  ScratchDir dir;
  const auto text = dir.file("notes.txt");
  test_support::write_file(text, "not a media file\n");
  const auto probed = probe_timing(text);
  EXPECT_EQ(probed.timing.frame_rate, 0.0);
  EXPECT_EQ(probed.timing.start_time, 0.0);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] probe_frame_timing: "), 1) << probed.log;
  // Counting error lines under every name as well shows that no second line was logged by
  // something else.
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] "), 1) << probed.log;
}

// Prepared ffprobe output, the timing expected from it and the number of error lines.
struct PrintedTimingCase {
  const char* name;
  std::string printed;  // what the fake ffprobe writes
  double frame_rate;
  double start_time;
  int error_lines;
};

void PrintTo(const PrintedTimingCase& c, std::ostream* out) { *out << c.name; }

class FrameTimingOfOutput : public ::testing::TestWithParam<PrintedTimingCase> {};

TEST_P(FrameTimingOfOutput, ReadsTheJson) {
  const auto& c = GetParam();
  ScratchDir dir;
  const auto fake = dir.file("ffprobe");
  const auto printed = dir.file("printed");
  const auto arguments = dir.file("arguments");
  test_support::write_file(printed, c.printed);
  // The script writes its arguments to a file, one per line, before it prints the prepared text.
  // That lets the test compare the request as well as the reply.
  test_support::write_script(fake, "printf '%s\\n' \"$@\" > '" + arguments + "'\ncat '" + printed + "'");
  const auto media = dir.file("media.mp4");
  test_support::write_file(media, "x");
  ProgramsOverride programs("ffmpeg", fake);
  const auto probed = probe_timing(media);
  EXPECT_DOUBLE_EQ(probed.timing.frame_rate, c.frame_rate);
  EXPECT_DOUBLE_EQ(probed.timing.start_time, c.start_time);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] probe_frame_timing: "), c.error_lines) << probed.log;
  // The fake gives the same reply whatever it is asked, so a wrong stream selector or a forgotten
  // entry would go unnoticed without this comparison.
  EXPECT_EQ(test_support::read_file(arguments),
            "-v\nerror\n-select_streams\nv:0\n-show_entries\n"
            "stream=r_frame_rate,avg_frame_rate,start_time\n-of\njson\n" + media + "\n");
}

// Wraps the members of a single stream in the object that ffprobe prints around them. The raw
// strings keep the JSON's quotes free of backslashes.
std::string stream_json(const std::string& members) {
  return R"({"programs": [], "streams": [{)" + members + "}]}";
}

// Rate and start are judged separately. With an average of "0/0" the rate is 0 while the start of
// 2.5 is kept, and a start of "N/A" becomes 0 while the rate stays 60. "50/2" against "25/1" shows
// that values are compared, not spellings. An empty stream list is silent, but empty output is not
// JSON and logs a line, where get_media_duration would stay silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTimingOfOutput,
    ::testing::Values(
        PrintedTimingCase{"Constant",
                          stream_json(R"("r_frame_rate": "24000/1001", "avg_frame_rate": "24000/1001",
                                         "start_time": "0.041708")"),
                          24000.0 / 1001.0, 0.041708, 0},
        PrintedTimingCase{"SameRateWrittenTwoWays",
                          stream_json(R"("r_frame_rate": "50/2", "avg_frame_rate": "25/1", "start_time": "0")"),
                          25.0, 0.0, 0},
        PrintedTimingCase{"Variable",
                          stream_json(R"("r_frame_rate": "30/1", "avg_frame_rate": "24000/1001",
                                         "start_time": "0.000000")"),
                          0.0, 0.0, 0},
        PrintedTimingCase{"AverageUnknown",
                          stream_json(R"("r_frame_rate": "25/1", "avg_frame_rate": "0/0", "start_time": "2.5")"),
                          0.0, 2.5, 0},
        PrintedTimingCase{"RatesMissing", stream_json(R"("start_time": "-0.08")"), 0.0, -0.08, 0},
        PrintedTimingCase{"StartNotAvailable",
                          stream_json(R"("r_frame_rate": "60/1", "avg_frame_rate": "60/1", "start_time": "N/A")"),
                          60.0, 0.0, 0},
        PrintedTimingCase{"StartMissing", stream_json(R"("r_frame_rate": "60/1", "avg_frame_rate": "60/1")"),
                          60.0, 0.0, 0},
        PrintedTimingCase{"NoVideoStream", R"({"programs": [], "streams": []})", 0.0, 0.0, 0},
        PrintedTimingCase{"NotJson", "r_frame_rate=25/1\n", 0.0, 0.0, 1},
        PrintedTimingCase{"Nothing", "", 0.0, 0.0, 1}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace

namespace {

// The answers of one probe_media call with its log, made to be unpacked by a structured binding.
struct OneProbe {
  MediaProbe probed;
  std::string log;
};

OneProbe probe_once(const std::string& path) {
  ::testing::internal::CaptureStdout();
  const MediaProbe probed = probe_media(path);
  return {probed, ::testing::internal::GetCapturedStdout()};
}

// One run gives what the separate probes give, for each kind of file.
TEST(ProbeMedia, AgreesWithTheSeparateProbes) {
  ScratchDir dir;
  struct Case {
    std::string name;
    test_support::ClipSpec clip;
  };
  // The clips cover sound with picture, picture alone, sound alone and a second container family
  // with other codecs.
  const std::vector<Case> cases = {
      {"with sound.mp4", {.seconds = 2.0}},
      {"silent.mp4", {.seconds = 1.5, .with_audio = false}},
      {"music.m4a", {.seconds = 1.0, .with_video = false}},
      {"clip.webm", {.seconds = 1.0, .video_codec = "libvpx", .audio_codec = "libopus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file(c.name);
    test_support::make_clip(path, c.clip);
    const auto [probed, log] = probe_once(path);
    EXPECT_EQ(log, "");
    // Exact comparison is right here, because both sides come from ffprobe's figures for the same
    // file.
    EXPECT_DOUBLE_EQ(probed.duration, get_media_duration(path));
    EXPECT_EQ(probed.has_audio, has_audio_stream(path));
    // Also compared with how the clip was made, since two probes that were wrong in the same way
    // would still agree with each other.
    EXPECT_EQ(probed.has_audio, c.clip.with_audio);
    const FrameTiming timing = probe_frame_timing(path);
    EXPECT_DOUBLE_EQ(probed.frame_timing.frame_rate, timing.frame_rate);
    EXPECT_DOUBLE_EQ(probed.frame_timing.start_time, timing.start_time);
    if (c.clip.with_audio && !c.name.ends_with(".webm")) {
      EXPECT_NEAR(probed.audio_duration, c.clip.seconds, 0.1);  // Matroska gives no stream duration
    }
  }
}

TEST(ProbeMedia, TextFileLogsOneLineAndMissingFileRunsNothing) {
  ScratchDir dir;
  const auto text = dir.file("notes.txt");
  test_support::write_file(text, "not a media file\n");
  const auto [probed, log] = probe_once(text);
  EXPECT_EQ(probed.duration, 0.0);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] probe_media: "), 1) << log;
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] "), 1) << log;

  const auto marker = dir.file("ran");
  const auto fake = dir.file("ffprobe");
  test_support::write_script(fake, "touch '" + marker + "'");
  // The override comes after the text file was probed, because that part needs the usual ffprobe.
  // Only the missing path is tried against the fake.
  ProgramsOverride programs("ffmpeg", fake);
  EXPECT_EQ(probe_once(dir.file("missing.mp4")).log, "");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Prepared output of the combined request and the value expected in each field of the result.
struct PrintedProbeCase {
  const char* name;
  std::string printed;  // what the fake ffprobe writes
  double duration;
  bool has_audio;
  double audio_duration;
  double frame_rate;
  double start_time;
  int error_lines;
};

void PrintTo(const PrintedProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeMediaOutput : public ::testing::TestWithParam<PrintedProbeCase> {};

TEST_P(ProbeMediaOutput, ReadsTheJsonOfOneRun) {
  const auto& c = GetParam();
  ScratchDir dir;
  const auto fake = dir.file("ffprobe");
  const auto printed = dir.file("printed");
  const auto arguments = dir.file("arguments");
  test_support::write_file(printed, c.printed);
  // Arguments are appended, not overwritten. A second run of ffprobe would add a second set, and
  // the comparison at the end of the test would fail, so that comparison also proves that one run
  // is enough.
  test_support::write_script(fake, "printf '%s\\n' \"$@\" >> '" + arguments + "'\ncat '" + printed + "'");
  const auto media = dir.file("media.mp4");
  test_support::write_file(media, "x");
  ProgramsOverride programs("ffmpeg", fake);
  const auto [probed, log] = probe_once(media);
  EXPECT_DOUBLE_EQ(probed.duration, c.duration);
  EXPECT_EQ(probed.has_audio, c.has_audio);
  EXPECT_DOUBLE_EQ(probed.audio_duration, c.audio_duration);
  EXPECT_DOUBLE_EQ(probed.frame_timing.frame_rate, c.frame_rate);
  EXPECT_DOUBLE_EQ(probed.frame_timing.start_time, c.start_time);
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] probe_media: "), c.error_lines) << log;
  EXPECT_EQ(test_support::read_file(arguments),
            "-v\nerror\n-show_entries\n"
            "format=duration:stream=codec_type,r_frame_rate,avg_frame_rate,start_time,duration\n-of\njson\n" +
                media + "\n");
}

// The streams argument holds whole JSON objects separated by commas, while format holds only the
// members that go inside its braces. An empty format therefore gives an object without a duration,
// which is allowed and not logged.
std::string probe_json(const std::string& streams, const std::string& format) {
  return R"({"programs": [], "streams": [)" + streams + R"(], "format": {)" + format + "}}";
}

// The start of 0.5 differs from the sound stream's 0.0, and the sound's 9.5 seconds from the
// container's 10 or 3.5, so a value taken from the wrong place shows up in the comparison.
const char video_stream[] =
    R"({"codec_type": "video", "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "start_time": "0.5"})";
const char audio_stream[] = R"({"codec_type": "audio", "start_time": "0.0", "duration": "9.5"})";

// In the case with two video streams, sound comes first and the second video has a rate of 30 and
// a start of 2; the expected 25 and 0.5 show that the choice goes by kind and not by position in
// the list. A duration of "soon" logs one line and leaves 0, yet the sound's 9.5 is still read.
// Without a stream list the container's duration of 1.0 survives, because it is read before the
// streams.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeMediaOutput,
    ::testing::Values(
        PrintedProbeCase{"VideoAndSound", probe_json(std::string(video_stream) + ", " + audio_stream,
                                                     R"("duration": "10.000000")"),
                         10.0, true, 9.5, 25.0, 0.5, 0},
        // An attached picture or a second video stream does not count: the first does.
        PrintedProbeCase{"FirstVideoStreamCounts",
                         probe_json(std::string(audio_stream) + ", " + video_stream +
                                        R"(, {"codec_type": "video", "r_frame_rate": "30/1",
                                            "avg_frame_rate": "30/1", "start_time": "2"})",
                                    R"("duration": "10.0")"),
                         10.0, true, 9.5, 25.0, 0.5, 0},
        PrintedProbeCase{"NoSound", probe_json(video_stream, R"("duration": "3.5")"), 3.5, false, 0.0, 25.0, 0.5, 0},
        PrintedProbeCase{"SoundWithoutDuration", probe_json(R"({"codec_type": "audio"})", ""), 0.0, true, 0.0,
                         0.0, 0.0, 0},
        PrintedProbeCase{"DurationNotANumber", probe_json(audio_stream, R"("duration": "soon")"), 0.0, true, 9.5,
                         0.0, 0.0, 1},
        PrintedProbeCase{"NoStreams", R"({"format": {"duration": "1.0"}})", 1.0, false, 0.0, 0.0, 0.0, 0},
        PrintedProbeCase{"NotJson", "duration=1.0\n", 0.0, false, 0.0, 0.0, 0.0, 1},
        PrintedProbeCase{"Nothing", "", 0.0, false, 0.0, 0.0, 0.0, 1}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
