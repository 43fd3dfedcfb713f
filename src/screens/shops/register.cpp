#include <memory>

#include "screens/game.h"
#include "screens/shops/click.h"
#include "screens/shops/donate.h"
#include "screens/shops/time.h"

namespace hv {

void RegisterShopComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Click", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Click>(platform, settings);
  });
  registry.Register("Time", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Time>(platform, settings);
  });
  registry.Register("Donate", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Donate>(platform, settings);
  });
}

}  // namespace hv
