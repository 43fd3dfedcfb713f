#pragma once
// The cloud record: 46 saved keys as one text, the fields joined by ";" in a fixed order, numbers in the
// device's culture (floats in their general 7-digit form). No header, no count, no escaping: a text
// field that holds ";" would split the record, so such a text is never written.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"
#include "platform/culture.h"
#include "platform/preference_store.h"

namespace hv {

inline constexpr int kCloudRecordFieldCount = 46;
inline constexpr char kCloudRecordSeparator = ';';

// The record's values, named as the keys they are read from and written back to.
struct CloudRecord {
  int32_t lvl = 0;
  float pigs = 0, moneyPigs = 0, basicMoney = 0, maxProfit = 0, maxSpentMoney = 0, pigsPerClick = 0;
  float moneyTime = 0;
  std::string nickname;
  float premiumTime = 0;
  std::string language;
  int32_t lvlClickIsMax = 0, lvlTimeIsMax = 0;
  int32_t up1Click = 0, up2Click = 0, up3Click = 0, up4Click = 0, up5Click = 0;
  int32_t up1Time = 0, up2Time = 0, up3Time = 0, up4Time = 0, up5Time = 0;
  float costClick1 = 0, costClick2 = 0, costClick3 = 0, costClick4 = 0, costClick5 = 0;
  float costTime1 = 0, costTime2 = 0, costTime3 = 0, costTime4 = 0, costTime5 = 0;
  float profitClick1 = 0, profitClick2 = 0, profitClick3 = 0, profitClick4 = 0, profitClick5 = 0;
  float profitTime1 = 0, profitTime2 = 0, profitTime3 = 0, profitTime4 = 0, profitTime5 = 0;
  float rewardedVideoTimer = 0;
  int32_t admob = 0;
  float blockTime = 0;

  friend bool operator==(const CloudRecord&, const CloudRecord&) = default;
};

// The highest farm level a record may hold. A level-up takes at least 500 purchases, so no farm comes
// near it; beyond it the shops, which price a level from the level as a 32-bit float, could no longer
// tell one level from the next.
inline constexpr int32_t kHighestRecordLevel = 1 << 24;
// Purchases of one upgrade at one farm level.
inline constexpr int32_t kRecordPurchasesMax = 50;

// One field: its key, the value it fills (its type is the field's: a 32-bit int, a 32-bit float or a
// text) and, for an int, the values the game can write there.
struct RecordField {
  using Member = std::variant<int32_t CloudRecord::*, float CloudRecord::*, std::string CloudRecord::*>;
  const char* key;
  Member member;
  int32_t min = std::numeric_limits<int32_t>::min();
  int32_t max = std::numeric_limits<int32_t>::max();
};

// The fields in record order: "lvl" first, "blockTime" last.
extern const std::array<RecordField, kCloudRecordFieldCount> kCloudRecordFields;

// Reads the 46 keys (absent keys give 0, 0.0 and "").
CloudRecord ReadCloudRecord(const PreferenceStore& store);
// Writes the 46 keys in record order, each with the store operation of its type.
void WriteCloudRecord(const CloudRecord& record, PreferenceStore& store);

// The record text; InvalidArgument when a text field holds the separator: that record could not be
// read back.
Result<std::string> FormatCloudRecord(const CloudRecord& record, const Culture& culture);

// Splits at every separator; an empty text between two separators is a field of its own.
std::vector<std::string_view> SplitCloudRecord(std::string_view text);

// Reads a whole record: exactly 46 fields whose number fields all read in `culture` and hold what the
// game itself writes: no NaN in any float (infinity and negative amounts are written, so they read),
// 0 to 50 purchases of each upgrade and a level from 0 (a game before its first level) to
// kHighestRecordLevel. A record that fails anywhere is rejected whole: InvalidArgument, with a message
// for the log that names the field but not its text.
Result<CloudRecord> ParseCloudRecord(std::string_view text, const Culture& culture);

}  // namespace hv
