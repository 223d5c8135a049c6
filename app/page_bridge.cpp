/*
 * Turns a message's text into a checked call, runs it and gives back text either way.
 * read_page_call checks the token before the view's address and the method, so a message without
 * the token is told only that. run_page_call builds the reply's text inside its try block, so a
 * failure there is a rejection too.
 */
#include "app/page_bridge.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view without_fragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

}  // namespace

std::expected<PageCall, std::string> read_page_call(std::string_view message, std::string_view token,
                                                    std::string_view view_url, std::string_view page_url) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and is
  // refused below.
  const json call = json::parse(message, nullptr, false);
  if (!call.is_object()) return std::unexpected("Refused: the message is not a call");
  const auto given = call.find("token");
  // An empty token is refused before comparing, as "" would match it; the type is tested before
  // get, which throws on a non-string.
  if (token.empty() || given == call.end() || !given->is_string() || given->get<std::string>() != token) {
    return std::unexpected("Refused: the message does not come from the application's page");
  }
  if (without_fragment(view_url) != without_fragment(page_url)) {
    return std::unexpected("Refused: the window no longer shows the application's page");
  }
  const auto method = call.find("method");
  if (method == call.end() || !method->is_string()) return std::unexpected("Refused: the call names no method");
  PageCall result{method->get<std::string>(), json::array()};
  const auto arguments = call.find("arguments");
  if (arguments != call.end() && arguments->is_array()) result.arguments = *arguments;
  return result;
}

CallOutcome run_page_call(const PageMethod& method, const json& arguments, const MessagePoster& post) {
  try {
    return reply_text(method.run(arguments, post));
  } catch (const std::exception& error) {
    return std::unexpected(method.name + ": " + error.what());
  } catch (...) {
    return std::unexpected(method.name + ": unexpected failure");
  }
}

std::string reply_text(const ordered_json& reply) {
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string unknown_method_message(std::string_view name) {
  return "Unknown method: " + std::string(name);
}
