#include "screens/game.h"

namespace hv {

void RegisterPlayerComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
