#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The JavaScript that the window shell puts into the page. Kept as text
// builders apart from the shell so that what they produce can be checked
// without a web view.

// The name under which the page's calls reach native code
// (window.webkit.messageHandlers.<name>).
inline constexpr char kPageChannelName[] = "mirelka";

// The event the page receives messages from native code by:
// window.addEventListener("mirelka-message", e => e.detail).
inline constexpr char kPageMessageEvent[] = "mirelka-message";

// The user script injected into our page's top frame before any of its own
// scripts: it defines window.mirelka with one function per method, each
// returning a Promise of the method's reply. The token travels with every
// call and stays in the script's closure, out of reach of other frames.
std::string page_api_script(const std::vector<std::string>& method_names, const std::string& token);

// A script that dispatches `message` to the page as a "mirelka-message" event.
std::string page_message_script(const nlohmann::ordered_json& message);

// The body of an async function that answers whether the window may close:
// the page's window.mirelka_can_close() when it has one (it may return a
// Promise), true otherwise. Only the answer false keeps the window open.
std::string close_question_script();

// A user script for the page loaded again after its process ended: it sets
// window.mirelka_restart_notice to `notice`, which the page shows the user.
std::string page_restart_notice_script(const std::string& notice);

// `text` as a JavaScript string literal: its JSON encoding with every
// non-ASCII character escaped.
std::string javascript_string_literal(const std::string& text);
