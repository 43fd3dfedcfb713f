#pragma once
// The whole game as the engine sees it: every component type of every screen, and the screens'
// layout files.
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/main_loop_backend.h"
#include "platform/platform.h"

namespace hv {

// Registers every component type the layouts name. The platform services must outlive the registry.
void RegisterGameComponents(engine::ComponentRegistry& registry, Platform& platform);

// Layout file names (without ".json") by screen number.
std::vector<std::string> LayoutFileNames();

// The folder of the screens' layouts: HAVERLOO_ASSETS (environment) or the build's assets folder.
std::string LayoutDirectory();

// One run of the game, from its first screen until the app is ended: the engine with every screen's
// components, playing on long-lived services. The backend in `services` may answer from any thread or
// inside a call; the run's screens always get its answers at the start of a later frame, and never
// once the run has ended.
class GameSession {
 public:
  GameSession(const Platform& services, int firstScreen);
  // Ends the run as when the system ends the app: no frame or callback of it follows.
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  engine::Engine& Engine() { return *engine_; }

 private:
  std::unique_ptr<engine::ComponentRegistry> registry_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<MainLoopBackend> runBackend_;
  std::unique_ptr<Platform> platform_;
};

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
