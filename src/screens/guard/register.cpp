#include "screens/game.h"

namespace hv {

void RegisterGuardComponents(engine::ComponentRegistry& /*registry*/, Platform& /*platform*/) {}

}  // namespace hv
