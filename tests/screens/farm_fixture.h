#pragma once
// The farm screen on the real engine with a memory store, a virtual wall clock and a cloud manager
// that records what the farm asks of it; tests press buttons and read labels by name.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_manager.h"
#include "screen_fixture.h"
#include "screens/farm/main_menu.h"
#include "state/format_nums_helper.h"

namespace hv::testing {

using RecordingStore = WriteRecordingStore;

class RecordingCloud : public CloudManager {
 public:
  RecordingCloud(Platform& platform, std::vector<std::string>& calls)
      : CloudManager(platform, {}), calls_(calls) {}
  void SaveData() override { calls_.push_back("SaveData"); }
  void SendLeaderboard(int score) override { calls_.push_back("SendLeaderboard " + std::to_string(score)); }

 private:
  std::vector<std::string>& calls_;
};

class FarmTest : public ScreenTest {
 protected:
  // The farm's play time reaches the wall clock after each frame.
  FarmTest() : ScreenTest(ClockStep::AfterFrame) {}

  // Starts the farm screen as entering it from another screen does; the first frame runs its start.
  void StartFarm() {
    engine::ComponentRegistry& components = NewRegistry();
    RegisterFarmComponents(components, platform);
    components.Register("CloudManager", [this](const nlohmann::json&) {
      return std::make_unique<RecordingCloud>(platform, cloudCalls);
    });
    Start({SceneId::MainMenu}, SceneId::MainMenu, [this](nlohmann::json& layout) {
      auto& settings = layout["objects"][0]["components"][0];
      if (nameStatus) settings["nameStatus"] = *nameStatus;
      SwapCloudManager(layout, {{"type", "CloudManager"}});
    });
  }

  void Tap(std::string_view name) { Press(name); }
  MainMenu& Farm() { return ControllerAs<MainMenu>("the farm is not shown"); }
  // Stores "LastSession" `seconds` before now; the clock first goes to a whole second and a fraction
  // of `seconds` is added to it, since the stored text holds whole seconds.
  void AwayFor(double seconds) {
    clock.Set(*ParseDateTime(FormatDateTime(clock.Now())));
    const double whole = std::floor(seconds);
    store.SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -whole)));
    clock.Advance(seconds - whole);
  }

  std::vector<std::string> cloudCalls;
  std::optional<std::string> nameStatus;
};

}  // namespace hv::testing
