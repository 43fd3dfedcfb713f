#pragma once
// The rules for a player's display name, which the leaderboard shows to everyone.
#include <string>
#include <string_view>

#include "base/status.h"

namespace hv::backend {

inline constexpr std::size_t kMinDisplayNameLength = 3;   // code points
inline constexpr std::size_t kMaxDisplayNameLength = 25;  // code points

// Ok when `name` is well-formed UTF-8 of 3 to 25 code points without ";", control characters or invisible
// formatting characters; InvalidArgument otherwise, with a message that does not repeat the name.
Status ValidateDisplayName(std::string_view name);

// The form under which names are compared for uniqueness: each code point case-folded. `name` must
// have passed ValidateDisplayName.
std::string DisplayNameKey(std::string_view name);

}  // namespace hv::backend
