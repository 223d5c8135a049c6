#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class ApiBridge;

// The methods the page may call, as plain data and functions: their names,
// the thread each runs on, and how the page's arguments reach the bridge.
// A new method is an ApiBridge member, one entry in this table, one in
// bridge/page_methods.json (its thread, arguments and success reply, which
// the tests of both sides compare with this table and with the page's
// NativeApi) and its declaration in NativeApi.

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
  // Runs the method with the arguments the page passed (a JSON array). A
  // malformed argument throws std::invalid_argument: a mistake in the page,
  // which the caller turns into a rejection of the page's promise.
  std::function<nlohmann::ordered_json(const nlohmann::json& arguments, const MessagePoster& post)> run;
};

using PageMethods = std::vector<PageMethod>;

// The ApiBridge's methods under their own names, in their order of
// declaration.
PageMethods api_bridge_methods(ApiBridge& bridge);

const PageMethod* find_page_method(const PageMethods& methods, std::string_view name);
