/*
 * Checks the text a Culture writes for numbers, what it reads back, and how a culture is chosen
 * from a name, a locale string or the environment. Tables of literal cases cover the edges of
 * rounding, notation and grammar. Two helpers work out the expected text from std::to_chars
 * digits, and seeded random values compare the formatter with them. The environment tests change
 * variables of the whole process, so their fixture clears these before a test and restores them
 * after it.
 */
#include "platform/culture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hv::testing {
namespace {

const float kInf = std::numeric_limits<float>::infinity();

// The value is a float, so a literal is already rounded when the table is built; the text belongs
// to the nearest float and not to the digits written in the source.
struct FloatText {
  float value;
  const char* text;
};

TEST(CultureGeneral, SevenSignificantDigitsUnderDecimalPoint) {
  const Culture en = Culture::ForName("en-US");
  // Seven digits are kept and trailing zeros dropped. The fixed form ends between 9999999 and
  // 10000000: 12345678 keeps 1234567, the 8 rounds it up, and the text is 1.234568E+07. At the
  // small end 0.0001 is still fixed and 0.00001 is not. Negative zero loses its sign.
  const std::vector<FloatText> cases = {
      {0.0f, "0"},
      {-0.0f, "0"},
      {16777217.0f, "1.677722E+07"},  // stored as 2^24
      {12345678.0f, "1.234568E+07"},
      {10000000.0f, "1E+07"},
      {9999999.0f, "9999999"},
      {1234567.0f, "1234567"},
      {100.0f, "100"},
      {0.5f, "0.5"},
      {-2.5f, "-2.5"},
      {1.0f / 3, "0.3333333"},
      {0.00012345678f, "0.0001234568"},
      // 0.0001f and 1e-5f are just below their powers of ten: the carry of the rounding decides the notation.
      {0.0001f, "0.0001"},
      {1e-5f, "1E-05"},
      {1e20f, "1E+20"},
      {-1e20f, "-1E+20"},
      {FLT_MAX, "3.402823E+38"},
      {1.401298e-45f, "1.401298E-45"},
      // Exact halves at the eighth digit go away from zero, not to even.
      {1234567.5f, "1234568"},
      {1234566.5f, "1234567"},
      {-1234566.5f, "-1234567"},
      {kInf, "∞"},
      {-kInf, "-∞"},
      {std::nanf(""), "NaN"},
  };
  for (const FloatText& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(en.FormatGeneral(c.value), c.text);
  }
}

TEST(CultureGeneral, CommaCultureAndOwnTexts) {
  // The culture changes the decimal separator and the special texts, while the exponent keeps its
  // capital E, its sign and at least two digits.
  const Culture ru = Culture::ForName("ru-RU");
  EXPECT_EQ(ru.FormatGeneral(0.5f), "0,5");
  EXPECT_EQ(ru.FormatGeneral(16777217.0f), "1,677722E+07");
  EXPECT_EQ(ru.FormatGeneral(1e-5f), "1E-05");
  EXPECT_EQ(ru.FormatGeneral(std::nanf("")), "не число");
  EXPECT_EQ(ru.FormatGeneral(kInf), "∞");
  // The empty name selects the invariant culture, which spells infinity as a word where the named
  // cultures here use the sign.
  const Culture invariant = Culture::ForName("");
  EXPECT_EQ(invariant.FormatGeneral(kInf), "Infinity");
  EXPECT_EQ(invariant.FormatGeneral(-kInf), "-Infinity");
}

TEST(CultureGeneral, ReadsBackAsTheSevenDigitValue) {
  // Each culture must read its own output, so the list mixes both decimal separators and both ways
  // of writing infinity.
  for (const char* name : {"en-US", "ru-RU", "de-DE", "fr-FR", ""}) {
    SCOPED_TRACE(name);
    const Culture culture = Culture::ForName(name);
    // The cloud record keeps seven digits: 2^24 + 1 comes back as 16777220.
    EXPECT_EQ(culture.ParseFloat(culture.FormatGeneral(16777217.0f)), 16777220.0f);
    // Seven digits do not identify every float, so these values are ones whose short decimal text
    // leads back to the same float.
    for (float v : {0.5f, -2.5f, 1e-5f, 0.0001f, 1234567.0f, 3.25e-30f, 1e20f, -kInf, kInf}) {
      SCOPED_TRACE(v);
      EXPECT_EQ(culture.ParseFloat(culture.FormatGeneral(v)), v);
    }
    // NaN is unequal to itself, so comparing optionals would fail even for a right result;
    // presence and isnan are checked instead.
    const std::optional<float> nan = culture.ParseFloat(culture.FormatGeneral(std::nanf("")));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
  }
}

// Rows for the double overloads of both patterns; floats have a test of their own because fewer
// digits are kept before the tenth is rounded.
struct DoubleText {
  double value;
  const char* text;
};

TEST(CulturePatterns, HashDotHash) {
  const Culture en = Culture::ForName("en-US");
  // The value is first taken to 15 significant digits, then rounded to a tenth with halves away
  // from zero. So 1.15, stored slightly low, becomes 1.15000000000000 and then 1.2. A zero on
  // either side of the point is not written, which leaves an empty text for anything that rounds
  // to zero.
  const std::vector<DoubleText> cases = {
      {0.0, ""},
      {0.04, ""},
      {-0.04, ""},  // no lone minus sign
      {0.05, ".1"},
      {0.5, ".5"},
      {-0.5, "-.5"},
      {1.0, "1"},
      {1.04, "1"},
      {1.25, "1.3"},
      {-1.25, "-1.3"},
      {1.15, "1.2"},  // 1.1499999999999999 as read to 15 digits
      {999.949, "999.9"},
      {999.95, "1000"},
      {9.96, "10"},
      {1234567.0, "1234567"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012346000"},
      {INFINITY, "∞"},
      {-INFINITY, "-∞"},
      {NAN, "NaN"},
  };
  for (const DoubleText& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(en.FormatHashDotHash(c.value), c.text);
  }
  EXPECT_EQ(Culture::ForName("ru-RU").FormatHashDotHash(1.25), "1,3");
}

// "#.#" worked out from the value's correctly rounded digit text, the slow and obvious way: the value
// to `significant` digits, then one decimal place by the first digit dropped.
template <typename T>
std::string OneDecimalFromDigitText(T value, int significant) {
  char buf[64];
  // The precision of the scientific form counts digits after the point, hence one less than the
  // significant digits wanted.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1);
  std::string text(buf, res.ptr);
  const bool negative = text[0] == '-';
  const size_t e = text.find('e');
  // stoi takes the sign and leading zero of exponents such as "+02" or "-01".
  const int exponent = std::stoi(text.substr(e + 1));
  std::string digits;
  for (size_t k = negative ? 1 : 0; k < e; ++k) {
    if (text[k] != '.') digits += text[k];
  }
  // Digits d0 d1 ... stand for d0.d1... x 10^exponent; keep exponent + 2 of them.
  const int keep = exponent + 2;
  // substr stops at the end of the digits, and the resize fills up with zeros. The float 1234567
  // has seven digits but needs eight, so its tenth becomes 0.
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  kept.resize(static_cast<size_t>(keep), '0');
  // The size test must come first: when all digits are kept there is no dropped digit to look at.
  bool roundUp = static_cast<size_t>(keep) < digits.size() && digits[static_cast<size_t>(keep)] >= '5';
  // Carries through nines from the right. For 9.96 the kept "99" becomes "00" with the carry still
  // open, and the 1 put in front makes "100", read as 10.0 and written "10".
  for (int k = keep - 1; roundUp && k >= 0; --k) {
    if (kept[static_cast<size_t>(k)] == '9') {
      kept[static_cast<size_t>(k)] = '0';
    } else {
      ++kept[static_cast<size_t>(k)];
      roundUp = false;
    }
  }
  if (roundUp) kept.insert(kept.begin(), '1');
  std::string out = negative ? "-" : "";
  // The last kept digit is the tenth and the rest is the whole part, which is empty for values
  // below one and gives ".5".
  out += kept.substr(0, kept.size() - 1);
  if (kept.back() != '0') out += "." + kept.substr(kept.size() - 1);
  return out;
}

// Amounts from 1 up to the digits each width keeps, many of them near a tenth's edge.
TEST(CulturePatterns, HashDotHashAgreesWithTheRoundedDigitTextInBothWidths) {
  const Culture en = Culture::ForName("en-US");
  // A fixed seed repeats the same values on every run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937_64 rng(2026);
  // Drawing the exponent evenly gives small and large amounts an equal share; drawing the value
  // itself would leave hardly any small ones.
  std::uniform_real_distribution<double> exponent(0, 15);
  for (int i = 0; i < 200000; ++i) {
    double value = std::pow(10.0, exponent(rng));
    // Cuts to a whole tenth and adds half of one: 12.34 becomes 12.35 within the error of a
    // double, where a wrong digit count shows first.
    if (i % 3 == 0) value = std::floor(value * 10) / 10 + 0.05;  // close to a half tenth
    if (i % 7 == 0) value = -value;
    // From 1e15 on the whole part alone has more than 15 digits, outside the range compared here.
    if (std::fabs(value) < 1e15) {
      ASSERT_EQ(en.FormatHashDotHash(value), OneDecimalFromDigitText(value, 15)) << value;
    }
    const auto narrow = static_cast<float>(value);
    // Narrowing can round a value just below 1e7 up to it, so the limit is tested on the float and
    // not on the double.
    if (std::fabs(narrow) < 1e7f) {
      ASSERT_EQ(en.FormatHashDotHash(narrow), OneDecimalFromDigitText(narrow, 7)) << narrow;
    }
  }
  // Ties at the last kept digit go to even before the tenth is rounded.
  EXPECT_EQ(en.FormatHashDotHash(999.95f), "1000");
  // A value below one, which the loop does not produce: the exponent is -1, one digit is kept and
  // no whole part is written.
  EXPECT_EQ(en.FormatHashDotHash(0.5 + 0x1p-40), OneDecimalFromDigitText(0.5 + 0x1p-40, 15));
}

// The "G" text of a float the slow and obvious way: every digit of its exact value, seven kept with
// halves away from zero, then the fixed or the exponent form.
std::string GeneralFromExactDigits(float value) {
  char buf[160];
  // Widening to double is exact, and no float needs more than 112 significant digits, so these 121
  // are the whole value and the only rounding is the one below.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::scientific, 120);
  std::string text(buf, res.ptr);
  const bool negative = text[0] == '-';
  const size_t e = text.find('e');
  int exponent = std::stoi(text.substr(e + 1));
  std::string digits;
  for (size_t k = negative ? 1 : 0; k < e; ++k) {
    if (text[k] != '.') digits += text[k];
  }
  std::string kept = digits.substr(0, 7);
  // The eighth digit alone decides, since an exact half also goes up: 1234566.5 has the digits
  // 12345665 and becomes 1234567.
  bool up = digits[7] >= '5';
  for (int k = 6; up && k >= 0; --k) {
    if (kept[static_cast<size_t>(k)] == '9') {
      kept[static_cast<size_t>(k)] = '0';
    } else {
      ++kept[static_cast<size_t>(k)];
      up = false;
    }
  }
  // The carry ran through all seven nines, so the value reaches the next power of ten. 0.0001f has
  // the digits 99999997 at exponent -5; it becomes 1000000 at exponent -4 and so stays in the
  // fixed form.
  if (up) {
    kept = "1" + kept.substr(0, 6);
    ++exponent;
  }
  while (!kept.empty() && kept.back() == '0') kept.pop_back();
  // Only zero has no digit left. It returns before the sign is added, so negative zero gives "0"
  // too.
  if (kept.empty()) return "0";
  std::string out = negative ? "-" : "";
  // Tested after the carry, because rounding may have moved the exponent across either limit.
  if (exponent >= 7 || exponent < -4) return "";  // the exponent form is not compared here
  if (exponent >= 0) {
    // Puts back the zeros stripped from whole numbers: 100 is kept as "1" with exponent 2, so
    // three whole digits are needed.
    const size_t whole = static_cast<size_t>(exponent) + 1;
    std::string padded = kept;
    if (padded.size() < whole) padded.resize(whole, '0');
    out += padded.substr(0, whole);
    if (padded.size() > whole) out += "." + padded.substr(whole);
  } else {
    // An exponent of -4 needs three zeros after the point before the first kept digit, as in
    // 0.0001.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + kept;
  }
  return out;
}

TEST(CulturePatterns, GeneralFloatTextAgreesWithTheExactDigits) {
  const Culture en = Culture::ForName("en-US");
  std::mt19937 rng(2026);
  // Reaches past both limits of the fixed form, so values close to each side of them are drawn as
  // well.
  std::uniform_real_distribution<double> exponent(-4.5, 7.5);
  // From 2^23 on every float is whole: nothing is left to round (a shift by -1 once).
  EXPECT_EQ(en.FormatGeneral(8388608.0f), "8388608");
  EXPECT_EQ(en.FormatGeneral(-9999999.0f), "-9999999");
  for (int i = 0; i < 100000; ++i) {
    float value = static_cast<float>(std::pow(10.0, exponent(rng)));
    // Small values become zero here, and the negation below can turn that into negative zero,
    // which must still print as "0".
    if (i % 3 == 0) value = std::round(value);              // whole amounts, as most fields are
    if (i % 5 == 0) value = std::round(value * 100) / 100;  // prices with cents
    if (i % 7 == 0) value = -value;
    const std::string expected = GeneralFromExactDigits(value);
    if (expected.empty()) continue;
    ASSERT_EQ(en.FormatGeneral(value), expected) << value;
  }
}

TEST(CulturePatterns, HashDotHashOfFloatUsesSevenDigits) {
  const Culture en = Culture::ForName("en-US");
  // The float overload must not simply widen: with 15 digits 16777216 would keep its last digit,
  // and 1.15f, which is 1.14999998, would give 1.1.
  EXPECT_EQ(en.FormatHashDotHash(16777216.0f), "16777220");
  EXPECT_EQ(en.FormatHashDotHash(1.15f), "1.2");
  EXPECT_EQ(en.FormatHashDotHash(999.95f), "1000");
  EXPECT_EQ(en.FormatHashDotHash(0.25f), ".3");
  EXPECT_EQ(en.FormatHashDotHash(-0.04f), "");
  EXPECT_EQ(en.FormatHashDotHash(kInf), "∞");
  EXPECT_EQ(Culture::ForName("de-DE").FormatHashDotHash(2.5f), "2,5");
}

TEST(CulturePatterns, ZeroDotZero) {
  const Culture en = Culture::ForName("en-US");
  // Unlike the pattern above, both zeros are written. A value that rounds to zero still has no
  // minus sign, and a carry may add a whole digit, as from 9.96 to 10.0.
  const std::vector<DoubleText> cases = {
      {0.0, "0.0"},    {0.04, "0.0"},  {-0.04, "0.0"},
      {0.05, "0.1"},   {12.0, "12.0"}, {93.774, "93.8"},
      {-1.25, "-1.3"}, {9.96, "10.0"}, {1e20, "100000000000000000000.0"},
  };
  for (const DoubleText& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(en.FormatZeroDotZero(c.value), c.text);
  }
  EXPECT_EQ(Culture::ForName("uk-UA").FormatZeroDotZero(0.5), "0,5");
}

// No value means that the text is refused, which the comparison keeps apart from a parsed 0.
struct IntCase {
  const char* text;
  std::optional<int32_t> value;
};

TEST(CultureParse, Int) {
  // White space around the number, one sign and leading zeros are accepted. Range is judged by
  // value and not by length: 22 digits can mean 42, while 2147483648 is one too many.
  const std::vector<IntCase> cases = {
      {"0", 0},
      {"66", 66},
      {" 12 ", 12},
      {"\t-3\r\n", -3},
      {"+5", 5},
      {"-0", 0},
      {"0000000000000000000042", 42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"- 5", std::nullopt},
      {"+-5", std::nullopt},
      {"1 2", std::nullopt},
      {"1.0", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"67a", std::nullopt},
  };
  // The same table holds for both separators: neither a decimal nor a group sign is accepted in an
  // integer.
  for (const char* name : {"en-US", "ru-RU"}) {
    const Culture culture = Culture::ForName(name);
    for (const IntCase& c : cases) {
      SCOPED_TRACE(std::string(name) + " '" + c.text + "'");
      EXPECT_EQ(culture.ParseInt(c.text), c.value);
    }
  }
}

// The culture is part of the row because it decides the meaning: "0,5" is 5 in en-US and 0.5 in
// ru-RU.
struct FloatCase {
  const char* culture;
  const char* text;
  std::optional<float> value;
};

TEST(CultureParse, Float) {
  // A number too large becomes infinity and one too small becomes zero; only bad grammar is
  // refused. Group separators may stand between whole digits without a check of the group size,
  // but not first or last. An exponent too long for any integer type must still give infinity.
  const std::vector<FloatCase> cases = {
      {"en-US", "0.5", 0.5f},
      {"en-US", " -2.5 ", -2.5f},
      {"en-US", "+.5", 0.5f},
      {"en-US", "5.", 5.0f},
      {"en-US", "1.677722E+07", 16777220.0f},
      {"en-US", "1e-5", 1e-5f},
      {"en-US", "1E-05", 1e-5f},
      {"en-US", "1,234.5", 1234.5f},
      {"en-US", "0,5", 5.0f},  // a group separator here, not a decimal one
      {"en-US", "0.1", 0.1f},  // correctly rounded
      {"en-US", "1e39", kInf},
      {"en-US", "-1e39", -kInf},
      {"en-US", "1e99999999999999999999", kInf},
      {"en-US", "1e-50", 0.0f},
      {"en-US", "1e-45", 1.401298e-45f},
      {"en-US", "0e99999", 0.0f},
      {"en-US", "∞", kInf},
      {"en-US", "-∞", -kInf},
      {"", "infinity", kInf},
      {"", "-Infinity", -kInf},
      {"ru-RU", "0,5", 0.5f},
      {"ru-RU", "1,5E-05", 1.5e-5f},
      {"ru-RU", "1\u00A0234,5", 1234.5f},
      {"ru-RU", "1 234,5", 1234.5f},
      {"fr-FR", "1\u202F234,5", 1234.5f},
      {"de-DE", "1.234,5", 1234.5f},
      {"en-US", "", std::nullopt},
      {"en-US", " ", std::nullopt},
      {"en-US", ".", std::nullopt},
      {"en-US", "-", std::nullopt},
      {"en-US", "e5", std::nullopt},
      {"en-US", "1e", std::nullopt},
      {"en-US", "1e+", std::nullopt},
      {"en-US", "1.2.3", std::nullopt},
      {"en-US", ",5", std::nullopt},
      {"en-US", "5,", std::nullopt},
      {"en-US", "1 000", std::nullopt},
      {"en-US", "1.5f", std::nullopt},
      {"en-US", "0x1p3", std::nullopt},
      {"en-US", "inf", std::nullopt},
      {"en-US", "- 1", std::nullopt},
      {"ru-RU", "0.5", std::nullopt},
      {"ru-RU", "1,2,3", std::nullopt},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(std::string(c.culture) + " '" + c.text + "'");
    EXPECT_EQ(Culture::ForName(c.culture).ParseFloat(c.text), c.value);
  }
  const std::optional<float> tiny = Culture::ForName("en-US").ParseFloat("-1e-50");
  ASSERT_TRUE(tiny.has_value());
  // Negative zero equals zero, so only the sign bit shows that the minus survived the underflow.
  EXPECT_TRUE(std::signbit(*tiny));
}

TEST(CultureParse, NaNTexts) {
  for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"en-US", "NaN"}, {"en-US", "nan"}, {"ru-RU", "не число"}, {"uk-UA", "NaN"}, {"", " NaN "}}) {
    SCOPED_TRACE(text);
    const std::optional<float> value = Culture::ForName(name).ParseFloat(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
  }
  // The Russian word belongs to its own culture; others refuse it.
  EXPECT_EQ(Culture::ForName("en-US").ParseFloat("не число"), std::nullopt);
}

TEST(CultureNames, KnownLanguagesAndRegions) {
  struct NameCase {
    const char* asked;
    const char* name;
    const char* separator;
  };
  // Letter case and an underscore are put into the standard form, a language without a region is
  // kept, and an unknown name falls back to the invariant culture.
  for (const NameCase& c : std::vector<NameCase>{{"en-US", "en-US", "."},
                                                 {"ru-RU", "ru-RU", ","},
                                                 {"ru_ru", "ru-RU", ","},
                                                 {"uk-UA", "uk-UA", ","},
                                                 {"de-DE", "de-DE", ","},
                                                 {"fr-FR", "fr-FR", ","},
                                                 {"en-gb", "en-GB", "."},
                                                 {"ru", "ru", ","},
                                                 {"xx-YY", "", "."},
                                                 {"", "", "."}}) {
    SCOPED_TRACE(c.asked);
    const Culture culture = Culture::ForName(c.asked);
    EXPECT_EQ(culture.Name(), c.name);
    EXPECT_EQ(culture.DecimalSeparator(), c.separator);
  }
  EXPECT_EQ(Culture().Name(), "");
  EXPECT_EQ(Culture().InfinitySymbol(), "Infinity");
}

TEST(CultureNames, FromLocaleName) {
  // The encoding after the dot and the modifier after the at sign are cut off; the C and POSIX
  // locales map to the empty, invariant name.
  EXPECT_EQ(Culture::NameFromLocale("ru_RU.UTF-8"), "ru-RU");
  EXPECT_EQ(Culture::NameFromLocale("uk_UA.utf8"), "uk-UA");
  EXPECT_EQ(Culture::NameFromLocale("de_DE@euro"), "de-DE");
  EXPECT_EQ(Culture::NameFromLocale("en_US"), "en-US");
  EXPECT_EQ(Culture::NameFromLocale("C"), "");
  EXPECT_EQ(Culture::NameFromLocale("C.UTF-8"), "");
  EXPECT_EQ(Culture::NameFromLocale("POSIX"), "");
}

// Sets the locale variables for one test and puts the previous ones back.
class CultureEnvironmentTest : public ::testing::Test {
 protected:
  // The order ties each name to the entry of saved_ with the same index.
  static constexpr const char* kVariables[] = {"HAVERLOO_CULTURE", "LC_ALL", "LC_NUMERIC", "LANG"};

  void SetUp() override {
    for (const char* variable : kVariables) {
      const char* value = std::getenv(variable);
      // Copied into a string, since the pointer from getenv may not survive the change of the
      // variable. No value records that it was unset, which differs from set but empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(variable);
    }
  }
  void TearDown() override {
    for (size_t k = 0; k < saved_.size(); ++k) {
      if (saved_[k]) {
        setenv(kVariables[k], saved_[k]->c_str(), 1);
      } else {
        unsetenv(kVariables[k]);
      }
    }
  }

  std::vector<std::optional<std::string>> saved_;
};

TEST_F(CultureEnvironmentTest, LocaleVariablesInPrecedence) {
  EXPECT_EQ(Culture::FromEnvironment().Name(), "");
  // Each step sets a stronger variable and leaves the weaker ones in place, so each new name
  // proves that the stronger one wins.
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Culture::FromEnvironment().Name(), "de-DE");
  setenv("LC_NUMERIC", "uk_UA.UTF-8", 1);
  EXPECT_EQ(Culture::FromEnvironment().Name(), "uk-UA");
  setenv("LC_ALL", "", 1);  // set but empty: not a choice
  EXPECT_EQ(Culture::FromEnvironment().Name(), "uk-UA");
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_EQ(Culture::FromEnvironment().Name(), "ru-RU");
  setenv("HAVERLOO_CULTURE", "en-US", 1);
  EXPECT_EQ(Culture::FromEnvironment().Name(), "en-US");
}

TEST_F(CultureEnvironmentTest, CLocaleIsInvariant) {
  setenv("LANG", "ru_RU.UTF-8", 1);
  // Unlike an empty value, "C" is a choice: the search ends here and does not go on to LANG.
  setenv("LC_ALL", "C", 1);
  const Culture culture = Culture::FromEnvironment();
  EXPECT_EQ(culture.Name(), "");
  EXPECT_EQ(culture.DecimalSeparator(), ".");
}

}  // namespace
}  // namespace hv::testing
