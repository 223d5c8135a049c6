#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which file a request of the loopback server names. A "/stream" request
// gets only the current video, a "/waveform" request only the sound kept for
// the generation it names, a "/music" request only a file the user chose,
// whatever the request says.

// One file of a generation's signal, as far as it can be read now.
struct SignalFile {
  std::string path;
  std::optional<std::uint64_t> readable_bytes;  // from the start; nothing: the whole file
  bool operator==(const SignalFile&) const = default;
};

// What a "/waveform" request may read of a generation's signal: the decoded
// samples and the waveform's levels (as many as there are).
struct DecodedSignal {
  SignalFile raw;                  // an empty path: the video has no sound (an empty signal)
  std::vector<SignalFile> levels;  // level k at k; an empty path: that level is not there
  bool ended = true;               // the files will not grow any more
  bool operator==(const DecodedSignal&) const = default;
};

// The sound kept for a generation; nothing when that generation has no
// signal (none decoded yet, or an earlier video's).
using KeptSignalSource = std::function<std::optional<DecodedSignal>(std::uint64_t generation)>;

// Whether the user chose the music file at this absolute path.
using ChosenMusicCheck = std::function<bool(const std::string& absolute_path)>;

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

// What a waveform request gets: what `kept_signal` gives for the generation
// in `generation_param` (decimal digits only), or nothing when the parameter
// is not such a number or there is no source.
std::optional<DecodedSignal> resolve_waveform_target(const std::string& generation_param,
                                                     const KeptSignalSource& kept_signal);

// The music file to serve, as an absolute path, or nothing (the answer is
// then 404). `path_param` is the request's `path` value as the server's query
// parsing delivers it (decoded once, never decoded again), made absolute
// against the working directory; it is the target if `is_chosen` knows it
// and it names a regular file.
std::optional<std::filesystem::path> resolve_music_target(const std::string& path_param,
                                                          const ChosenMusicCheck& is_chosen);
