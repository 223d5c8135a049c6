#pragma once

#include <expected>
#include <string>
#include <vector>

// What happens to one of the child's output streams.
enum class StreamMode {
  capture,  // collected into ProcessOutput
  discard,  // sent to /dev/null
  inherit,  // shares the program's own stream
};

struct ProcessOutput {
  std::string standard_output;  // empty unless captured
  std::string standard_error;   // empty unless captured
};

// Runs argv[0] with the arguments argv[1..] directly (no shell), with the
// program's environment and working directory and standard input from
// /dev/null, and waits for it without a time limit. Captured streams are read
// concurrently, so a child writing a lot to both never blocks.
//
// Succeeds only on exit status 0. Otherwise, or when the program cannot be
// started, fails with a description that names the command and its status.
std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      StreamMode standard_output,
                                                      StreamMode standard_error);

// The arguments joined with single spaces, without quoting (for log lines).
std::string join_command(const std::vector<std::string>& argv);
