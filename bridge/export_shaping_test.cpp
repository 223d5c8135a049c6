/*
 * Checks read_mix_shaping from both sides: what it takes, with the values that come out, and what
 * it refuses, with the message given. The accepting test covers absent and null members, the
 * limits themselves and the largest cue list. The refusing test runs a table of payloads, each
 * matched against a fragment of the message it should bring.
 */
#include "bridge/export_shaping.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Builds a ducking object that is valid by default. The parameters are json rather than numbers so
// that a case can put text, null or an object where a number or list belongs.
json ducking(json cues, json depth = -12, json ramp = 0.3) {
  return json{{"depth_db", depth}, {"ramp", ramp}, {"cues", cues}};
}

TEST(ReadMixShaping, TakesWellFormedMembers) {
  const auto none = read_mix_shaping(json::object());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ducking);
  EXPECT_EQ(none->crossfade, 0.0);
  const auto nulls = read_mix_shaping(json{{"ducking", nullptr}, {"crossfade", nullptr}});
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->ducking);

  // Mixes integers and fractions, and includes the empty cue [2, 2], which is allowed because the
  // end may equal the start.
  const auto full = read_mix_shaping(
      json{{"ducking", ducking(json::array({json::array({0, 1.5}), json::array({2, 2}), json::array({3.25, 4})}))},
           {"crossfade", 0.5}});
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(full->ducking);
  // Exact comparison is fine here: the values are only converted or copied, never calculated with.
  EXPECT_EQ(full->ducking->depth_db, -12.0);
  EXPECT_EQ(full->ducking->ramp, 0.3);
  ASSERT_EQ(full->ducking->cues.size(), 3u);
  EXPECT_EQ(full->ducking->cues[2].start, 3.25);
  EXPECT_EQ(full->ducking->cues[2].end, 4.0);
  EXPECT_EQ(full->crossfade, 0.5);

  // The limits themselves are allowed.
  for (const auto& [depth, ramp] : {std::pair{-60.0, 0.0}, std::pair{0.0, 5.0}}) {
    // Each pair puts depth and ramp at a limit together, with the crossfade at its upper limit of
    // 10. The empty cue list is accepted too.
    EXPECT_TRUE(read_mix_shaping(json{{"ducking", ducking(json::array(), depth, ramp)}, {"crossfade", 10}}))
        << depth << " " << ramp;
  }
  // Exactly 100,000 cues, the most that is allowed; one more is refused in the next test.
  json many = json::array();
  for (int i = 0; i < 100'000; ++i) many.push_back(json::array({i, i + 0.5}));
  const auto most = read_mix_shaping(json{{"ducking", ducking(many)}});
  ASSERT_TRUE(most) << most.error();
  EXPECT_EQ(most->ducking->cues.size(), 100'000u);
}

TEST(ReadMixShaping, RefusesAnythingElseWithAMessage) {
  json too_many = json::array();
  // The <= makes 100,001 cues, one over the limit, and that count is what the message must show.
  for (int i = 0; i <= 100'000; ++i) too_many.push_back(json::array({i, i + 0.5}));
  struct Case {
    const char* what;
    json payload;
    // Chosen to tell similar messages apart: "ducking.cues)" with its bracket appears only when
    // the list itself is refused, while a bad cue is named by its place, counted from 1.
    std::string message;  // a part of it
  };
  // Arrays are spelled json::array because a braced list of pairs that start with a string would
  // become an object. The infinite ramp is a JSON number by type, so it is the finiteness check
  // that refuses it.
  const std::vector<Case> cases = {
      {"ducking not an object", {{"ducking", true}}, "ducking) の形式"},
      {"ducking as text", {{"ducking", "{}"}}, "ducking) の形式"},
      {"no depth", {{"ducking", {{"ramp", 0.3}, {"cues", json::array()}}}}, "depth_db"},
      {"depth as text", {{"ducking", ducking(json::array(), "-12")}}, "depth_db"},
      {"depth above 0", {{"ducking", ducking(json::array(), 1)}}, "depth_db"},
      {"depth below -60", {{"ducking", ducking(json::array(), -60.5)}}, "depth_db"},
      {"ramp negative", {{"ducking", ducking(json::array(), -12, -0.1)}}, "ramp"},
      {"ramp too long", {{"ducking", ducking(json::array(), -12, 5.5)}}, "ramp"},
      {"ramp null", {{"ducking", ducking(json::array(), -12, nullptr)}}, "ramp"},
      {"infinite ramp", {{"ducking", ducking(json::array(), -12, std::numeric_limits<double>::infinity())}}, "ramp"},
      {"no cues", {{"ducking", {{"depth_db", -12}, {"ramp", 0.3}}}}, "ducking.cues)"},
      {"cues an object", {{"ducking", ducking(json::object())}}, "ducking.cues)"},
      {"a cue of one number", {{"ducking", ducking(json::array({json::array({1, 2}), json::array({3})}))}}, "の 2 番目"},
      {"a cue of three", {{"ducking", ducking(json::array({json::array({1, 2, 3})}))}}, "の 1 番目"},
      {"a cue as text", {{"ducking", ducking(json::array({json::array({"1", 2})}))}}, "の 1 番目"},
      {"a cue as an object", {{"ducking", ducking(json::array({json{{"start", 1}, {"end", 2}}}))}}, "の 1 番目"},
      {"a cue backwards", {{"ducking", ducking(json::array({json::array({2, 1})}))}}, "の 1 番目"},
      {"a cue before 0", {{"ducking", ducking(json::array({json::array({-0.5, 1})}))}}, "の 1 番目"},
      {"a cue null", {{"ducking", ducking(json::array({json::array({nullptr, 1})}))}}, "の 1 番目"},
      {"too many cues", {{"ducking", ducking(too_many)}}, "100001 個"},
      {"crossfade text", {{"crossfade", "0.5"}}, "crossfade"},
      {"crossfade negative", {{"crossfade", -1}}, "crossfade"},
      {"crossfade too long", {{"crossfade", 10.5}}, "crossfade"},
      {"crossfade true", {{"crossfade", true}}, "crossfade"},
  };
  for (const auto& c : cases) {
    const auto read = read_mix_shaping(c.payload);
    // Ends the test at a payload that was accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.what << ": " << read.error();
  }
}

}  // namespace
