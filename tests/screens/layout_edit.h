#pragma once
// Small edits of a screen's layout for tests that put doubles in place of real components.
#include <nlohmann/json.hpp>
#include <string_view>

namespace hv::testing {

// Removes every top-level object of that name, so a test can put its own in its place (or none).
inline void RemoveTopLevelObjects(nlohmann::json& layout, std::string_view name) {
  auto& objects = layout["objects"];
  for (auto it = objects.begin(); it != objects.end();) {
    if (it->is_object() && it->value("name", "") == name) {
      it = objects.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace hv::testing
