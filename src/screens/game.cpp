/*
 * Assembles one run of the game and takes it apart again. The constructor builds a chain in which
 * each part refers to earlier ones: the registry, the engine on it, a backend that answers through
 * the engine's poster, and a platform copy carrying that backend, which the component factories
 * capture. The first scene is loaded last, and the destructor releases the chain from the engine
 * back.
 */
#include "screens/game.h"

#include <cstdlib>

namespace hv {

void RegisterGameComponents(engine::ComponentRegistry& registry, Platform& platform) {
  RegisterCloudComponents(registry, platform);
  RegisterFarmComponents(registry, platform);
  RegisterShopComponents(registry, platform);
  RegisterStartupComponents(registry, platform);
  RegisterPlayerComponents(registry, platform);
  RegisterGuardComponents(registry, platform);
  RegisterTutorialComponents(registry, platform);
  RegisterLeaderboardComponents(registry, platform);
}

GameSession::GameSession(const Platform& services, int firstScreen)
    : registry_(std::make_unique<engine::ComponentRegistry>()) {
  // The callbacks below capture the log and the store themselves, not the services struct, so the
  // struct may be gone after construction but those two objects may not.
  Log& log = services.log;
  engine::EngineOptions engineOptions;
  engineOptions.warn = [&log](std::string_view message) { log.Write("layout: " + std::string(message)); };
  // The store commits only what whole frames and presses wrote: never half of a purchase.
  engineOptions.callEnded = [&store = services.store] { store.EndFrame(); };
  engine_ = std::make_unique<engine::Engine>(
      *registry_, engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames()), engineOptions);
  runBackend_ = std::make_unique<MainLoopBackend>(services.backend, engine_->Poster());
  // The same services as were passed in, except that the run's own backend replaces the original;
  // components must get this copy, not the argument.
  platform_ = std::make_unique<Platform>(Platform{
      services.store, services.clock, services.culture, services.deviceIdentity, services.log, *runBackend_,
      services.signIn, services.notifications, services.storePage, services.keyboard, services.audio});
  // The engine was built on a still empty registry, so the types have to be in it before the first
  // scene is asked for.
  RegisterGameComponents(*registry_, *platform_);
  engine_->LoadScene(firstScreen);
}

GameSession::~GameSession() {
  // Every component goes first, while the services it holds still exist.
  engine_->Shutdown();
  engine_.reset();
  // The platform refers to the backend, so it goes before it.
  platform_.reset();
  runBackend_.reset();
}

std::vector<std::string> LayoutFileNames() {
  // The position is the screen number: "loading" is 0, "captcha" 7, "block" 8. A name inserted in
  // the middle would shift the screens after it.
  return {"loading",        "main_menu", "time",  "click",       "player",   "donate",
          "change_laguage", "captcha",   "block", "leaderboard", "education"};
}

std::string LayoutDirectory() {
  // An empty variable counts as unset; otherwise the path would become "/layouts" at the file
  // system's root.
  if (const char* assets = std::getenv("HAVERLOO_ASSETS"); assets && *assets) {
    return std::string(assets) + "/layouts";
  }
  return std::string(HAVERLOO_ASSETS_DIR) + "/layouts";
}

}  // namespace hv
