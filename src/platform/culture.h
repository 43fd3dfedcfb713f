#pragma once
// Number text in the player's culture: the patterns the game shows, the float text of the cloud
// record, and parsing of typed and downloaded numbers.
//
// Known cultures (anything else gets the invariant rules, name ""):
//   name     decimal  group   infinity   NaN
//   en-US    "."      ","     "∞"        "NaN"
//   ru-RU    ","      U+00A0  "∞"        "не число"
//   uk-UA    ","      U+00A0  "∞"        "NaN"
//   de-DE    ","      "."     "∞"        "NaN"
//   fr-FR    ","      U+202F  "∞"        "NaN"
//   ""       "."      ","     "Infinity" "NaN"
// Negative infinity is the negative sign followed by the infinity text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

class Culture {
 public:
  // The invariant culture.
  Culture() = default;

  // A known culture name ("en-US", "ru-RU", "uk-UA", "de-DE", "fr-FR"; case and "_" for "-" do not
  // matter). Another region of a known language ("en-GB", "ru") gets that language's rules under the
  // given name; unknown names get the invariant rules (decimal point) and the name "".
  static Culture ForName(std::string_view name);
  // The culture named by HAVERLOO_CULTURE when set, else by the user's locale: the first set of
  // LC_ALL, LC_NUMERIC, LANG ("ru_RU.UTF-8" -> "ru-RU"); "C", "POSIX" or nothing -> invariant.
  static Culture FromEnvironment();
  // The culture name a POSIX locale name stands for ("ru_RU.UTF-8@euro" -> "ru-RU", "C" -> "").
  static std::string NameFromLocale(std::string_view locale);

  const std::string& Name() const { return name_; }
  const std::string& DecimalSeparator() const { return decimalSeparator_; }
  const std::string& GroupSeparator() const { return groupSeparator_; }
  const std::string& NegativeSign() const { return negativeSign_; }
  const std::string& InfinitySymbol() const { return infinity_; }
  const std::string& NaNSymbol() const { return nan_; }

  // Pattern "#.#": no leading zero, no group separators, at most one decimal rounded half away from
  // zero, no decimal when it would be 0; a value that rounds to 0 gives "" (and never a lone sign).
  // The value is first taken to 15 significant digits (double) or 7 (float), as the digits the player
  // would read, so 1.15 (stored as 1.1499999...) gives 1.2 and 16777216f gives 16777220.
  std::string FormatHashDotHash(double value) const;
  std::string FormatHashDotHash(float value) const;
  // Pattern "0.0": at least one integer digit and exactly one decimal, rounded like "#.#".
  std::string FormatZeroDotZero(double value) const;
  // The general 7-significant-digit text of a 32-bit float (1.677722E+07, 1E-05, 0.5 / 0,5): the
  // exact value rounded to 7 digits with halves away from zero, trailing zeros dropped, scientific
  // when the decimal exponent is 7 or more or below -4; negative zero is written "0".
  std::string FormatGeneral(float value) const;

  // Whole number with optional sign and surrounding white space; nullopt when it does not read or
  // does not fit 32 bits.
  std::optional<int32_t> ParseInt(std::string_view text) const;
  // Float in this culture's notation: surrounding white space, optional sign, digits with group
  // separators between integer digits, the decimal separator, an exponent ("E-05"), or the infinity
  // and NaN texts (letter case ignored). Correctly rounded; a value beyond the float range reads as
  // infinity and one below the smallest float as zero. nullopt when it does not read.
  std::optional<float> ParseFloat(std::string_view text) const;

 private:
  std::string name_ = "";
  std::string decimalSeparator_ = ".";
  std::string groupSeparator_ = ",";
  std::string negativeSign_ = "-";
  std::string infinity_ = "Infinity";
  std::string nan_ = "NaN";
};

}  // namespace hv
