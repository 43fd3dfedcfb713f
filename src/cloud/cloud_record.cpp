/*
 * Moves the player's saved progress between the preference store, a CloudRecord in memory and a
 * single line of text. One ordered table, kCloudRecordFields, drives the store and text
 * conversions: each loop visits a field's member pointer, and the member's type selects the int,
 * float or string handling. Going out, a record is read from the store and then formatted; coming
 * back, text is split, parsed and checked before it can be written to the store. Ranges and NaN
 * are checked only while parsing, so the store functions pass values through as they are.
 * Formatting and parsing have to be given matching cultures, because the text doesn't say which
 * one wrote it.
 */
#include "cloud/cloud_record.h"

#include <cmath>
#include <utility>

namespace hv {

namespace {

using R = CloudRecord;
// Lower bound for the level and the purchase counts, so a negative value in any of them is refused
// when parsed.
constexpr int32_t kNone = 0;

// The field list with an int field's range; every other int field takes any 32-bit value.
constexpr RecordField Count(const char* key, int32_t R::*member) {
  // Both ends are inclusive: "0" and "50" parse, "-1" and "51" are rejected.
  return {key, member, kNone, kRecordPurchasesMax};
}

// The text of a 32-bit int: whole numbers carry no separators of any culture, only the sign.
std::string IntText(int32_t v, const Culture& culture) {
  // Widened to 64 bits before negating, because the lowest int has no positive 32-bit counterpart:
  // -2147483648 becomes the culture's sign followed by 2147483648.
  return v < 0 ? culture.NegativeSign() + std::to_string(-static_cast<int64_t>(v)) : std::to_string(v);
}

// The index counts from 0, as the table does, so "lvl" is field 0 and "blockTime" is field 45.
Status Rejected(int index, const RecordField& field, std::string_view why) {
  // The field's text is the player's progress, not a credential; the key is enough to find the fault.
  return Status::InvalidArgument("cloud record rejected: field " + std::to_string(index) + " (" + field.key +
                                 ") " + std::string(why));
}

}  // namespace

// Position is the only link between a value in the text and its key. Swapping two rows of the same
// type would still parse older texts, but into the wrong members. A missing row would still
// compile and leave a last entry with a null key, so the row count must match
// kCloudRecordFieldCount.
const std::array<RecordField, kCloudRecordFieldCount> kCloudRecordFields = {{
    {"lvl", &R::lvl, kNone, kHighestRecordLevel},
    {"pigs", &R::pigs},
    {"moneyPigs", &R::moneyPigs},
    {"basicMoney", &R::basicMoney},
    {"maxProfit", &R::maxProfit},
    {"maxSpentMoney", &R::maxSpentMoney},
    {"pigsPerClick", &R::pigsPerClick},
    {"moneyTime", &R::moneyTime},
    {"nickname", &R::nickname},
    {"premiumTime", &R::premiumTime},
    {"language", &R::language},
    {"lvlClickIsMax", &R::lvlClickIsMax},
    {"lvlTimeIsMax", &R::lvlTimeIsMax},
    Count("up1Click", &R::up1Click),
    Count("up2Click", &R::up2Click),
    Count("up3Click", &R::up3Click),
    Count("up4Click", &R::up4Click),
    Count("up5Click", &R::up5Click),
    Count("up1Time", &R::up1Time),
    Count("up2Time", &R::up2Time),
    Count("up3Time", &R::up3Time),
    Count("up4Time", &R::up4Time),
    Count("up5Time", &R::up5Time),
    {"costClick1", &R::costClick1},
    {"costClick2", &R::costClick2},
    {"costClick3", &R::costClick3},
    {"costClick4", &R::costClick4},
    {"costClick5", &R::costClick5},
    {"costTime1", &R::costTime1},
    {"costTime2", &R::costTime2},
    {"costTime3", &R::costTime3},
    {"costTime4", &R::costTime4},
    {"costTime5", &R::costTime5},
    {"profitClick1", &R::profitClick1},
    {"profitClick2", &R::profitClick2},
    {"profitClick3", &R::profitClick3},
    {"profitClick4", &R::profitClick4},
    {"profitClick5", &R::profitClick5},
    {"profitTime1", &R::profitTime1},
    {"profitTime2", &R::profitTime2},
    {"profitTime3", &R::profitTime3},
    {"profitTime4", &R::profitTime4},
    {"profitTime5", &R::profitTime5},
    {"rewardedVideoTimer", &R::rewardedVideoTimer},
    {"admob", &R::admob},
    {"blockTime", &R::blockTime},
}};

CloudRecord ReadCloudRecord(const PreferenceStore& store) {
  CloudRecord record;
  for (const RecordField& field : kCloudRecordFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<T, int32_t>) {
            record.*member = store.GetInt(field.key);
          } else if constexpr (std::is_same_v<T, float>) {
            record.*member = store.GetFloat(field.key);
          } else {
            record.*member = store.GetString(field.key);
          }
        },
        field.member);
  }
  return record;
}

void WriteCloudRecord(const CloudRecord& record, PreferenceStore& store) {
  for (const RecordField& field : kCloudRecordFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(record.*member)>;
          // The record is const here, so the member's type carries const as well; comparing with
          // plain int32_t would never match and would send numbers to the string branch.
          if constexpr (std::is_same_v<T, const int32_t>) {
            store.SetInt(field.key, record.*member);
          } else if constexpr (std::is_same_v<T, const float>) {
            store.SetFloat(field.key, record.*member);
          } else {
            store.SetString(field.key, record.*member);
          }
        },
        field.member);
  }
}

Result<std::string> FormatCloudRecord(const CloudRecord& record, const Culture& culture) {
  std::string text;
  for (const RecordField& field : kCloudRecordFields) {
    // Comparing addresses singles out the first row, so separators stand only between fields: 46
    // fields, 45 separators, none at the end.
    if (&field != kCloudRecordFields.data()) text += kCloudRecordSeparator;
    Status status = std::visit(
        [&](auto member) -> Status {
          const auto& value = record.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, int32_t>) {
            text += IntText(value, culture);
          } else if constexpr (std::is_same_v<T, float>) {
            text += culture.FormatGeneral(value);
          } else {
            // A nickname such as "a;b" would turn 46 fields into 47, which ParseCloudRecord
            // refuses.
            if (value.find(kCloudRecordSeparator) != std::string::npos) {
              return Status::InvalidArgument(
                  "cloud record not uploaded: the nickname or the language holds \";\"");
            }
            text += value;
          }
          return Status::Ok();
        },
        field.member);
    if (!status.ok()) return status;
  }
  return text;
}

// The views point into the caller's text, which must outlive them. Empty text gives one empty
// field, and "a;" gives "a" and an empty one.
std::vector<std::string_view> SplitCloudRecord(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(kCloudRecordSeparator, begin);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(begin));
      return fields;
    }
    fields.push_back(text.substr(begin, end - begin));
    // After a trailing separator this equals the text's length, where the search finds nothing and
    // substr still validly returns an empty view.
    begin = end + 1;
  }
}

Result<CloudRecord> ParseCloudRecord(std::string_view text, const Culture& culture) {
  std::vector<std::string_view> fields = SplitCloudRecord(text);
  // Checked first, since the loop below indexes the split fields by table position.
  if (fields.size() != kCloudRecordFieldCount) {
    return Status::InvalidArgument("cloud record rejected: " + std::to_string(fields.size()) +
                                   " fields instead of " + std::to_string(kCloudRecordFieldCount));
  }
  CloudRecord record;
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    const RecordField& field = kCloudRecordFields[i];
    const std::string_view fieldText = fields[i];
    Status status = std::visit(
        [&](auto member) -> Status {
          using T = std::remove_reference_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<T, int32_t>) {
            std::optional<int32_t> v = culture.ParseInt(fieldText);
            if (!v) return Rejected(i, field, "does not read as a number");
            // Fields without a range of their own carry the full int limits, so this test passes
            // for them.
            if (*v < field.min || *v > field.max) {
              return Rejected(
                  i, field,
                  "is outside " + IntText(field.min, culture) + " to " + IntText(field.max, culture));
            }
            record.*member = *v;
          } else if constexpr (std::is_same_v<T, float>) {
            std::optional<float> v = culture.ParseFloat(fieldText);
            if (!v) return Rejected(i, field, "does not read as a number");
            // Infinity is what an amount past the float range becomes; NaN the game never writes, and
            // a NaN balance would stay NaN for good.
            if (std::isnan(*v)) return Rejected(i, field, "is not a number (NaN)");
            record.*member = *v;
          } else {
            // Copied out of the view, so the record doesn't depend on the lifetime of the text.
            record.*member = std::string(fieldText);
          }
          return Status::Ok();
        },
        field.member);
    // The first bad field ends the parse; the partly filled record is local and never reaches the
    // caller.
    if (!status.ok()) return status;
  }
  return record;
}

}  // namespace hv
