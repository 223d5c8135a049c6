/*
 * Checks the chosen request against a table of argument lists, and the usage and version texts
 * against expected strings.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, HelpAndVersionAreAskedForByTheirWholeNames) {
  struct Case {
    std::vector<std::string> arguments;
    CommandLineRequest request;
  };
  // The last row holds near misses, namely a longer name, a single dash and a capital letter; the
  // row before it shows that the earlier option wins.
  const Case cases[] = {
      {{}, CommandLineRequest::run_editor},
      {{"/v/clip.mp4"}, CommandLineRequest::run_editor},
      {{"--automation", "/v/clip.mp4"}, CommandLineRequest::run_editor},
      {{"--help"}, CommandLineRequest::help},
      {{"/v/clip.mp4", "--version"}, CommandLineRequest::version},
      {{"--version", "--help"}, CommandLineRequest::version},
      {{"--helpme", "-help", "--Version"}, CommandLineRequest::run_editor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_line_request(c.arguments), c.request) << testing::PrintToString(c.arguments);
  }
}

TEST(CommandLine, UsageIsInJapaneseAndEnglishAndVersionNamesTheProgram) {
  const std::string usage = usage_text();
  EXPECT_NE(usage.find("使い方: mirelka [動画ファイル]"), std::string::npos);
  EXPECT_NE(usage.find("Usage: mirelka [VIDEO]"), std::string::npos);
  EXPECT_EQ(version_text(), std::string("mirelka ") + MIRELKA_VERSION + "\n");
  // The comparison above builds its expected text from the same macro, so an empty version would
  // pass there.
  EXPECT_NE(std::string(MIRELKA_VERSION), "");
}
