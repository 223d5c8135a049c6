#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Contents for stream fixtures that tell files and offsets apart: byte i of
// the file with `seed` is a function of both, so a body can be checked against
// the exact range it claims, and bytes of one file never pass for another's.
inline std::string patterned_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;  // a linear congruential sequence
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}
