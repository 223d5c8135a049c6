#pragma once

#include <string>
#include <string_view>

// `text` with the letters A-Z made lower case and every other byte kept, so
// that UTF-8 text and the locale play no part (file extensions, tokens).
inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}
