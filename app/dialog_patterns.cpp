/*
 * Rewrites a filter pattern one character at a time into a glob.
 */
#include "app/dialog_patterns.h"

std::string dialog_glob(std::string_view pattern) {
  // Through the loop "*.*" would come out unchanged and miss names without a dot, such as README.
  if (pattern == "*.*") return "*";
  std::string glob;
  for (const char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      glob += c;
      continue;
    }
    const char small = lower ? c : static_cast<char>(c - 'A' + 'a');
    const char large = static_cast<char>(small - 'a' + 'A');
    glob += '[';
    glob += small;
    glob += large;
    glob += ']';
  }
  return glob;
}
