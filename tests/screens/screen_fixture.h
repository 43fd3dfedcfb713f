#pragma once
// What the screen tests share: a driver that plays the shown screen on a virtual wall clock, pressing
// buttons, typing into fields and reading labels by name as a player would; and a fixture that builds
// the engine from the real layouts of some screens, on a memory store that remembers the keys written
// and the recording platform doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/main_loop_backend.h"
#include "platform/platform.h"
#include "screens/game.h"
#include "screens/layout_edit.h"
#include "screens/recording_backend.h"
#include "state/scene_id.h"

namespace hv::testing {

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
  int WritesOf(std::string_view key) const {
    int n = 0;
    for (const auto& k : writes) n += k == key;
    return n;
  }
  std::vector<std::string> writes;

 private:
  std::unique_ptr<PreferenceStore> inner_ = MakeMemoryPreferenceStore();
};

// When a frame's play time reaches the wall clock: before the screens run the frame, or after it.
enum class ClockStep { BeforeFrame, AfterFrame };

// Plays the shown screen of `engine`, which the fixture deriving from it builds. That fixture owns what
// the engine uses, so it resets `engine` in its destructor: these members outlive its own.
class ScreenDriver : public ::testing::Test {
 protected:
  static constexpr int kFps = 60;

  ScreenDriver(ClockStep step, LocalDateTime start) : clock{start}, step_(step) {}

  // Runs `n` frames of `dt` seconds of play time each, moving the wall clock along.
  void Frames(int n, double dt = 1.0 / kFps) {
    for (int i = 0; i < n; ++i) {
      if (step_ == ClockStep::BeforeFrame) clock.Advance(dt);
      engine->Frame(dt);
      if (step_ == ClockStep::AfterFrame) clock.Advance(dt);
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
  // Presses the button; the test fails when the engine refuses the press.
  void Press(std::string_view name) { ASSERT_EQ(engine->Press(Object(name)).ToString(), "OK"); }
  void Type(std::string_view field, std::string text) {
    ASSERT_EQ(engine->SetFieldText(Object(field), std::move(text)).ToString(), "OK");
  }
  int Screen() const { return engine->CurrentScene(); }
  // The shown screen's controller; throws `otherwise` when another screen is shown.
  template <class Controller>
  Controller& ControllerAs(const char* otherwise) {
    auto* controller = dynamic_cast<Controller*>(engine->Controller());
    if (!controller) throw std::runtime_error(otherwise);
    return *controller;
  }

  VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;

 private:
  ClockStep step_;
};

// Screens built from their real layouts on the recording doubles. Tests prepare the store, start a
// screen, press buttons and read labels by name.
class ScreenTest : public ScreenDriver {
 protected:
  explicit ScreenTest(ClockStep step) : ScreenDriver(step, MakeLocalDateTime(2026, 12, 23, 10, 0, 0)) {}
  ~ScreenTest() override { engine.reset(); }

  // Drops the engine and gives a new, empty registry for the next one's components.
  engine::ComponentRegistry& NewRegistry() {
    engine.reset();
    registry = std::make_unique<engine::ComponentRegistry>();
    return *registry;
  }
  // Builds an engine on the registry in which only `screens` are built, from their real layouts each
  // passed through `edit`; the screens they lead to stay empty. Enters `first` as from another screen;
  // the first frame runs its start and its first write.
  void Start(const std::vector<SceneId>& screens, SceneId first,
             const std::function<void(nlohmann::json&)>& edit = {}) {
    auto files = engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames());
    engine = std::make_unique<engine::Engine>(
        *registry, [files, screens, edit](int id) -> Result<std::optional<nlohmann::json>> {
          if (std::find(screens.begin(), screens.end(), static_cast<SceneId>(id)) == screens.end())
            return std::optional<nlohmann::json>();
          Result<std::optional<nlohmann::json>> layout = files(id);
          if (layout.ok() && *layout && edit) edit(**layout);
          return layout;
        });
    engine->LoadScene(static_cast<int>(first));
    Frames(1);
  }
  // Takes the layout's cloud manager out and, unless the test runs without one, puts one made of
  // `component` in its place.
  void SwapCloudManager(nlohmann::json& layout, nlohmann::json component) const {
    RemoveTopLevelObjects(layout, "CloudManager");
    if (withCloud) {
      layout["objects"].push_back(
          {{"name", "CloudManager"}, {"components", nlohmann::json::array({std::move(component)})}});
    }
  }

  // Stores "LastSession" `seconds` before the clock's now (negative: after it).
  void AwayFor(double seconds) {
    store.SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -seconds)));
  }
  float F(std::string_view key) const { return store.GetFloat(key); }
  int32_t I(std::string_view key) const { return store.GetInt(key); }
  std::string S(std::string_view key) const { return store.GetString(key); }

  WriteRecordingStore store;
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
  bool withCloud = true;
};

}  // namespace hv::testing
