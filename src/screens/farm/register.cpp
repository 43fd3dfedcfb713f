#include "screens/game.h"

namespace hv {

void RegisterFarmComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
