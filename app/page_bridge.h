#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/page_methods.h"

// How a message from the page becomes a call of one of the bridge's methods
// (bridge/page_methods.h), and a call's result the reply text. The window
// shell only carries messages; everything decided about them is here.

// One call as the page's injected wrapper sends it: the text of
// {"token": ..., "method": ..., "arguments": [...]}.
struct PageCall {
  std::string method;
  nlohmann::json arguments;  // always an array
};

// Accepts a message only from our own page: it must carry the token that only
// the wrapper injected into our page's top frame knows, and the view must
// still show the page it loaded (`view_url` against `page_url`, fragments
// aside). Fails with the reason the call is refused.
std::expected<PageCall, std::string> read_page_call(std::string_view message, std::string_view token,
                                                    std::string_view view_url, std::string_view page_url);

// The reply's JSON text, or the message the page's promise is rejected with.
using CallOutcome = std::expected<std::string, std::string>;

// Runs a call and never throws: a failure escaping the method becomes a
// rejection carrying its description.
CallOutcome run_page_call(const PageMethod& method, const nlohmann::json& arguments, const MessagePoster& post);

// A reply as text with its keys in their order; bytes that are not UTF-8
// (a path, say) become U+FFFD instead of failing.
std::string reply_text(const nlohmann::ordered_json& reply);

// The rejection message for a method name the page does not have.
std::string unknown_method_message(std::string_view name);
