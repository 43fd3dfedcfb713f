#pragma once
// The farm, the auto-tapper test and the block screen on the real engine and their real layouts, with
// a memory store that remembers the keys written and a virtual wall clock that follows play time.
// Tests prepare the store, open a screen, press buttons and read labels by name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/main_loop_backend.h"
#include "platform/platform.h"
#include "screens/game.h"
#include "state/scene_id.h"

namespace hv::guard_testing {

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

class GuardTest : public ::testing::Test {
 protected:
  static constexpr int kFps = 60;

  // Level 3: the farm neither hands over to the tutorial nor shows the level-2 overlay.
  void SetUp() override { store.SetInt("lvl", 3); }

  // Enters the screen as from another screen; the first frame runs its start and its first write.
  void Open(SceneId scene) {
    engine.reset();
    registry = std::make_unique<engine::ComponentRegistry>();
    RegisterFarmComponents(*registry, platform);
    RegisterGuardComponents(*registry, platform);
    auto files = engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames());
    engine = std::make_unique<engine::Engine>(*registry, [files](int id) -> std::optional<nlohmann::json> {
      // Only the farm and the guard's screens are built; the others stay empty here.
      if (id != static_cast<int>(SceneId::MainMenu) && id != static_cast<int>(SceneId::Captcha) &&
          id != static_cast<int>(SceneId::Block))
        return std::nullopt;
      return files(id);
    });
    engine->LoadScene(static_cast<int>(scene));
    Frames(1);
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(1.0 / kFps);
      engine->Frame(1.0 / kFps);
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
  void Press(std::string_view name) {
    std::string why;
    ASSERT_TRUE(engine->Press(Object(name), &why)) << why;
  }
  int Screen() const { return engine->CurrentScene(); }
  // Stores "LastSession" `seconds` before the clock's now (negative: after it).
  void AwayFor(double seconds) {
    store.SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -seconds)));
  }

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
};

}  // namespace hv::guard_testing
