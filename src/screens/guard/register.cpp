/*
 * Ties the layout names "Captcha" and "Block" to factories that hand each new component its
 * settings and the shared platform, captured by reference.
 */
#include <memory>

#include "screens/game.h"
#include "screens/guard/block.h"
#include "screens/guard/captcha.h"

namespace hv {

void RegisterGuardComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Captcha", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Captcha>(platform, settings);
  });
  registry.Register("Block", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Block>(platform, settings);
  });
}

}  // namespace hv
