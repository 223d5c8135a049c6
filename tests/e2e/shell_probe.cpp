// A stand-in program for the end-to-end tests of the window shell itself: the
// real GTK shell with a handful of test methods instead of the ApiBridge, so
// that what the editor does not use yet (messages pushed during a call) and
// what it must never do (freeze, leave a call unanswered) can be driven from
// a page. Started by WebDriver as: shell_probe --automation PAGE.html
// (with --developer-tools, the web inspector is allowed).

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/window_shell.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::mutex release_mutex;
std::condition_variable released_signal;
bool released = false;

PageMethods probe_methods() {
  return {
      // Posts one message per step from its worker thread, then replies.
      {"count_with_progress", CallThread::worker,
       [](const json& arguments, const MessagePoster& post) {
         const int steps = arguments.empty() ? 0 : arguments.front().get<int>();
         for (int step = 1; step <= steps; ++step) post(ordered_json{{"type", "progress"}, {"step", step}});
         return ordered_json{{"success", true}, {"steps", steps}};
       }},
      // Blocks its worker thread until release() runs on the main thread:
      // answered only if worker calls leave the main loop free.
      {"wait_for_release", CallThread::worker,
       [](const json&, const MessagePoster&) {
         std::unique_lock lock(release_mutex);
         released_signal.wait(lock, [] { return released; });
         return ordered_json{{"success", true}, {"released", true}};
       }},
      {"release", CallThread::main,
       [](const json&, const MessagePoster&) {
         {
           std::lock_guard lock(release_mutex);
           released = true;
         }
         released_signal.notify_all();
         return ordered_json{{"success", true}};
       }},
      {"fail_on_worker", CallThread::worker,
       [](const json&, const MessagePoster&) -> ordered_json { throw std::runtime_error("worker failure"); }},
      {"fail_on_main", CallThread::main,
       [](const json&, const MessagePoster&) -> ordered_json { throw std::runtime_error("main failure"); }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string page;
  for (const auto& argument : arguments) {
    if (!argument.empty() && argument.front() != '-') page = argument;
  }
  auto shell = create_window_shell();
  if (!shell || page.empty()) return 1;
  WindowSpec window_spec;
  window_spec.title = "Mirelka shell probe";
  window_spec.width = 640;
  window_spec.height = 480;
  window_spec.page_url = file_url_for(std::filesystem::absolute(page));
  window_spec.automation = automation_requested(arguments);
  window_spec.developer_tools = std::ranges::find(arguments, "--developer-tools") != arguments.end();
  shell->open(window_spec, probe_methods());
  shell->run();
  std::quick_exit(0);
}
