#pragma once
// The in-memory half shared by every preference store: typed reads with the absent-key defaults and
// writes that tell whether anything changed. Not thread-safe; the stores guard it themselves.
#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/preference_store.h"

namespace hv {

class PreferenceValues {
 public:
  // Hashed, and looked up by string_view without making a string: the screens write their keys every
  // frame.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Map = std::unordered_map<std::string, PreferenceValue, KeyHash, std::equal_to<>>;

  bool Has(std::string_view key) const { return values_.find(key) != values_.end(); }

  // The value of type T under the key, or T{} when the key is absent or holds another type.
  template <typename T>
  T Get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return T{};
    const T* value = std::get_if<T>(&it->second);
    return value ? *value : T{};
  }

  // Stores the value; false when the same value of the same type was already there. The repeat
  // check comes first and allocates nothing: most per-frame writes repeat the stored value.
  bool Put(std::string_view key, int32_t value) { return PutAs<int32_t>(key, value); }
  bool Put(std::string_view key, float value) { return PutAs<float>(key, value); }
  bool Put(std::string_view key, std::string_view value) { return PutAs<std::string>(key, value); }

  // Every entry, in key order.
  std::vector<PreferenceEntry> Entries() const {
    std::vector<PreferenceEntry> entries;
    entries.reserve(values_.size());
    for (const auto& [key, value] : values_) entries.push_back({key, value});
    std::sort(entries.begin(), entries.end(),
              [](const PreferenceEntry& a, const PreferenceEntry& b) { return a.key < b.key; });
    return entries;
  }

  const Map& map() const { return values_; }
  Map& map() { return values_; }

 private:
  template <typename T, typename V>
  bool PutAs(std::string_view key, V value) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      values_.emplace(std::string(key), PreferenceValue(std::in_place_type<T>, value));
      return true;
    }
    if (const T* old = std::get_if<T>(&it->second)) {
      if constexpr (std::is_same_v<T, float>) {
        if (std::bit_cast<uint32_t>(*old) == std::bit_cast<uint32_t>(value)) return false;
      } else {
        if (*old == value) return false;
      }
    }
    it->second.template emplace<T>(value);
    return true;
  }

  Map values_;
};

}  // namespace hv
