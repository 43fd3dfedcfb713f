#pragma once
// The premium shop, the statistics and the settings screens on the real engine and their real layouts,
// with a memory store that remembers the keys written, a virtual wall clock, recording platform
// doubles and a cloud manager that records what the screens ask of it. Tests prepare the store, open
// a screen, press buttons and read labels by name.
#include <gtest/gtest.h>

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

namespace hv::player_testing {

// Passes everything to a memory store and remembers the keys written, in order.
class WritesStore : public PreferenceStore {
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
  int WritesOf(std::string_view key) const {
    int n = 0;
    for (const auto& k : writes) n += k == key;
    return n;
  }
  std::vector<std::string> writes;

 private:
  std::unique_ptr<PreferenceStore> inner_ = MakeMemoryPreferenceStore();
};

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

class PlayerScreensTest : public ::testing::Test {
 protected:
  static constexpr int kFps = 60;

  // Starts a run whose first screen is `scene`; the first frame runs its start and its first write.
  void Open(SceneId scene) {
    engine.reset();
    registry = std::make_unique<engine::ComponentRegistry>();
    RegisterShopComponents(*registry, platform);
    RegisterPlayerComponents(*registry, platform);
    registry->Register("TestCloud", [this](const nlohmann::json& settings) {
      return std::make_unique<TestCloud>(platform, settings, cloudCalls, store);
    });
    auto files = engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames());
    engine =
        std::make_unique<engine::Engine>(*registry, [this, files](int id) -> std::optional<nlohmann::json> {
          // Only this group's screens are built; the screens they lead to stay empty here.
          if (id != static_cast<int>(SceneId::Player) && id != static_cast<int>(SceneId::Donate) &&
              id != static_cast<int>(SceneId::ChangeLaguage))
            return std::nullopt;
          std::optional<nlohmann::json> layout = files(id);
          if (layout) RemoveTopLevelObjects(*layout, "CloudManager");
          if (layout && withCloud) {
            nlohmann::json cloud = {{"type", "TestCloud"}};
            if (cloudNameInput) cloud["nameInput"] = *cloudNameInput;
            (*layout)["objects"].push_back({{"name", "CloudManager"}, {"components", {cloud}}});
            if (cloudNameInput && *cloudNameInput != "nameInput") {
              (*layout)["objects"].push_back({{"name", *cloudNameInput}, {"kind", "textfield"}});
            }
          }
          return layout;
        });
    engine->LoadScene(static_cast<int>(scene));
    Frames(1);
  }
  // Loads another screen of the same run, as a button would.
  void Load(SceneId scene) {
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
  // Presses the button and lets the frame's write store the result.
  void Tap(std::string_view name) {
    std::string why;
    ASSERT_TRUE(engine->Press(Object(name), &why)) << why;
    Frames(1);
  }
  void Type(std::string_view field, std::string text) {
    std::string why;
    ASSERT_TRUE(engine->SetFieldText(Object(field), std::move(text), &why)) << why;
  }
  int Screen() const { return engine->CurrentScene(); }
  template <class Controller>
  Controller& The() {
    auto* controller = dynamic_cast<Controller*>(engine->Controller());
    if (!controller) throw std::runtime_error("another screen is shown");
    return *controller;
  }
  // Stores "LastSession" `seconds` before the clock's now.
  void AwayFor(double seconds) {
    store.SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -seconds)));
  }
  float F(std::string_view key) const { return store.GetFloat(key); }
  int32_t I(std::string_view key) const { return store.GetInt(key); }
  std::string S(std::string_view key) const { return store.GetString(key); }
  int Saves() const {
    int n = 0;
    for (const auto& call : cloudCalls) n += call.rfind("SaveData", 0) == 0;
    return n;
  }

  WritesStore store;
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
  std::optional<std::string> cloudNameInput;  // the cloud manager's "nameInput" setting
};

}  // namespace hv::player_testing
