#pragma once

#include <string>
#include <string_view>
#include <vector>

// The program's log: plain lines on standard output, no levels, no time stamps.
// Lines from different threads never interleave.
void log_line(std::string_view line);

// Writes "[ERROR] <operation>: <description>".
void log_error(std::string_view operation, std::string_view description);

// Prints lines together, in order.
void log_lines(const std::vector<std::string>& lines);

// While it exists, the lines its thread logs are collected here instead of
// printed. Work done on several threads at once uses it to print its lines
// afterwards in the order that doing the work one step after another would
// have printed them.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines collected so far; the capture goes on. Lines not taken when
  // the capture ends are logged then.
  std::vector<std::string> take();

 private:
  std::vector<std::string> lines_;
  LogCapture* previous_;
  friend void log_line(std::string_view line);
  friend void log_lines(const std::vector<std::string>& lines);
};
