#pragma once

#include <string>
#include <string_view>

// UTF-8 text helpers for what the page sends and the files beside the video.

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text without white space at either end, where white space is every
// character Unicode counts as such: the ASCII ones, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (the ideographic
// space) and the separators U+001C..U+001F. A byte-order mark is not white
// space. Expects valid UTF-8.
std::string trim_unicode_space(std::string_view text);
