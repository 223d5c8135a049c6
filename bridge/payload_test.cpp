/*
 * Checks the payload readers mostly through tables of member values, wrapping each value in a
 * one-member object before reading it. Fallbacks are chosen to differ from the expected results,
 * so a reader that ignored the member would fail.
 */
#include "bridge/payload.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(ParsePayload, ObjectOrItsText) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(parse_payload(json{{"a", 1}}).value(), (json{{"a", 1}}));
  // json("...") builds a JSON string without parsing it, so this takes the text branch.
  EXPECT_EQ(parse_payload(json("{\"a\": 1}")).value(), (json{{"a", 1}}));
  // Only "{not json" fails in the parser; the others fail the object check. "\"text\"" parses to a
  // string, which is not parsed a second time.
  for (const json& bad : {json("{not json"), json("[1, 2]"), json("\"text\""), json(5), json(nullptr),
                          json::array()}) {
    auto parsed = parse_payload(bad);
    ASSERT_FALSE(parsed) << bad.dump();
    EXPECT_FALSE(parsed.error().empty());
  }
}

TEST(ReadNumber, Table) {
  struct Case {
    json value;  // the member's value; discarded means missing
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {json(0.3), 0.3},
      {json(2), 2.0},
      {json(true), 1.0},
      {json(false), 0.0},
      {json(" 0.3 "), 0.3},
      {json("\t1e1\n"), 10.0},
      {json("\u30000.25\u3000"), 0.25},  // ideographic spaces around it
      {json("-1.5"), -1.5},
      {json(nullptr), std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
      {json("abc"), std::nullopt},
      {json(""), std::nullopt},
      {json("0.3x"), std::nullopt},
      {json("inf"), std::nullopt},
      {json("\xff"), std::nullopt},
  };
  for (const auto& c : cases) {
    // No row expects 0.15, so returning the fallback for a present member is caught.
    const auto read = read_number(json{{"volume", c.value}}, "volume", 0.15);
    if (c.expected) {
      ASSERT_TRUE(read) << c.value.dump() << ": " << read.error();
      EXPECT_DOUBLE_EQ(*read, *c.expected) << c.value.dump();
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_NE(read.error().find("volume"), std::string::npos) << read.error();
    }
  }
  EXPECT_DOUBLE_EQ(read_number(json::object(), "volume", 0.15).value(), 0.15);
}

TEST(ReadTruth, Table) {
  // Text and containers count by emptiness, not content: "0" and [0] are true although the number
  // 0 is false.
  const std::vector<std::pair<json, bool>> cases = {
      {json(false), false}, {json(nullptr), false}, {json(0), false},     {json(0.0), false},
      {json(""), false},    {json::array(), false}, {json::object(), false}, {json(true), true},
      {json("false"), true}, {json("0"), true},     {json(1), true},      {json(-0.5), true},
      {json::array({0}), true}, {json{{"a", false}}, true},
  };
  for (const auto& [value, expected] : cases) {
    // The fallback is the opposite of the expected value.
    EXPECT_EQ(read_truth(json{{"loop", value}}, "loop", !expected), expected) << value.dump();
  }
  EXPECT_TRUE(read_truth(json::object(), "loop", true));
  EXPECT_FALSE(read_truth(json::object(), "loop", false));
}

TEST(ReadText, Table) {
  EXPECT_EQ(read_text(json{{"p", "/a b/動画.mp4"}}, "p").value(), "/a b/動画.mp4");
  EXPECT_EQ(read_text(json{{"p", nullptr}}, "p").value(), "");
  EXPECT_EQ(read_text(json::object(), "p").value(), "");
  for (const json& bad : {json(5), json(true), json::array({"a"}), json::object()}) {
    auto read = read_text(json{{"p", bad}}, "p");
    ASSERT_FALSE(read) << bad.dump();
    // These values dump to far fewer than 80 bytes, so the message holds them uncut.
    EXPECT_EQ(read.error(), "p は文字列でなければなりません: " + bad.dump());
  }
}

}  // namespace
