// The cloud record's text: field order, number text in the culture, the round trip, and records that
// are rejected whole.
#include "cloud/cloud_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace hv::testing {
namespace {

int IndexOf(std::string_view key) {
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    if (kCloudRecordFields[i].key == key) return i;
  }
  return -1;
}

std::string FreshRecordWith(std::string_view key, std::string text) {
  const Culture en = Culture::ForName("en-US");
  auto store = MakeMemoryPreferenceStore();
  store->SetInt("lvl", 2);
  std::string record = *FormatCloudRecord(ReadCloudRecord(*store), en);
  std::vector<std::string_view> fields = SplitCloudRecord(record);
  std::string out;
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    if (i > 0) out += ';';
    out += i == IndexOf(key) ? text : std::string(fields[i]);
  }
  return out;
}

TEST(CloudRecordTest, FreshStoreGivesZerosAndTwoEmptyTexts) {
  auto store = MakeMemoryPreferenceStore();
  std::string record = *FormatCloudRecord(ReadCloudRecord(*store), Culture::ForName("en-US"));
  EXPECT_EQ(std::count(record.begin(), record.end(), ';'), 45);
  EXPECT_EQ(record,
            "0;0;0;0;0;0;0;0;;0;;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0")
      << "eight zeros, the nickname, one zero, the language, thirty-five zeros";
}

TEST(CloudRecordTest, FieldsStandInTheirFixedOrder) {
  EXPECT_EQ(IndexOf("lvl"), 0);
  EXPECT_EQ(IndexOf("nickname"), 8);
  EXPECT_EQ(IndexOf("language"), 10);
  EXPECT_EQ(IndexOf("costClick1"), 23);
  EXPECT_EQ(IndexOf("profitTime5"), 42);
  EXPECT_EQ(IndexOf("admob"), 44);
  EXPECT_EQ(IndexOf("blockTime"), 45);
}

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
    if (auto* f = std::get_if<float>(&c.value)) store->SetFloat(c.key, *f);
    if (auto* i = std::get_if<int32_t>(&c.value)) store->SetInt(c.key, *i);
    std::string record = *FormatCloudRecord(ReadCloudRecord(*store), Culture::ForName(c.culture));
    std::vector<std::string_view> fields = SplitCloudRecord(record);
    ASSERT_EQ(fields.size(), 46u);
    EXPECT_EQ(fields[IndexOf(c.key)], c.text);
  }
}

TEST(CloudRecordTest, RoundTripKeepsEveryFieldAndSevenDigits) {
  const Culture ru = Culture::ForName("ru-RU");
  auto store = MakeMemoryPreferenceStore();
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    const RecordField& f = kCloudRecordFields[i];
    if (f.type == RecordFieldType::Int) store->SetInt(f.key, i + 1);
    if (f.type == RecordFieldType::Float) store->SetFloat(f.key, 0.25f + static_cast<float>(i));
  }
  store->SetString("nickname", "Хрюша 2");
  store->SetString("language", "ua");
  store->SetFloat("pigs", 16777217.0f);
  ParsedCloudRecord parsed = ParseCloudRecord(*FormatCloudRecord(ReadCloudRecord(*store), ru), ru);
  ASSERT_TRUE(parsed.values) << parsed.error;
  auto back = MakeMemoryPreferenceStore();
  WriteCloudRecord(*parsed.values, *back);
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    const char* key = kCloudRecordFields[i].key;
    if (std::string_view(key) == "pigs") continue;
    EXPECT_EQ(back->GetInt(key), store->GetInt(key)) << key;
    EXPECT_EQ(back->GetFloat(key), store->GetFloat(key)) << key;
    EXPECT_EQ(back->GetString(key), store->GetString(key)) << key;
  }
  EXPECT_EQ(back->GetFloat("pigs"), 16777220.0f) << "2^24 + 4: what 1.677722E+07 reads as";
}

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
    ParsedCloudRecord parsed = ParseCloudRecord(c.text, c.culture);
    EXPECT_FALSE(parsed.values);
    EXPECT_NE(parsed.error, "");
  }
  EXPECT_TRUE(ParseCloudRecord(good, en).values) << "the unchanged record reads";
  EXPECT_TRUE(ParseCloudRecord(FreshRecordWith("pigs", " +1,234.5e2 "), en).values)
      << "white space, sign, group separators and exponent read";
}

TEST(CloudRecordTest, TextWithTheSeparatorIsNeverWritten) {
  const Culture en = Culture::ForName("en-US");
  for (const char* key : {"nickname", "language"}) {
    SCOPED_TRACE(key);
    auto store = MakeMemoryPreferenceStore();
    store->SetString(key, "a;b");
    EXPECT_FALSE(FormatCloudRecord(ReadCloudRecord(*store), en));
  }
}

// Whatever a downloaded record holds, reading it either rejects it with a reason or gives values that
// write and read back unchanged: a damaged record never half-loads and never crashes the start-up.
TEST(CloudRecordTest, DamagedRecordsAreRejectedOrReadWhole) {
  const Culture cultures[] = {Culture::ForName("en-US"), Culture::ForName("ru-RU")};
  const std::string pieces[] = {";",   ";;",   "",  "-",  "1E+40",      "NaN", "∞",  "0,5", "0.5",
                                "Хрю", "\x80", " ", "\n", "2147483648", "-0",  "1e", "+7"};
  std::mt19937 random(20261223);
  for (const Culture& culture : cultures) {
    SCOPED_TRACE(culture.Name());
    const std::string good = FreshRecordWith("nickname", "Oink");
    for (int round = 0; round < 3000; ++round) {
      std::string damaged = good;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % (damaged.size() + 1);
        switch (random() % 3) {
          case 0:
            damaged.insert(at, pieces[random() % std::size(pieces)]);
            break;
          case 1:
            damaged.erase(at, random() % 6);
            break;
          default:
            damaged.resize(at);
            break;
        }
      }
      ParsedCloudRecord parsed = ParseCloudRecord(damaged, culture);
      if (!parsed.values) {
        EXPECT_FALSE(parsed.error.empty()) << damaged;
        continue;
      }
      std::optional<std::string> again = FormatCloudRecord(*parsed.values, culture);
      ASSERT_TRUE(again) << damaged;
      ParsedCloudRecord reread = ParseCloudRecord(*again, culture);
      ASSERT_TRUE(reread.values) << *again;
      // Seven-digit floats settle after one trip; every other field comes back as it was read.
      EXPECT_EQ(FormatCloudRecord(*reread.values, culture), again) << damaged;
    }
  }
}

}  // namespace
}  // namespace hv::testing
