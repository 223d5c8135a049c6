/*
 * Makes and checks the token that guards the local endpoint, and builds the URLs that carry it.
 * The URL builders read the port and token globals at each call, so both must be set first. Paths
 * are percent-encoded on the way in, while the token goes in as it stands, since hex digits need
 * no encoding.
 */
#include "stream/stream_access.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

int SERVER_PORT = 0;
std::string STREAM_TOKEN;

namespace {

constexpr char hex_digits_lower[] = "0123456789abcdef";
constexpr char hex_digits_upper[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '_' || byte == '.' || byte == '-' || byte == '~';
}

}  // namespace

std::string generate_stream_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from filled until all 16 are there.
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (const unsigned char byte : bytes) {
    // High half first: byte 0xA7 becomes "a7".
    token += hex_digits_lower[byte >> 4];
    token += hex_digits_lower[byte & 0x0F];
  }
  return token;
}

bool stream_token_matches(std::string_view given, std::string_view expected) {
  // STREAM_TOKEN is empty until start-up sets it; without this line an empty guess would match it.
  if (expected.empty()) return false;
  // Every byte of `expected` is visited whatever `given` holds, so the time
  // taken tells nothing about how much of a guess was right.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char guess = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    // Bits are only ever added, so a length mismatch noted at the start survives even when the
    // compared bytes agree, as with "0123abcde" against "0123abcd".
    difference |= guess ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

std::string percent_encode_path(std::string_view path) {
  std::string encoded;
  encoded.reserve(path.size() * 3);
  for (const char character : path) {
    // char may be signed; without the cast a byte such as 0xE5 would shift to a negative index.
    const auto byte = static_cast<unsigned char>(character);
    if (is_unreserved(byte)) {
      encoded += character;
    } else {
      encoded += '%';
      encoded += hex_digits_upper[byte >> 4];
      encoded += hex_digits_upper[byte & 0x0F];
    }
  }
  return encoded;
}

std::string make_stream_url(const std::string& video_path) {
  return "http://127.0.0.1:" + std::to_string(SERVER_PORT) + "/stream?path=" + percent_encode_path(video_path) +
         "&token=" + STREAM_TOKEN;
}

std::string make_waveform_url(std::uint64_t generation) {
  return "http://127.0.0.1:" + std::to_string(SERVER_PORT) + "/waveform?token=" + STREAM_TOKEN +
         "&v=" + std::to_string(generation);
}

std::string make_music_url(const std::string& music_path) {
  return "http://127.0.0.1:" + std::to_string(SERVER_PORT) + "/music?path=" + percent_encode_path(music_path) +
         "&token=" + STREAM_TOKEN;
}
