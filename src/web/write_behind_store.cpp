/*
 * Serves preferences from memory and sends changed ones to the sink in batches. Set updates the
 * value and marks its key as pending; Tick, called with the current time, flushes once the oldest
 * pending change has waited kWriteBehindSeconds, and Flush can also be called directly. A refused
 * batch stays pending and goes out again with the next attempt.
 */
#include "web/write_behind_store.h"

#include <bit>
#include <cstdint>

namespace hv::web {

namespace {

// Equal types and equal bits: a float written again with the same bits is no change (NaN included).
bool SameValue(const PreferenceValue& a, const PreferenceValue& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a)) {
    // By bits, 0.0f and -0.0f differ although == calls them equal, and a NaN matches itself.
    return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(std::get<float>(b));
  }
  return a == b;
}

}  // namespace

WriteBehindStore::WriteBehindStore(std::vector<PreferenceEntry> loaded, PreferenceSink& sink, Log& log)
    : sink_(sink), log_(log) {
  // Loaded values are not marked pending; if a key occurs twice, the last entry wins.
  for (auto& entry : loaded) values_[entry.key] = std::move(entry.value);
}

bool WriteBehindStore::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

int32_t WriteBehindStore::GetInt(std::string_view key) const {
  auto it = values_.find(key);
  // A missing key and a value of another type both read as 0; nothing is converted.
  const int32_t* v = it == values_.end() ? nullptr : std::get_if<int32_t>(&it->second);
  return v ? *v : 0;
}

float WriteBehindStore::GetFloat(std::string_view key) const {
  auto it = values_.find(key);
  const float* v = it == values_.end() ? nullptr : std::get_if<float>(&it->second);
  return v ? *v : 0.0f;
}

std::string WriteBehindStore::GetString(std::string_view key) const {
  auto it = values_.find(key);
  const std::string* v = it == values_.end() ? nullptr : std::get_if<std::string>(&it->second);
  return v ? *v : std::string();
}

void WriteBehindStore::SetInt(std::string_view key, int32_t value) { Set(key, value); }
void WriteBehindStore::SetFloat(std::string_view key, float value) { Set(key, value); }
void WriteBehindStore::SetString(std::string_view key, std::string_view value) {
  Set(key, std::string(value));
}

void WriteBehindStore::Set(std::string_view key, PreferenceValue value) {
  auto it = values_.find(key);
  if (it != values_.end() && SameValue(it->second, value)) return;
  if (it == values_.end()) {
    values_.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
  // Only the first pending change sets the time, taken from the last Tick, so steady changes
  // cannot postpone the flush.
  if (pending_.empty()) oldestPending_ = now_;
  pending_.emplace(key);
}

std::vector<PreferenceEntry> WriteBehindStore::Entries() const {
  std::vector<PreferenceEntry> entries;
  entries.reserve(values_.size());
  for (const auto& [key, value] : values_) entries.push_back({key, value});
  return entries;
}

bool WriteBehindStore::Flush() {
  if (pending_.empty()) return true;
  std::vector<PreferenceEntry> changed;
  changed.reserve(pending_.size());
  // Reads the current value, so a key set to 1 and then 2 is written as 2.
  for (const std::string& key : pending_) changed.push_back({key, values_.find(key)->second});
  if (!sink_.Write(changed)) {
    // Kept for the next try; the game plays on in memory meanwhile.
    if (!refusalLogged_) log_.Write("store: the browser's storage takes no writes; playing on in memory");
    refusalLogged_ = true;
    // Restarts the wait; otherwise every following Tick would try again at once.
    oldestPending_ = now_;
    return false;
  }
  refusalLogged_ = false;
  pending_.clear();
  oldestPending_.reset();
  return true;
}

void WriteBehindStore::Tick(double now) {
  now_ = now;
  if (oldestPending_ && now_ - *oldestPending_ >= kWriteBehindSeconds) Flush();
}

}  // namespace hv::web
