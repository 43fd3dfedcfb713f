/*
 * Registers the tutorial screen's component as "Education", built with the shared platform and its
 * settings.
 */
#include "screens/game.h"
#include "screens/tutorial/education.h"

namespace hv {

void RegisterTutorialComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Education", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Education>(platform, settings);
  });
}

}  // namespace hv
