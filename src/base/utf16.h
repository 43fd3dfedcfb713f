#pragma once
// Text lengths as the game's rules count them.
#include <string_view>

namespace hv {

// Length of a UTF-8 text in UTF-16 code units, the measure of the nickname rules: a character beyond
// the basic plane counts twice (a surrogate pair). Stray continuation bytes count nothing.
int Utf16Length(std::string_view utf8);

}  // namespace hv
