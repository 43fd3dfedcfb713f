/*
 * Turns amounts into short text with a magnitude suffix, one overload for each number type. The
 * double, float and int forms divide step by step and count the steps as the suffix index; the
 * decimal form works on 128-bit integers throughout, so it loses nothing before its own rounding.
 * The scaling loops share the suffix table and stop at its last entry, which a still larger amount
 * keeps.
 */
#include "state/format_nums_helper.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace hv {
namespace {

__extension__ using UInt128 = unsigned __int128;

// The suffix of 1000^i.
constexpr std::array<std::string_view, 12> kNames = {"",   "K",    "M",    "B",   "T",   "Q",
                                                     "QQ", "Sext", "Sept", "Oct", "Non", "Dec"};
constexpr int kLast = static_cast<int>(kNames.size()) - 1;

// IEEE narrowing, spelled out because a double beyond the float range has no defined conversion in C++:
// from 2^128 - 2^103 on, round-to-nearest gives infinity.
float NarrowToFloat(double value) {
  // Halfway between the largest float, 2^128 - 2^104, and 2^128. The tie goes to infinity, so the
  // comparisons below include the bound itself.
  constexpr double kInfinityFrom = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kInfinityFrom) return std::numeric_limits<float>::infinity();
  if (value <= -kInfinityFrom) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The largest power asked for is 10^38, from a scale of 38, which still fits in 128 bits; 10^39
// would not.
constexpr UInt128 Pow10(int n) {
  UInt128 p = 1;
  for (int k = 0; k < n; ++k) p *= 10;
  return p;
}

void AppendDigits(std::string& out, UInt128 value) {
  // The largest 128-bit value has 39 digits. They come out last digit first, so the buffer is read
  // backwards.
  char buf[40];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value > 0);
  while (n > 0) out += buf[--n];
}

std::string WithSuffix(std::string text, int i) {
  text += kNames[i];
  return text;
}

}  // namespace

std::string FormatNumsHelper::FormatNum(const Culture& culture, double num) {
  if (num == 0) return "0";
  // Rounding happens on the 32-bit value, under the default round-half-to-even mode.
  const float whole = std::nearbyint(NarrowToFloat(num));
  double d = whole;
  int i = 0;
  // 1234567 becomes 1234.567, then 1.234567 with i at 2, the suffix M. A negative amount never
  // enters the loop, and the bound on i also ends it for infinity, which division does not lower.
  while (i < kLast && d >= 1000) {
    d /= 1000;
    ++i;
  }
  return WithSuffix(culture.FormatHashDotHash(d), i);
}

std::string FormatNumsHelper::FormatNum(const Culture& culture, float num) {
  if (num == 0) return "0";
  float d = std::nearbyint(num);
  int i = 0;
  while (i < kLast && d >= 1000.0f) {
    d /= 1000.0f;
    ++i;
  }
  return WithSuffix(culture.FormatHashDotHash(d), i);
}

std::string FormatNumsHelper::FormatNum(const Culture& culture, const Decimal& num) {
  if (num.mantissa == 0) return "0";
  const bool negative = num.mantissa < 0;
  // The magnitude as unsigned, so that the most negative mantissa does not overflow.
  const UInt128 magnitude =
      negative ? UInt128{0} - static_cast<UInt128>(num.mantissa) : static_cast<UInt128>(num.mantissa);
  const UInt128 unit = Pow10(num.scale);
  UInt128 whole = magnitude / unit;
  const UInt128 remainder = magnitude % unit;
  // Doubling cannot overflow, since the remainder is below 10^38. Mantissa 25 with scale 1 is a
  // tie at 2 and stays 2; 35 is a tie at 3 and becomes 4.
  if (2 * remainder > unit || (2 * remainder == unit && whole % 2 == 1)) ++whole;

  std::string out;
  // Tested before the sign is written, so that -0.4 gives no lone minus sign.
  if (whole == 0) return out;
  if (negative) {
    out += culture.NegativeSign();
    AppendDigits(out, whole);
    return out;
  }
  int i = 0;
  while (i < kLast && whole >= Pow10(3 * (i + 1))) ++i;
  const UInt128 divisor = Pow10(3 * i);
  UInt128 integer = whole / divisor;
  const UInt128 scaled = whole % divisor * 10;
  int tenths = static_cast<int>(scaled / divisor);
  // Halves go up here, unlike the rounding to a whole number above: 1250 leaves 2 tenths and a
  // remainder of 500 out of 1000, so it shows 1.3 with K.
  if (i > 0 && 2 * (scaled % divisor) >= divisor) ++tenths;
  // Carries into the integer part: 1960 has 9 tenths, rounded up to 10, and shows as 2K. The
  // suffix is already chosen, so 999999 shows as 1000K.
  if (tenths == 10) {
    ++integer;
    tenths = 0;
  }
  AppendDigits(out, integer);
  if (tenths != 0) {
    out += culture.DecimalSeparator();
    out += static_cast<char>('0' + tenths);
  }
  return WithSuffix(std::move(out), i);
}

std::string FormatNumsHelper::FormatNum(const Culture& culture, int num) {
  if (num == 0) return "0";
  int i = 0;
  // Each division drops its remainder, so nothing is rounded: 2147483647 goes to 2147483, 2147 and
  // 2, shown as 2B.
  while (i < kLast && num >= 1000) {
    num /= 1000;
    ++i;
  }
  std::string out;
  if (num < 0) out += culture.NegativeSign();
  // Through the unsigned magnitude, so that the most negative int has one.
  const unsigned magnitude = num < 0 ? 0u - static_cast<unsigned>(num) : static_cast<unsigned>(num);
  AppendDigits(out, magnitude);
  return WithSuffix(std::move(out), i);
}

}  // namespace hv
