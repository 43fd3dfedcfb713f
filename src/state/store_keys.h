#pragma once
// A screen's saved keys as data: each key beside the screen field that mirrors it, listed in the order
// the screen reads or writes them, and one reader and one writer that walk such a list. The order is
// the game's: the store sees the writes of a frame in exactly this order.
//
// The field's type is its width. An int32_t is stored as an integer and a float as a 32-bit float; a
// double (the farm and the tutorial hold their amounts in 64 bits) is stored as the 32-bit float the
// store holds, narrowed on the write and widened exactly on the read; a string as text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/preference_store.h"

namespace hv {

template <class Fields>
struct StoreKey {
  using Member = std::variant<int32_t Fields::*, float Fields::*, double Fields::*, std::string Fields::*>;
  std::string_view key;
  Member field;
};

// Reads `key` into its field of `fields`.
template <class Fields>
void ReadKey(const PreferenceStore& store, const StoreKey<Fields>& key, Fields& fields) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(fields.*member)>;
        if constexpr (std::is_same_v<T, int32_t>) {
          fields.*member = store.GetInt(key.key);
        } else if constexpr (std::is_same_v<T, std::string>) {
          fields.*member = store.GetString(key.key);
        } else {
          fields.*member = store.GetFloat(key.key);
        }
      },
      key.field);
}

// Writes the field of `fields` under `key`.
template <class Fields>
void WriteKey(PreferenceStore& store, const StoreKey<Fields>& key, const Fields& fields) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(fields.*member)>;
        if constexpr (std::is_same_v<T, int32_t>) {
          store.SetInt(key.key, fields.*member);
        } else if constexpr (std::is_same_v<T, std::string>) {
          store.SetString(key.key, fields.*member);
        } else {
          store.SetFloat(key.key, static_cast<float>(fields.*member));
        }
      },
      key.field);
}

// Reads every key of `keys`, in order.
template <class Fields>
void ReadKeys(const PreferenceStore& store, std::span<const StoreKey<Fields>> keys, Fields& fields) {
  for (const StoreKey<Fields>& key : keys) ReadKey(store, key, fields);
}

// Writes every key of `keys`, in order.
template <class Fields>
void WriteKeys(PreferenceStore& store, std::span<const StoreKey<Fields>> keys, const Fields& fields) {
  for (const StoreKey<Fields>& key : keys) WriteKey(store, key, fields);
}

}  // namespace hv
