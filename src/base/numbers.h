#pragma once
// Numbers read from a store or a message may hold anything: NaN, infinities, values far beyond any
// integer. Converting such a value to an integer type out of its range is undefined, so every such
// conversion goes through here.
#include <cmath>
#include <concepts>
#include <limits>

namespace hv {

// The value toward zero as an Int; NaN gives 0 and values beyond Int's range give its nearest end.
template <std::integral Int>
Int ClampToInteger(double value) {
  if (std::isnan(value)) return 0;
  // Powers of two are exact as doubles, unlike the largest values of the wide integer types.
  const double beyond = std::ldexp(1.0, std::numeric_limits<Int>::digits);
  if (value >= beyond) return std::numeric_limits<Int>::max();
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

}  // namespace hv
