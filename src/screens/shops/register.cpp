#include "screens/game.h"

namespace hv {

void RegisterShopComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
