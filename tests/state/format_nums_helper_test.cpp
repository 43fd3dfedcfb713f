/*
 * Pins down the text FormatNum gives for an amount, with one table of inputs and expected texts
 * per number type. The overloads for double, float, int and Decimal differ in precision and
 * rounding, so the type of a literal decides which rules a row checks. The tables use a culture
 * with a decimal point, and the last test repeats a few amounts with a comma.
 */
#include "state/format_nums_helper.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "platform/culture.h"

namespace hv::testing {
namespace {

class FormatNumsTest : public ::testing::Test {
 protected:
  const Culture point_ = Culture::ForName("en-US");
  const Culture comma_ = Culture::ForName("ru-RU");
};

// An empty text is a real expectation: a nonzero amount that rounds to zero gives no text, while
// an exact 0 gives "0".
struct DoubleCase {
  double num;
  const char* text;
};

TEST_F(FormatNumsTest, DoubleAmounts) {
  // Two roundings meet here: an unscaled 2.5 goes to the even 2, but the single decimal of a
  // scaled amount rounds its half up, so 1250 becomes 1.25 and shows 1.3K.
  const std::vector<DoubleCase> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1K"},
      {1250, "1.3K"},
      {1150, "1.2K"},  // 1.15 is stored as 1.1499999..., but reads as 1.15
      {1234567, "1.2M"},
      {999949, "999.9K"},
      {999950, "1000K"},  // scaled before the one-decimal rounding
      {1.5e9, "1.5B"},
      // Whole-number rounding of the 32-bit value, halves to even.
      {2.5, "2"},
      {3.5, "4"},
      {998.5, "998"},
      {999.5, "1K"},
      {0.3, ""},
      {0.5, ""},
      {-0.5, ""},
      {-2.5, "-2"},
      // Negative amounts are never scaled.
      {-1500, "-1500"},
      {-16777217.0, "-16777216"},
      // Narrowed to 32 bits first: about seven significant digits survive.
      {16777217.0, "16.8M"},
      {123456789.0, "123.5M"},
      // Powers of 1000 that narrow to just below themselves show as 1000 with the lower suffix.
      {1e12, "1000B"},
      {1e21, "1Sext"},
      {1e33, "1000Non"},
      {1e36, "1000Dec"},
      {FLT_MAX, "340282.3Dec"},
      {1e39, "∞Dec"},
      {-1e39, "-∞"},
      {INFINITY, "∞Dec"},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.num);
    EXPECT_EQ(FormatNumsHelper::FormatNum(point_, c.num), c.text);
  }
  // 1e39 is beyond the 32-bit range and becomes infinity, which a default-made culture spells as a
  // word; the suffix still follows.
  EXPECT_EQ(FormatNumsHelper::FormatNum(Culture(), 1e39), "InfinityDec");
  EXPECT_EQ(FormatNumsHelper::FormatNum(point_, std::nan("")), "NaN");
}

TEST_F(FormatNumsTest, FloatAmounts) {
  const std::vector<std::pair<float, const char*>> cases = {
      {0.0f, "0"},
      {999.0f, "999"},
      {1000.0f, "1K"},
      {1250.0f, "1.3K"},
      {1150.0f, "1.2K"},
      {1234567.0f, "1.2M"},
      {999949.0f, "999.9K"},
      {999950.0f, "1000K"},
      {1.5e9f, "1.5B"},
      {2.5f, "2"},
      {0.3f, ""},
      {0.5f, ""},
      {-1500.0f, "-1500"},
      {1e36f, "1000Dec"},
      {FLT_MAX, "340282.3Dec"},
      {INFINITY, "∞Dec"},
      {-16777216.0f, "-16777220"},  // "#.#" of a float reads seven digits
      {1e12f, "1T"},  // 999999995904 / 1000 rounds up to 1e9 in 32 bits; in 64 bits it shows 1000B
  };
  for (const auto& [num, text] : cases) {
    SCOPED_TRACE(num);
    EXPECT_EQ(FormatNumsHelper::FormatNum(point_, num), text);
  }
}

TEST_F(FormatNumsTest, IntAmounts) {
  // Whole numbers are cut, not rounded: 1999 / 1000 is 1, and 999999 stays at 999K. INT_MIN has no
  // positive counterpart in an int, so negating it would overflow.
  const std::vector<std::pair<int, const char*>> cases = {
      {0, "0"},         {999, "999"},    {1000, "1K"},    {1999, "1K"},     {1250, "1K"},
      {999999, "999K"}, {1234567, "1M"}, {INT_MAX, "2B"}, {-1500, "-1500"}, {INT_MIN, "-2147483648"},
  };
  for (const auto& [num, text] : cases) {
    SCOPED_TRACE(num);
    EXPECT_EQ(FormatNumsHelper::FormatNum(point_, num), text);
  }
}

// Valid up to n = 38, as 10^39 no longer fits a signed 128-bit number; n = 0 gives 1.
Int128 PowerOfTen(int n) {
  Int128 p = 1;
  for (int k = 0; k < n; ++k) p *= 10;
  return p;
}

TEST_F(FormatNumsTest, DecimalAmountsAreExact) {
  // Shifted as unsigned because bit 127 is the sign bit; inverting leaves 2^127 - 1. The lowest
  // value is then -max - 1, reached without overflow.
  const Int128 max = ~(static_cast<unsigned __int128>(1) << 127);
  struct DecimalCase {
    Decimal num;
    const char* text;
  };
  // The second argument counts decimal places: Decimal(251, 2) is 2.51 and shows 3.
  const std::vector<DecimalCase> cases = {
      {Decimal(0), "0"},
      {Decimal(0, 5), "0"},
      {Decimal(3, 1), ""},
      {Decimal(5, 1), ""},  // halves to even
      {Decimal(15, 1), "2"},
      {Decimal(25, 1), "2"},
      {Decimal(251, 2), "3"},
      {Decimal(-25, 1), "-2"},
      {Decimal(PowerOfTen(37) * 15, 38), "2"},
      {Decimal(999), "999"},
      {Decimal(1000), "1K"},
      {Decimal(1250), "1.3K"},
      {Decimal(1150), "1.2K"},
      {Decimal(1234567), "1.2M"},
      {Decimal(999949), "999.9K"},
      {Decimal(999950), "1000K"},
      {Decimal(-1500), "-1500"},
      // No binary rounding on the way: 1.0499999... stays below the half.
      {Decimal(PowerOfTen(21) + PowerOfTen(21) / 20 - 1), "1Sext"},
      {Decimal(PowerOfTen(21) + PowerOfTen(21) / 20), "1.1Sext"},
      {Decimal(PowerOfTen(36)), "1000Dec"},
      {Decimal(max), "170141.2Dec"},
      {Decimal(-max - 1), "-170141183460469231731687303715884105728"},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatNumsHelper::FormatNum(point_, c.num), c.text);
  }
}

TEST_F(FormatNumsTest, CommaCulture) {
  EXPECT_EQ(FormatNumsHelper::FormatNum(comma_, 1250.0), "1,3K");
  EXPECT_EQ(FormatNumsHelper::FormatNum(comma_, 1250.0f), "1,3K");
  EXPECT_EQ(FormatNumsHelper::FormatNum(comma_, Decimal(1250)), "1,3K");
  EXPECT_EQ(FormatNumsHelper::FormatNum(comma_, 1250), "1K");
  EXPECT_EQ(FormatNumsHelper::FormatNum(comma_, 93774.0), "93,8K");
  EXPECT_EQ(FormatNumsHelper::FormatNum(comma_, 1e39), "∞Dec");
}

}  // namespace
}  // namespace hv::testing
