#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/command_line.h"
#include "app/page_bridge.h"
#include "app/runtime_env.h"
#include "app/startup.h"
#include "app/stream_server.h"
#include "app/window_shell.h"
#include "bridge/api_bridge.h"
#include "media/ffmpeg_programs.h"
#include "media/log.h"
#include "stream/stream_access.h"
#include "stream/stream_endpoint.h"

namespace {

constexpr char kWindowTitle[] = "Mirelka (統合完全版 v37)";
constexpr int kWindowWidth = 1280;   // pixels
constexpr int kWindowHeight = 850;   // pixels

// What the program leaves behind in the temporary directory goes, and what
// it printed is flushed: at the normal end and on SIGTERM and SIGINT.
void clean_up() {
  if (global_api_bridge != nullptr) global_api_bridge->remove_kept_signals();
  std::fflush(nullptr);
}

// SIGTERM and SIGINT: GLib runs this on the main loop (also while a dialog's
// own loop runs), not in the signal handler, so it may clean up; then the
// signal ends the program as it would have without the handler.
gboolean on_termination_signal(gpointer signal_number) {
  const int number = GPOINTER_TO_INT(signal_number);
  clean_up();
  std::signal(number, SIG_DFL);
  std::raise(number);
  return G_SOURCE_REMOVE;
}

// The part of start-up after the routes are in place: the bridge, the server
// thread, the window and its loop.
void run_editor(WindowShell& shell, StreamServer& server, const std::vector<std::string>& arguments) {
  // Lives until the process ends: worker calls and the server thread use it.
  global_api_bridge = new ApiBridge(find_video_path_from_args(arguments));
  global_api_bridge->set_dialogs(&shell.file_dialogs());
  for (const int number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(number, on_termination_signal, GINT_TO_POINTER(number));
  }

  std::thread([&server] { start_stream_server(server, SERVER_PORT); }).detach();

  const auto page = locate_editor_page(program_directory());
  WindowSpec window_spec;
  window_spec.title = kWindowTitle;
  window_spec.width = kWindowWidth;
  window_spec.height = kWindowHeight;
  window_spec.resizable = true;
  window_spec.page_url = file_url_for(page);
  window_spec.developer_tools = false;
  window_spec.automation = automation_requested(arguments);
  shell.open(window_spec, api_bridge_methods(*global_api_bridge));
  shell.run();
}

}  // namespace

int main(int argc, char** argv) {
  // A player that drops its connection must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (command_line_request(arguments)) {
    case CommandLineRequest::help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case CommandLineRequest::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case CommandLineRequest::run_editor:
      break;
  }

  fix_environment_path();
  FFMPEG_BIN = get_binary_path("ffmpeg");
  FFPROBE_BIN = get_binary_path("ffprobe");

  // Both are linked in; what can still fail is the window shell's start
  // (no display to open).
  std::unique_ptr<WindowShell> shell = create_window_shell();
  if (!shell) {
    log_line("エラー: 必要なライブラリ (HTTP サーバーとウィンドウ表示) を使用できません。ウィンドウを開けませんでした。");
    return 1;
  }

  SERVER_PORT = find_free_port(8080);
  try {
    STREAM_TOKEN = generate_stream_token();
  } catch (const std::exception& error) {
    log_line(std::string("[ERROR] generate_stream_token: ") + error.what());
    return 1;
  }
  // Serves until the process ends, on a thread that is never joined.
  auto* server = new StreamServer;
  register_stream_routes(
      *server,
      {.current_video = [] { return global_api_bridge->current_video_path(); },
       .kept_signal = [](std::uint64_t generation) { return global_api_bridge->kept_signal(generation); },
       .is_chosen_music = [](const std::string& path) { return global_api_bridge->is_chosen_music(path); }},
      STREAM_TOKEN);

  run_editor(*shell, *server, arguments);

  // Worker calls and the server thread may still be running; ending without
  // static destructors keeps them from touching destroyed objects.
  clean_up();
  std::quick_exit(0);
}
