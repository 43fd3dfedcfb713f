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

std::vector<std::string> LayoutFileNames() {
  return {"loading", "main_menu", "time",   "click",       "player",   "donate",
          "change_laguage", "captcha", "block", "leaderboard", "education"};
}

std::string LayoutDirectory() {
  if (const char* assets = std::getenv("HAVERLOO_ASSETS"); assets && *assets) {
    return std::string(assets) + "/layouts";
  }
  return std::string(HAVERLOO_ASSETS_DIR) + "/layouts";
}

}  // namespace hv
