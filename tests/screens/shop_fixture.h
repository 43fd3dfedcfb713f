#pragma once
// The upgrade shops on the real engine and their real layouts, with a memory store that remembers the
// keys written, a virtual wall clock and a cloud manager that counts the uploads asked of it. Tests
// prepare the store, open a shop, press buttons and read labels by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "platform/main_loop_backend.h"
#include "platform/platform.h"
#include "screens/game.h"
#include "state/scene_id.h"
#include "layout_edit.h"

namespace hv::shop_testing {

// Passes everything to a memory store and remembers the keys written, in order.
class WriteRecordingStore : public PreferenceStore {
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

class CountingCloud : public CloudManager {
 public:
  CountingCloud(Platform& platform, int& saves) : CloudManager(platform, {}), saves_(saves) {}
  void SaveData() override { ++saves_; }

 private:
  int& saves_;
};

// Six significant digits, the precision the economy's worked values are given in.
inline std::string Sig6(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(value));
  return buffer;
}

class ShopTest : public ::testing::Test {
 protected:
  static constexpr int kFps = 60;

  // Enters the screen as from another screen; the first frame runs its start and its first write.
  void Open(SceneId scene) {
    engine.reset();
    registry = std::make_unique<engine::ComponentRegistry>();
    RegisterShopComponents(*registry, platform);
    registry->Register("CountingCloud", [this](const nlohmann::json&) {
      return std::make_unique<CountingCloud>(platform, cloudSaves);
    });
    auto files = engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames());
    engine =
        std::make_unique<engine::Engine>(*registry, [this, files](int id) -> std::optional<nlohmann::json> {
          // Only the shops are built; the screens they lead to stay empty here.
          if (id != static_cast<int>(SceneId::Click) && id != static_cast<int>(SceneId::Time))
            return std::nullopt;
          std::optional<nlohmann::json> layout = files(id);
          if (layout) RemoveTopLevelObjects(*layout, "CloudManager");
          if (layout && withCloud) {
            (*layout)["objects"].push_back(
                {{"name", "CloudManager"}, {"components", {{{"type", "CountingCloud"}}}}});
          }
          return layout;
        });
    engine->LoadScene(static_cast<int>(scene));
    Frames(1);
  }

  void Frames(int n, double dt = 1.0 / kFps) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(dt);
      engine->Frame(dt);
    }
  }
  void Wait(double seconds) { Frames(static_cast<int>(seconds * kFps + 0.5)); }

  engine::GameObject& Object(std::string_view name) {
    engine::GameObject* object = engine->Find(name);
    if (!object) throw std::runtime_error("no object " + std::string(name));
    return *object;
  }
  std::string Text(std::string_view name) { return Object(name).text; }
  bool Shown(std::string_view name) { return Object(name).ActiveInHierarchy(); }
  // Presses the button and lets the frame's write store the result.
  void Tap(std::string_view name) {
    std::string why;
    ASSERT_TRUE(engine->Press(Object(name), &why)) << why;
    Frames(1);
  }
  int Screen() const { return engine->CurrentScene(); }
  template <class Controller>
  Controller& Shop() {
    auto* shop = dynamic_cast<Controller*>(engine->Controller());
    if (!shop) throw std::runtime_error("the shop is not shown");
    return *shop;
  }
  // Stores "LastSession" `seconds` before the clock's now.
  void AwayFor(double seconds) {
    store.SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -seconds)));
  }
  float F(std::string_view key) const { return store.GetFloat(key); }
  int32_t I(std::string_view key) const { return store.GetInt(key); }

  WriteRecordingStore store;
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
  int cloudSaves = 0;
  bool withCloud = true;
};

}  // namespace hv::shop_testing
