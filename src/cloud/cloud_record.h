#pragma once
// The cloud record: 46 saved keys as one text, the fields joined by ";" in a fixed order, numbers in the
// device's culture (floats in their general 7-digit form). No header, no count, no escaping: a text
// field that holds ";" would split the record, so such a text is never written.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/culture.h"
#include "platform/preference_store.h"

namespace hv {

inline constexpr int kCloudRecordFieldCount = 46;
inline constexpr char kCloudRecordSeparator = ';';

enum class RecordFieldType { Int, Float, String };

struct RecordField {
  const char* key;  // the store key the field is read from and written back to
  RecordFieldType type;
};

// The fields in record order: "lvl" first, "blockTime" last.
extern const std::array<RecordField, kCloudRecordFieldCount> kCloudRecordFields;

// One value per field, in record order; each holds the type of its field.
using CloudRecordValues = std::array<PreferenceValue, kCloudRecordFieldCount>;

// Reads the 46 keys (absent keys give 0, 0.0 and "").
CloudRecordValues ReadCloudRecord(const PreferenceStore& store);
// Writes the 46 keys, each with the store operation of its type.
void WriteCloudRecord(const CloudRecordValues& values, PreferenceStore& store);

// The record text. nullopt when a text field holds the separator: that record could not be read back.
std::optional<std::string> FormatCloudRecord(const CloudRecordValues& values, const Culture& culture);

// Splits at every separator; an empty text between two separators is a field of its own.
std::vector<std::string_view> SplitCloudRecord(std::string_view text);

struct ParsedCloudRecord {
  std::optional<CloudRecordValues> values;  // every field read
  std::string error;                        // why not, when `values` is empty; for the log
};

// Reads a whole record: exactly 46 fields whose number fields all read in `culture`. A record that
// fails anywhere is rejected whole.
ParsedCloudRecord ParseCloudRecord(std::string_view text, const Culture& culture);

}  // namespace hv
