#include "backend/display_name.h"

#include "backend/utf8.h"

namespace hv::backend {
namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that show as nothing would let "Pig" and "Pig" plus an invisible mark pass as two names.
bool IsInvisibleFormat(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

Status ValidateDisplayName(std::string_view name) {
  std::optional<std::u32string> codePoints = DecodeUtf8(name);
  if (!codePoints) return Status::InvalidArgument("display name is not valid UTF-8");
  if (codePoints->size() < kMinDisplayNameLength) {
    return Status::InvalidArgument("display name is shorter than 3 characters");
  }
  if (codePoints->size() > kMaxDisplayNameLength) {
    return Status::InvalidArgument("display name is longer than 25 characters");
  }
  for (char32_t c : *codePoints) {
    if (c == U';') return Status::InvalidArgument("display name contains ';'");
    if (IsControl(c)) return Status::InvalidArgument("display name contains a control character");
    if (IsInvisibleFormat(c)) return Status::InvalidArgument("display name contains an invisible character");
  }
  return Status::Ok();
}

std::string DisplayNameKey(std::string_view name) {
  std::u32string codePoints = DecodeUtf8(name).value_or(std::u32string());
  for (char32_t& c : codePoints) c = FoldCase(c);
  return EncodeUtf8(codePoints);
}

}  // namespace hv::backend
