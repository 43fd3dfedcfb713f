#include "screens/game.h"

namespace hv {

void RegisterStartupComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
