/*
 * Checks the number functions against fixed inputs and expected results, many of them at the
 * edges: where fixed notation gives way to an exponent, at rounding ties, and for text that only
 * starts like a number. The table loops stream the row's text, so a failure names its row while
 * the remaining rows still run.
 */
#include "common/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FormatShortest, ShortestRoundTripWithPointZero) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.15, "0.15"},       {0.5, "0.5"},         {2.0, "2.0"},
      {2, "2.0"},           {0.0, "0.0"},         {-0.0, "-0.0"},
      {1.0 / 3, "0.3333333333333333"},            {0.1 + 0.2, "0.30000000000000004"},
      {-1.25, "-1.25"},     {100.0, "100.0"},     {123456789.0, "123456789.0"},
      {0.0001, "0.0001"},   {0.00001, "1e-05"},   {0.000015, "1.5e-05"},
      {1e15, "1000000000000000.0"},               {1e16, "1e+16"},
      {1.5e300, "1.5e+300"}, {5e-324, "5e-324"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_shortest(value), expected) << expected;
}

TEST(FormatFixed3, RoundsToThreeDecimals) {
  const std::vector<std::pair<double, std::string>> cases = {
      {58.0, "58.000"}, {60.0, "60.000"}, {12.3456, "12.346"}, {0.0, "0.000"},
      {2.0004, "2.000"}, {0.0005, "0.001"},  // 0.0005 is stored a little above one half
      {0.0625, "0.062"}, {-1.5, "-1.500"},  // an exact tie rounds to even
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_fixed3(value), expected) << expected;
}

// EXPECT_DOUBLE_EQ allows four units in the last place, far less than one step of 0.001 here.
TEST(RoundTo3Decimals, MatchesDecimalRounding) {
  EXPECT_DOUBLE_EQ(round_to_3_decimals(0.37892914), 0.379);
  EXPECT_DOUBLE_EQ(round_to_3_decimals(1.0), 1.0);
  EXPECT_DOUBLE_EQ(round_to_3_decimals(0.0004999), 0.0);
  EXPECT_DOUBLE_EQ(round_to_3_decimals(0.9995), 1.0);    // stored a little above the tie
  EXPECT_DOUBLE_EQ(round_to_3_decimals(1.0005), 1.0);    // stored a little below the tie
}

TEST(ParseDecimal, AcceptsDecimalNumbersOnly) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"62.500000", 62.5}, {"0", 0.0},      {"-3", -3.0},          {"+1.5", 1.5},
      {"1e3", 1000.0},     {".5", 0.5},     {"N/A", std::nullopt}, {"", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1.5s", std::nullopt}, {" 1", std::nullopt},
      {"+-1", std::nullopt}, {"0x10", std::nullopt}, {"1e999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal(text), expected) << text;
}

TEST(TrimAsciiSpace, TrimsBothEnds) {
  EXPECT_EQ(trim_ascii_space(" \t a b \r\n"), "a b");
  // Nothing but white space takes the early return for npos.
  EXPECT_EQ(trim_ascii_space("\n\n"), "");
  EXPECT_EQ(trim_ascii_space("x"), "x");
}

}  // namespace
