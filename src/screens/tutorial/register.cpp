#include "screens/game.h"

namespace hv {

void RegisterTutorialComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
