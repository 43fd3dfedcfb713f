/*
 * Decides which display names are accepted and when two of them count as the same.
 * ValidateDisplayName decodes the UTF-8, checks the length, then passes the code points to
 * RefusedCharacter and stops at the first one refused. DisplayNameKey makes none of these checks:
 * it folds the name with ICU, then turns it into a look-alike skeleton with one spoof checker
 * shared by the whole process.
 */
#include "backend/display_name.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>

#include "backend/utf8.h"

namespace hv::backend {
namespace {

bool IsVariationSelector(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180D);
}

// Characters that show as nothing, or as something other than themselves, would let "Pig" and "Pig"
// with an invisible mark pass as two names.
const char* RefusedCharacter(char32_t c, bool afterVisible) {
  if (c == U';') return "display name contains ';'";
  auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  switch (category) {
    case U_CONTROL_CHAR:
      return "display name contains a control character";
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return "display name contains a line break";
    case U_PRIVATE_USE_CHAR:
    case U_GENERAL_OTHER_TYPES:  // unassigned
    case U_SURROGATE:
      return "display name contains a character with no agreed look";
    default:
      break;
  }
  // Tested before the ignorable property below, which variation selectors have too; otherwise the
  // one after an emoji would be refused.
  if (IsVariationSelector(c)) return afterVisible ? nullptr : "display name contains an invisible character";
  // Neither test covers the other: the Hangul filler U+3164 is a letter by category yet ignorable,
  // and the Arabic number sign U+0600 is a format character yet not ignorable.
  if (category == U_FORMAT_CHAR ||
      u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    return "display name contains an invisible character";
  }
  return nullptr;
}

// ICU's spoof checker is safe to share between threads once made.
const USpoofChecker* SpoofChecker() {
  // Made on the first call. A failure is kept as well: null is then returned for the life of the
  // process.
  static const USpoofChecker* checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&status);
    if (U_FAILURE(status)) {
      uspoof_close(made);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return made;
  }();
  return checker;
}

}  // namespace

Status ValidateDisplayName(std::string_view name) {
  std::optional<std::u32string> codePoints = DecodeUtf8(name);
  if (!codePoints) return Status::InvalidArgument("display name is not valid UTF-8");
  std::size_t units = 0;
  // Code points above U+FFFF take a surrogate pair in UTF-16, so two pig emoji count as 4 units
  // and just reach the minimum.
  for (char32_t c : *codePoints) units += c > 0xFFFF ? 2 : 1;
  if (units < kMinDisplayNameLength)
    return Status::InvalidArgument("display name is shorter than 4 characters");
  if (units > kMaxDisplayNameLength)
    return Status::InvalidArgument("display name is longer than 25 characters");
  bool afterVisible = false;
  for (char32_t c : *codePoints) {
    if (const char* refused = RefusedCharacter(c, afterVisible)) return Status::InvalidArgument(refused);
    // False at the start and after a selector, so a selector that opens the name or follows
    // another is refused.
    afterVisible = !IsVariationSelector(c);
  }
  return Status::Ok();
}

Result<std::string> DisplayNameKey(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || fold == nullptr) return Status::Internal("cannot load Unicode case folding");
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // Folding comes before the skeleton, which keeps case apart: "PIG" and "Pig" both become "pig"
  // here.
  icu::UnicodeString folded = fold->normalize(text, status);
  if (U_FAILURE(status)) return Status::Internal("cannot fold a display name");

  const USpoofChecker* checker = SpoofChecker();
  if (checker == nullptr) return Status::Internal("cannot load Unicode look-alike data");
  // The skeleton maps every letter to a representative of the letters that look like it.
  icu::UnicodeString skeleton;
  uspoof_getSkeletonUnicodeString(checker, 0, folded, skeleton, &status);
  if (U_FAILURE(status)) return Status::Internal("cannot compare a display name");
  std::string key;
  skeleton.toUTF8String(key);
  return key;
}

}  // namespace hv::backend
