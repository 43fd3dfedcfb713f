#pragma once
// Number text in the player's culture: the patterns the game shows, the float text of the cloud
// record, and parsing of typed and downloaded numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

class Culture {
 public:
  // A known culture name ("en-US", "ru-RU", "uk-UA", "de-DE", ...); unknown names get the invariant
  // rules (decimal point).
  static Culture ForName(std::string_view name);
  // From the user's locale (LC_ALL / LC_NUMERIC / LANG), overridable by HAVERLOO_CULTURE.
  static Culture FromEnvironment();

  const std::string& Name() const { return name_; }
  const std::string& DecimalSeparator() const { return decimalSeparator_; }
  const std::string& NegativeSign() const { return negativeSign_; }
  const std::string& InfinitySymbol() const { return infinity_; }
  const std::string& NaNSymbol() const { return nan_; }

  // Pattern "#.#": no leading zero, no group separators, at most one decimal rounded half away from
  // zero, no decimal when it would be 0; a value that rounds to 0 gives "".
  std::string FormatHashDotHash(double value) const;
  std::string FormatHashDotHash(float value) const;
  // Pattern "0.0": at least one integer digit and exactly one decimal.
  std::string FormatZeroDotZero(double value) const;
  // The general 7-significant-digit text of a 32-bit float (1.677722E+07, 1E-05, 0.5 / 0,5).
  std::string FormatGeneral(float value) const;

  // Whole number with optional sign and surrounding white space; nullopt when it does not read or
  // does not fit 32 bits.
  std::optional<int32_t> ParseInt(std::string_view text) const;
  // Float in this culture's notation (exponent allowed, group separators not); nullopt when it does
  // not read.
  std::optional<float> ParseFloat(std::string_view text) const;

 private:
  std::string name_ = "";
  std::string decimalSeparator_ = ".";
  std::string negativeSign_ = "-";
  std::string infinity_ = "Infinity";
  std::string nan_ = "NaN";
};

}  // namespace hv
