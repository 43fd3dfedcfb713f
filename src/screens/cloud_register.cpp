/*
 * Registers a factory under "CloudManager" that builds the component from its JSON settings; the
 * platform is captured by reference and must outlive the factory.
 */
#include "cloud/cloud_manager.h"
#include "screens/game.h"

namespace hv {

void RegisterCloudComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("CloudManager", [&platform](const nlohmann::json& settings) {
    return std::make_unique<CloudManager>(platform, settings);
  });
}

}  // namespace hv
