#pragma once

#include <expected>
#include <string>
#include <string_view>

// The whole file as Base64 (the standard alphabet, "=" padding, no line
// breaks), read through one reused buffer into an output sized once. Fails
// with a description when the file cannot be opened or read (no permission)
// or is not a regular file (a directory; a FIFO, refused without waiting for
// a writer).
std::expected<std::string, std::string> read_file_as_base64(const std::string& path);

// Bytes already in memory as Base64, in the same form.
std::string base64_encode(std::string_view bytes);
