#pragma once
// The farm screen on the real engine with a memory store, a virtual wall clock and a cloud manager
// that records what the farm asks of it; tests press buttons and read labels by name.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "platform/main_loop_backend.h"
#include "platform/platform.h"
#include "screens/farm/main_menu.h"
#include "screens/game.h"
#include "state/format_nums_helper.h"
#include "layout_edit.h"

namespace hv::testing {

// Passes everything to a memory store and remembers the keys written, in order.
class RecordingStore : public PreferenceStore {
 public:
  bool HasKey(std::string_view key) const override { return inner_->HasKey(key); }
  int32_t GetInt(std::string_view key) const override { return inner_->GetInt(key); }
  float GetFloat(std::string_view key) const override { return inner_->GetFloat(key); }
  std::string GetString(std::string_view key) const override { return inner_->GetString(key); }
  void SetInt(std::string_view key, int32_t v) override { writes.emplace_back(key), inner_->SetInt(key, v); }
  void SetFloat(std::string_view key, float v) override {
    writes.emplace_back(key), inner_->SetFloat(key, v);
  }
  void SetString(std::string_view key, std::string_view v) override {
    writes.emplace_back(key), inner_->SetString(key, v);
  }
  std::vector<PreferenceEntry> Entries() const override { return inner_->Entries(); }
  bool Flush() override { return inner_->Flush(); }
  std::vector<std::string> writes;

 private:
  std::unique_ptr<PreferenceStore> inner_ = MakeMemoryPreferenceStore();
};

class RecordingCloud : public CloudManager {
 public:
  RecordingCloud(Platform& platform, std::vector<std::string>& calls)
      : CloudManager(platform, {}), calls_(calls) {}
  void SaveData() override { calls_.push_back("SaveData"); }
  void SendLeaderboard(int score) override { calls_.push_back("SendLeaderboard " + std::to_string(score)); }

 private:
  std::vector<std::string>& calls_;
};

class FarmTest : public ::testing::Test {
 protected:
  static constexpr int kFps = 60;

  // Starts the farm screen as entering it from another screen does; the first frame runs its start.
  void StartFarm() {
    engine.reset();
    registry = std::make_unique<engine::ComponentRegistry>();
    RegisterFarmComponents(*registry, platform);
    registry->Register("CloudManager", [this](const nlohmann::json&) {
      return std::make_unique<RecordingCloud>(platform, cloudCalls);
    });
    auto files = engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames());
    engine = std::make_unique<engine::Engine>(
        *registry, [this, files](int scene) -> std::optional<nlohmann::json> {
          if (scene != 1) return std::nullopt;  // other screens stay empty here
          std::optional<nlohmann::json> layout = files(scene);
          if (!layout) return layout;
          auto& settings = (*layout)["objects"][0]["components"][0];
          if (nameStatus) settings["nameStatus"] = *nameStatus;
          RemoveTopLevelObjects(*layout, "CloudManager");
          if (withCloud) {
            (*layout)["objects"].push_back(
                {{"name", "CloudManager"}, {"components", {{{"type", "CloudManager"}}}}});
          }
          return layout;
        });
    engine->LoadScene(1);
    Frames(1);
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      engine->Frame(1.0 / kFps);
      clock.Advance(1.0 / kFps);
    }
  }
  void Wait(double seconds) { Frames(static_cast<int>(seconds * kFps + 0.5)); }

  MainMenu& Farm() {
    auto* farm = dynamic_cast<MainMenu*>(engine->Controller());
    if (!farm) throw std::runtime_error("the farm is not shown");
    return *farm;
  }
  engine::GameObject& Object(std::string_view name) {
    engine::GameObject* object = engine->Find(name);
    if (!object) throw std::runtime_error("no object " + std::string(name));
    return *object;
  }
  std::string Text(std::string_view name) { return Object(name).text; }
  bool Shown(std::string_view name) { return Object(name).ActiveInHierarchy(); }
  void Tap(std::string_view name) {
    std::string why;
    ASSERT_TRUE(engine->Press(Object(name), &why)) << why;
  }
  int Screen() const { return engine->CurrentScene(); }
  // Stores "LastSession" `seconds` before now; the clock first goes to a whole second and a fraction
  // of `seconds` is added to it, since the stored text holds whole seconds.
  void AwayFor(double seconds) {
    clock.Set(*ParseDateTime(FormatDateTime(clock.Now())));
    const double whole = std::floor(seconds);
    store.SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -whole)));
    clock.Advance(seconds - whole);
  }

  RecordingStore store;
  VirtualClock clock{MakeLocalDateTime(2026, 12, 23, 10, 0, 0)};
  Culture culture = Culture::ForName("en-US");
  std::unique_ptr<DeviceIdentity> device = MakeMemoryDeviceIdentity();
  RecordingLog log;
  RecordingBackend backend;
  RecordingSignIn signIn;
  RecordingNotificationScheduler notifications;
  RecordingStorePage storePage;
  RecordingKeyboard keyboard;
  RecordingAudioPlayer audio;
  Platform platform{store,  clock,         culture,   *device,  log,  backend,
                    signIn, notifications, storePage, keyboard, audio};
  std::unique_ptr<engine::ComponentRegistry> registry;
  std::unique_ptr<engine::Engine> engine;
  std::vector<std::string> cloudCalls;
  bool withCloud = true;
  std::optional<std::string> nameStatus;
};

}  // namespace hv::testing
