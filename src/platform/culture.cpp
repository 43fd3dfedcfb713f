#include "platform/culture.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace hv {
namespace {

struct CultureRules {
  std::string_view language;   // lower case
  std::string_view canonical;  // the name of the culture
  std::string_view decimalSeparator;
  std::string_view groupSeparator;
  std::string_view infinity;
  std::string_view nan;
};

constexpr std::string_view kNbsp = "\u00A0";
constexpr std::string_view kNarrowNbsp = "\u202F";

constexpr std::array<CultureRules, 5> kCultures = {{
    {"en", "en-US", ".", ",", "∞", "NaN"},
    {"ru", "ru-RU", ",", kNbsp, "∞", "не число"},
    {"uk", "uk-UA", ",", kNbsp, "∞", "NaN"},
    {"de", "de-DE", ",", ".", "∞", "NaN"},
    {"fr", "fr-FR", ",", kNarrowNbsp, "∞", "NaN"},
}};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (LowerAscii(a[k]) != LowerAscii(b[k])) return false;
  }
  return true;
}

bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal digit string: value = 0.d[0]d[1]... x 10^scale, no trailing zeros; count == 0 is zero.
struct Digits {
  bool negative = false;
  int scale = 0;
  int count = 0;
  char d[136];
};

// Digits of value rounded to `significant` digits (ties to even), from the shortest exact tool we have.
template <typename T>
Digits ToDigits(T value, int significant) {
  char buf[160];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1);
  Digits out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (IsDigit(*p)) out.d[out.count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exponent);
  while (out.count > 0 && out.d[out.count - 1] == '0') --out.count;
  out.scale = out.count == 0 ? 0 : exponent + 1;
  return out;
}

// Keeps the first `keep` digits, rounding halves away from zero; a result of zero loses its sign.
void RoundDigits(Digits& n, int keep) {
  int i = 0;
  while (i < keep && i < n.count) ++i;
  if (keep >= 0 && keep < n.count && i == keep && n.d[keep] >= '5') {
    while (i > 0 && n.d[i - 1] == '9') --i;
    if (i > 0) {
      ++n.d[i - 1];
    } else {
      ++n.scale;
      n.d[0] = '1';
      i = 1;
    }
  } else {
    while (i > 0 && n.d[i - 1] == '0') --i;
  }
  if (i == 0) {
    n.scale = 0;
    n.negative = false;
  }
  n.count = i;
}

void AppendIntegerDigits(std::string& out, const Digits& n) {
  for (int k = 0; k < n.scale; ++k) out += k < n.count ? n.d[k] : '0';
}

void AppendExponent(std::string& out, int exponent, const std::string& negativeSign) {
  out += 'E';
  if (exponent < 0) {
    out += negativeSign;
    exponent = -exponent;
  } else {
    out += '+';
  }
  if (exponent < 10) out += '0';
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, exponent);
  out.append(buf, res.ptr);
}

// Length of a group separator at the start of text, or 0. Space-like separators stand for each other
// and for a plain space, since players type whichever their keyboard gives.
size_t GroupSeparatorLength(std::string_view text, std::string_view group) {
  const bool spaceLike = group == kNbsp || group == kNarrowNbsp;
  if (!spaceLike) return text.starts_with(group) ? group.size() : 0;
  if (text.starts_with(' ')) return 1;
  if (text.starts_with(kNbsp)) return kNbsp.size();
  if (text.starts_with(kNarrowNbsp)) return kNarrowNbsp.size();
  return 0;
}

// "#.#" from the value's digits: rounded to one decimal place, the place left out when it is 0 and
// nothing at all when it rounds to zero.
std::string HashDotHash(Digits n, const std::string& negativeSign, const std::string& decimalSeparator) {
  RoundDigits(n, n.scale + 1);
  std::string out;
  if (n.count == 0) return out;
  if (n.negative) out += negativeSign;
  AppendIntegerDigits(out, n);
  if (n.count > n.scale) {
    out += decimalSeparator;
    out += n.d[n.scale];
  }
  return out;
}

// The same "#.#" as HashDotHash(ToDigits(value, significant)) for 1 <= |value| < 10^significant, by
// integer arithmetic on the value's exact binary form instead of a round trip through text: the value
// is rounded to `significant` digits (ties to even), then to one decimal place (halves away from zero).
// Amounts are formatted every frame, so this is the path they take. `Bits` is the mantissa's width.
template <int Bits, int Significant, typename T>
bool FastHashDotHash(T value, const std::string& negativeSign, const std::string& decimalSeparator,
                     std::string& out) {
  __extension__ using UInt128 = unsigned __int128;
  constexpr std::array<uint64_t, 16> kPow10 = {1,
                                               10,
                                               100,
                                               1000,
                                               10000,
                                               100000,
                                               1000000,
                                               10000000,
                                               100000000,
                                               1000000000,
                                               10000000000,
                                               100000000000,
                                               1000000000000,
                                               10000000000000,
                                               100000000000000,
                                               1000000000000000};
  const T magnitude = value < 0 ? -value : value;
  if (!(magnitude >= 1) || !(magnitude < static_cast<T>(kPow10[Significant]))) return false;
  int exponent = 0;
  const T fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, Bits));
  const int shift = Bits - exponent;  // magnitude = mantissa / 2^shift, 0 <= shift < Bits
  const auto whole = static_cast<uint64_t>(mantissa >> shift);
  int integerDigits = 1;
  while (integerDigits < Significant && whole >= kPow10[integerDigits]) ++integerDigits;
  const int decimals = Significant - integerDigits;

  // The value rounded to `Significant` digits, as an integer of `decimals` decimal places.
  const UInt128 scaled = static_cast<UInt128>(mantissa) * kPow10[decimals];
  UInt128 digits = scaled >> shift;
  if (shift > 0) {
    const UInt128 rest = scaled & ((UInt128{1} << shift) - 1);
    const UInt128 half = UInt128{1} << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
  }
  // Then to tenths, looking at the first digit dropped only, as rounding the digit text does.
  uint64_t tenths;
  if (decimals == 0) {
    tenths = static_cast<uint64_t>(digits) * 10;
  } else {
    const uint64_t unit = kPow10[decimals - 1];
    tenths = static_cast<uint64_t>(digits / unit);
    const uint64_t dropped = static_cast<uint64_t>(digits % unit);
    if (decimals >= 2 && dropped / kPow10[decimals - 2] >= 5) ++tenths;
  }

  char buf[24];
  int n = 0;
  uint64_t integer = tenths / 10;
  do {
    buf[n++] = static_cast<char>('0' + integer % 10);
    integer /= 10;
  } while (integer > 0);
  out.clear();
  if (value < 0) out += negativeSign;
  while (n > 0) out += buf[--n];
  if (tenths % 10 != 0) {
    out += decimalSeparator;
    out += static_cast<char>('0' + tenths % 10);
  }
  return true;
}

// The "G" text of a float of 10^-4 <= |value| < 10^7 by integer arithmetic on its exact binary form:
// seven significant digits, halves away from zero, trailing zeros dropped. The cloud record writes
// dozens of these at every save; the digit path below works through 121 digits of text for each.
bool FastGeneral(float value, const std::string& negativeSign, const std::string& decimalSeparator,
                 std::string& out) {
  const float magnitude = value < 0 ? -value : value;
  if (magnitude == 0) {  // most of a record's fields; -0 too
    out = "0";
    return true;
  }
  if (!(magnitude >= 1e-4f) || !(magnitude < 1e7f)) return false;
  int exponent = 0;
  const float fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));
  const int shift = 24 - exponent;  // magnitude = mantissa / 2^shift, 0 <= shift <= 38
  // Decimals to keep so that the digits are seven: 10^6 <= magnitude * 10^decimals < 10^7.
  constexpr uint64_t kPow10[] = {1,       10,       100,       1000,       10000,       100000,
                                 1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000};
  int decimals = 0;
  while (decimals < 11 && ((mantissa * kPow10[decimals]) >> shift) < 1000000) ++decimals;
  const uint64_t scaled = mantissa * kPow10[decimals];  // below 2^24 * 10^11 < 2^61
  uint64_t digits = scaled >> shift;
  // Nothing is left over from 2^23 on, where every float is a whole number.
  if (shift > 0 && (scaled & ((uint64_t{1} << shift) - 1)) >= (uint64_t{1} << (shift - 1))) ++digits;
  if (digits >= 10000000) {
    if (decimals == 0) return false;  // rounds up to 10^7, which takes the exponent form
    digits /= 10;
    --decimals;
  }
  // The seven digits stand for digits / 10^decimals.
  char text[8];
  for (int k = 6; k >= 0; --k) {
    text[k] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  int count = 7;
  while (count > 0 && text[count - 1] == '0') --count;
  const int integerDigits = 7 - decimals;  // may be zero or negative below 1
  out.clear();
  if (value < 0) out += negativeSign;
  if (integerDigits > 0) {
    for (int k = 0; k < integerDigits; ++k) out += k < count ? text[k] : '0';
    if (count > integerDigits) {
      out += decimalSeparator;
      out.append(text + integerDigits, static_cast<size_t>(count - integerDigits));
    }
  } else {
    out += '0';
    out += decimalSeparator;
    out.append(static_cast<size_t>(-integerDigits), '0');
    out.append(text, static_cast<size_t>(count));
  }
  return true;
}

}  // namespace

Culture Culture::ForName(std::string_view name) {
  std::string normal(name);
  for (char& c : normal) c = c == '_' ? '-' : LowerAscii(c);
  const std::string_view language = std::string_view(normal).substr(0, normal.find('-'));
  for (const CultureRules& rules : kCultures) {
    if (language != rules.language) continue;
    Culture culture;
    if (EqualsIgnoreAsciiCase(normal, rules.canonical)) {
      culture.name_ = rules.canonical;
    } else {
      // Another region of the language: "en-gb" -> "en-GB".
      culture.name_ = normal;
      for (size_t k = language.size(); k < culture.name_.size(); ++k) {
        culture.name_[k] = UpperAscii(culture.name_[k]);
      }
    }
    culture.decimalSeparator_ = rules.decimalSeparator;
    culture.groupSeparator_ = rules.groupSeparator;
    culture.infinity_ = rules.infinity;
    culture.nan_ = rules.nan;
    return culture;
  }
  return Culture();
}

std::string Culture::NameFromLocale(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "";
  std::string name(locale);
  for (char& c : name) c = c == '_' ? '-' : c;
  return name;
}

Culture Culture::FromEnvironment() {
  if (const char* chosen = std::getenv("HAVERLOO_CULTURE"); chosen != nullptr && *chosen != '\0') {
    return ForName(chosen);
  }
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return ForName(NameFromLocale(value));
  }
  return Culture();
}

std::string Culture::FormatHashDotHash(double value) const {
  if (std::isnan(value)) return nan_;
  if (std::isinf(value)) return value < 0 ? negativeSign_ + infinity_ : infinity_;
  if (std::string out; FastHashDotHash<53, 15>(value, negativeSign_, decimalSeparator_, out)) return out;
  return HashDotHash(ToDigits(value, 15), negativeSign_, decimalSeparator_);
}

std::string Culture::FormatHashDotHash(float value) const {
  if (std::isnan(value)) return nan_;
  if (std::isinf(value)) return value < 0 ? negativeSign_ + infinity_ : infinity_;
  if (std::string out; FastHashDotHash<24, 7>(value, negativeSign_, decimalSeparator_, out)) return out;
  return HashDotHash(ToDigits(value, 7), negativeSign_, decimalSeparator_);
}

std::string Culture::FormatZeroDotZero(double value) const {
  if (std::isnan(value)) return nan_;
  if (std::isinf(value)) return value < 0 ? negativeSign_ + infinity_ : infinity_;
  Digits n = ToDigits(value, 15);
  RoundDigits(n, n.scale + 1);
  std::string out;
  if (n.negative) out += negativeSign_;
  if (n.scale > 0) {
    AppendIntegerDigits(out, n);
  } else {
    out += '0';
  }
  out += decimalSeparator_;
  out += n.count > n.scale ? n.d[n.scale] : '0';
  return out;
}

std::string Culture::FormatGeneral(float value) const {
  if (std::isnan(value)) return nan_;
  if (std::isinf(value)) return value < 0 ? negativeSign_ + infinity_ : infinity_;
  if (std::string out; FastGeneral(value, negativeSign_, decimalSeparator_, out)) return out;
  // All digits of the exact value (a float has at most 112 significant decimal digits), so the rounding
  // to seven sends exact halves away from zero.
  Digits n = ToDigits(static_cast<double>(value), 121);
  RoundDigits(n, 7);
  if (n.count == 0) return "0";
  std::string out;
  if (n.negative) out += negativeSign_;
  const int exponent = n.scale - 1;
  if (exponent >= 7 || exponent < -4) {
    out += n.d[0];
    if (n.count > 1) {
      out += decimalSeparator_;
      out.append(n.d + 1, n.count - 1);
    }
    AppendExponent(out, exponent, negativeSign_);
  } else if (n.scale > 0) {
    AppendIntegerDigits(out, n);
    if (n.count > n.scale) {
      out += decimalSeparator_;
      out.append(n.d + n.scale, n.count - n.scale);
    }
  } else {
    out += '0';
    out += decimalSeparator_;
    out.append(-n.scale, '0');
    out.append(n.d, n.count);
  }
  return out;
}

std::optional<int32_t> Culture::ParseInt(std::string_view text) const {
  text = Trim(text);
  bool negative = false;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (text.starts_with(negativeSign_)) {
    negative = true;
    text.remove_prefix(negativeSign_.size());
  }
  if (text.empty()) return std::nullopt;
  int64_t magnitude = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{1} << 31) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<float> Culture::ParseFloat(std::string_view text) const {
  text = Trim(text);
  bool negative = false;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (text.starts_with(negativeSign_)) {
    negative = true;
    text.remove_prefix(negativeSign_.size());
  }
  if (EqualsIgnoreAsciiCase(text, infinity_)) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (EqualsIgnoreAsciiCase(text, nan_)) return std::numeric_limits<float>::quiet_NaN();

  // The number again in the one notation std::from_chars reads, whatever the C library's locale.
  std::string plain;
  plain.reserve(text.size() + 1);
  if (negative) plain += '-';
  size_t pos = 0;
  int intDigits = 0;  // integer digits after leading zeros
  int fracZeros = 0;  // zeros right after the separator while the integer part is zero
  bool anyDigit = false;
  bool nonZeroSeen = false;
  while (pos < text.size()) {
    if (IsDigit(text[pos])) {
      anyDigit = true;
      nonZeroSeen = nonZeroSeen || text[pos] != '0';
      if (nonZeroSeen) ++intDigits;
      plain += text[pos++];
      continue;
    }
    // A group separator only between integer digits.
    const size_t group = anyDigit ? GroupSeparatorLength(text.substr(pos), groupSeparator_) : 0;
    if (group > 0 && pos + group < text.size() && IsDigit(text[pos + group])) {
      pos += group;
      continue;
    }
    break;
  }
  if (text.substr(pos).starts_with(decimalSeparator_)) {
    pos += decimalSeparator_.size();
    plain += '.';
    while (pos < text.size() && IsDigit(text[pos])) {
      anyDigit = true;
      if (!nonZeroSeen && text[pos] == '0') ++fracZeros;
      nonZeroSeen = nonZeroSeen || text[pos] != '0';
      plain += text[pos++];
    }
  }
  if (!anyDigit) return std::nullopt;
  int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < text.size() && text[pos] == '+') {
      ++pos;
    } else if (text.substr(pos).starts_with(negativeSign_)) {
      negativeExponent = true;
      pos += negativeSign_.size();
    }
    if (pos == text.size() || !IsDigit(text[pos])) return std::nullopt;
    plain += negativeExponent ? "e-" : "e";
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
      plain += text[pos];
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  float value = 0;
  const auto res =
      std::from_chars(plain.data(), plain.data() + plain.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the float range either way: the decimal order tells overflow (infinity) from underflow (zero).
    const int64_t order = (intDigits > 0 ? intDigits : -fracZeros) + exponent;
    value = order > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return negative ? -value : value;
  }
  if (res.ec != std::errc() || res.ptr != plain.data() + plain.size()) return std::nullopt;
  return value;
}

}  // namespace hv
