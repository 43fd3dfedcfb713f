#include "backend/display_name.h"

#include <gtest/gtest.h>

#include <string>

#include "backend/utf8.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

TEST(Utf8Test, RefusesMalformedSequences) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"lone continuation byte", "ab\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte form", "\xE0\x80\xAF"},
      {"UTF-16 surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut off at the end", "ok\xE2\x82"},
      {"invalid lead byte", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_FALSE(IsValidUtf8(c.text)) << c.what;
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("Свинка ґєії €𝄞"));
}

TEST(DisplayNameTest, AcceptsAndRefusesByTheRules) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"ab", false},  // 2 characters
      {"abc", true},  // 3
      {"Ёж!", true},  // 3 code points, 5 bytes
      {"Їжак", true},
      {std::string(25, 'x'), true},        // 25
      {std::string(26, 'x'), false},       // 26
      {"Щ" + std::string(24, 'x'), true},  // 25 code points, 26 bytes: length counts characters
      {"pig;boss", false},
      {"pig\nboss", false},
      {"pig\tboss", false},
      {std::string("pig\0boss", 8), false},
      {"pig\x7F"
       "boss",
       false},
      {"pig\xC2\x85"
       "boss",
       false},  // C1 control NEL
      {"pig\xE2\x80\x8B"
       "boss",
       false},  // zero-width space
      {"pig\xE2\x80\xAE"
       "boss",
       false},  // right-to-left override
      {"pig\xFF"
       "boss",
       false},
      {"Farmer Joe", true},
  };
  for (const auto& c : cases) {
    Status s = ValidateDisplayName(c.name);
    EXPECT_EQ(s.ok(), c.accepted) << "name of " << c.name.size() << " bytes: " << s.ToString();
    if (!s.ok()) {
      EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
      EXPECT_EQ(s.message().find(c.name), std::string::npos) << "the message repeats the name";
    }
  }
}

TEST(DisplayNameTest, KeyFoldsLetterCaseOfLatinGreekAndCyrillic) {
  const struct {
    const char* upper;
    const char* lower;
  } pairs[] = {
      {"PIG BOSS", "pig boss"}, {"ÀÉÎÕÜÞ", "àéîõüþ"}, {"ŁĄŻŃŸ", "łążńÿ"},
      {"ΧΟΙΡΟΣ", "χοιροσ"},     {"ХРЮША", "хрюша"},   {"ЁЖИК", "ёжик"},
      {"ҐЄІЇ", "ґєії"},         {"ЎЂЉЊЋЏ", "ўђљњћџ"}, {"ӘҒҚҢӨҰҮҺ", "әғқңөұүһ"},
  };
  for (const auto& p : pairs) EXPECT_EQ(DisplayNameKey(p.upper), p.lower) << p.upper;
  // Letters that only look alike stay apart: Latin i and Ukrainian і are different names.
  EXPECT_NE(DisplayNameKey("Pig"), DisplayNameKey("Pіg"));
  // Signs with no case stay as they are.
  EXPECT_EQ(DisplayNameKey("×÷123_-€"), "×÷123_-€");
}

}  // namespace
}  // namespace hv::testing
