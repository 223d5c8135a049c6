#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Which file a stream request names, given the current video. Only the
// current video is ever a target, whatever the request says.

// Percent-decodes text once: "%" with two hex digits (either case) becomes
// that byte; a "%" not followed by two hex digits stays as it is; with
// plus_as_space, "+" becomes a space.
std::string percent_decode(std::string_view text, bool plus_as_space);

// The file to serve, as an absolute path, or nothing (the answer is then
// 404). `path_param` is the request's `path` value as the server's query
// parsing delivers it (decoded once, empty when absent).
//
// The candidates are path_param itself, path_param decoded once more, and
// decoded once more with "+" as a space (for paths that reached the server
// encoded twice, or with "+" for spaces). The first that is not empty and
// names an existing regular file decides: it is the target if, made absolute
// against the working directory, it equals the current video made absolute
// the same way; otherwise there is none. When no candidate names a regular
// file, the current video is the target if it is set and is a regular file.
std::optional<std::filesystem::path> resolve_stream_target(const std::string& path_param,
                                                           const std::optional<std::string>& current_video);
