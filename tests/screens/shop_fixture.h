#pragma once
// The upgrade shops on the real engine and their real layouts, with a memory store that remembers the
// keys written, a virtual wall clock and a cloud manager that counts the uploads asked of it. Tests
// prepare the store, open a shop, press buttons and read labels by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cloud/cloud_manager.h"
#include "screen_fixture.h"

namespace hv::testing {

class CountingCloud : public CloudManager {
 public:
  CountingCloud(Platform& platform, int& saves) : CloudManager(platform, {}), saves_(saves) {}
  void SaveData() override { ++saves_; }

 private:
  int& saves_;
};

// Six significant digits, the precision the shops' expected values are written with in these tests.
inline std::string Sig6(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(value));
  return buffer;
}

// A saved key of upgrade n: Key("costClick", 3) is "costClick3", Key("up", 3, "Time") is "up3Time".
inline std::string Key(const char* prefix, int n, const char* suffix = "") {
  return prefix + std::to_string(n) + suffix;
}

class ShopTest : public ScreenTest {
 protected:
  ShopTest() : ScreenTest(ClockStep::BeforeFrame) {}

  // A farm at `level` without premium, in English.
  void Farm(int level, float pigs) {
    store.SetInt("lvl", level);
    store.SetFloat("pigs", pigs);
    store.SetString("language", "en");
    store.SetInt("premium", 1);
  }
  // Stores one upgrade's count, price and yield in the shop "Click" or "Time".
  void StoreUpgrade(const char* shop, int n, int count, float cost, float profit) {
    store.SetInt(Key("up", n, shop), count);
    store.SetFloat(Key((std::string("cost") + shop).c_str(), n), cost);
    store.SetFloat(Key((std::string("profit") + shop).c_str(), n), profit);
  }

  // Enters the screen as from another screen; the first frame runs its start and its first write.
  void Open(SceneId scene) {
    engine::ComponentRegistry& components = NewRegistry();
    RegisterShopComponents(components, platform);
    components.Register("CountingCloud", [this](const nlohmann::json&) {
      return std::make_unique<CountingCloud>(platform, cloudSaves);
    });
    Start({SceneId::Click, SceneId::Time}, scene, [this](nlohmann::json& layout) {
      SwapCloudManager(layout, {{"type", "CountingCloud"}});
    });
  }

  // Presses the button and lets the frame's write store the result.
  void Tap(std::string_view name) {
    Press(name);
    Frames(1);
  }
  template <class Controller>
  Controller& Shop() {
    return ControllerAs<Controller>("the shop is not shown");
  }

  int cloudSaves = 0;
};

}  // namespace hv::testing
