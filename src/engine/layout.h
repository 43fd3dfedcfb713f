#pragma once
// Where a screen's objects come from: its layout, read by a provider, and the component types the game
// registers for the layout's "components" to name.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "engine/component.h"

namespace hv::engine {

// Makes components by the type name a layout gives, with that component's settings.
class ComponentRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Component>(const nlohmann::json& settings)>;
  void Register(std::string typeName, Factory factory);
  bool Has(std::string_view typeName) const;
  std::unique_ptr<Component> Create(std::string_view typeName, const nlohmann::json& settings) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

// A screen's layout: {"controller": "Type", "objects": [...], "templates": [...]}; each object has
// "name", "tag", "kind", "position" [x, y], "size" [w, h], "active", "text", "image", "operations",
// "value", "min", "max", "interactable", "style", "components" [{"type": ..., settings...}] and
// "children" [...]. Answers nullopt for a screen that has no layout (an empty screen), and a failed
// status, whose message says which file and why, for a layout that cannot be read.
using LayoutProvider = std::function<Result<std::optional<nlohmann::json>>(int sceneId)>;

// Reads assets/layouts/<name>.json for each screen number from a table of file names.
LayoutProvider MakeFileLayoutProvider(std::string directory, std::vector<std::string> fileNamesBySceneId);

}  // namespace hv::engine
