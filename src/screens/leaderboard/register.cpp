/*
 * Ties the layout name "Leaderboard" to a factory that passes on the settings and the shared
 * platform.
 */
#include "screens/game.h"
#include "screens/leaderboard/leaderboard.h"

namespace hv {

void RegisterLeaderboardComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Leaderboard", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Leaderboard>(platform, settings);
  });
}

}  // namespace hv
