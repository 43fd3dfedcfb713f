#pragma once
// Strict UTF-8 reading and writing.
#include <optional>
#include <string>
#include <string_view>

namespace hv::backend {

// The code points of `text`, or nothing when it is not well-formed UTF-8 (overlong forms, surrogates,
// values above U+10FFFF and cut-off sequences are all refused).
std::optional<std::u32string> DecodeUtf8(std::string_view text);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// `codePoints` as UTF-8; each must be a valid scalar value.
std::string EncodeUtf8(std::u32string_view codePoints);

}  // namespace hv::backend
