/*
 * Follows a call through both halves of its path: read_page_call must accept or refuse the
 * message, and run_page_call must turn a method's result or exception into text. The methods are
 * small lambdas made on the spot, called directly on the test's thread whatever their CallThread
 * value says. Posted messages go to a lambda that drops or collects them.
 */
#include "app/page_bridge.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kPage[] = "file:///opt/mirelka/html/index.html";
constexpr char kToken[] = "0123456789abcdef";

std::string message(const json& call) { return call.dump(); }

TEST(ReadPageCall, AcceptsOnlyCallsFromOurPage) {
  struct Case {
    const char* name;
    std::string message;
    std::string view_url;
    std::optional<std::string> refusal;  // part of the reason, or accepted
  };
  // The refused rows mostly break one thing in this call; those about the token also leave out the
  // arguments, which is no ground for refusal.
  const json good = {{"token", kToken}, {"method", "save_vtt"}, {"arguments", json::array({{{"a", 1}}})}};
  const std::vector<Case> cases = {
      {"our page", message(good), kPage, std::nullopt},
      {"our page, after a fragment change", message(good), std::string(kPage) + "#cue-3", std::nullopt},
      {"no token", message({{"method", "save_vtt"}}), kPage, "does not come from the application's page"},
      {"wrong token", message({{"token", "guessed"}, {"method", "save_vtt"}}), kPage, "application's page"},
      {"token of another type", message({{"token", 1234}, {"method", "save_vtt"}}), kPage, "application's page"},
      {"another page in the view", message(good), "file:///tmp/evil.html", "no longer shows"},
      {"not JSON", "get_video_info", kPage, "not a call"},
      {"not an object", "[1,2]", kPage, "not a call"},
      {"no method", message({{"token", kToken}}), kPage, "names no method"},
      {"method not text", message({{"token", kToken}, {"method", 7}}), kPage, "names no method"},
  };
  // A row without a refusal text must be accepted; otherwise its text need only occur somewhere in
  // the reason, so wording around it may change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto call = read_page_call(c.message, kToken, c.view_url, kPage);
    if (!c.refusal) {
      // ASSERT ends the test here, because reading through `call` below is undefined when it holds
      // an error.
      ASSERT_TRUE(call.has_value()) << call.error();
      EXPECT_EQ(call->method, "save_vtt");
      EXPECT_EQ(call->arguments, json::array({{{"a", 1}}}));
    } else {
      ASSERT_FALSE(call.has_value());
      EXPECT_NE(call.error().find(*c.refusal), std::string::npos) << call.error();
    }
  }
}

TEST(ReadPageCall, AnEmptyTokenAcceptsNothing) {
  // The message carries the same empty token as the one expected, so a plain comparison would
  // accept it.
  EXPECT_FALSE(read_page_call(message({{"token", ""}, {"method", "x"}}), "", kPage, kPage).has_value());
}

TEST(ReadPageCall, MissingOrMalformedArgumentsBecomeAnEmptyList) {
  // The first call has no arguments at all, the second a string in their place; both must still be
  // accepted.
  for (const json& call : {json{{"token", kToken}, {"method", "m"}},
                           json{{"token", kToken}, {"method", "m"}, {"arguments", "x"}}}) {
    const auto read = read_page_call(call.dump(), kToken, kPage, kPage);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->arguments, json::array());
  }
}

TEST(RunPageCall, RepliesAsOrderedTextAndTurnsFailuresIntoRejections) {
  const MessagePoster ignore = [](const ordered_json&) {};
  // The keys are added out of alphabetical order on purpose: a sorting JSON type would put alpha
  // first, and the exact text below would differ. The lone byte 0xFF must come out as the three
  // bytes EF BF BD, which encode U+FFFD.
  const PageMethod ordered{"ordered", CallThread::worker, [](const json&, const MessagePoster&) {
                             ordered_json reply;
                             reply["success"] = true;
                             reply["zeta"] = 1;
                             reply["alpha"] = "\xff bad";  // not UTF-8
                             return reply;
                           }};
  EXPECT_EQ(run_page_call(ordered, json::array(), ignore).value_or("rejected"),
            "{\"success\":true,\"zeta\":1,\"alpha\":\"\xEF\xBF\xBD bad\"}");

  const PageMethod throwing{"throwing", CallThread::main, [](const json&, const MessagePoster&) -> ordered_json {
                              throw std::runtime_error("disk on fire");
                            }};
  EXPECT_EQ(run_page_call(throwing, json::array(), ignore), std::unexpected(std::string("throwing: disk on fire")));

  // An int is not a std::exception, so this reaches the catch-all branch, which has no description
  // to add to the method's name.
  const PageMethod odd{"odd", CallThread::main, [](const json&, const MessagePoster&) -> ordered_json { throw 42; }};
  EXPECT_EQ(run_page_call(odd, json::array(), ignore), std::unexpected(std::string("odd: unexpected failure")));
}

TEST(RunPageCall, AnUnknownMethodIsNamedInItsRejection) {
  EXPECT_EQ(unknown_method_message("delete_everything"), "Unknown method: delete_everything");
}

TEST(RunPageCall, AMethodCanPostMessagesWhileItRuns) {
  std::vector<std::string> posted;
  const MessagePoster post = [&](const ordered_json& message) { posted.push_back(message.dump()); };
  // With the argument 2 the loop posts step 1 and step 2 before returning, and the posts arrive
  // through the callback, apart from the reply.
  const PageMethod counting{"counting", CallThread::worker, [](const json& arguments, const MessagePoster& send) {
                              for (int i = 1; i <= arguments.at(0).get<int>(); ++i) send({{"step", i}});
                              return ordered_json{{"success", true}};
                            }};
  EXPECT_EQ(run_page_call(counting, json::array({2}), post), R"({"success":true})");
  EXPECT_EQ(posted, (std::vector<std::string>{R"({"step":1})", R"({"step":2})"}));
}

}  // namespace
