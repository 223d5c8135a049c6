#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// How far ffmpeg has got, read from the status lines it writes to standard
// error while it runs:
//
//   frame=  250 fps=0.0 q=-1.0 size=    1024kB time=00:00:10.00 bitrate= 838.9kbits/s speed=  20x    \r
//
// Each line ends in "\r" while the run goes on (the terminal overwrites it)
// and the last in "\n". The time is the output's position; ffmpeg writes
// "N/A" before it has one and a negative time while the output's first
// timestamps are below zero.

// The time in seconds of the last "time=" field of one line: [-]H+:MM:SS[.f].
// A field must start the line or follow white space ("out_time=" does not
// count). Nothing for "time=N/A" or a line without a well-formed field.
std::optional<double> status_line_time(std::string_view line);

// Reads the stream in the pieces it arrives in; a piece may end anywhere,
// inside a line or a number.
class FfmpegProgressReader {
 public:
  // Takes the next piece; gives the time of the last complete line in it that
  // reports one.
  std::optional<double> feed(std::string_view bytes);

 private:
  // The unfinished line. A line longer than this is no status line; it is
  // dropped whole, up to its end.
  static constexpr std::size_t kLongestLine = 64 * 1024;
  std::string line_;
  bool overlong_ = false;
};

// Lets an event through when at least `gap` has passed since the last one it
// let through; the first always passes.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(Clock::duration gap) : gap_(gap) {}
  bool allow(Clock::time_point now);

 private:
  Clock::duration gap_;
  std::optional<Clock::time_point> last_;
};
