#pragma once
// The transfer code as the player sees and types it: 12 characters of an alphabet without look-alikes
// (no 0/O, 1/I/l), shown in three groups of four. The code is a credential: it is shown on screen and
// sent to the backend, and never logged or stored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

inline constexpr std::string_view kTransferCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr size_t kTransferCodeLength = 12;
inline constexpr size_t kTransferCodeGroup = 4;

// The code in `typed`, letters made upper case, spaces and dashes dropped; nullopt when anything else
// is in it or it is not 12 characters long.
std::optional<std::string> ReadTransferCode(std::string_view typed);

// The characters typed so far in groups of four, the missing ones as dots: "ABCD EF·· ····". A whole
// code reads "ABCD EFGH JKLM".
std::string ShowTransferCode(std::string_view code);

// Whole hours and the minutes beyond them, of a validity that has `seconds` left (none below 0).
struct HoursMinutes {
  int64_t hours = 0;
  int64_t minutes = 0;
};
HoursMinutes SplitValidity(double seconds);

}  // namespace hv
