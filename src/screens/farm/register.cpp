#include "screens/farm/main_menu.h"
#include "screens/game.h"

namespace hv {

void RegisterFarmComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("MainMenu", [&platform](const nlohmann::json& settings) {
    return std::make_unique<MainMenu>(platform, settings);
  });
}

}  // namespace hv
