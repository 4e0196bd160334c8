/*
 * Pins down what the three parsers return for valid prefixes, for text without a number and for
 * values beyond the result type. Both kinds of failure are expected as -1, so the failing inputs
 * here never spell -1 themselves.
 */
#include "qel/io/text/number_parsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel::IO {
namespace {

TEST(SafeParsingTest, IntegersTakeTheLongestDecimalPrefix) {
  struct Case {
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"  -7xyz", -7},
      {"+15", 15},
      {"0x1A", 0},  // base 10 only: the x ends the number
      {"abc", -1},
      {"", -1},
      {"-", -1},
      {"12345678901", -1},  // out of range for int
      {"2147483647", std::numeric_limits<int>::max()},
      {"-2147483648", std::numeric_limits<int>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(safeS2I(c.text), c.expected) << '"' << c.text << '"';
  // The literal is split because "\034" would read as one octal escape. The length 5 keeps the NUL
  // and the digits after it in the string.
  EXPECT_EQ(safeS2I(std::string("12\0" "34", 5)), 12);  // the text ends at its first NUL
}

TEST(SafeParsingTest, LongLongCoversItsWholeRangeAndNoMore) {
  const long long largest = std::numeric_limits<long long>::max();
  EXPECT_EQ(safeS2LL(std::to_string(largest)), largest);
  // One more than the largest value, 2^63, so the conversion reports a range error.
  EXPECT_EQ(safeS2LL("9223372036854775808"), -1);
  EXPECT_EQ(safeS2LL(std::to_string(std::numeric_limits<long long>::min())), std::numeric_limits<long long>::min());
  EXPECT_EQ(safeS2LL("12345678901"), 12345678901LL);
  EXPECT_EQ(safeS2LL(" x"), -1);
}

TEST(SafeParsingTest, DoublesAcceptEveryStrtodForm) {
  EXPECT_EQ(safeS2D("2.5e3"), 2500.0);
  EXPECT_EQ(safeS2D("  -0.125 metres"), -0.125);
  // Hexadecimal form with a binary exponent: 1 times 2 to the power -2.
  EXPECT_EQ(safeS2D("0x1p-2"), 0.25);
  EXPECT_EQ(safeS2D("inf"), std::numeric_limits<double>::infinity());
  // A NaN compares unequal even to itself, so equality cannot check it.
  EXPECT_TRUE(std::isnan(safeS2D("nan")));
  EXPECT_EQ(safeS2D("x"), -1.0);
  EXPECT_EQ(safeS2D(""), -1.0);
  EXPECT_EQ(safeS2D("1e999"), -1.0);  // overflow is a range error
}

}  // namespace
}  // namespace qel::IO
