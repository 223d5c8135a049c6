#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class ApiBridge;

// The page's calls into native code, as plain data and functions: which
// methods there are, on which thread each runs, and how a message from the
// page becomes a call and a call's result becomes the reply text. The window
// shell only carries messages; everything decided about them is here.

// Where the shell runs a method: dialogs need the main thread; work that runs
// programs or reads files goes to a worker thread so that the window stays
// responsive.
enum class CallThread { main, worker };

// Sends a message to the page while a call runs (for example the progress of
// a long call). Safe to call from any thread.
using MessagePoster = std::function<void(const nlohmann::ordered_json& message)>;

struct PageMethod {
  std::string name;
  CallThread thread;
  // Runs the method with the arguments the page passed (a JSON array).
  std::function<nlohmann::ordered_json(const nlohmann::json& arguments, const MessagePoster& post)> run;
};

using PageMethods = std::vector<PageMethod>;

// The ApiBridge's methods under their own names, in their order of
// declaration.
PageMethods api_bridge_methods(ApiBridge& bridge);

const PageMethod* find_page_method(const PageMethods& methods, std::string_view name);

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
