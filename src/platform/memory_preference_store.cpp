/*
 * A preference store held in memory: every read and write is forwarded to one PreferenceValues
 * member, which alone decides how keys and types behave. No lock is taken at this level.
 */
#include "platform/preference_store.h"
#include "platform/preference_values.h"

namespace hv {
namespace {

// Lives and dies with the process; Flush has nothing to make lasting and always succeeds.
class MemoryPreferenceStore : public PreferenceStore {
 public:
  bool HasKey(std::string_view key) const override { return values_.Has(key); }
  // The type is spelled out because the return type can't be deduced from the key; the setters
  // need no such hint, as Put sees the value's type.
  int32_t GetInt(std::string_view key) const override { return values_.Get<int32_t>(key); }
  float GetFloat(std::string_view key) const override { return values_.Get<float>(key); }
  std::string GetString(std::string_view key) const override { return values_.Get<std::string>(key); }
  void SetInt(std::string_view key, int32_t value) override { values_.Put(key, value); }
  void SetFloat(std::string_view key, float value) override { values_.Put(key, value); }
  void SetString(std::string_view key, std::string_view value) override { values_.Put(key, value); }
  std::vector<PreferenceEntry> Entries() const override { return values_.Entries(); }
  bool Flush() override { return true; }

 private:
  PreferenceValues values_;
};

}  // namespace

// Each call makes a separate store with its own values.
std::unique_ptr<PreferenceStore> MakeMemoryPreferenceStore() {
  return std::make_unique<MemoryPreferenceStore>();
}

}  // namespace hv
