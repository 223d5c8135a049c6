/*
 * Converts doubles to decimal text and back. format_shortest takes digits and exponent from the
 * scientific form and places the point itself, while round_to_3_decimals reads back what
 * format_fixed3 wrote, so the two agree on each rounding. The functions keep no state between
 * calls.
 */
#include "common/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

std::string format_shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form, e.g. "1.5e-05".
  std::array<char, 64> buffer{};
  // The longest result has 24 characters, as in -1.7976931348623157e+308, so the buffer cannot run
  // out.
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  std::string sign;
  if (!scientific.empty() && scientific.front() == '-') {
    sign = "-";
    scientific.remove_prefix(1);
  }
  const auto e_pos = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exponent_text = scientific.substr(e_pos + 1);
  // from_chars reads a minus but stops at a plus, so the plus of "e+16" is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  if (exponent < -4 || exponent >= 16) {
    std::string text = sign + digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    text += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) text += '0';
    text += std::to_string(magnitude);
    return text;
  }

  // Fixed notation: the decimal point stands after exponent + 1 digits.
  const int point = exponent + 1;
  std::string integer_part;
  std::string fraction_part;
  if (point <= 0) {
    integer_part = "0";
    // 0.00015 has digits 15 and exponent -4, so point is -3 and three zeros go in front of the
    // digits.
    fraction_part = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1200 has digits 12 and point 4, so two zeros fill up the integer part.
    integer_part = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    integer_part = digits.substr(0, static_cast<std::size_t>(point));
    fraction_part = digits.substr(static_cast<std::size_t>(point));
  }
  if (fraction_part.empty()) fraction_part = "0";
  return sign + integer_part + "." + fraction_part;
}

std::string format_fixed3(double value) {
  // The largest double has 309 integer digits; sign, point and three decimals bring that to 314.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, 3);
  if (ec != std::errc{}) return "nan";
  return std::string(buffer.data(), end);
}

double round_to_3_decimals(double value) {
  if (!std::isfinite(value)) return value;
  const std::string text = format_fixed3(value);
  double rounded = value;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes a leading "-" but not "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this check "+-1" would be read as -1 once the plus is gone.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  // The end check turns down a tail as in "1.5s"; isfinite is needed because from_chars itself
  // accepts "inf" and "nan".
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string trim_ascii_space(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(space);
  // end is the index of the last kept character, hence the + 1.
  return std::string(text.substr(begin, end - begin + 1));
}
