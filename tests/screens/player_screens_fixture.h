#pragma once
// The premium shop, the statistics and the settings screens on the real engine and their real layouts,
// with a memory store that remembers the keys written, a virtual wall clock, recording platform
// doubles and a cloud manager that records what the screens ask of it. Tests prepare the store, open
// a screen, press buttons and read labels by name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_manager.h"
#include "screen_fixture.h"

namespace hv::testing {

using WritesStore = WriteRecordingStore;

// Records the calls; a name submission records what the field its "nameInput" setting names holds.
class TestCloud : public CloudManager {
 public:
  TestCloud(Platform& platform, const nlohmann::json& settings, std::vector<std::string>& calls,
            const WritesStore& store)
      : CloudManager(platform, settings), calls_(calls), store_(store) {}
  void Start() override {}
  void Update() override {}
  void SaveData() override { calls_.push_back("SaveData after " + std::to_string(store_.writes.size())); }
  void SubmitNameButton() override {
    std::string name;
    if (auto it = Settings().find("nameInput"); it != Settings().end()) {
      if (engine::GameObject* field = GetEngine().Find(it->get<std::string>())) name = field->text;
    }
    calls_.push_back("SubmitNameButton " + name);
  }

 private:
  std::vector<std::string>& calls_;
  const WritesStore& store_;
};

class PlayerScreensTest : public ScreenTest {
 protected:
  PlayerScreensTest() : ScreenTest(ClockStep::BeforeFrame) {}

  // Starts a run whose first screen is `scene`; the first frame runs its start and its first write.
  void Open(SceneId scene) {
    engine::ComponentRegistry& components = NewRegistry();
    RegisterShopComponents(components, platform);
    RegisterPlayerComponents(components, platform);
    components.Register("TestCloud", [this](const nlohmann::json& settings) {
      return std::make_unique<TestCloud>(platform, settings, cloudCalls, store);
    });
    Start({SceneId::Player, SceneId::Donate, SceneId::ChangeLaguage}, scene, [this](nlohmann::json& layout) {
      nlohmann::json cloud = {{"type", "TestCloud"}};
      if (cloudNameInput) cloud["nameInput"] = *cloudNameInput;
      SwapCloudManager(layout, cloud);
      if (withCloud && cloudNameInput && *cloudNameInput != "nameInput") {
        layout["objects"].push_back({{"name", *cloudNameInput}, {"kind", "textfield"}});
      }
    });
  }
  // Loads another screen of the same run, as a button would.
  void Load(SceneId scene) {
    engine->LoadScene(static_cast<int>(scene));
    Frames(1);
  }

  // Presses the button and lets the frame's write store the result.
  void Tap(std::string_view name) {
    Press(name);
    Frames(1);
  }
  template <class Controller>
  Controller& The() {
    return ControllerAs<Controller>("another screen is shown");
  }
  int Saves() const {
    int n = 0;
    for (const auto& call : cloudCalls) n += call.rfind("SaveData", 0) == 0;
    return n;
  }

  std::vector<std::string> cloudCalls;
  std::optional<std::string> cloudNameInput;  // the cloud manager's "nameInput" setting
};

}  // namespace hv::testing
