#pragma once
// The whole game as the engine sees it: every component type of every screen, and the screens'
// layout files.
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"

namespace hv {

// Registers every component type the layouts name. The platform services must outlive the registry.
void RegisterGameComponents(engine::ComponentRegistry& registry, Platform& platform);

// Layout file names (without ".json") by screen number.
std::vector<std::string> LayoutFileNames();

// The folder of the screens' layouts: HAVERLOO_ASSETS (environment) or the build's assets folder.
std::string LayoutDirectory();

// Each screen group registers its own components.
void RegisterFarmComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterShopComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterStartupComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterPlayerComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterGuardComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterTutorialComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterLeaderboardComponents(engine::ComponentRegistry& registry, Platform& platform);
void RegisterCloudComponents(engine::ComponentRegistry& registry, Platform& platform);

}  // namespace hv
