#pragma once

#include <string>
#include <string_view>

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
// Throws std::runtime_error only if the cryptographic library fails.
std::string sha256_hex(std::string_view bytes);
