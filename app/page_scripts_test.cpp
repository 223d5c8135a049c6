#include "app/page_scripts.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The string literals of a script, decoded: each from a double quote to the
// next one that no backslash escapes.
std::vector<std::string> string_literals(const std::string& script) {
  std::vector<std::string> literals;
  for (std::size_t at = script.find('"'); at != std::string::npos; at = script.find('"', at)) {
    std::size_t end = at + 1;
    while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    literals.push_back(json::parse(script.substr(at, end - at + 1)).get<std::string>());
    at = end + 1;
  }
  return literals;
}

TEST(PageScripts, StringLiteralsEscapeWhatCouldEndOrBreakThem) {
  EXPECT_EQ(javascript_string_literal("plain"), R"("plain")");
  EXPECT_EQ(javascript_string_literal("a\"b\\c\nd"), R"("a\"b\\c\nd")");
  EXPECT_EQ(javascript_string_literal("動画"), R"("\u52d5\u753b")");
  // U+2028 ends a line in older JavaScript; it is escaped like all non-ASCII.
  EXPECT_EQ(javascript_string_literal("\xE2\x80\xA8"), R"("\u2028")");
  EXPECT_EQ(javascript_string_literal("\xff"), R"("\ufffd")");
}

// The message travels as a string literal holding its JSON: whatever the
// message holds (quotes, backslashes, line separators, "</script>", text that
// would end the call were it pasted in), the script holds only ASCII and that
// one literal decodes to the message exactly. That the page receives it is
// shown end to end (ShellE2E).
TEST(PageScripts, AMessageTravelsAsOneEscapedLiteralOfItsJson) {
  const ordered_json message = {{"type", "progress"},
                                {"percent", 42.5},
                                {"file", "/v/動画 \"1\"\\ \xE2\x80\xA8 \n</script>\") }));alert(1)//.mp4"}};
  const std::string script = page_message_script(message);
  for (const char c : script) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a byte " << static_cast<int>(static_cast<unsigned char>(c)) << " in " << script;
  }
  const auto literals = string_literals(script);
  ASSERT_EQ(literals.size(), 2u) << script;  // the event's name and the message
  EXPECT_EQ(literals[0], "mirelka-message");
  EXPECT_EQ(literals[1], message.dump());
  EXPECT_EQ(ordered_json::parse(literals[1]), message);
}

TEST(PageScripts, TheRestartNoticeIsOneEscapedLiteral) {
  const std::string notice = "画面を\"読み込み\"直しました。</script>\n";
  const std::string script = page_restart_notice_script(notice);
  EXPECT_TRUE(script.starts_with("window.mirelka_restart_notice = ")) << script;
  const auto literals = string_literals(script);
  ASSERT_EQ(literals.size(), 1u) << script;
  EXPECT_EQ(literals[0], notice);
}

}  // namespace
