#pragma once
// The whole game on the real engine and layouts, with a memory store, a virtual wall clock and the
// memory backend, whose answers a test can hold, release in any order or fail. Like a server, the
// backend outlives a run; each run (StartRun) wraps it for its own main loop, so answers of an
// ended run are dropped.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "screens/screen_fixture.h"
#include "services/controlled_backend.h"
#include "services/memory_backend.h"

namespace hv::testing {

// Hands every request to the current run's backend.
class ForwardingBackend : public BackendService {
 public:
  void LoginWithCustomId(const std::string& id, bool create, bool profile,
                         std::function<void(const LoginAnswer&)> ok, ErrorHandler err) override {
    target->LoginWithCustomId(id, create, profile, std::move(ok), std::move(err));
  }
  void UpdateDisplayName(const std::string& name, std::function<void(const std::string&)> ok,
                         ErrorHandler err) override {
    target->UpdateDisplayName(name, std::move(ok), std::move(err));
  }
  void GetTitleData(std::function<void(const KeyValues&)> ok, ErrorHandler err) override {
    target->GetTitleData(std::move(ok), std::move(err));
  }
  void GetUserData(std::function<void(const KeyValues&)> ok, ErrorHandler err) override {
    target->GetUserData(std::move(ok), std::move(err));
  }
  void UpdateUserData(const KeyValues& data, std::function<void()> ok, ErrorHandler err) override {
    target->UpdateUserData(data, std::move(ok), std::move(err));
  }
  void UpdatePlayerStatistic(const std::string& s, int v, std::function<void()> ok,
                             ErrorHandler err) override {
    target->UpdatePlayerStatistic(s, v, std::move(ok), std::move(err));
  }
  void GetLeaderboard(const std::string& s, int start, int max,
                      std::function<void(const std::vector<LeaderboardRow>&)> ok, ErrorHandler err) override {
    target->GetLeaderboard(s, start, max, std::move(ok), std::move(err));
  }
  void MakeTransferCode(std::function<void(const TransferCode&)> ok, ErrorHandler err) override {
    target->MakeTransferCode(std::move(ok), std::move(err));
  }
  void LoginWithTransferCode(const std::string& id, const std::string& code,
                             std::function<void(const LoginAnswer&)> ok, ErrorHandler err) override {
    target->LoginWithTransferCode(id, code, std::move(ok), std::move(err));
  }
  BackendService* target = nullptr;
};

class CloudGameTest : public ScreenDriver {
 protected:
  static constexpr const char* kDeviceId = "0123456789abcdef0123456789abcdef";

  CloudGameTest() : ScreenDriver(ClockStep::AfterFrame, MakeLocalDateTime(2026, 6, 10, 12, 0, 0)) {
    RegisterGameComponents(registry, platform);
  }
  // The run's backend goes first, then the engine, before the platform they use.
  ~CloudGameTest() override {
    if (engine) engine->Shutdown();
    run.reset();
    engine.reset();
  }

  // A new start of the game on `scene`; the first frame runs the screen's start.
  void StartRun(int scene = 0) {
    if (engine) engine->Shutdown();
    engine = std::make_unique<engine::Engine>(
        registry, engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames()));
    run = std::make_unique<MainLoopBackend>(service, engine->Poster());
    forward.target = run.get();
    engine->LoadScene(scene);
    Frames(1);
  }

  // Delivers every held answer, then lets the run handle them.
  void ReleaseAll() {
    service.Release();
    Frames(1);
  }
  // Delivers the oldest held answer of that operation; false when none is held.
  bool ReleaseFirst(const std::string& operation) {
    std::vector<std::string> held = service.HeldOperations();
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i] == operation) return service.ReleaseAt(i);
    }
    return false;
  }

  // This device's account logs in outside any run, as an earlier run would have; the backend keeps
  // the login.
  void LoginDirectly() {
    service.LoginWithCustomId(
        kDeviceId, true, true, [](const LoginAnswer&) {}, [](const BackendError&) {});
    service.TakeRequests();
  }
  void PutRecord(const std::string& text) {
    LoginDirectly();
    ASSERT_TRUE(core.PutRecord(text).ok());
  }
  // Another player with a name and a level on the board.
  void AddPlayer(const std::string& id, const std::string& name, int level) {
    auto login = core.Core().LoginWithCustomId(id, true);
    ASSERT_TRUE(login.ok());
    if (!name.empty()) {
      ASSERT_TRUE(core.Core().UpdateDisplayName(login.value().sessionTicket, name).ok());
    }
    ASSERT_TRUE(
        core.Core().UpdateStatistic(login.value().sessionTicket, CloudManager::kStatistic, level).ok());
  }
  int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  void Tap(std::string_view name) { Press(name); }
  CloudManager& Cloud() {
    CloudManager* cloud = FindCloudManager(*engine->Controller());
    if (!cloud) throw std::runtime_error("no cloud manager on screen " + std::to_string(Screen()));
    return *cloud;
  }

  std::unique_ptr<PreferenceStore> storeOwner = MakeMemoryPreferenceStore();
  PreferenceStore& store = *storeOwner;
  Culture culture = Culture::ForName("en-US");
  std::unique_ptr<DeviceIdentity> device = MakeFixedDeviceIdentity(kDeviceId);
  RecordingLog log;
  MemoryBackend core;
  ControlledBackend service{core};  // the test plays the service's part here
  ForwardingBackend forward;
  RecordingSignIn signIn;
  RecordingNotificationScheduler notifications;
  RecordingStorePage storePage;
  RecordingKeyboard keyboard;
  RecordingAudioPlayer audio;
  Platform platform{store,  clock,         culture,   *device,  log,  forward,
                    signIn, notifications, storePage, keyboard, audio};
  engine::ComponentRegistry registry;
  std::unique_ptr<MainLoopBackend> run;
};

}  // namespace hv::testing
