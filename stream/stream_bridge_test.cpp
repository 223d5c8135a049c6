// The stream endpoint fed by the real bridge: the current video changes
// while clients stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/api_bridge.h"
#include "bridge/bridge_test_support.h"
#include "media/signal_levels.h"
#include "media/process.h"
#include "tests/http/loopback_http.h"
#include "tests/http/loopback_server.h"
#include "stream/stream_access.h"
#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

using test_support::ScratchDir;

// The servers in both fixtures and the hand-made request targets share this token; with a
// different one in a target the endpoint would answer 403 before it looks for a file.
constexpr char token[] = "ffeeddccbbaa99887766554433221100";

// Two files and a bridge whose current video the server asks for through a callback on each
// /stream request. The server is already running when SetUp writes the files and names the first
// one as current.
class StreamFromBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    first_path_ = dir_.file("first 一.mp4");
    second_path_ = dir_.file("second 二.webm");
    // Different seeds and lengths let a test tell from a body, or from the total in Content-Range,
    // which of the two files was served.
    first_ = patterned_bytes(300'000, 11);
    second_ = patterned_bytes(200'000, 12);
    test_support::write_file(first_path_, first_);
    test_support::write_file(second_path_, second_);
    bridge_.set_current_video_path(first_path_);
  }

  static std::string target_for(const std::string& path) {
    // The names hold a space and non-ASCII characters, so the path must be encoded; the token is
    // plain hex and goes in as it is.
    return "/stream?path=" + percent_encode_path(path) + "&token=" + token;
  }

  ScratchDir dir_;
  std::string first_path_, second_path_;
  std::string first_, second_;
  ApiBridge bridge_;
  // Declared last so that it is destroyed first: its destructor joins the listening thread while
  // the bridge that the callback reads still exists.
  LoopbackStreamServer server_{[this] { return bridge_.current_video_path(); }, token};
};

TEST_F(StreamFromBridge, NoCurrentVideoInTheBridge) {
  // Undoes the path set in SetUp. The token is right and the request names no path, so the 404
  // comes from the lack of a current video alone.
  bridge_.set_current_video_path(std::nullopt);
  const auto answer = http_exchange(server_.port(), "GET", std::string("/stream?token=") + token);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 404);
  // The endpoint adds this header before it checks the token or the file, so a refusal carries it
  // too and the page can read the status.
  EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer->body, "File not found");
}

TEST_F(StreamFromBridge, AfterTheVideoIsReplacedTheNextRequestServesTheNewOne) {
  LoopbackConnection connection(server_.port());  // kept alive throughout
  const auto before = connection.exchange("GET", target_for(first_path_), {"Range: bytes=0-1023"});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->status, 206);
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both binary bodies
  // on a failure.
  EXPECT_TRUE(before->body == first_.substr(0, 1024));

  bridge_.set_current_video_path(second_path_);

  const auto new_url = connection.exchange("GET", target_for(second_path_), {"Range: bytes=0-1023"});
  ASSERT_TRUE(new_url) << new_url.error();
  EXPECT_EQ(new_url->status, 206);
  EXPECT_EQ(new_url->header("Content-Type"), "video/webm");
  // Both ends of a range count, so 0-1023 is 1024 bytes; the number after the slash is the whole
  // size of the second file, not of the first.
  EXPECT_EQ(new_url->header("Content-Range"), "bytes 0-1023/200000");
  EXPECT_TRUE(new_url->body == second_.substr(0, 1024));

  // Without a path parameter the endpoint serves whatever video is current, and without a Range
  // header it sends all of it with status 200.
  const auto no_path = connection.exchange("GET", std::string("/stream?token=") + token);
  ASSERT_TRUE(no_path) << no_path.error();
  EXPECT_EQ(no_path->status, 200);
  EXPECT_TRUE(no_path->body == second_);

  // The old URL names a file that is no longer the current video.
  const auto old_url = connection.exchange("GET", target_for(first_path_), {"Range: bytes=0-1023"});
  ASSERT_TRUE(old_url) << old_url.error();
  EXPECT_EQ(old_url->status, 404);
  EXPECT_EQ(old_url->body, "File not found");
}

TEST_F(StreamFromBridge, AFileReplacedOnDiskMidRequestIsServedAsOpened) {
  // Large enough that the answer is still being sent when the file changes.
  const std::string big = patterned_bytes(16 * 1024 * 1024, 13);
  // Overwrites the small file from SetUp before any request is made; the bridge already points at
  // this path, so it need not be told again.
  test_support::write_file(first_path_, big);
  const std::string replacement_path = dir_.file("replacement.tmp");
  // The same length as the first file but another seed: a switch of files halfway would leave
  // Content-Length right and show only in the bytes.
  test_support::write_file(replacement_path, patterned_bytes(16 * 1024 * 1024, 14));

  LoopbackConnection connection(server_.port(), 64 * 1024);
  const auto head = connection.request_head("GET", target_for(first_path_));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  ASSERT_EQ(head->header("Content-Length"), std::to_string(big.size()));
  std::string body;
  // One body byte received proves that the server has opened the file, so the rename that follows
  // falls between the opening and the end of the answer.
  ASSERT_EQ(connection.read_body(body, 1), LoopbackConnection::ReadEnd::enough);
  // The rename gives the name to the new file, while the old one lives on through the descriptor
  // that the answer holds. Writing into the old file instead would change the bytes being sent.
  std::filesystem::rename(replacement_path, first_path_);
  ASSERT_EQ(connection.read_body(body, big.size()), LoopbackConnection::ReadEnd::enough);
  EXPECT_TRUE(body == big) << "the body mixes the old file with the new one";
}

// One thread flips the current video without pause while four clients request it. Either file is a
// right answer, but each body must be entirely one of them.
TEST_F(StreamFromBridge, ReplacingTheVideoWhileClientsStream) {
  std::atomic<bool> done = false;
  std::atomic<int> switches = 0;
  std::thread switcher([&] {
    while (!done) {
      // The count's parity picks the file: 0 gives the second, 1 the first, 2 the second again.
      bridge_.set_current_video_path(switches % 2 ? first_path_ : second_path_);
      ++switches;
    }
  });

  constexpr int clients = 4;
  constexpr int requests_each = 60;
  std::atomic<int> first_seen = 0, second_seen = 0;
  // Sized before the threads start, so each client writes only its own element and no lock is
  // needed; the test reads them after the joins.
  std::vector<std::string> faults(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // `c` is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([&, c] {
      LoopbackConnection connection(server_.port());
      // A client stops at its first fault, so the text recorded is that of the request that went
      // wrong first.
      for (int i = 0; i < requests_each && faults[c].empty(); ++i) {
        // Whole files, and the same range of whichever file is current.
        const bool ranged = i % 2 == 1;
        std::vector<std::string> headers;
        // 151,000 - 1,000 = 150,000 bytes, which lie inside both files (the shorter has 200,000),
        // so the answer is 206 whichever is current.
        if (ranged) headers.emplace_back("Range: bytes=1000-150999");
        const auto result = connection.exchange("GET", std::string("/stream?token=") + token, headers);
        if (!result) {
          faults[c] = "request failed: " + result.error();
        } else if (result->status != (ranged ? 206 : 200)) {
          // An error text is short, but the body may be a whole video, so at most 40 bytes of it
          // are quoted.
          faults[c] = "status " + std::to_string(result->status) + ": " + result->body.substr(0, 40);
        } else if (result->body == (ranged ? first_.substr(1000, 150000) : first_)) {
          ++first_seen;
        } else if (result->body == (ranged ? second_.substr(1000, 150000) : second_)) {
          ++second_seen;
        } else {
          // Reached when the status is right but the bytes match neither file, as they would if
          // one answer mixed the two.
          faults[c] = "a body that is neither file (" + std::to_string(result->body.size()) + " bytes)";
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Set only after the clients are joined, so the switching lasts as long as their requests; the
  // switcher's loop ends on this flag, so it must come before the join.
  done = true;
  switcher.join();

  for (int c = 0; c < clients; ++c) EXPECT_EQ(faults[c], "") << "client " << c;
  // 4 * 60 = 240: each request that found one of the two files is counted once, and a client that
  // stopped early leaves the sum short.
  EXPECT_EQ(first_seen + second_seen, clients * requests_each);
  // Guards against a run in which the path hardly moved, which would pass without having tested
  // anything.
  EXPECT_GT(switches, 100);
}

// ---------------------------------------------------------------- /waveform and /music

// The dialog answers with the file the test chose.
class ChosenFile : public FileDialogs {
 public:
  // The test sets this before it has the bridge open the dialog; the filters passed in are
  // ignored.
  std::string path;
  std::expected<std::vector<std::string>, std::string> open_file(const std::vector<FileFilter>&) override {
    return std::vector<std::string>{path};
  }
  std::expected<std::optional<std::string>, std::string> save_file(const std::string&,
                                                                   const std::vector<FileFilter>&) override {
    // A successful reply that holds no path: these tests save nothing.
    return std::optional<std::string>{};
  }
};

// The server fed by the bridge as the program wires it, and the reply URLs
// pointing at it.
class MediaFromBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {SERVER_PORT, STREAM_TOKEN};
    // The URL builders read these two globals, so they must name this fixture's server. Its port
    // is known here because the server was bound when the member was constructed.
    SERVER_PORT = server_.port();
    STREAM_TOKEN = token;
  }
  // The globals belong to the whole process, so later tests get back the values found in SetUp.
  void TearDown() override { std::tie(SERVER_PORT, STREAM_TOKEN) = saved_; }

  // GET of a URL that a reply gave.
  HttpAnswer get(const std::string& url, std::vector<std::string> headers = {}) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_.port());
    EXPECT_TRUE(url.starts_with(origin + "/")) << url;
    auto answer = http_exchange(server_.port(), "GET", url.substr(origin.size()), std::move(headers));
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a default answer goes back to the caller.
    if (!answer) ADD_FAILURE() << url << ": " << answer.error();
    return answer.value_or(HttpAnswer{});
  }

  // Opens a video as the page does and gives the reply.
  ApiBridge::Reply open_video(const std::string& path) {
    bridge_.set_current_video_path(path);
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call only, and what was captured is dropped, to keep
    // it out of the test log.
    auto reply = bridge_.get_video_info();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply["success"], true);
    return reply;
  }

  ScratchDir dir_;
  ChosenFile dialogs_;
  // Holds a pointer to `dialogs_`, which is therefore declared earlier and outlives it; the server
  // comes after both because its callbacks use the bridge.
  ApiBridge bridge_{std::nullopt, &dialogs_};
  LoopbackStreamServer server_{
      MediaSources{.current_video = [this] { return bridge_.current_video_path(); },
                   .kept_signal = [this](std::uint64_t generation) { return bridge_.decoded_signal(generation); },
                   .is_chosen_music = [this](const std::string& path) { return bridge_.is_chosen_music(path); }},
      token};
  std::pair<int, std::string> saved_;
};

// A short video whose sound is silence with a 1 kHz burst in the middle.
void make_burst_clip(const std::string& path) {
  // Two seconds at 48 kHz, with the burst from 0.8 to 1.2 s: sound that is not all zeros makes a
  // comparison of decoded bytes mean something.
  const auto made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
                                 "aevalsrc='if(between(t,0.8,1.2),0.9*sin(2*PI*1000*t),0)':s=48000:d=2",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", path},
                                StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(made.has_value()) << made.error();
}

// The sound as a decoder run by hand gives it, with the program's arguments.
std::string independent_decode(const std::string& video, const std::string& raw) {
  // Mono, 4000 samples a second and 2 bytes a sample: 8000 bytes for each second of sound, without
  // a header.
  const auto decoded = run_process({"ffmpeg", "-y", "-i", video, "-vn", "-ac", "1", "-ar", "4000", "-f", "s16le",
                                    "-acodec", "pcm_s16le", raw},
                                   StreamMode::capture, StreamMode::capture);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
  return test_support::read_file(raw);
}

TEST_F(MediaFromBridge, WaveformServesTheDecodedSoundOfTheLatestVideo) {
  const std::string burst = dir_.file("バースト clip.mp4");
  const std::string tone = dir_.file("tone.mp4");
  make_burst_clip(burst);
  test_support::make_clip(tone, {.seconds = 1.0});
  const std::string expected = independent_decode(burst, dir_.file("expected.raw"));
  // Two seconds make about 16,000 bytes; the 400 allowed either way are 200 samples, or 50 ms.
  ASSERT_NEAR(static_cast<double>(expected.size()), 2.0 * 8000, 400);
  ASSERT_NE(expected.find_first_not_of('\0'), std::string::npos) << "the burst is missing";

  // Nothing decoded yet.
  EXPECT_EQ(get(make_waveform_url(1)).status, 404);

  // Opening this video makes generation 1, the one whose URL was refused just before.
  const auto first = open_video(burst);
  const std::string first_url = first["waveform_url"];
  const HttpAnswer answer = get(first_url);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(answer.body == expected) << "not the decoded sound";
  // Noted while this video is still the latest: the path is needed later to see that the file
  // itself is gone, not only its URL.
  const std::string first_raw = bridge_.kept_signal(1).value_or("");
  ASSERT_TRUE(std::filesystem::exists(first_raw));

  // Another video: the earlier URL finds nothing and its file is gone.
  const auto second = open_video(tone);
  const std::string second_url = second["waveform_url"];
  // The generation is part of the URL, so a page cannot mistake one video's sound for another's.
  EXPECT_NE(second_url, first_url);
  const HttpAnswer old = get(first_url);
  EXPECT_EQ(old.status, 404);
  EXPECT_EQ(old.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(old.body, "Not found");
  EXPECT_FALSE(std::filesystem::exists(first_raw));
  const HttpAnswer current = get(second_url);
  EXPECT_EQ(current.status, 200);
  EXPECT_TRUE(current.body == independent_decode(tone, dir_.file("tone.raw")));
}

// The level files as the builder gives them for these samples.
std::vector<std::string> levels_of(const std::string& raw) {
  // Two bytes a sample, rounded down: 2001 bytes give 1000 samples and the odd byte is left out.
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  std::vector<std::string> files;
  // One file for each block size, in the order of the table, so that the index in the result is
  // the number that "level=" takes.
  for (const std::size_t block : kSignalLevelBlocks) {
    LevelBuilder builder(block);
    std::vector<SamplePair> pairs;
    builder.add(samples, pairs);
    // Samples at the end that do not fill a block still count; their pair has to follow those of
    // the full blocks.
    if (const auto partial = builder.partial()) pairs.push_back(*partial);
    files.emplace_back(reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(SamplePair));
  }
  return files;
}

TEST_F(MediaFromBridge, OpenVideoServesTheBareDecodeAndItsLevelsOnceDone) {
  const std::string clip = dir_.file("クリップ.mp4");
  make_burst_clip(clip);
  const std::string expected = independent_decode(clip, dir_.file("expected.raw"));
  bridge_test::PostedMessages posted;
  bridge_.set_current_video_path(clip);
  const auto reply = bridge_.open_video(posted.sink());
  const std::string url = reply["waveform_url"];
  // The requests wait for this message because a signal still being decoded is served only as far
  // as it has been recorded, and would not equal the full decode.
  const auto done = posted.wait_for("waveform_done", reply["waveform_generation"]);
  ASSERT_EQ(done["complete"], true);

  const HttpAnswer raw = get(url);
  EXPECT_EQ(raw.status, 200);
  EXPECT_TRUE(raw.body == expected) << "not the bare decode";
  EXPECT_EQ(raw.header("X-Decoded-Bytes"), std::to_string(expected.size()));
  EXPECT_EQ(raw.header("X-Decode-Complete"), "1");
  const auto levels = levels_of(expected);
  for (std::size_t k = 0; k < levels.size(); ++k) {
    SCOPED_TRACE(k);
    // The URL already has a query, so the level is added with "&"; without it the endpoint sends
    // the samples themselves.
    const HttpAnswer level = get(url + "&level=" + std::to_string(k));
    EXPECT_EQ(level.status, 200);
    EXPECT_TRUE(level.body == levels[k]);
    EXPECT_EQ(level.header("X-Decoded-Bytes"), std::to_string(levels[k].size()));
    EXPECT_EQ(level.header("X-Decode-Complete"), "1");
    const HttpAnswer range = get(url + "&level=" + std::to_string(k), {"Range: bytes=4-"});
    // A pair takes 4 bytes, so "4-" skips the first. A level of 8 bytes gives its last 4 with 206;
    // one of 4 bytes has nothing left at that offset and gives 416.
    EXPECT_EQ(range.status, levels[k].size() > 4 ? 206 : 416);
  }

  // Another video: the earlier URL finds nothing, its levels neither.
  bridge_.set_current_video_path(clip);
  // The same clip is opened again: the old URL goes stale because the generation is new, not
  // because the file is another.
  bridge_.open_video(posted.sink());
  EXPECT_EQ(get(url).status, 404);
  EXPECT_EQ(get(url + "&level=0").status, 404);
  // Generation 2 is the second opening in this test.
  posted.wait_for("waveform_done", 2);
  bridge_.remove_kept_signals();  // its decode thread is joined before `posted` goes
}

TEST_F(MediaFromBridge, VideoWithoutSoundGivesAnEmptyBody) {
  const std::string silent = dir_.file("silent.mp4");
  test_support::make_clip(silent, {.seconds = 1.0, .with_audio = false});
  const auto reply = open_video(silent);
  const HttpAnswer answer = get(reply["waveform_url"]);
  // A video without sound is a valid answer of zero bytes, unlike an unknown generation, which
  // gets 404.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(answer.header("Content-Length"), "0");
  EXPECT_EQ(answer.body, "");
}

TEST_F(MediaFromBridge, MusicUrlServesTheFileChosenInTheDialogOnly) {
  // Left as they are in a URL, "#" would end the query and "&" would start another parameter, so
  // this name checks the encoding both ways.
  const std::string music_path = dir_.file("曲 #1&2.mp3");
  const std::string music = patterned_bytes(1'000'000, 21);
  test_support::write_file(music_path, music);
  const std::string other_path = dir_.file("other.mp3");
  test_support::write_file(other_path, "not chosen");

  // The file exists and the token is right: only the missing choice in the dialog refuses it.
  EXPECT_EQ(get(make_music_url(music_path)).status, 404);  // not chosen yet
  dialogs_.path = music_path;
  ::testing::internal::CaptureStdout();  // the duration probe complains about patterned bytes
  const auto reply = bridge_.select_audio_file();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(reply["success"], true);
  const std::string url = reply["url"];

  const HttpAnswer whole = get(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), "*");
  // The type comes from the extension; the content is only patterned bytes.
  EXPECT_EQ(whole.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(whole.header("Content-Length"), "1000000");
  EXPECT_TRUE(whole.body == music) << "not the chosen file's bytes";
  const HttpAnswer range = get(url, {"Range: bytes=500000-500999"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.header("Content-Range"), "bytes 500000-500999/1000000");
  EXPECT_TRUE(range.body == music.substr(500000, 1000));

  // The choice of one file does not open its neighbours: this one lies in the same directory and
  // is still refused.
  const HttpAnswer other = get(make_music_url(other_path));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "File not found");
}

}  // namespace
