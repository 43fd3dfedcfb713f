/*
 * Ties the component names of the three shops to factories; "Click" and "Time" both build an
 * UpgradeShop and differ only in the screen configuration passed to it.
 */
#include <memory>

#include "screens/game.h"
#include "screens/shops/donate.h"
#include "screens/shops/upgrade_shop.h"

namespace hv {

// The factories hold platform by reference, so it must outlive the registry.
void RegisterShopComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Click", [&platform](const nlohmann::json& settings) {
    return std::make_unique<UpgradeShop>(platform, kPerClickShopScreen, settings);
  });
  registry.Register("Time", [&platform](const nlohmann::json& settings) {
    return std::make_unique<UpgradeShop>(platform, kPassiveShopScreen, settings);
  });
  registry.Register("Donate", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Donate>(platform, settings);
  });
}

}  // namespace hv
