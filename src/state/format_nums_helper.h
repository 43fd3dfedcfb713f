#pragma once
// The text of every amount the player sees: rounded to a whole number, scaled down by powers of 1000,
// at most one decimal, then a magnitude suffix ("K" ... "Dec"): 1234567 shows as 1.2M.
#include <string>

#include "platform/culture.h"

namespace hv {

__extension__ using Int128 = __int128;

// An exact base-10 number, mantissa x 10^-scale, for amounts that must not pass through binary floats.
// scale is 0..38.
struct Decimal {
  Int128 mantissa = 0;
  int scale = 0;

  constexpr Decimal() = default;
  constexpr explicit Decimal(Int128 wholeNumber) : mantissa(wholeNumber) {}
  constexpr Decimal(Int128 mantissaValue, int scaleValue) : mantissa(mantissaValue), scale(scaleValue) {}
};

class FormatNumsHelper {
 public:
  // Exactly 0 gives "0"; otherwise the amount narrowed to a 32-bit float and rounded there, halves to
  // even; a positive amount is divided by 1000 (in 64 bits) while at least 1000 and a suffix remains;
  // then "#.#" in the culture plus the suffix. A non-zero amount rounding to 0 gives "".
  static std::string FormatNum(const Culture& culture, double num);
  // The same with every step in 32-bit floats.
  static std::string FormatNum(const Culture& culture, float num);
  // The same exactly: halves to even, division by 1000 without loss, "#.#" with halves away from zero.
  static std::string FormatNum(const Culture& culture, const Decimal& num);
  // Integer division by 1000 (1999 gives 1K); negative amounts are never scaled.
  static std::string FormatNum(const Culture& culture, int num);
};

}  // namespace hv
