#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers as they travel to and from ffmpeg. Every function here is
// independent of the C locale (GTK sets it from the environment, and a locale
// with a decimal comma must not change a filter argument).

// The shortest decimal text that reads back as the same double, with ".0" on
// whole numbers and an exponent only for very small or large magnitudes:
// 0.15 -> "0.15", 2 -> "2.0", 1e-05 -> "1e-05", 1e16 -> "1e+16".
std::string format_shortest(double value);

// Exactly three decimals, correctly rounded: 12.3456 -> "12.346", 58 -> "58.000".
std::string format_fixed3(double value);

// The double nearest to value rounded to three decimal places (as the decimal
// text format_fixed3 gives, read back).
double round_to_3_decimals(double value);

// Reads a whole string as a finite decimal number (optional sign, digits,
// optional fraction and exponent). Anything else, "N/A" or "inf" included,
// gives nothing.
std::optional<double> parse_decimal(std::string_view text);

// The text without ASCII white space at either end.
std::string trim_ascii_space(std::string_view text);
