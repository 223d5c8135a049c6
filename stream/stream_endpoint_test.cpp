/*
 * Drives the stream, waveform and music routes over HTTP on a loopback port and checks status,
 * headers and body bytes of the answers. A fixture owns a scratch folder with media files, the
 * state the routes read (current video, signals, chosen music) and a server whose sources look
 * that state up under one mutex. A test changes the state, releases the mutex, sends requests and
 * compares the bodies with the bytes it wrote to disk. The lock has to be released before a
 * request goes out, because the server's threads take it to answer.
 */
#include "stream/stream_endpoint.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/http/loopback_http.h"
#include "tests/http/loopback_server.h"
#include "stream/stream_access.h"
#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

using test_support::ScratchDir;

// The wrong-token cases below are hand-made variants of this value, so they change with it. It has
// to contain letters, or its upper-case variant would be the same token.
constexpr char token[] = "00112233445566778899aabbccddeeff";
// The range cases spell out numbers that follow from this size, such as 699999 for the last byte
// and 699500 for the last 500, and have to be changed with it.
constexpr std::size_t video_size = 700'000;  // more than two read buffers, not a multiple of one

// The three access-control headers, each once, with their values.
void expect_access_control_headers(const HttpAnswer& answer) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, OPTIONS"},
      {"Access-Control-Allow-Headers", "Range, Content-Type"},
  };
  for (const auto& [name, value] : expected) {
    // The count is checked as well as the value, so that a header added twice on the way out fails
    // here even when both copies are right.
    EXPECT_EQ(answer.header_count(name), 1u) << name;
    EXPECT_EQ(answer.header(name), value) << name;
  }
}

// A signal kept whole, as get_video_info keeps it.
DecodedSignal whole_signal(const std::string& path) {
  // With `ended` set the answers report the decode as complete, and the whole file counts as
  // readable. An empty path stands for a video without sound.
  return DecodedSignal{.raw = {path, std::nullopt}, .levels = {}, .ended = true};
}

// A body of one piece goes out with sendfile(2), a multipart body through
// the library's read callback; the cases cover both.
class StreamEndpoint : public ::testing::Test {
 protected:
  // The folder name has a blank and the file name has Japanese letters and a blank, so the tests
  // that ask for the current video by its path also exercise percent-encoding and its decoding.
  // The server is already running here, as a member built before SetUp, but no request comes
  // before the test body.
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("a b"));
    video_path_ = dir_.file("a b/動画 テスト.mp4");
    video_ = patterned_bytes(video_size, 1);
    test_support::write_file(video_path_, video_);
    other_path_ = dir_.file("other.mp4");
    // Differs from the video in size and content, so a body taken from the wrong file cannot pass
    // for the right one.
    test_support::write_file(other_path_, patterned_bytes(5000, 2));
    set_current_video(video_path_);
  }

  // Gives the server another current video, or none with nullopt. The next request sees it, since
  // the source is called afresh each time.
  void set_current_video(std::optional<std::string> path) {
    const std::lock_guard lock(mutex_);
    current_video_ = std::move(path);
  }

  // "/stream?path=<encoded path>&token=<token>".
  static std::string target_for(const std::string& path, const std::string& with_token = token) {
    // Encodes the path once. A test that wants it encoded twice passes a path that is already
    // encoded. The token goes in as it is.
    return "/stream?path=" + percent_encode_path(path) + "&token=" + with_token;
  }

  // Sends one request and returns its answer. A failed exchange is recorded as a test failure but
  // does not stop the test: the caller gets a default HttpAnswer and goes on to its own checks.
  HttpAnswer get(const std::string& target, std::vector<std::string> headers = {},
                 const std::string& method = "GET") {
    auto answer = http_exchange(server_.port(), method, target, std::move(headers));
    if (!answer) ADD_FAILURE() << method << " " << target << ": " << answer.error();
    return answer.value_or(HttpAnswer{});
  }

  ScratchDir dir_;
  std::string video_path_;
  std::string video_;
  std::string other_path_;
  // Guards the state shared between the test's thread and the server's threads, which read it
  // through the source lambdas.
  std::mutex mutex_;
  std::optional<std::string> current_video_;        // guarded by mutex_
  std::map<std::uint64_t, DecodedSignal> signals_;  // guarded by mutex_; by generation
  std::set<std::string> chosen_music_;              // guarded by mutex_
  // Declared last on purpose of order: members are built from top to bottom and destroyed from
  // bottom to top, so the mutex, the state and the scratch folder exist before the server can call
  // a lambda and outlive it.
  LoopbackStreamServer server_{
      MediaSources{.current_video =
                       [this] {
                         const std::lock_guard lock(mutex_);
                         // The return value is copied before the lock is released, so the server's
                         // thread works on its own copy while a test sets another video.
                         return current_video_;
                       },
                   .kept_signal = [this](std::uint64_t generation) -> std::optional<DecodedSignal> {
                     const std::lock_guard lock(mutex_);
                     const auto found = signals_.find(generation);
                     // A generation without an entry gives no signal, which the route answers with
                     // 404; an entry with an empty path gives an empty signal and 200.
                     if (found == signals_.end()) return std::nullopt;
                     return found->second;
                   },
                   .is_chosen_music =
                       [this](const std::string& path) {
                         const std::lock_guard lock(mutex_);
                         // Compares the path as text, so another spelling of the same file, such
                         // as one with "..", is not a chosen file.
                         return chosen_music_.contains(path);
                       }},
      token};
};

// Joins the two ends: the URL that make_stream_url builds has to be one that the route accepts.
TEST_F(StreamEndpoint, StreamUrlOfAJapanesePathWithSpacesServesTheWholeFile) {
  // make_stream_url takes port and token from these globals. They are put back before the first
  // assertion, so a failing ASSERT, which leaves the test at once, cannot leave this server's
  // values behind for other tests.
  const auto saved = std::pair(SERVER_PORT, STREAM_TOKEN);
  SERVER_PORT = server_.port();
  STREAM_TOKEN = token;
  const std::string url = make_stream_url(video_path_);
  std::tie(SERVER_PORT, STREAM_TOKEN) = saved;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server_.port());
  // An ASSERT, since the line after it cuts the origin off the URL. "%2F" is the leading slash of
  // the absolute path, encoded.
  ASSERT_TRUE(url.starts_with(origin + "/stream?path=%2F")) << url;

  const HttpAnswer answer = get(url.substr(origin.size()));
  EXPECT_EQ(answer.status, 200);
  expect_access_control_headers(answer);
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(video_size));
  EXPECT_EQ(answer.header_count("Content-Range"), 0u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, 700,000 bytes each,
  // when they differ.
  EXPECT_TRUE(answer.body == video_) << "the body differs from the file";
}

// Each request for the current video, with its answer: status, Content-Range
// and the file's bytes that make up the body.
struct RangeCase {
  std::string what;
  std::vector<std::string> headers;
  int status;
  // nullopt means that the header has to be absent, as in a 200 answer.
  std::optional<std::string> content_range;
  // The body has to be the `length` bytes of the video from offset `first`; both are 0 for a 416,
  // whose body is empty.
  std::size_t first;
  std::size_t length;
};

TEST_F(StreamEndpoint, RangeRequests) {
  const std::string size = std::to_string(video_size);
  // The ends are inclusive and the last byte is 699999. So "690000-" gives 700000 - 690000 = 10000
  // bytes, and "-500" starts at 700000 - 500 = 699500. An end past the file is cut to 699999, even
  // one too large for 64 bits, while a start at 700000 or later leaves nothing to send and gives
  // 416. "0-99,50-149" overlaps and becomes the one range 0-149 of 150 bytes, so it is answered as
  // a plain 206 and not as multipart.
  const std::vector<RangeCase> cases = {
      {"bytes 0-1023", {"Range: bytes=0-1023"}, 206, "bytes 0-1023/" + size, 0, 1024},
      {"open end", {"Range: bytes=690000-"}, 206, "bytes 690000-699999/" + size, 690000, 10000},
      {"suffix", {"Range: bytes=-500"}, 206, "bytes 699500-699999/" + size, 699500, 500},
      {"suffix longer than the file", {"Range: bytes=-9999999"}, 206, "bytes 0-699999/" + size, 0, video_size},
      {"from the start", {"Range: bytes=0-"}, 206, "bytes 0-699999/" + size, 0, video_size},
      {"last byte", {"Range: bytes=699999-699999"}, 206, "bytes 699999-699999/" + size, 699999, 1},
      {"start past the end", {"Range: bytes=800000-900000"}, 416, "bytes */" + size, 0, 0},
      {"start at the end", {"Range: bytes=700000-700000"}, 416, "bytes */" + size, 0, 0},
      {"end past the file", {"Range: bytes=699000-800000"}, 206, "bytes 699000-699999/" + size, 699000, 1000},
      {"open end past the file", {"Range: bytes=800000-"}, 416, "bytes */" + size, 0, 0},
      {"zero suffix", {"Range: bytes=-0"}, 416, "bytes */" + size, 0, 0},
      // HTTP says to ignore an unknown unit or invalid syntax.
      {"unknown unit", {"Range: items=0-10"}, 200, std::nullopt, 0, video_size},
      {"last before first", {"Range: bytes=10-5"}, 200, std::nullopt, 0, video_size},
      {"garbage", {"Range: bytes=abc"}, 200, std::nullopt, 0, video_size},
      {"number beyond 64 bits", {"Range: bytes=0-99999999999999999999999"}, 206, "bytes 0-699999/" + size, 0,
       video_size},
      {"blank after the unit", {"Range: bytes= 10-19"}, 206, "bytes 10-19/" + size, 10, 10},
      {"overlapping ranges merged", {"Range: bytes=0-99,50-149"}, 206, "bytes 0-149/" + size, 0, 150},
      {"If-Range without validators", {"Range: bytes=0-9", "If-Range: \"x\""}, 200, std::nullopt, 0, video_size},
      {"two Range headers", {"Range: bytes=0-9", "Range: bytes=5-6"}, 200, std::nullopt, 0, video_size},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = get(target_for(video_path_), c.headers);
    EXPECT_EQ(answer.status, c.status);
    expect_access_control_headers(answer);
    EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
    // Compares two optionals, so a header that is present where none is expected fails too.
    EXPECT_EQ(answer.header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(answer.body.size(), c.length);
    EXPECT_TRUE(answer.body == video_.substr(c.first, c.length)) << "the body is not the file's bytes";
    if (c.status != 416) {
      EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
    }
  }
}

// Asks for four ranges, one of them after a blank. "800000-" starts past the end and is dropped
// without spoiling the others, so three parts come back, in the order asked. "-5" becomes the
// bytes from 699995 on.
TEST_F(StreamEndpoint, SeveralRangesAnswerMultipartWithTheFileSizeInEachPart) {
  const HttpAnswer answer = get(target_for(video_path_), {"Range: bytes=0-9, 500000-500099,-5,800000-"});
  EXPECT_EQ(answer.status, 206);
  expect_access_control_headers(answer);
  // In a multipart answer each part carries its own Content-Range; one in the main headers would
  // describe the body wrongly.
  EXPECT_EQ(answer.header_count("Content-Range"), 0u);
  const std::string type = answer.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // Here the length covers the boundaries and part headers as well as the file's bytes, so it is
  // compared with the body received rather than with a sum of the ranges.
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));

  const auto parts = parse_byteranges_body(answer.body, type.substr(prefix.size()));
  ASSERT_TRUE(parts.has_value()) << "not a multipart/byteranges body";
  const std::string size = std::to_string(video_size);
  const std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, 10}, {500000, 100}, {699995, 5}};
  // An ASSERT, because the loop indexes `ranges` by the number of parts.
  ASSERT_EQ(parts->size(), ranges.size());
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const auto [first, length] = ranges[i];
    const ByteRangesPart& part = (*parts)[i];
    EXPECT_EQ(part.content_type, "video/mp4");
    // The last offset is inclusive: the second part starts at 500000 and has 100 bytes, so it ends
    // at 500000 + 100 - 1 = 500099.
    EXPECT_EQ(part.content_range,
              "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + size);
    EXPECT_TRUE(part.bytes == video_.substr(first, length)) << "part " << i;
  }
}

// HTTP lets a server ignore a request for many tiny ranges.
TEST_F(StreamEndpoint, HundredsOfTinyRangesAreAnsweredWithTheWholeFile) {
  std::string header = "Range: bytes=";
  // Builds "0-0,3-3,6-6" and so on up to "2397-2397". Two bytes lie between neighbours, so the
  // ranges neither overlap nor touch, and merging those that do cannot bring their number down.
  for (int i = 0; i < 800; ++i) header += (i ? "," : "") + std::to_string(3 * i) + "-" + std::to_string(3 * i);
  const HttpAnswer answer = get(target_for(video_path_), {header});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.size(), video_size);
}

// HEAD has to describe the answer that GET would give, range included: the length is 1024 although
// no body follows.
TEST_F(StreamEndpoint, HeadGivesTheHeadersOnly) {
  const HttpAnswer answer = get(target_for(video_path_), {"Range: bytes=0-1023"}, "HEAD");
  EXPECT_EQ(answer.status, 206);
  expect_access_control_headers(answer);
  EXPECT_EQ(answer.header("Content-Length"), "1024");
  EXPECT_EQ(answer.header("Content-Range"), "bytes 0-1023/" + std::to_string(video_size));
  EXPECT_TRUE(answer.body.empty());
}

// A request without a path, or with one that names nothing, gets the current video. A path that
// names another existing file gets 404, and so does a detour through ".." to the current video
// itself.
TEST_F(StreamEndpoint, WhichFileIsServed) {
  const std::string other_video = dir_.file("a b/other video.webm");
  test_support::write_file(other_video, "abc");
  struct Case {
    std::string what;
    std::string target;
    int status;
  };
  // The doubly encoded cases belong together. Decoded only once, such a path names nothing and
  // would get the current video whichever file was meant; the 404 for the other video shows that
  // the second encoding is seen through.
  const std::vector<Case> cases = {
      {"the current video", target_for(video_path_), 200},
      {"no path", std::string("/stream?token=") + token, 200},
      {"an empty path", std::string("/stream?path=&token=") + token, 200},
      {"a path naming nothing", target_for(dir_.file("missing.mp4")), 200},
      {"a path encoded twice", target_for(percent_encode_path(video_path_)), 200},
      {"another existing file", target_for(other_path_), 404},
      {"another file encoded twice", target_for(percent_encode_path(other_video)), 404},
      {"a way around to the current video", target_for(dir_.file("a b/../a b/動画 テスト.mp4")), 404},
      {"a file outside the folder", target_for("/etc/passwd"), 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = get(c.target);
    EXPECT_EQ(answer.status, c.status);
    // Refusals are held to the same headers as successes; without them a page of another origin
    // could not read the answer.
    expect_access_control_headers(answer);
    EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
    if (c.status == 200) {
      EXPECT_TRUE(answer.body == video_) << "not the current video";
    } else {
      EXPECT_EQ(answer.body, "File not found");
    }
  }
}

// Covers two ways to have nothing to send: no video is set, or one is set but its file is gone.
TEST_F(StreamEndpoint, NoCurrentVideoOrItsFileDeletedIsNotFound) {
  set_current_video(std::nullopt);
  for (const std::string& target : {target_for(video_path_), std::string("/stream?token=") + token}) {
    const HttpAnswer answer = get(target, {"Range: bytes=0-1"});
    EXPECT_EQ(answer.status, 404) << target;
    expect_access_control_headers(answer);
    EXPECT_EQ(answer.body, "File not found");  // a Range header does not cut it
  }
  // The current video still names the file when it is deleted, so this 404 comes from the file and
  // not from a missing video.
  set_current_video(video_path_);
  std::filesystem::remove(video_path_);
  const HttpAnswer answer = get(target_for(video_path_));
  EXPECT_EQ(answer.status, 404);
  expect_access_control_headers(answer);
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(answer.body, "File not found");
}

TEST_F(StreamEndpoint, ContentTypeFromTheExtensionWithAFallback) {
  // "MOV" shows that the extension is matched without case; an unknown extension and a name
  // without one both get the fallback type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip.webm", "video/webm"}, {"clip.MOV", "video/quicktime"}, {"clip.xyz", "application/octet-stream"},
      {"clip", "application/octet-stream"}};
  for (const auto& [name, type] : cases) {
    const std::string path = dir_.file(name);
    test_support::write_file(path, "0123456789");
    // The route serves only the current video, so each file has to become that before it is asked
    // for.
    set_current_video(path);
    const HttpAnswer answer = get(target_for(path));
    EXPECT_EQ(answer.status, 200) << name;
    EXPECT_EQ(answer.header("Content-Type"), type) << name;
    EXPECT_EQ(answer.body, "0123456789") << name;
  }
}

// A file of no bytes is still a file and gives 200, but "bytes=0-" asks for a byte at offset 0
// that it does not have, hence 416 with a size of 0.
TEST_F(StreamEndpoint, EmptyFile) {
  const std::string path = dir_.file("empty.mp4");
  test_support::write_file(path, "");
  set_current_video(path);
  const HttpAnswer whole = get(target_for(path));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), "0");
  EXPECT_EQ(whole.body, "");
  const HttpAnswer range = get(target_for(path), {"Range: bytes=0-"});
  EXPECT_EQ(range.status, 416);
  EXPECT_EQ(range.header("Content-Range"), "bytes */0");
}

// The second round sends a Range header that is of no use, which must not change the answer to
// OPTIONS.
TEST_F(StreamEndpoint, OptionsAnswersEmptyWithTheHeaders) {
  for (const std::vector<std::string>& headers : {std::vector<std::string>{}, {"Range: items=1-2"}}) {
    const HttpAnswer answer = get(target_for(video_path_), headers, "OPTIONS");
    EXPECT_EQ(answer.status, 200);
    expect_access_control_headers(answer);
    EXPECT_EQ(answer.header("Content-Length"), "0");
    EXPECT_EQ(answer.body, "");
  }
}

TEST_F(StreamEndpoint, WrongOrMissingTokenIsForbidden) {
  const std::string encoded = percent_encode_path(video_path_);
  // Each target misses the token in its own way: absent, empty, last digit changed, upper case,
  // two digits too long, one too short, and the right value under "Token". The longer and shorter
  // ones would pass a comparison that stops at the end of the shorter string.
  const std::vector<std::string> targets = {
      "/stream?path=" + encoded,
      "/stream",
      "/stream?path=" + encoded + "&token=",
      "/stream?path=" + encoded + "&token=00112233445566778899aabbccddeefe",
      "/stream?path=" + encoded + "&token=00112233445566778899AABBCCDDEEFF",
      "/stream?path=" + encoded + "&token=00112233445566778899aabbccddeeff00",
      "/stream?path=" + encoded + "&token=00112233445566778899aabbccddeef",
      "/stream?path=" + encoded + "&Token=" + token,
  };
  for (const std::string& target : targets) {
    // OPTIONS is refused as well, so the token is checked before the method is answered. The Range
    // header must not cut "Forbidden" down to two bytes.
    for (const std::string method : {"GET", "OPTIONS"}) {
      const HttpAnswer answer = get(target, {"Range: bytes=0-1"}, method);
      EXPECT_EQ(answer.status, 403) << method << " " << target;
      expect_access_control_headers(answer);
      EXPECT_EQ(answer.body, "Forbidden");
    }
  }
  // With the right token this request would get 404. The 403 shows that the token is judged before
  // the video is looked up.
  set_current_video(std::nullopt);  // no hint whether a file exists
  EXPECT_EQ(get(target_for(video_path_, "bad")).status, 403);
}

TEST_F(StreamEndpoint, OtherPathsAndMethodsAreNotFound) {
  // The token is right, so the 404s below come from the path or the method and not from a refusal.
  const std::string query = "?path=" + percent_encode_path(video_path_) + "&token=" + token;
  // Paths match exactly, with case, and neither a trailing slash nor a longer name will do. The
  // empty body tells these answers from the "File not found" of a known route.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/" + query},          {"GET", "/stream/" + query}, {"GET", "/Stream" + query},
      {"GET", "/streaming" + query}, {"POST", "/stream" + query}, {"DELETE", "/music" + query},
  };
  for (const auto& [method, target] : cases) {
    const HttpAnswer answer = get(target, {}, method);
    EXPECT_EQ(answer.status, 404) << method << " " << target;
    EXPECT_EQ(answer.body, "") << method << " " << target;
  }
}

// All four exchanges use one connection. That works only if each answer ends exactly where its
// Content-Length says; a byte too many or too few would garble the next one.
TEST_F(StreamEndpoint, KeepAliveConnectionServesSeveralRequests) {
  LoopbackConnection connection(server_.port());
  ASSERT_TRUE(connection.connected());
  for (int i = 0; i < 4; ++i) {
    const auto answer = connection.exchange("GET", target_for(video_path_), {"Range: bytes=100-199"});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 206);
    EXPECT_TRUE(answer->body == video_.substr(100, 100));
  }
}

// ---------------------------------------------------------------- /waveform and /music

TEST_F(StreamEndpoint, WaveformAndMusicFollowTheTokenRule) {
  const std::string music = dir_.file("曲.mp3");
  test_support::write_file(music, "ID3 music");
  {
    // The enclosing block ends before the first request: the source lambdas lock this mutex on the
    // server's threads, so holding it across get() would leave the request waiting for the test
    // and the test for the answer.
    const std::lock_guard lock(mutex_);
    signals_[3] = DecodedSignal{.raw = {other_path_, std::nullopt}, .levels = {}, .ended = true};
    chosen_music_.insert(music);
  }
  // Both routes already have a query, so the token variants are appended with "&"; the empty
  // variant leaves the token out.
  const std::vector<std::string> routes = {"/waveform?v=3", "/music?path=" + percent_encode_path(music)};
  const std::vector<std::string> wrong_tokens = {
      "", "&token=", "&token=00112233445566778899aabbccddeefe", "&token=00112233445566778899AABBCCDDEEFF",
      "&Token=" + std::string(token)};
  for (const std::string& route : routes) {
    for (const std::string& wrong : wrong_tokens) {
      for (const std::string method : {"GET", "OPTIONS"}) {
        const HttpAnswer answer = get(route + wrong, {"Range: bytes=0-1"}, method);
        EXPECT_EQ(answer.status, 403) << method << " " << route + wrong;
        expect_access_control_headers(answer);
        EXPECT_EQ(answer.body, "Forbidden");
      }
    }
    // The same routes with the right token, to show that the refusals above were due to the token
    // alone.
    const HttpAnswer options = get(route + "&token=" + token, {}, "OPTIONS");
    EXPECT_EQ(options.status, 200) << route;
    expect_access_control_headers(options);
    EXPECT_EQ(options.header("Content-Length"), "0");
    const HttpAnswer answer = get(route + "&token=" + token);
    EXPECT_EQ(answer.status, 200) << route;
    expect_access_control_headers(answer);
  }
}

TEST_F(StreamEndpoint, WaveformServesTheSignalOfTheGenerationAsked) {
  const std::string signal_path = dir_.file("signal.raw");
  const std::string signal = patterned_bytes(12'345, 3);
  test_support::write_file(signal_path, signal);
  {
    const std::lock_guard lock(mutex_);
    // Generations 7, 8 and 9 are a signal with bytes, an empty one, and one whose file was never
    // written. 6 is left out, for the case of a generation that is not known.
    signals_[7] = whole_signal(signal_path);
    signals_[8] = whole_signal("");  // a video without sound
    signals_[9] = whole_signal(dir_.file("removed.raw"));
  }
  const std::string size = std::to_string(signal.size());
  struct Case {
    std::string query;  // after the token
    std::vector<std::string> headers;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };
  // `v` has to be digits and nothing else. strtoull, for one, would take "07x", "-7" and " 7"
  // (sent as "%207") without complaint, and could lead to the signal of generation 7; a number
  // beyond 64 bits must not wrap round or be clamped to some generation either.
  const std::vector<Case> cases = {
      {"&v=7", {}, 200, signal, std::nullopt},
      {"&v=7", {"Range: bytes=100-199"}, 206, signal.substr(100, 100), "bytes 100-199/" + size},
      {"&v=8", {}, 200, "", std::nullopt},
      {"&v=9", {}, 404, "Not found", std::nullopt},    // its file is gone
      {"&v=6", {}, 404, "Not found", std::nullopt},    // no signal for it
      {"", {}, 404, "Not found", std::nullopt},
      {"&v=", {}, 404, "Not found", std::nullopt},
      {"&v=07x", {}, 404, "Not found", std::nullopt},
      {"&v=-7", {}, 404, "Not found", std::nullopt},
      {"&v=%207", {}, 404, "Not found", std::nullopt},
      {"&v=99999999999999999999999", {}, 404, "Not found", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + (c.headers.empty() ? "" : " " + c.headers[0]));
    const HttpAnswer answer = get(std::string("/waveform?token=") + token + c.query, c.headers);
    EXPECT_EQ(answer.status, c.status);
    expect_access_control_headers(answer);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(answer.body == c.body) << answer.body.substr(0, 40);
    EXPECT_EQ(answer.header("Content-Range"), c.content_range);
    // The checks below hold for 200 and 206 alike. X-Decoded-Bytes is the size of the whole
    // readable signal, so the range of 100 bytes still reports 12345.
    if (c.status != 404) {
      EXPECT_EQ(answer.header("Content-Type"), "application/octet-stream");
      // The page reads the whole length from Content-Range across origins.
      EXPECT_EQ(answer.header("Access-Control-Expose-Headers"),
                "Content-Range, Content-Length, X-Decoded-Bytes, X-Decode-Complete");
      // Kept whole: all of it is decoded.
      EXPECT_EQ(answer.header("X-Decoded-Bytes"), c.body == "" ? "0" : size);
      EXPECT_EQ(answer.header("X-Decode-Complete"), "1");
    }
  }
}

TEST_F(StreamEndpoint, MusicServesOnlyTheFilesChosen) {
  std::filesystem::create_directory(dir_.file("曲"));
  // The name has a blank and a "+", which a query decoder may take for a blank, so the file is
  // found only if both survive encoding and decoding.
  const std::string music_path = dir_.file("曲/bgm 1+2.mp3");
  const std::string music = patterned_bytes(300'000, 4);
  test_support::write_file(music_path, music);
  const std::string fifo = dir_.file("曲/pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string gone = dir_.file("曲/gone.mp3");
  const std::string folder = dir_.file("曲");
  {
    const std::lock_guard lock(mutex_);
    // The FIFO, the deleted file and the folder are in the chosen set too, so their 404s come from
    // what the path names and not from the check of the choice. `gone` is never created.
    chosen_music_ = {music_path, fifo, gone, folder};
  }
  const auto target = [](const std::string& path) {
    return "/music?path=" + percent_encode_path(path) + "&token=" + token;
  };
  const std::string size = std::to_string(music.size());
  struct Case {
    std::string what;
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  // Stricter than "/stream": a missing path has no default, and a doubly encoded one is not
  // decoded again. The open range from 1000 gives 300000 - 1000 = 299000 bytes, the last at offset
  // 299999.
  const std::vector<Case> cases = {
      {"a chosen file", target(music_path), {}, 200, music},
      {"a range of it", target(music_path), {"Range: bytes=1000-"}, 206, music.substr(1000)},
      {"a chosen name now a FIFO", target(fifo), {}, 404, "File not found"},
      {"a chosen file deleted", target(gone), {}, 404, "File not found"},
      {"a chosen folder", target(folder), {}, 404, "File not found"},
      {"a file never chosen", target(other_path_), {}, 404, "File not found"},
      {"the current video", target(video_path_), {}, 404, "File not found"},
      {"the chosen file by another name", target(dir_.file("曲/../曲/bgm 1+2.mp3")), {}, 404, "File not found"},
      {"the chosen file encoded twice", target(percent_encode_path(music_path)), {}, 404, "File not found"},
      {"no path", std::string("/music?token=") + token, {}, 404, "File not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The client gives up after 10 s: a FIFO opened for reading would hold
    // the server's thread until then, and the exchange would fail.
    const HttpAnswer answer = get(c.target, c.headers);
    EXPECT_EQ(answer.status, c.status);
    expect_access_control_headers(answer);
    EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(answer.body == c.body) << answer.body.substr(0, 40);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.body.size()));
    if (c.status == 206) {
      EXPECT_EQ(answer.header("Content-Range"), "bytes 1000-299999/" + size);
    }
    if (c.status != 404) {
      EXPECT_EQ(answer.header("Content-Type"), "audio/mpeg");
    }
  }
  // HEAD without a range gives the full 300000 as the length and sends no body.
  const HttpAnswer head = get(target(music_path), {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), size);
  EXPECT_EQ(head.body, "");
}

}  // namespace
