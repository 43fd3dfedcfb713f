/*
 * Turns a refused exchange into one ready-made sentence. ExchangeRefusal takes the language's row
 * from TextsFor, has ReadAmount parse the typed text, then compares the number with the balance;
 * the first test that matches decides the answer. Nothing here keeps state between calls.
 */
#include "app/feedback.h"

#include <charconv>
#include <optional>

namespace hv::app {

namespace {

struct RefusalTexts {
  const char* language;
  const char* unreadable;
  const char* beyondBalance;
  const char* other;
};

// TextsFor falls back to index 1, so the English row must stay second.
constexpr RefusalTexts kTexts[] = {
    {"ru", "Не удалось прочитать количество: введите число", "Столько золотых пятачков у вас нет",
     "Обмен не состоялся"},
    {"en", "That amount does not read as a number", "You do not have that many golden piglets",
     "The exchange did not go through"},
    {"ua", "Не вдалося прочитати кількість: введіть число", "Стільки золотих п'ятачків у вас немає",
     "Обмін не відбувся"},
};

const RefusalTexts& TextsFor(std::string_view language) {
  for (const RefusalTexts& t : kTexts) {
    if (language == t.language) return t;
  }
  return kTexts[1];
}

// The amount as a number: digits with at most one decimal separator, spaces around allowed.
std::optional<double> ReadAmount(std::string_view text, std::string_view separator) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string plain;
  bool point = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      plain.push_back(c);
      ++i;
      continue;
    }
    size_t skip = 0;
    if (c == '.' || c == ',') skip = 1;
    // Tested last so that a separator of several bytes is skipped whole. Whichever form was typed,
    // one '.' is stored, the decimal point from_chars expects: "1,5" becomes "1.5".
    if (!separator.empty() && text.substr(i, separator.size()) == separator) skip = separator.size();
    // A second separator or any other character ends the reading, so "1,234.5" is unreadable and
    // no result is negative.
    if (skip == 0 || point) return std::nullopt;
    point = true;
    plain.push_back('.');
    i += skip;
  }
  if (plain.empty() || plain == ".") return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // A number too large for a double, such as 1 followed by 400 zeros, also counts as unreadable.
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string ExchangeRefusal(std::string_view amountText, double balance, std::string_view decimalSeparator,
                            std::string_view language) {
  const RefusalTexts& t = TextsFor(language);
  const std::optional<double> amount = ReadAmount(amountText, decimalSeparator);
  if (!amount) return t.unreadable;
  if (*amount == 0) return "";  // nothing was asked for
  if (*amount > balance) return t.beyondBalance;
  return t.other;
}

}  // namespace hv::app
