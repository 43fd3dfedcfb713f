/*
 * Turns typed text into a bare transfer code, lays a code out in groups for display, and splits a
 * remaining validity into hours and minutes.
 */
#include "screens/transfer_code.h"

#include <cmath>

namespace hv {

std::optional<std::string> ReadTransferCode(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    if (c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kTransferCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    code.push_back(c);
  }
  if (code.size() != kTransferCodeLength) return std::nullopt;
  return code;
}

std::string ShowTransferCode(std::string_view code) {
  std::string shown;
  for (size_t i = 0; i < kTransferCodeLength; ++i) {
    // The space goes before positions 4 and 8, never in front of the first group.
    if (i > 0 && i % kTransferCodeGroup == 0) shown.push_back(' ');
    if (i < code.size()) {
      shown.push_back(code[i]);
    } else {
      shown += "·";
    }
  }
  return shown;
}

HoursMinutes SplitValidity(double seconds) {
  // Written as a negation so that NaN also gives 0 h 0 min.
  if (!(seconds > 0)) return {};
  // Whole minutes left, rounded up: a code with 30 s to go still reads "0 h 1 min".
  const auto minutes = static_cast<int64_t>(std::ceil(seconds / 60));
  // 3601 s round up to 61 minutes, which gives 1 h 1 min.
  return {minutes / 60, minutes % 60};
}

}  // namespace hv
