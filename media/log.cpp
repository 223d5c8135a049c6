#include "media/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex log_mutex;
}

void log_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(log_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once so that the lines keep their order with the inherited
  // output of ffmpeg, which writes to the same descriptor.
  std::fflush(stdout);
}

void log_error(std::string_view operation, std::string_view description) {
  std::string line = "[ERROR] ";
  line += operation;
  line += ": ";
  line += description;
  log_line(line);
}
