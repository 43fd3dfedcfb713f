#pragma once
// The farm, the auto-tapper test and the block screen on the real engine and their real layouts, with
// a memory store that remembers the keys written and a virtual wall clock that follows play time.
// Tests prepare the store, open a screen, press buttons and read labels by name.
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace hv::testing {

class GuardTest : public ScreenTest {
 protected:
  GuardTest() : ScreenTest(ClockStep::BeforeFrame) {}

  // Level 3: the farm neither hands over to the tutorial nor shows the level-2 overlay.
  void SetUp() override { store.SetInt("lvl", 3); }

  // Enters the screen as from another screen; the first frame runs its start and its first write.
  void Open(SceneId scene) {
    engine::ComponentRegistry& components = NewRegistry();
    RegisterFarmComponents(components, platform);
    RegisterGuardComponents(components, platform);
    Start({SceneId::MainMenu, SceneId::Captcha, SceneId::Block}, scene);
  }
};

}  // namespace hv::testing
