/*
 * Ties the layout names "MainMenu" and "AnimPigMonet" to factories for the farm's components; only
 * MainMenu receives the platform, held by reference until a component is made.
 */
#include "screens/farm/anim_pig_monet.h"
#include "screens/farm/main_menu.h"
#include "screens/game.h"

namespace hv {

void RegisterFarmComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("MainMenu", [&platform](const nlohmann::json& settings) {
    return std::make_unique<MainMenu>(platform, settings);
  });
  registry.Register("AnimPigMonet",
                    [](const nlohmann::json& settings) { return std::make_unique<AnimPigMonet>(settings); });
}

}  // namespace hv
