// A long video in the real program under Xvfb: its cues are editable and are
// saved while its sound is still being decoded, and the waveform then holds
// exactly what a bare decode of the video gives; opening another video stops
// the first decode at once (no ffmpeg of it left, none of its files); a video
// whose sound is damaged stays editable and the page says what happened.
//
// The long video is a one-minute generated clip repeated (-stream_loop, -c
// copy): as many hours as a bare decode of this machine needs for some
// 20 s, so that the page has long been editable before the sound is whole.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/private_folder.h"
#include "common/sha256.h"
#include "media/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/http/loopback_http.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

// A bare decode of the long video takes at least this long on this machine.
constexpr double kDecodeSeconds = 20.0;
constexpr int kCues = 5;

void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-v", "error", "-y"});
  auto ran = run_process(arguments, StreamMode::capture, StreamMode::capture);
  if (!ran) throw std::runtime_error(ran.error());
}

// The decode the program is expected to make, written to `raw`.
void bare_decode(const std::string& video, const std::string& raw) {
  ffmpeg({"-i", video, "-vn", "-ac", "1", "-ar", "4000", "-f", "s16le", "-acodec", "pcm_s16le", raw});
}

// One minute of small H.264 video and stereo AAC sound whose pitch and
// loudness keep changing, its index at the front (+faststart).
void make_minute(const std::string& path) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=5", "-f", "lavfi", "-i",
          "aevalsrc=0.6*sin(2*PI*(220+180*sin(t/4))*t)*(0.2+0.8*abs(sin(t/9)))|0.3*sin(2*PI*550*t)*abs(cos(t/5)):s=48000",
          "-t", "60", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "40", "-g", "50", "-pix_fmt", "yuv420p", "-c:a",
          "aac", "-b:a", "96k", "-movflags", "+faststart", path});
}

void repeat(const std::string& clip, int times, const std::string& path) {
  ffmpeg({"-stream_loop", std::to_string(times - 1), "-i", clip, "-c", "copy", "-movflags", "+faststart", path});
}

std::string cues_text(const std::string& label) {
  std::string vtt = "WEBVTT\n";
  for (int i = 0; i < kCues; ++i) {
    char cue[128];
    std::snprintf(cue, sizeof cue, "\n00:00:%02d.000 --> 00:00:%02d.500\n%s %d\n", 2 + 3 * i, 3 + 3 * i, label.c_str(), i + 1);
    vtt += cue;
  }
  return vtt;
}

// `video` under `name` in `dir` (a hard link, else a copy), with cues beside it.
std::string place(const ScratchDir& dir, const std::string& video, const std::string& name, const std::string& label) {
  const std::string placed = dir.file(name + ".mp4");
  std::error_code error;
  std::filesystem::create_hard_link(video, placed, error);
  if (error) std::filesystem::copy_file(video, placed);
  test_support::write_file(dir.file(name + ".vtt"), cues_text(label));
  return placed;
}

// ------------------------------------------------------------ the program

// The program on `video` with TMPDIR in `tmp`, where its private folder is made.
struct Running {
  std::unique_ptr<WebDriverSession> session;
  pid_t pid = 0;
};

Running start(const ScratchDir& tools, const ScratchDir& tmp, const std::string& video) {
  const auto program = e2e::program_with_environment(tools.path(), {{"TMPDIR", tmp.path().string()}});
  Running running;
  running.session = e2e::start_editor({video}, program);
  running.pid = e2e::program_for(video);
  if (running.pid == 0) throw std::runtime_error("the program's process was not found");
  return running;
}

json signal_of(WebDriverSession& session) { return session.execute("return window.mirelkaEditor.waveform.signal();"); }

// Waits until the cues of the video opened last are editable, later than
// `since` (the editableAt of a video opened before); gives editableAt. A
// page that could not open the video fails the wait with what it says.
double wait_until_editable(WebDriverSession& session, double since = 0) {
  const std::string script = R"JS(
    const phase = document.getElementById('app').dataset.phase;
    if (phase === 'empty') return document.getElementById('empty-message').textContent || 'the empty page';
    const at = window.mirelkaEditor.metrics().editableAt;
    return phase === 'ready' && at > )JS" + std::to_string(since) + R"JS( ? at : null;
  )JS";
  const json at = session.wait_for(script, [](const json& seen) { return !seen.is_null(); }, 60s, "the cues to be editable");
  if (!at.is_number()) throw std::runtime_error("the page did not open the video: " + at.dump());
  return at.get<double>();
}

// Waits until the decode of the video opened last has ended: its signal.
json wait_for_whole_sound(WebDriverSession& session, std::chrono::seconds limit) {
  return session.wait_for(
      "const s = window.mirelkaEditor.waveform.signal(); return s.complete || s.state === 'failed' ? s : null;",
      [](const json& s) { return s.is_object(); }, limit, "the whole sound");
}

// Gives cue `index` the text `text` as typing would, then saves; what the
// signal was just before the edit and once the save had resolved.
json edit_and_save(WebDriverSession& session, int index, const std::string& text) {
  return session.execute_async(R"JS(
    const [index, text, done] = arguments;
    const editor = window.mirelkaEditor;
    const before = editor.waveform.signal();
    const wholeSoundBefore = editor.metrics().wholeSoundAt;
    editor.select(index);
    const field = document.getElementById('edit-text');
    field.focus();
    field.value = text;
    field.dispatchEvent(new InputEvent('input', { bubbles: true }));
    const edited = editor.state().cues[index].text;
    editor.run('save').then((saved) => done({ before, wholeSoundBefore, edited, saved, after: editor.waveform.signal() }),
                            (error) => done({ before, edited, saved: String(error) }));
  )JS",
                               json::array({index, text}));
}

std::string wave_status(WebDriverSession& session) {
  return session.execute("return document.querySelector('.wave-status')?.textContent ?? '';").get<std::string>();
}

// ------------------------------------------------------ the waveform's URL

struct LocalUrl {
  int port = 0;
  std::string target;  // path and query
};

LocalUrl local_url(const std::string& url) {
  static const std::regex loopback(R"(^http://(?:127\.0\.0\.1|localhost):([0-9]+)(/.*)$)");
  std::smatch parts;
  if (!std::regex_match(url, parts, loopback)) throw std::runtime_error("not a loopback URL: \"" + url + "\"");
  return {std::stoi(parts[1].str()), parts[2].str()};
}

HttpAnswer fetch(const std::string& url) {
  const auto where = local_url(url);
  auto answer = http_exchange(where.port, "GET", where.target);
  if (!answer) throw std::runtime_error("GET " + url + ": " + answer.error());
  return *answer;
}

// ------------------------------------------- the program's files and children

struct FileSeen {
  std::string name;
  ino_t inode = 0;
  std::uintmax_t size = 0;
};

// The files in the private folders ("mirelka-XXXXXX") made in `tmp`.
std::vector<FileSeen> private_files(const std::filesystem::path& tmp) {
  std::vector<FileSeen> found;
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator(tmp, error)) {
    if (!folder.is_directory() || !is_private_folder_name(folder.path().filename().string(), "mirelka")) continue;
    for (const auto& file : std::filesystem::directory_iterator(folder.path(), error)) {
      struct stat seen {};
      if (::lstat(file.path().c_str(), &seen) != 0) continue;
      found.push_back({folder.path().filename().string() + "/" + file.path().filename().string(), seen.st_ino,
                       static_cast<std::uintmax_t>(seen.st_size)});
    }
  }
  return found;
}

int private_folder_count(const std::filesystem::path& tmp) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tmp, error)) {
    count += entry.is_directory() && is_private_folder_name(entry.path().filename().string(), "mirelka");
  }
  return count;
}

bool is_ffmpeg(const std::vector<std::string>& words) {
  return !words.empty() && std::filesystem::path(words.front()).filename() == "ffmpeg";
}

bool names(const std::vector<std::string>& words, const std::string& path) {
  return std::ranges::any_of(words, [&](const std::string& word) { return word.find(path) != std::string::npos; });
}

std::string joined(const std::vector<std::vector<std::string>>& commands) {
  std::string text;
  for (const auto& words : commands) text += "\n  " + join_command(words);
  return text.empty() ? " (none)" : text;
}

// The ffmpeg runs, anywhere, that name `video` or one of `files`.
std::vector<std::vector<std::string>> ffmpeg_naming(const std::string& video, const std::vector<std::string>& files) {
  std::vector<std::vector<std::string>> found;
  for (const auto& [pid, words] : e2e::running_processes()) {
    if (is_ffmpeg(words) && (names(words, video) || std::ranges::any_of(files, [&](const auto& f) { return names(words, f); }))) {
      found.push_back(words);
    }
  }
  return found;
}

// The ffmpeg runs below the program, and of those the ones naming `video`.
std::vector<std::vector<std::string>> ffmpeg_of(pid_t program, const std::string& video = "") {
  std::vector<std::vector<std::string>> found;
  for (const auto& [pid, words] : e2e::descendants_of(program)) {
    if (is_ffmpeg(words) && names(words, video)) found.push_back(words);
  }
  return found;
}

// ----------------------------------------------------------- the fixture

class LongVideoE2E : public ::testing::Test {
 protected:
  // The media, made once for all the tests.
  static void SetUpTestSuite() {
    media_ = std::make_unique<ScratchDir>();
    const std::string minute = media_->file("minute.mp4");
    const std::string hour = media_->file("hour.mp4");
    make_minute(minute);
    repeat(minute, 60, hour);
    const std::string raw = media_->file("hour.raw");
    const auto decode_start = std::chrono::steady_clock::now();
    bare_decode(hour, raw);
    const double per_hour = std::chrono::duration<double>(std::chrono::steady_clock::now() - decode_start).count();
    std::filesystem::remove(raw);
    hours_ = std::clamp(static_cast<int>(std::ceil(kDecodeSeconds / std::max(per_hour, 0.1))), 1, 24);
    long_video_ = media_->file("long.mp4");
    repeat(hour, hours_, long_video_);
    std::fprintf(stderr, "a bare decode of an hour takes %.1f s here: the long video lasts %d hours\n", per_hour, hours_);
  }
  static void TearDownTestSuite() { media_.reset(); }

  static inline std::unique_ptr<ScratchDir> media_;
  static inline std::string long_video_;
  static inline int hours_ = 0;

  ScratchDir dir_;    // the videos the test opens, with their cues
  ScratchDir tmp_;    // the program's TMPDIR
  ScratchDir tools_;  // the script that starts it
};

TEST_F(LongVideoE2E, CuesAreSavedWhileTheSoundDecodesAndTheWholeSoundEqualsABareDecode) {
  const std::string video = place(dir_, long_video_, "long", "字幕");
  auto running = start(tools_, tmp_, video);
  auto& session = *running.session;
  const double editable_at = wait_until_editable(session);
  ASSERT_EQ(e2e::editor_state(session)["cues"].size(), static_cast<std::size_t>(kCues));

  const json saved = edit_and_save(session, 1, "長い動画の字幕");
  ASSERT_EQ(saved["edited"], "長い動画の字幕") << saved.dump();
  ASSERT_EQ(saved["saved"], true) << saved.dump();
  EXPECT_EQ(saved["before"]["complete"], false) << saved.dump();
  EXPECT_EQ(saved["after"]["complete"], false) << "the save came after the whole sound: " << saved.dump();
  EXPECT_EQ(saved["after"]["state"], "loading") << saved.dump();
  EXPECT_LT(saved["after"]["available"].get<double>(), saved["after"]["total"].get<double>()) << saved.dump();
  EXPECT_EQ(saved["wholeSoundBefore"], 0) << saved.dump();
  const std::string on_disk = test_support::read_file(dir_.file("long.vtt"));
  EXPECT_NE(on_disk.find("\n長い動画の字幕\n"), std::string::npos) << on_disk;
  EXPECT_NE(on_disk.find("\n字幕 1\n"), std::string::npos) << on_disk;

  // The back end, asked at once, is still decoding too: it serves what it has.
  const std::string url = saved["after"]["url"].get<std::string>();
  {
    const HttpAnswer partial = fetch(url);
    ASSERT_EQ(partial.status, 200);
    EXPECT_EQ(partial.header("X-Decode-Complete"), "0");
    EXPECT_EQ(partial.header("X-Decoded-Bytes"), std::to_string(partial.body.size()));
    EXPECT_EQ(partial.body.size() % 2, 0u);
  }

  const json whole = wait_for_whole_sound(session, 600s);
  ASSERT_EQ(whole["complete"], true) << whole.dump();
  EXPECT_EQ(whole["state"], "ready") << whole.dump();
  EXPECT_EQ(whole["url"], url);
  EXPECT_EQ(whole["rate"], 4000);
  // The decode covers the expected length (to within a second's samples).
  EXPECT_NEAR(whole["available"].get<double>(), whole["total"].get<double>(), 4000) << whole.dump();
  const json metrics = session.execute("return window.mirelkaEditor.metrics();");
  EXPECT_GT(metrics["wholeSoundAt"].get<double>(), editable_at) << metrics.dump();
  EXPECT_EQ(metrics["editableAt"].get<double>(), editable_at);

  const HttpAnswer served = fetch(url);
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.header("X-Decode-Complete"), "1");
  EXPECT_EQ(served.header("X-Decoded-Bytes"), std::to_string(served.body.size()));
  EXPECT_EQ(served.body.size(), 2 * whole["available"].get<std::size_t>());
  const std::string reference_path = media_->file("long.raw");
  bare_decode(video, reference_path);
  const std::string reference = test_support::read_file(reference_path);
  std::filesystem::remove(reference_path);
  ASSERT_GT(static_cast<double>(reference.size()), 0.99 * hours_ * 3600 * 4000 * 2) << "the reference is the whole sound";
  EXPECT_EQ(served.body.size(), reference.size());
  EXPECT_EQ(sha256_hex(served.body), sha256_hex(reference));
}

TEST_F(LongVideoE2E, OpeningAnotherVideoStopsTheFirstDecodeAndRemovesItsFiles) {
  const std::string first = place(dir_, long_video_, "first", "一本目");
  const std::string second = place(dir_, media_->file("minute.mp4"), "second", "二本目");
  auto running = start(tools_, tmp_, first);
  auto& session = *running.session;
  const double first_editable = wait_until_editable(session);

  // The first video's sound is being decoded: its ffmpeg runs and its files
  // are in the private folder.
  e2e::wait_until([&] { return !ffmpeg_of(running.pid, first).empty() && !private_files(tmp_.path()).empty(); }, 30s,
                  "the first video's decode to run");
  const json decoding = signal_of(session);
  ASSERT_EQ(decoding["complete"], false) << decoding.dump();
  const std::string first_url = decoding["url"].get<std::string>();
  const auto first_files = private_files(tmp_.path());
  std::vector<std::string> first_paths;
  for (const auto& file : first_files) first_paths.push_back((tmp_.path() / file.name).string());
  // Those of them still there (the same name and the same file).
  const auto left_of_first = [&] {
    std::vector<std::string> left;
    const auto now = private_files(tmp_.path());
    for (const auto& file : first_files) {
      const auto same = [&](const FileSeen& seen) { return seen.name == file.name && seen.inode == file.inode; };
      if (std::ranges::any_of(now, same)) left.push_back(file.name);
    }
    return left;
  };

  session.execute("void window.mirelkaEditor.run('open-video');");
  e2e::answer_open_dialog(second);
  wait_until_editable(session, first_editable);
  EXPECT_EQ(e2e::editor_state(session)["cues"][0]["text"], "二本目 1");

  // At once (within a few seconds): no ffmpeg of the first video, none of its files.
  const auto opened = std::chrono::steady_clock::now();
  try {
    e2e::wait_until([&] { return ffmpeg_naming(first, first_paths).empty() && left_of_first().empty(); }, 5s,
                    "the first video's decode to stop and its files to go");
  } catch (const std::runtime_error& error) {
    std::string left;
    for (const auto& name : left_of_first()) left += " " + name;
    ADD_FAILURE() << error.what() << "\nffmpeg still running:" << joined(ffmpeg_naming(first, first_paths))
                  << "\nfiles left:" << (left.empty() ? " (none)" : left);
  }
  std::fprintf(stderr, "the first decode had stopped and its files had gone %.0f ms after the second video was editable\n",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count());
  EXPECT_NE(fetch(first_url).status, 200) << "the first video's sound is served still";

  // Once the second video's sound is whole, the program runs no ffmpeg, and
  // what the private folder holds is the second video's.
  const json whole = wait_for_whole_sound(session, 60s);
  ASSERT_EQ(whole["complete"], true) << whole.dump();
  EXPECT_NE(whole["url"], first_url);
  try {
    e2e::wait_until([&] { return ffmpeg_of(running.pid).empty(); }, 5s, "the program's ffmpeg runs to end");
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << error.what() << ":" << joined(ffmpeg_of(running.pid));
  }
  const HttpAnswer served = fetch(whole["url"].get<std::string>());
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.header("X-Decode-Complete"), "1");
  const auto now = private_files(tmp_.path());
  EXPECT_TRUE(std::ranges::any_of(now, [&](const FileSeen& file) { return file.size == served.body.size(); }))
      << "no file in the private folder holds the second video's " << served.body.size() << " bytes of sound";
  EXPECT_TRUE(left_of_first().empty());
  EXPECT_EQ(private_folder_count(tmp_.path()), 1);
}

// A video whose sound cannot be decoded to its end: the cues stay editable
// and saved, and the waveform says what became of the sound.
TEST_F(LongVideoE2E, ADamagedSoundLeavesThePageEditableAndIsNamed) {
  const std::string good = media_->file("two-minutes.mp4");
  repeat(media_->file("minute.mp4"), 2, good);
  struct Damage {
    const char* name;
    void (*make)(const std::string& good, const std::string& damaged);
  };
  const Damage damages[] = {
      // Every byte of every sound packet replaced: no packet decodes.
      {"garbled", [](const std::string& from, const std::string& to) {
         ffmpeg({"-i", from, "-c", "copy", "-bsf:a", "noise=1", "-movflags", "+faststart", to});
       }},
      // The file cut in the middle: the index says two minutes, the sound stops after one.
      {"truncated", [](const std::string& from, const std::string& to) {
         const std::string bytes = test_support::read_file(from);
         test_support::write_file(to, bytes.substr(0, bytes.size() / 2));
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    ScratchDir dir, tmp, tools;
    const std::string damaged = dir.file("source.mp4");
    damage.make(good, damaged);
    const std::string video = place(dir, damaged, damage.name, "字幕");
    auto running = start(tools, tmp, video);
    auto& session = *running.session;
    wait_until_editable(session);
    const json ended = session.wait_for("const s = window.mirelkaEditor.waveform.signal(); return s.state !== 'loading' ? s : null;",
                                        [](const json& s) { return s.is_object(); }, 120s, "the decode to end");
    EXPECT_TRUE(ended["state"] == "failed" || ended["complete"] == false) << ended.dump();
    EXPECT_NE(wave_status(session), "") << ended.dump();
    std::fprintf(stderr, "%s: the waveform says \"%s\" (%s)\n", damage.name, wave_status(session).c_str(),
                 ended.dump().c_str());

    const json saved = edit_and_save(session, 0, "壊れた音声の字幕");
    EXPECT_EQ(saved["edited"], "壊れた音声の字幕") << saved.dump();
    EXPECT_EQ(saved["saved"], true) << saved.dump();
    EXPECT_NE(test_support::read_file(dir.file(std::string(damage.name) + ".vtt")).find("\n壊れた音声の字幕\n"),
              std::string::npos);
    EXPECT_EQ(session.execute("return document.getElementById('app').dataset.phase;"), "ready");
  }
}

}  // namespace
