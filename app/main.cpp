#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/page_bridge.h"
#include "app/runtime_env.h"
#include "app/startup.h"
#include "app/stream_server.h"
#include "app/window_shell.h"
#include "bridge/api_bridge.h"
#include "common/log.h"
#include "media/ffmpeg_programs.h"
#include "media/process.h"
#include "stream/stream_access.h"

namespace {

constexpr char kWindowTitle[] = "Mirelka (統合完全版 v37)";
constexpr int kWindowWidth = 1280;   // pixels
constexpr int kWindowHeight = 850;   // pixels
// How long the program's end waits for its children: the grace a stopped
// child gets before it is killed, and a little for the calls that ran them to
// tidy up (a stopped export removes its unfinished output).
constexpr std::chrono::milliseconds kChildrenEndLimit = kStopGrace + std::chrono::milliseconds(1000);

// Ends the program without static destructors: worker calls and the server
// thread may still be running, and must not touch destroyed objects. Every
// child still running is stopped and reaped first; one that outlasts the
// limit dies with the program anyway (each child is set to be killed when
// the thread that started it ends).
//
// The decoded sound kept for the waveform goes too, after the children (a
// decode still running writes into its folder).
[[noreturn]] void end_program(int status) {
  RunRegistry::global().cancel_all(kChildrenEndLimit);
  if (global_api_bridge != nullptr) global_api_bridge->remove_kept_signals();
  std::fflush(nullptr);
  std::quick_exit(status);
}

// SIGTERM or SIGINT, delivered on the main thread by whichever main loop runs
// (a file dialog's included): the program ends as when its window closes,
// without asking the page.
gboolean on_stop_signal(gpointer signal_number) {
  const int number = GPOINTER_TO_INT(signal_number);
  log_line("終了のシグナル (" + std::to_string(number) + ") を受け取りました。");
  end_program(128 + number);
}

// The part of start-up after the stream's port is held: the bridge, the
// server, the window and its loop.
void run_editor(WindowShell& shell, std::optional<ListeningSocket> stream_socket,
                const std::vector<std::string>& arguments) {
  const auto video_path = find_video_path_from_args(arguments);
  // Beside the window's start: the folders read may be slow (a network
  // share), and nothing this run makes is touched.
  std::thread([video_path] {
    if (const int removed = remove_leftovers_of_killed_runs(video_path)) {
      log_line("前回までの実行が残した一時ファイルを片付けました (" + std::to_string(removed) + " 件)。");
    }
  }).detach();

  // Lives until the process ends: worker calls and the server's threads use it.
  global_api_bridge = new ApiBridge(video_path);
  global_api_bridge->set_dialogs(&shell.file_dialogs());
  // The sound of a video from the command line is decoded from now on, while
  // the window and its page start: the page's first open takes it over.
  if (video_path) global_api_bridge->start_decode_early();

  // Serves until the process ends; never destroyed (see end_program).
  if (stream_socket) {
    start_stream_server(
        std::move(*stream_socket),
        {.current_video = [] { return global_api_bridge->current_video_path(); },
         .kept_signal = [](std::uint64_t generation) { return global_api_bridge->decoded_signal(generation); },
         .is_chosen_music = [](const std::string& path) { return global_api_bridge->is_chosen_music(path); }},
        STREAM_TOKEN)
        .release();
  }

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

  // The port is bound here, before the bridge exists, so that every URL the
  // page is given names a port this process holds.
  std::optional<ListeningSocket> stream_socket = claim_stream_port(find_free_port);
  try {
    STREAM_TOKEN = generate_stream_token();
  } catch (const std::exception& error) {
    log_line(std::string("[ERROR] generate_stream_token: ") + error.what());
    return 1;
  }
  g_unix_signal_add(SIGTERM, on_stop_signal, GINT_TO_POINTER(SIGTERM));
  g_unix_signal_add(SIGINT, on_stop_signal, GINT_TO_POINTER(SIGINT));

  run_editor(*shell, std::move(stream_socket), arguments);
  end_program(0);
}
