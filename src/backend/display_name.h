#pragma once
// The rules for a player's display name, which the leaderboard shows to everyone.
//
// Length is counted in UTF-16 code units, as the game counts it before it sends a name, so that every
// name the game sends passes the length rule. Two names are the same name when they look alike: their
// keys (the confusable skeleton of the NFKC case-folded form) are equal, so "Hrusha" spelled with a
// Cyrillic "а" is taken while the Latin one is on the board.
#include <string>
#include <string_view>

#include "base/status.h"

namespace hv::backend {

inline constexpr std::size_t kMinDisplayNameLength = 4;   // UTF-16 code units, as the game counts
inline constexpr std::size_t kMaxDisplayNameLength = 25;  // UTF-16 code units

// Ok when `name` is well-formed UTF-8 of 4 to 25 UTF-16 code units without ";" (it separates the fields
// of the cloud record), control, format, private-use, unassigned or invisible (default-ignorable)
// characters; variation selectors are allowed after a visible character, since emoji need them.
// InvalidArgument otherwise, with a message that does not repeat the name.
Status ValidateDisplayName(std::string_view name);

// The form under which names are compared for uniqueness. Internal only when the Unicode library fails;
// `name` must be well-formed UTF-8.
Result<std::string> DisplayNameKey(std::string_view name);

// Bumped whenever DisplayNameKey changes, so that stored keys are made anew at the next start.
inline constexpr int kDisplayNameKeyVersion = 2;

}  // namespace hv::backend
