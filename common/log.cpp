#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex log_mutex;
thread_local LogCapture* active_capture = nullptr;

void print_locked(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once so that the lines keep their order with the inherited
  // output of ffmpeg, which writes to the same descriptor.
  std::fflush(stdout);
}

}  // namespace

void log_line(std::string_view line) {
  if (active_capture != nullptr) {
    active_capture->lines_.emplace_back(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::lock_guard lock(log_mutex);
  print_locked(text);
}

void log_error(std::string_view operation, std::string_view description) {
  std::string line = "[ERROR] ";
  line += operation;
  line += ": ";
  line += description;
  log_line(line);
}

void log_lines(const std::vector<std::string>& lines) {
  if (active_capture != nullptr) {
    for (const auto& line : lines) active_capture->lines_.push_back(line);
    return;
  }
  std::string text;
  for (const auto& line : lines) text += line + '\n';
  if (text.empty()) return;
  std::lock_guard lock(log_mutex);
  print_locked(text);
}

LogCapture::LogCapture() : previous_(active_capture) { active_capture = this; }

LogCapture::~LogCapture() {
  active_capture = previous_;
  // Lines nobody took are not lost: they go where they would have gone.
  if (!lines_.empty()) log_lines(lines_);
}

std::vector<std::string> LogCapture::take() { return std::exchange(lines_, {}); }
