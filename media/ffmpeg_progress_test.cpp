#include "media/ffmpeg_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MIRELKA_MEDIA_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(StatusLineTime, ReadsTheTimeField) {
  struct Case {
    std::string line;
    std::optional<double> seconds;
  };
  const std::vector<Case> cases = {
      {"frame=   40 fps=0.0 q=-1.0 Lsize=     153kB time=00:00:03.98 bitrate= 313.2kbits/s speed=8.69x    ",
       3.98},
      {"size=N/A time=-00:00:00.47 bitrate=N/A speed=N/A    ", -0.47},
      {"frame=    1 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A speed=N/A    ", std::nullopt},
      {"time=01:02:03.5", 3723.5},
      {"size=1kB time=123:00:00.00 bitrate=1", 123 * 3600.0},
      {"size=1kB time=00:00:07 bitrate=1", 7.0},
      {"time=00:00:01.00 time=00:00:02.00", 2.0},              // the last field counts
      {"out_time=00:00:05.00", std::nullopt},                   // another field's name
      {"x time=00:00:01.00 out_time=00:00:09.00", 1.0},
      {"  Duration: 00:00:04.00, start: 0.000000, bitrate: 250 kb/s", std::nullopt},
      {"size=1kB time=00:00:01.50bitrate=1", std::nullopt},     // runs into the next field
      {"size=1kB time=00:61:00.00 bitrate=1", std::nullopt},    // no such minute
      {"size=1kB time=00:00:1.00 bitrate=1", std::nullopt},     // two digits each
      {"size=1kB time=00:00:01. bitrate=1", std::nullopt},      // a point without digits
      {"size=1kB time= bitrate=1", std::nullopt},
      {"size=1kB time=-N/A bitrate=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto seconds = status_line_time(c.line);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.line;
    if (c.seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.seconds) << c.line;
    }
  }
}

// Every time the reader gives when the stream comes in pieces of `size`.
std::vector<double> times_in_pieces(const std::string& stream, std::size_t size) {
  FfmpegProgressReader reader;
  std::vector<double> times;
  for (std::size_t at = 0; at < stream.size(); at += size) {
    if (const auto time = reader.feed(std::string_view(stream).substr(at, size))) times.push_back(*time);
  }
  return times;
}

TEST(FfmpegProgressReader, ReadsRealFfmpegOutputInAnyPieces) {
  struct Case {
    const char* file;
    std::vector<double> times;  // each status line's, in order
  };
  const std::vector<Case> cases = {
      {"ffmpeg-5.1-mix.stderr", {0.00, 0.42, 1.00, 1.50, 2.00, 2.40, 3.00, 3.50, 3.98}},
      {"ffmpeg-5.1-negative-start.stderr", {-0.47, 0.01, 0.52, 1.03, 1.50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stream = fixture(c.file);
    ASSERT_FALSE(stream.empty());
    // A byte at a time, every line is seen on its own.
    const auto one_by_one = times_in_pieces(stream, 1);
    ASSERT_EQ(one_by_one.size(), c.times.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_DOUBLE_EQ(one_by_one[i], c.times[i]) << i;
    // In larger pieces some lines share one: what is given is a subsequence
    // ending with the last line, however the pieces fall.
    for (const std::size_t size : {2, 3, 7, 64, 101, 4096, 1 << 20}) {
      const auto times = times_in_pieces(stream, size);
      ASSERT_FALSE(times.empty()) << size;
      EXPECT_DOUBLE_EQ(times.back(), c.times.back()) << size;
      auto next = c.times.begin();
      for (const double time : times) {
        next = std::find(next, c.times.end(), time);
        ASSERT_NE(next, c.times.end()) << "piece size " << size << " gave " << time;
      }
    }
  }
}

TEST(FfmpegProgressReader, ALineCountsOnlyOnceItEnds) {
  FfmpegProgressReader reader;
  EXPECT_EQ(reader.feed("frame=1 time=00:00:0"), std::nullopt);
  EXPECT_EQ(reader.feed("2.50 bitrate=N/A"), std::nullopt);
  EXPECT_EQ(reader.feed("    \rframe=2 time=00:00:03.00"), 2.5);
  EXPECT_EQ(reader.feed("\n"), 3.0);
  // A line that ends without a time gives nothing, and a "\r\n" pair no
  // empty line's worth of anything.
  EXPECT_EQ(reader.feed("video:85kB audio:65kB\r\n"), std::nullopt);
}

TEST(FfmpegProgressReader, AnOverlongLineIsDroppedWhole) {
  FfmpegProgressReader reader;
  // Its tail would read as a field of its own if the head were forgotten.
  const std::string head = "x" + std::string(70 * 1024, 'y') + "out_";
  EXPECT_EQ(reader.feed(head), std::nullopt);
  EXPECT_EQ(reader.feed("time=00:00:09.00 \r"), std::nullopt);
  EXPECT_EQ(reader.feed("frame=1 time=00:00:01.00 \r"), 1.0);
}

TEST(RateLimiter, LetsOneThroughPerGap) {
  using namespace std::chrono_literals;
  RateLimiter limiter(100ms);
  const RateLimiter::Clock::time_point start{};
  const std::vector<std::pair<std::chrono::milliseconds, bool>> events = {
      {0ms, true}, {1ms, false}, {99ms, false}, {100ms, true}, {150ms, false}, {260ms, true}, {361ms, true},
  };
  for (const auto& [at, allowed] : events) EXPECT_EQ(limiter.allow(start + at), allowed) << at.count();
}

}  // namespace
