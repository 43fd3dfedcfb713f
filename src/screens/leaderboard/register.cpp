#include "screens/game.h"

namespace hv {

void RegisterLeaderboardComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
