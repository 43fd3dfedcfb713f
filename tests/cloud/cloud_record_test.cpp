// The cloud record's text: field order, number text in the culture, the round trip, and records that
// are rejected whole.
#include "cloud/cloud_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace hv::testing {
namespace {

// Linear search in record order; -1 for an unknown key. A caller that indexes with the result must
// therefore pass a key from the table, while FreshRecordWith given an unknown key returns its
// record unchanged.
int IndexOf(std::string_view key) {
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    if (kCloudRecordFields[i].key == key) return i;
  }
  return -1;
}

// Builds a readable level 2 record and swaps one field's text for the raw text given, unchecked
// and unescaped, so "Pig;gy" yields 47 fields. The numbers of the base record are all whole, which
// lets it read under decimal-comma cultures as well.
std::string FreshRecordWith(std::string_view key, const std::string& text) {
  const Culture en = Culture::ForName("en-US");
  auto store = MakeMemoryPreferenceStore();
  store->SetInt("lvl", 2);
  std::string record = FormatCloudRecord(ReadCloudRecord(*store), en).value();
  // The pieces are views, so the record string must stay alive and unchanged while they are used.
  std::vector<std::string_view> fields = SplitCloudRecord(record);
  std::string out;
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    if (i > 0) out += ';';
    out += i == IndexOf(key) ? text : std::string(fields[i]);
  }
  return out;
}

// 45 separators make 46 fields: 8 + 1 + 1 + 1 + 35. The empty nickname and language each show as
// two separators in a row.
TEST(CloudRecordTest, FreshStoreGivesZerosAndTwoEmptyTexts) {
  auto store = MakeMemoryPreferenceStore();
  std::string record = FormatCloudRecord(ReadCloudRecord(*store), Culture::ForName("en-US")).value();
  EXPECT_EQ(std::count(record.begin(), record.end(), ';'), 45);
  EXPECT_EQ(record,
            "0;0;0;0;0;0;0;0;;0;;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0")
      << "eight zeros, the nickname, one zero, the language, thirty-five zeros";
}

// The record carries no names, so a value's position is its only label: moving a field would make
// stored records read into other keys.
TEST(CloudRecordTest, FieldsStandInTheirFixedOrder) {
  EXPECT_EQ(IndexOf("lvl"), 0);
  EXPECT_EQ(IndexOf("nickname"), 8);
  EXPECT_EQ(IndexOf("language"), 10);
  EXPECT_EQ(IndexOf("costClick1"), 23);
  EXPECT_EQ(IndexOf("profitTime5"), 42);
  EXPECT_EQ(IndexOf("admob"), 44);
  EXPECT_EQ(IndexOf("blockTime"), 45);
}

// Follows a number from the store to its text. 16777217 is 2^24 + 1, which a float cannot hold, so
// it becomes 16777216 and seven digits give 1.677722E+07. Whole-number fields keep all their
// digits, as 2147483647 shows.
TEST(CloudRecordTest, NumbersAreWrittenInTheCulture) {
  struct Case {
    const char* culture;
    const char* key;
    PreferenceValue value;
    const char* text;
  };
  const Case cases[] = {
      {"en-US", "pigs", 16777217.0f, "1.677722E+07"},  // stored as 2^24, written with 7 digits
      {"en-US", "pigs", 0.5f, "0.5"},
      {"de-DE", "pigs", 0.5f, "0,5"},  // the comma does not split the field
      {"en-US", "premiumTime", -30.0f, "-30"},
      {"en-US", "moneyTime", 1e20f, "1E+20"},
      {"en-US", "lvl", int32_t{-3}, "-3"},
      {"en-US", "lvl", int32_t{2147483647}, "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.culture) + " " + c.key + " " + c.text);
    auto store = MakeMemoryPreferenceStore();
    // get_if gives null unless the variant holds that type, so one of the two setters runs and the
    // value is stored under the type its case was written with.
    if (auto* f = std::get_if<float>(&c.value)) store->SetFloat(c.key, *f);
    if (auto* i = std::get_if<int32_t>(&c.value)) store->SetInt(c.key, *i);
    std::string record = FormatCloudRecord(ReadCloudRecord(*store), Culture::ForName(c.culture)).value();
    std::vector<std::string_view> fields = SplitCloudRecord(record);
    ASSERT_EQ(fields.size(), 46u);
    EXPECT_EQ(fields[IndexOf(c.key)], c.text);
  }
}

// Every field with a value of its own, in record order, as the store holds it and as the record
// writes it.
struct LiteralField {
  const char* key;
  // The type held here also picks the typed store call in Put and Get.
  PreferenceValue value;
};
// Apart from lvl, the two texts and the two flags, values follow the position: field 1 is 1.5,
// field 13 is 13, field 45 is 45.5, so a shifted field shows at once. Halves are exact in binary,
// so the floats can be compared with plain equality.
const LiteralField kEveryField[] = {
    {"lvl", int32_t{3}},     {"pigs", 1.5f},          {"moneyPigs", 2.5f},     {"basicMoney", 3.5f},
    {"maxProfit", 4.5f},     {"maxSpentMoney", 5.5f}, {"pigsPerClick", 6.5f},  {"moneyTime", 7.5f},
    {"nickname", "Boar"},    {"premiumTime", 9.5f},   {"language", "ru"},      {"lvlClickIsMax", 1},
    {"lvlTimeIsMax", 0},     {"up1Click", 13},        {"up2Click", 14},        {"up3Click", 15},
    {"up4Click", 16},        {"up5Click", 17},        {"up1Time", 18},         {"up2Time", 19},
    {"up3Time", 20},         {"up4Time", 21},         {"up5Time", 22},         {"costClick1", 23.5f},
    {"costClick2", 24.5f},   {"costClick3", 25.5f},   {"costClick4", 26.5f},   {"costClick5", 27.5f},
    {"costTime1", 28.5f},    {"costTime2", 29.5f},    {"costTime3", 30.5f},    {"costTime4", 31.5f},
    {"costTime5", 32.5f},    {"profitClick1", 33.5f}, {"profitClick2", 34.5f}, {"profitClick3", 35.5f},
    {"profitClick4", 36.5f}, {"profitClick5", 37.5f}, {"profitTime1", 38.5f},  {"profitTime2", 39.5f},
    {"profitTime3", 40.5f},  {"profitTime4", 41.5f},  {"profitTime5", 42.5f},  {"rewardedVideoTimer", 43.5f},
    {"admob", 44},           {"blockTime", 45.5f},
};
// A literal rather than formatter output, so an error shared by the writer and the reader cannot
// hide.
const char kEveryFieldText[] =
    "3;1.5;2.5;3.5;4.5;5.5;6.5;7.5;Boar;9.5;ru;1;0;13;14;15;16;17;18;19;20;21;22;23.5;24.5;25.5;26.5;27.5;"
    "28.5;29.5;30.5;31.5;32.5;33.5;34.5;35.5;36.5;37.5;38.5;39.5;40.5;41.5;42.5;43.5;44;45.5";

void Put(PreferenceStore& store, const char* key, const PreferenceValue& value) {
  if (auto* i = std::get_if<int32_t>(&value)) store.SetInt(key, *i);
  if (auto* f = std::get_if<float>(&value)) store.SetFloat(key, *f);
  if (auto* s = std::get_if<std::string>(&value)) store.SetString(key, *s);
}

// Only the type held by `like` matters, not its value; whatever is neither int nor float is read
// as text.
PreferenceValue Get(const PreferenceStore& store, const char* key, const PreferenceValue& like) {
  if (std::holds_alternative<int32_t>(like)) return store.GetInt(key);
  if (std::holds_alternative<float>(like)) return store.GetFloat(key);
  return store.GetString(key);
}

TEST(CloudRecordTest, EveryFieldStandsInItsPlace) {
  auto store = MakeMemoryPreferenceStore();
  for (const LiteralField& f : kEveryField) Put(*store, f.key, f.value);
  EXPECT_EQ(FormatCloudRecord(ReadCloudRecord(*store), Culture::ForName("en-US")).value(), kEveryFieldText);
}

// Reading is checked in two steps that can fail separately: text into members, then members into
// store keys. Two fields swapped in both the reader and the writer would pass a round trip but not
// this.
TEST(CloudRecordTest, EveryFieldReadsIntoItsKeyAndItsName) {
  Result<CloudRecord> parsed = ParseCloudRecord(kEveryFieldText, Culture::ForName("en-US"));
  ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
  // Designated initialisers must follow the declaration order of CloudRecord, so reordering its
  // members means reordering this list.
  const CloudRecord expected = {
      .lvl = 3,
      .pigs = 1.5f,
      .moneyPigs = 2.5f,
      .basicMoney = 3.5f,
      .maxProfit = 4.5f,
      .maxSpentMoney = 5.5f,
      .pigsPerClick = 6.5f,
      .moneyTime = 7.5f,
      .nickname = "Boar",
      .premiumTime = 9.5f,
      .language = "ru",
      .lvlClickIsMax = 1,
      .lvlTimeIsMax = 0,
      .up1Click = 13,
      .up2Click = 14,
      .up3Click = 15,
      .up4Click = 16,
      .up5Click = 17,
      .up1Time = 18,
      .up2Time = 19,
      .up3Time = 20,
      .up4Time = 21,
      .up5Time = 22,
      .costClick1 = 23.5f,
      .costClick2 = 24.5f,
      .costClick3 = 25.5f,
      .costClick4 = 26.5f,
      .costClick5 = 27.5f,
      .costTime1 = 28.5f,
      .costTime2 = 29.5f,
      .costTime3 = 30.5f,
      .costTime4 = 31.5f,
      .costTime5 = 32.5f,
      .profitClick1 = 33.5f,
      .profitClick2 = 34.5f,
      .profitClick3 = 35.5f,
      .profitClick4 = 36.5f,
      .profitClick5 = 37.5f,
      .profitTime1 = 38.5f,
      .profitTime2 = 39.5f,
      .profitTime3 = 40.5f,
      .profitTime4 = 41.5f,
      .profitTime5 = 42.5f,
      .rewardedVideoTimer = 43.5f,
      .admob = 44,
      .blockTime = 45.5f,
  };
  EXPECT_TRUE(*parsed == expected);
  auto store = MakeMemoryPreferenceStore();
  WriteCloudRecord(*parsed, *store);
  for (const LiteralField& f : kEveryField) EXPECT_EQ(Get(*store, f.key, f.value), f.value) << f.key;
  EXPECT_EQ(store->Entries().size(), std::size(kEveryField)) << "the record's keys and no other";
}

// Uses a decimal-comma culture and a non-ASCII nickname with a space. The float that needs more
// than seven digits is the one value expected to change.
TEST(CloudRecordTest, RoundTripKeepsEveryFieldAndSevenDigits) {
  const Culture ru = Culture::ForName("ru-RU");
  auto store = MakeMemoryPreferenceStore();
  for (const LiteralField& f : kEveryField) Put(*store, f.key, f.value);
  store->SetString("nickname", "Хрюша 2");
  store->SetString("language", "ua");
  store->SetFloat("pigs", 16777217.0f);
  Result<CloudRecord> parsed = ParseCloudRecord(FormatCloudRecord(ReadCloudRecord(*store), ru).value(), ru);
  ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
  auto back = MakeMemoryPreferenceStore();
  WriteCloudRecord(*parsed, *back);
  for (const LiteralField& f : kEveryField) {
    // The store holds 16777216, but its text 1.677722E+07 reads back as 16777220, so this field is
    // checked on its own below.
    if (std::string_view(f.key) == "pigs") continue;
    EXPECT_EQ(Get(*back, f.key, f.value), Get(*store, f.key, f.value)) << f.key;
  }
  EXPECT_EQ(back->GetFloat("pigs"), 16777220.0f) << "2^24 + 4: what 1.677722E+07 reads as";
}

// The cases spoil a record that otherwise reads, as the check after the loop confirms. 4294967296
// is 2^32, which would wrap to 0 if cut to 32 bits, so the reader has to notice the overflow
// rather than truncate.
TEST(CloudRecordTest, FaultyRecordsAreRejectedWhole) {
  const Culture en = Culture::ForName("en-US");
  const std::string good = FreshRecordWith("lvl", "2");
  struct Case {
    const char* what;
    std::string text;
    const Culture culture;
  };
  const Case cases[] = {
      {"45 fields", good.substr(0, good.rfind(';')), en},
      {"47 fields", good + ";0", en},
      {"a nickname with the separator", FreshRecordWith("nickname", "Pig;gy"), en},
      {"an empty record", "", en},
      {"a level that is no number", FreshRecordWith("lvl", "two"), en},
      {"an empty number field", FreshRecordWith("moneyPigs", ""), en},
      {"an int beyond 32 bits", FreshRecordWith("up3Time", "4294967296"), en},
      {"a float with a letter", FreshRecordWith("blockTime", "12x"), en},
      {"a decimal point under a decimal-comma culture", FreshRecordWith("pigs", "1.5"),
       Culture::ForName("ru-RU")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<CloudRecord> parsed = ParseCloudRecord(c.text, c.culture);
    EXPECT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.status().code(), StatusCode::kInvalidArgument);
    EXPECT_NE(parsed.status().message(), "");
  }
  EXPECT_TRUE(ParseCloudRecord(good, en).ok()) << "the unchanged record reads";
  // The text stands for 123450, which is 1,234.5 times 100.
  EXPECT_TRUE(ParseCloudRecord(FreshRecordWith("pigs", " +1,234.5e2 "), en).ok())
      << "white space, sign, group separators and exponent read";
}

// What the game itself never writes is a damaged record, rejected whole with the field named.
TEST(CloudRecordTest, ValuesTheGameNeverWritesAreRejected) {
  const Culture en = Culture::ForName("en-US");
  struct Case {
    const char* key;
    const char* text;
    const char* message;
  };
  // The limits are inclusive, and bad values sit right beside them: -1 and 51 for a count, -1 and
  // 16777217 for the level. The message names the field by zero-based position and key; the letter
  // case of NaN and its sign make no difference.
  const Case cases[] = {
      {"pigs", "NaN", "cloud record rejected: field 1 (pigs) is not a number (NaN)"},
      {"blockTime", "nan", "cloud record rejected: field 45 (blockTime) is not a number (NaN)"},
      {"premiumTime", "-NaN", "cloud record rejected: field 9 (premiumTime) is not a number (NaN)"},
      {"profitTime3", "NaN", "cloud record rejected: field 40 (profitTime3) is not a number (NaN)"},
      {"up1Click", "-1", "cloud record rejected: field 13 (up1Click) is outside 0 to 50"},
      {"up5Time", "51", "cloud record rejected: field 22 (up5Time) is outside 0 to 50"},
      {"up3Time", "2147483647", "cloud record rejected: field 20 (up3Time) is outside 0 to 50"},
      {"lvl", "-1", "cloud record rejected: field 0 (lvl) is outside 0 to 16777216"},
      {"lvl", "16777217", "cloud record rejected: field 0 (lvl) is outside 0 to 16777216"},
      {"lvl", "2147483647", "cloud record rejected: field 0 (lvl) is outside 0 to 16777216"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.text);
    Result<CloudRecord> parsed = ParseCloudRecord(FreshRecordWith(c.key, c.text), en);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.status().code(), StatusCode::kInvalidArgument);
    EXPECT_EQ(parsed.status().message(), c.message);
  }
}

// The game writes negative balances and timers (a clock set back), infinity (an amount past the float
// range), every count from 0 to 50, and level 0 before a new player's first level.
TEST(CloudRecordTest, ValuesTheGameWritesRead) {
  const Culture en = Culture::ForName("en-US");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* key;
    std::string text;
    // One of the two member pointers is set in each case and says which member to compare; the
    // other is null and its value column is ignored.
    float CloudRecord::*floatField;
    int32_t CloudRecord::*intField;
    float floatValue;
    int32_t intValue;
  };
  // 1E+40 is past the largest float, about 3.4E+38, and reads as infinity instead of failing.
  // lvlClickIsMax at -1 and admob at 2147483647 show that the 0 to 50 limit of the purchase counts
  // does not extend to them.
  const Case cases[] = {
      {"pigs", "-12.5", &CloudRecord::pigs, nullptr, -12.5f, 0},
      {"premiumTime", "-30", &CloudRecord::premiumTime, nullptr, -30.0f, 0},
      {"blockTime", "-1E+07", &CloudRecord::blockTime, nullptr, -1e7f, 0},
      {"maxProfit", en.FormatGeneral(inf), &CloudRecord::maxProfit, nullptr, inf, 0},
      {"moneyPigs", en.FormatGeneral(-inf), &CloudRecord::moneyPigs, nullptr, -inf, 0},
      {"pigs", "1E+40", &CloudRecord::pigs, nullptr, inf, 0},
      {"up1Click", "0", nullptr, &CloudRecord::up1Click, 0, 0},
      {"up5Time", "50", nullptr, &CloudRecord::up5Time, 0, 50},
      {"lvl", "0", nullptr, &CloudRecord::lvl, 0, 0},
      {"lvl", "16777216", nullptr, &CloudRecord::lvl, 0, 16777216},
      {"lvlClickIsMax", "-1", nullptr, &CloudRecord::lvlClickIsMax, 0, -1},
      {"admob", "2147483647", nullptr, &CloudRecord::admob, 0, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + (" " + c.text));
    Result<CloudRecord> parsed = ParseCloudRecord(FreshRecordWith(c.key, c.text), en);
    ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
    if (c.floatField) {
      EXPECT_EQ((*parsed).*c.floatField, c.floatValue);
    }
    if (c.intField) {
      EXPECT_EQ((*parsed).*c.intField, c.intValue);
    }
  }
}

// Written as it is, "a;b" would add a separator and give a record of 47 fields, which the reader
// rejects, so formatting fails instead of producing text that cannot be loaded.
TEST(CloudRecordTest, TextWithTheSeparatorIsNeverWritten) {
  const Culture en = Culture::ForName("en-US");
  for (const char* key : {"nickname", "language"}) {
    SCOPED_TRACE(key);
    auto store = MakeMemoryPreferenceStore();
    store->SetString(key, "a;b");
    Result<std::string> record = FormatCloudRecord(ReadCloudRecord(*store), en);
    EXPECT_FALSE(record.ok());
    EXPECT_EQ(record.status().message(),
              "cloud record not uploaded: the nickname or the language holds \";\"");
  }
}

// Whatever a downloaded record holds, reading it either rejects it with a reason or gives values that
// write and read back unchanged: a damaged record never half-loads and never crashes the start-up.
TEST(CloudRecordTest, DamagedRecordsAreRejectedOrReadWhole) {
  const Culture cultures[] = {Culture::ForName("en-US"), Culture::ForName("ru-RU")};
  // Fragments that strain the parser: separators that change the field count, both decimal marks,
  // numbers out of range or cut short, and a lone \x80 byte, which is not valid UTF-8.
  const std::string pieces[] = {";",   ";;",   "",  "-",  "1E+40",      "NaN", "∞",  "0,5", "0.5",
                                "Хрю", "\x80", " ", "\n", "2147483648", "-0",  "1e", "+7"};
  // A fixed seed, and plain remainders instead of the library's distributions, whose results may
  // differ between implementations, keep the damaged records the same from run to run.
  std::mt19937 random(20261223);
  for (const Culture& culture : cultures) {
    SCOPED_TRACE(culture.Name());
    const std::string good = FreshRecordWith("nickname", "Oink");
    for (int round = 0; round < 3000; ++round) {
      std::string damaged = good;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // The + 1 allows the end of the text as a position and keeps the divisor above zero once
        // the text has been cut to nothing. All three edits accept a position equal to the size.
        const size_t at = random() % (damaged.size() + 1);
        switch (random() % 3) {
          case 0:
            damaged.insert(at, pieces[random() % std::size(pieces)]);
            break;
          case 1:
            // Removes 0 to 5 bytes, fewer near the end, and may split a multi-byte character
            // inserted earlier.
            damaged.erase(at, random() % 6);
            break;
          default:
            damaged.resize(at);
            break;
        }
      }
      Result<CloudRecord> parsed = ParseCloudRecord(damaged, culture);
      if (!parsed.ok()) {
        EXPECT_FALSE(parsed.status().message().empty()) << damaged;
        continue;
      }
      // The comparison is between texts, not records, because the first write may round: 16777216
      // becomes 1.677722E+07, reads as 16777220, and then writes 1.677722E+07 again.
      Result<std::string> again = FormatCloudRecord(*parsed, culture);
      ASSERT_TRUE(again.ok()) << damaged;
      Result<CloudRecord> reread = ParseCloudRecord(*again, culture);
      ASSERT_TRUE(reread.ok()) << *again;
      // Seven-digit floats settle after one trip; every other field comes back as it was read.
      EXPECT_EQ(FormatCloudRecord(*reread, culture).value(), *again) << damaged;
    }
  }
}

}  // namespace
}  // namespace hv::testing
