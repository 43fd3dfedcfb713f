/*
 * Ties component names to factories, so that the engine can build this folder's components from a
 * name and a block of JSON settings.
 */
#include <memory>

#include "screens/game.h"
#include "screens/player/background_music.h"
#include "screens/player/button_animation.h"
#include "screens/player/change_laguage.h"
#include "screens/player/change_volume.h"
#include "screens/player/player.h"

namespace hv {

// The factories run later and hold the platform by reference, so it must outlive the registry's
// use of them. Each call returns a new component owned by the caller; Buttonanimation needs only
// its settings.
void RegisterPlayerComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Player", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Player>(platform, settings);
  });
  registry.Register("ChangeLaguage", [&platform](const nlohmann::json& settings) {
    return std::make_unique<ChangeLaguage>(platform, settings);
  });
  registry.Register("Backgroundmusic", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Backgroundmusic>(platform, settings);
  });
  registry.Register("ChangeVolume", [&platform](const nlohmann::json& settings) {
    return std::make_unique<ChangeVolume>(platform, settings);
  });
  registry.Register("Buttonanimation", [](const nlohmann::json& settings) {
    return std::make_unique<Buttonanimation>(settings);
  });
}

}  // namespace hv
