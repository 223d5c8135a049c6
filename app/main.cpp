#include <cstdio>

#include "app/runtime_env.h"
#include "media/ffmpeg_programs.h"
#include "media/log.h"

int main() {
  fix_environment_path();
  FFMPEG_BIN = get_binary_path("ffmpeg");
  FFPROBE_BIN = get_binary_path("ffprobe");
  const int server_port = find_free_port(8080);

  // The window shell and the stream server come next; until then the program
  // only shows what start-up found.
  log_line("ffmpeg: " + FFMPEG_BIN);
  log_line("ffprobe: " + FFPROBE_BIN);
  log_line("port: " + std::to_string(server_port));
  log_line("Mirelka: the editor window is not available in this build yet.");
  return 0;
}
