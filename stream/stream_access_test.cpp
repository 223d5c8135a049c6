/*
 * Tests the encoding, the URL layout, token generation and token comparison, mostly through tables
 * of cases. The URL test changes the global port and token, so it puts them back when done.
 */
#include "stream/stream_access.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(PercentEncodePath, KeepsUnreservedBytesOnly) {
  // The case with control bytes passes its length of 3, because a plain literal would end at its
  // leading NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/a b/動画.mp4", "%2FUsers%2Fa%20b%2F%E5%8B%95%E7%94%BB.mp4"},
      {"AZaz09_.-~", "AZaz09_.-~"},
      {"a+b&c=d?e#f%g", "a%2Bb%26c%3Dd%3Fe%23f%25g"},
      {"C:\\x", "C%3A%5Cx"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(percent_encode_path(path), expected) << path;
}

TEST(MakeStreamUrl, PortPathAndToken) {
  // The pair holds copies, so the assignments below do not change what is restored.
  const auto saved = std::pair(SERVER_PORT, STREAM_TOKEN);
  SERVER_PORT = 8081;
  STREAM_TOKEN = "00ff";
  EXPECT_EQ(make_stream_url("/v/a b.mp4"), "http://127.0.0.1:8081/stream?path=%2Fv%2Fa%20b.mp4&token=00ff");
  std::tie(SERVER_PORT, STREAM_TOKEN) = saved;
}

TEST(GenerateStreamToken, LowerCaseHexOf128BitsAndNeverRepeats) {
  // A set drops duplicates, so 100 tokens leave 100 entries only if no two were equal.
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = generate_stream_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(StreamTokenMatches, OnlyTheExactToken) {
  // The wrong guesses differ in case, are one character short or one too long; the last needs the
  // length check, as its first eight characters agree. An empty expected token refuses even an
  // empty guess.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"0123abcd", "0123abcd", true},   {"0123abcD", "0123abcd", false}, {"0123abc", "0123abcd", false},
      {"0123abcde", "0123abcd", false}, {"", "0123abcd", false},         {"", "", false},
      {"x", "", false},
  };
  for (const auto& [given, expected, matches] : cases) {
    EXPECT_EQ(stream_token_matches(given, expected), matches) << given << " / " << expected;
  }
}

}  // namespace
