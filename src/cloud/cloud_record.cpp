#include "cloud/cloud_record.h"

namespace hv {

namespace {
constexpr RecordFieldType I = RecordFieldType::Int;
constexpr RecordFieldType F = RecordFieldType::Float;
constexpr RecordFieldType S = RecordFieldType::String;
}  // namespace

const std::array<RecordField, kCloudRecordFieldCount> kCloudRecordFields = {{
    {"lvl", I},          {"pigs", F},          {"moneyPigs", F},    {"basicMoney", F},
    {"maxProfit", F},    {"maxSpentMoney", F}, {"pigsPerClick", F}, {"moneyTime", F},
    {"nickname", S},     {"premiumTime", F},   {"language", S},     {"lvlClickIsMax", I},
    {"lvlTimeIsMax", I}, {"up1Click", I},      {"up2Click", I},     {"up3Click", I},
    {"up4Click", I},     {"up5Click", I},      {"up1Time", I},      {"up2Time", I},
    {"up3Time", I},      {"up4Time", I},       {"up5Time", I},      {"costClick1", F},
    {"costClick2", F},   {"costClick3", F},    {"costClick4", F},   {"costClick5", F},
    {"costTime1", F},    {"costTime2", F},     {"costTime3", F},    {"costTime4", F},
    {"costTime5", F},    {"profitClick1", F},  {"profitClick2", F}, {"profitClick3", F},
    {"profitClick4", F}, {"profitClick5", F},  {"profitTime1", F},  {"profitTime2", F},
    {"profitTime3", F},  {"profitTime4", F},   {"profitTime5", F},  {"rewardedVideoTimer", F},
    {"admob", I},        {"blockTime", F},
}};

CloudRecordValues ReadCloudRecord(const PreferenceStore& store) {
  CloudRecordValues values;
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    const RecordField& field = kCloudRecordFields[i];
    switch (field.type) {
      case RecordFieldType::Int:
        values[i] = store.GetInt(field.key);
        break;
      case RecordFieldType::Float:
        values[i] = store.GetFloat(field.key);
        break;
      case RecordFieldType::String:
        values[i] = store.GetString(field.key);
        break;
    }
  }
  return values;
}

void WriteCloudRecord(const CloudRecordValues& values, PreferenceStore& store) {
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    const char* key = kCloudRecordFields[i].key;
    if (auto* v = std::get_if<int32_t>(&values[i])) {
      store.SetInt(key, *v);
    } else if (auto* f = std::get_if<float>(&values[i])) {
      store.SetFloat(key, *f);
    } else {
      store.SetString(key, std::get<std::string>(values[i]));
    }
  }
}

std::optional<std::string> FormatCloudRecord(const CloudRecordValues& values, const Culture& culture) {
  std::string text;
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    if (i > 0) text += kCloudRecordSeparator;
    if (auto* v = std::get_if<int32_t>(&values[i])) {
      // Whole numbers carry no separators of any culture, only the sign.
      text +=
          *v < 0 ? culture.NegativeSign() + std::to_string(-static_cast<int64_t>(*v)) : std::to_string(*v);
    } else if (auto* f = std::get_if<float>(&values[i])) {
      text += culture.FormatGeneral(*f);
    } else {
      const std::string& s = std::get<std::string>(values[i]);
      if (s.find(kCloudRecordSeparator) != std::string::npos) return std::nullopt;
      text += s;
    }
  }
  return text;
}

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
    begin = end + 1;
  }
}

ParsedCloudRecord ParseCloudRecord(std::string_view text, const Culture& culture) {
  ParsedCloudRecord result;
  std::vector<std::string_view> fields = SplitCloudRecord(text);
  if (fields.size() != kCloudRecordFieldCount) {
    result.error = "cloud record rejected: " + std::to_string(fields.size()) + " fields instead of " +
                   std::to_string(kCloudRecordFieldCount);
    return result;
  }
  CloudRecordValues values;
  for (int i = 0; i < kCloudRecordFieldCount; ++i) {
    const RecordField& field = kCloudRecordFields[i];
    switch (field.type) {
      case RecordFieldType::Int:
        if (auto v = culture.ParseInt(fields[i])) {
          values[i] = *v;
          continue;
        }
        break;
      case RecordFieldType::Float:
        if (auto v = culture.ParseFloat(fields[i])) {
          values[i] = *v;
          continue;
        }
        break;
      case RecordFieldType::String:
        values[i] = std::string(fields[i]);
        continue;
    }
    // The field's text is the player's progress, not a credential; the key is enough to find the fault.
    result.error = "cloud record rejected: field " + std::to_string(i) + " (" + field.key +
                   ") does not read as a number";
    return result;
  }
  result.values = std::move(values);
  return result;
}

}  // namespace hv
