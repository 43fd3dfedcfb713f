/*
 * Writes the configured animation name into its own object's style.
 */
#include "screens/player/button_animation.h"

namespace hv {

namespace {

std::string Setting(const nlohmann::json& settings, const char* key, std::string fallback) {
  if (auto it = settings.find(key); it != settings.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

}  // namespace

Buttonanimation::Buttonanimation(const nlohmann::json& settings)
    : animation_(Setting(settings, "animation", "pulse")) {}

void Buttonanimation::Start() {
  if (auto name = Setting(Settings(), "optionButton", ""); !name.empty()) optionButton = Find(name);
  animator = &Object();
  // Indexing a json value such as a string or an array by key throws, so a style that is not an
  // object is replaced by an empty one first.
  if (!animator->style.is_object()) animator->style = nlohmann::json::object();
  animator->style["animation"] = animation_;
}

}  // namespace hv
