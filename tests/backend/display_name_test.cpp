/*
 * Checks three layers of name handling, each from tables of cases: whether bytes are well-formed
 * UTF-8, whether a name may be used at all, and whether two names count as the same one. The last
 * is decided by comparing the keys that DisplayNameKey derives, never by comparing the names
 * themselves. Each row carries a description that is printed when it fails, since many of the
 * names differ only in characters that cannot be seen.
 */
#include "backend/display_name.h"

#include <gtest/gtest.h>

#include <string>

#include "backend/utf8.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

TEST(Utf8Test, RefusesMalformedSequences) {
  // Overlong forms spell a character in more bytes than it needs: C0 AF carries the bits of 2F, a
  // plain slash, and so does E0 80 AF. ED A0 80 would decode to the surrogate D800, and F4 90 80
  // 80 to 110000, one past the last code point.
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
  // Takes in sequences of every length: one byte for the space, two for Cyrillic, three for the
  // euro sign, four for the clef.
  EXPECT_TRUE(IsValidUtf8("Свинка ґєії €𝄞"));
}

TEST(DisplayNameTest, AcceptsAndRefusesByTheRules) {
  // Some literals are split in two because a hex escape swallows every hex digit after it, and the
  // b of "boss" is one. The name is a std::string so that a NUL inside it survives; that row gives
  // its length, 3 + 1 + 4 = 8.
  const struct {
    const char* what;
    std::string name;
    bool accepted;
  } cases[] = {
      {"3 letters", "abc", false},
      {"4 letters", "abcd", true},
      {"3 code points in 5 bytes", "Ёж!", false},
      {"Ukrainian", "Їжак", true},
      // The game counts UTF-16 units: two emoji are four and it sends them, so they must pass here.
      {"two emoji", "😀😀", true},
      {"one emoji and a letter", "😀a", false},
      {"25 units", std::string(25, 'x'), true},
      {"26 units", std::string(26, 'x'), false},
      {"25 units in 26 bytes", "Щ" + std::string(24, 'x'), true},
      {"12 emoji and a letter: 25 units",
       [] {
         std::string s;
         // Each pig lies above U+FFFF and takes two UTF-16 units but four UTF-8 bytes: 12 * 2 + 1
         // = 25 units in 49 bytes.
         for (int i = 0; i < 12; ++i) s += "🐷";
         return s + "x";
       }(),
       true},
      {"13 emoji: 26 units",
       [] {
         std::string s;
         for (int i = 0; i < 13; ++i) s += "🐷";
         return s;
       }(),
       false},
      {"emoji with its presentation selector", "Pig ❤️", true},
      {"selector with nothing before it", "\xEF\xB8\x8FPiggy", false},
      {"space inside", "Farmer Joe", true},
      {"record separator", "pig;boss", false},
      {"line feed", "pig\nboss", false},
      {"tab", "pig\tboss", false},
      {"NUL", std::string("pig\0boss", 8), false},
      {"DEL",
       "pig\x7F"
       "boss",
       false},
      {"C1 control NEL",
       "pig\xC2\x85"
       "boss",
       false},
      {"zero-width space",
       "pig\xE2\x80\x8B"
       "boss",
       false},
      {"zero-width joiner",
       "pig\xE2\x80\x8D"
       "boss",
       false},
      {"soft hyphen",
       "pig\xC2\xAD"
       "boss",
       false},
      {"right-to-left override",
       "pig\xE2\x80\xAE"
       "boss",
       false},
      {"word joiner",
       "pig\xE2\x81\xA0"
       "boss",
       false},
      {"Hangul filler, invisible",
       "pig\xE3\x85\xA4"
       "boss",
       false},
      {"Mongolian vowel separator",
       "pig\xE1\xA0\x8E"
       "boss",
       false},
      {"tag character",
       "pig\xF3\xA0\x80\x81"
       "boss",
       false},
      {"line separator",
       "pig\xE2\x80\xA8"
       "boss",
       false},
      {"private use",
       "pig\xEE\x80\x80"
       "boss",
       false},
      {"unassigned",
       "pig\xF0\xAF\xBF\xBF"
       "boss",
       false},
      {"malformed UTF-8",
       "pig\xFF"
       "boss",
       false},
  };
  for (const auto& c : cases) {
    Status s = ValidateDisplayName(c.name);
    EXPECT_EQ(s.ok(), c.accepted) << c.what << ": " << s.ToString();
    if (!s.ok()) {
      EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
      // A refusal must not echo the player's text. The search means something only because no
      // refused name in the table is empty: an empty one would be found in any message.
      EXPECT_EQ(s.message().find(c.name), std::string::npos) << "the message repeats the name";
    }
  }
}

// A failed key is recorded here and comes back as an empty string, so the caller's comparison
// still runs. ASSERT_TRUE cannot be used, as it returns nothing from a function that must return a
// string.
std::string Key(const std::string& name) {
  Result<std::string> key = DisplayNameKey(name);
  EXPECT_TRUE(key.ok()) << key.status().ToString();
  return key.ok() ? *key : std::string();
}

TEST(DisplayNameTest, NamesThatLookAlikeShareTheirKey) {
  const struct {
    const char* what;
    const char* a;
    const char* b;
  } same[] = {
      {"Latin case", "PIG BOSS", "pig boss"},
      {"Latin-1 case", "ÀÉÎÕÜÞ", "àéîõüþ"},
      {"Latin Extended-A case", "ŁĄŻŃŸ", "łążńÿ"},
      {"Greek case and final sigma", "ΧΟΙΡΟΣ", "χοιρος"},
      {"Russian case", "ХРЮША", "хрюша"},
      {"Ukrainian case", "ҐЄІЇ", "ґєії"},
      {"Serbian case", "ЎЂЉЊЋЏ", "ўђљњћџ"},
      {"Kazakh case", "ӘҒҚҢӨҰҮҺ", "әғқңөұүһ"},
      {"German sharp s", "Straße", "STRASSE"},
      {"full-width letters", "Ｐｉｇｇｙ", "Piggy"},
      {"composed and decomposed accent", "Café", "Cafe\xCC\x81"},
      {"ligature", "ﬁsher", "fisher"},
      {"Cyrillic а in a Latin name", "Hrusha", "Hrush\xD0\xB0"},
      {"Ukrainian і for Latin i", "Pig boss", "P\xD1\x96g boss"},
      {"Greek omicron for Latin o", "Farmer Bob",
       "Farmer B\xCE\xBF"
       "b"},
      {"Cyrillic name with a Latin o", "Хрюша Ворон", "Хрюша Вoрон"},
      {"presentation selector", "Pig ❤️", "Pig ❤"},
  };
  // Only equality is checked, so the form of the key may change without touching these rows.
  for (const auto& c : same) EXPECT_EQ(Key(c.a), Key(c.b)) << c.what;

  // The other side of the rule: folding must not go so far that names a player can tell apart
  // collide. Spaces, digits and the choice of emoji still count.
  const struct {
    const char* what;
    const char* a;
    const char* b;
  } different[] = {
      {"another letter", "Piggy", "Peggy"},    {"another digit", "Farm 12", "Farm 13"},
      {"a space more", "Pig boss", "Pigboss"}, {"Russian and Ukrainian words", "Свинка", "Свинько"},
      {"another emoji", "😀😀", "😃😃"},
  };
  for (const auto& c : different) EXPECT_NE(Key(c.a), Key(c.b)) << c.what;
}

}  // namespace
}  // namespace hv::testing
