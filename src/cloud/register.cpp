#include "screens/game.h"

namespace hv {

void RegisterCloudComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
