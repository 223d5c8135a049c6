#include "app/page_scripts.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The text between `before` and the next `after`.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  const auto start = text.find(before);
  if (start == std::string::npos) return {};
  const auto from = start + before.size();
  return text.substr(from, text.find(after, from) - from);
}

TEST(PageScripts, StringLiteralsEscapeWhatCouldEndOrBreakThem) {
  EXPECT_EQ(javascript_string_literal("plain"), R"("plain")");
  EXPECT_EQ(javascript_string_literal("a\"b\\c\nd"), R"("a\"b\\c\nd")");
  EXPECT_EQ(javascript_string_literal("動画"), R"("\u52d5\u753b")");
  // U+2028 ends a line in older JavaScript; it is escaped like all non-ASCII.
  EXPECT_EQ(javascript_string_literal("\xE2\x80\xA8"), R"("\u2028")");
  EXPECT_EQ(javascript_string_literal("\xff"), R"("\ufffd")");
}

TEST(PageScripts, AMessageReachesThePageAsTheSameJson) {
  const ordered_json message = {{"type", "progress"}, {"percent", 42.5}, {"file", "/v/動画 \"1\".mp4"}};
  const std::string script = page_message_script(message);
  EXPECT_TRUE(script.starts_with(R"(window.dispatchEvent(new CustomEvent("mirelka-message", { detail: JSON.parse()"))
      << script;
  // The argument of JSON.parse is a string literal holding the message's JSON.
  const std::string literal = between(script, "JSON.parse(", ") }));");
  const auto text = json::parse(literal).get<std::string>();
  EXPECT_EQ(ordered_json::parse(text), message);
  EXPECT_EQ(text, message.dump());
}

TEST(PageScripts, TheApiScriptCarriesTheTokenAndEveryMethodName) {
  const std::string script = page_api_script({"get_video_info", "save_vtt"}, "abc123");
  EXPECT_EQ(between(script, "const token = ", ";"), R"("abc123")");
  EXPECT_EQ(between(script, "for (const name of ", ") {"), R"(["get_video_info","save_vtt"])");
  EXPECT_NE(script.find("window.webkit.messageHandlers.mirelka"), std::string::npos);
  // The reply is text parsed in the page, so its key order survives.
  EXPECT_NE(script.find("JSON.parse(text)"), std::string::npos);
}

}  // namespace
