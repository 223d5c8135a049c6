#include "media/process.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test_support::ScratchDir;

TEST(RunProcess, CapturesBothStreamsWithoutDeadlock) {
  // Far more than a pipe buffer on both streams at once.
  auto result = run_process(
      {"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2"},
      StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, std::string(3000000, 'o'));
  EXPECT_EQ(result->standard_error, std::string(2000000, 'e'));
}

TEST(RunProcess, PassesArgumentsWithoutShell) {
  auto result = run_process({"/bin/echo", "a b", "$HOME", "'q'", "*"}, StreamMode::capture,
                            StreamMode::capture);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "a b $HOME 'q' *\n");
}

TEST(RunProcess, FindsBareNamesThroughPathAndInheritsEnvironment) {
  ::setenv("MIRELKA_TEST_VALUE", "inherited", 1);
  auto result = run_process({"sh", "-c", "printf %s \"$MIRELKA_TEST_VALUE\""}, StreamMode::capture,
                            StreamMode::discard);
  ::unsetenv("MIRELKA_TEST_VALUE");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "inherited");
}

TEST(RunProcess, NonZeroExitNamesCommandStatusAndReason) {
  auto result = run_process({"/bin/sh", "-c", "echo 'first'; echo 'the reason' >&2; exit 3"},
                            StreamMode::capture, StreamMode::capture);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("/bin/sh -c echo"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("3"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("the reason"), std::string::npos) << result.error();
}

TEST(RunProcess, ProgramThatCannotStartFails) {
  ScratchDir dir;
  for (const auto& program : {std::string("mirelka-no-such-program"), dir.file("missing")}) {
    auto result = run_process({program, "-x"}, StreamMode::discard, StreamMode::discard);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(program + " -x"), std::string::npos) << result.error();
  }
}

TEST(RunProcess, DiscardedAndInheritedStreams) {
  ::testing::internal::CaptureStdout();
  auto discarded = run_process({"/bin/sh", "-c", "echo hidden"}, StreamMode::discard, StreamMode::discard);
  auto inherited = run_process({"/bin/sh", "-c", "echo shown"}, StreamMode::inherit, StreamMode::discard);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(discarded);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(discarded->standard_output, "");
  EXPECT_EQ(printed, "shown\n");
}

TEST(RunProcess, StandardInputIsEmpty) {
  auto result = run_process({"/bin/cat"}, StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "");
}

TEST(RunProcess, KilledBySignalIsAFailure) {
  auto result = run_process({"/bin/sh", "-c", "kill -9 $$"}, StreamMode::discard, StreamMode::discard);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("9"), std::string::npos) << result.error();
}

TEST(JoinCommand, JoinsWithSingleSpacesWithoutQuoting) {
  EXPECT_EQ(join_command({"ffmpeg", "-i", "/a b/c.mp4", "[1:a]x[y]"}), "ffmpeg -i /a b/c.mp4 [1:a]x[y]");
  EXPECT_EQ(join_command({}), "");
}

}  // namespace
