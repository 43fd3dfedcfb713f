/*
 * Registers the start-up screen's two components under the names "Loading" and "CodeKeyboard". The
 * Loading factory keeps a reference to platform, which must therefore outlive the registry's use
 * of it.
 */
#include "screens/game.h"
#include "screens/startup/code_keyboard.h"
#include "screens/startup/loading.h"

namespace hv {

void RegisterStartupComponents(engine::ComponentRegistry& registry, Platform& platform) {
  registry.Register("Loading", [&platform](const nlohmann::json& settings) {
    return std::make_unique<Loading>(platform, settings);
  });
  registry.Register("CodeKeyboard",
                    [](const nlohmann::json& settings) { return std::make_unique<CodeKeyboard>(settings); });
}

}  // namespace hv
