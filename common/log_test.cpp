/*
 * Checks that a capture collects its own thread's lines and passes on those not taken.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LogCapture, CollectsThisThreadsLinesUntilTaken) {
  ::testing::internal::CaptureStdout();
  {
    LogCapture capture;
    log_error("op", "first");
    log_line("second");
    std::thread other([] { log_line("from another thread"); });
    // Joined before the checks, so the other thread's line is printed ahead of "left behind".
    other.join();
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"[ERROR] op: first", "second"}));
    log_line("left behind");
  }
  log_lines({"a", "b"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "from another thread\nleft behind\na\nb\n");
}

TEST(LogCapture, NestedCapturesHandTheirRestOutward) {
  LogCapture outer;
  {
    LogCapture inner;
    log_line("inner kept");
  }
  // By now the inner capture has ended and logged its line into the outer one.
  log_line("outer");
  EXPECT_EQ(outer.take(), (std::vector<std::string>{"inner kept", "outer"}));
}

}  // namespace
