#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Who may read the stream, and the URL that leads to it.
//
// The endpoint answers any local client, and its answers carry
// "Access-Control-Allow-Origin: *", so any page in any browser on the machine
// could ask for it. A random token made at start-up and handed only to the
// editor page (inside the stream URL) is what sets the page apart.

// The loopback port of the HTTP server: one this process holds, bound at
// start-up before any URL is made, or 0 when there is no server. Never
// changes afterwards.
extern int SERVER_PORT;

// The stream's capability token (lower-case hex). Set once at start-up, before
// the server starts; never changes afterwards and is never logged.
extern std::string STREAM_TOKEN;

// 128 bits from getrandom(2) as 32 lower-case hex digits. Throws
// std::system_error when the system gives no random bytes: the program must
// not run with a guessable token.
std::string generate_stream_token();

// Whether `given` equals `expected`, in time that depends only on the length
// of `expected`. An empty `expected` matches nothing.
bool stream_token_matches(std::string_view given, std::string_view expected);

// The bytes of `path` with ASCII letters, digits and "_.-~" kept and every
// other byte, "/" included, written as "%" and two upper-case hex digits:
// "/Users/a b/動画.mp4" -> "%2FUsers%2Fa%20b%2F%E5%8B%95%E7%94%BB.mp4".
std::string percent_encode_path(std::string_view path);

// "http://127.0.0.1:<SERVER_PORT>/stream?path=<encoded path>&token=<STREAM_TOKEN>".
std::string make_stream_url(const std::string& video_path);

// "http://127.0.0.1:<SERVER_PORT>/waveform?token=<STREAM_TOKEN>&v=<generation>":
// the decoded sound of the video opened as that generation.
std::string make_waveform_url(std::uint64_t generation);

// "http://127.0.0.1:<SERVER_PORT>/music?path=<encoded path>&token=<STREAM_TOKEN>":
// a music file that the user chose.
std::string make_music_url(const std::string& music_path);
