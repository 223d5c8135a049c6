#pragma once

#include <string_view>

// The program's log: plain lines on standard output, no levels, no time stamps.
// Lines from different threads never interleave.
void log_line(std::string_view line);

// Writes "[ERROR] <operation>: <description>".
void log_error(std::string_view operation, std::string_view description);
