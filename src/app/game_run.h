#pragma once
// One run of the game for the window: the data folder (saved state, device identity, log, the embedded
// backend's database, the reminders), the wall clock, the culture, the platform services and the
// engine with every screen's components, wired as the headless driver wires them so that a folder left
// by `haverloo-sim --backend local --data-dir DIR` opens in the window as it was.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/culture.h"
#include "platform/desktop_notification_scheduler.h"
#include "platform/platform.h"
#include "screens/game.h"
#include "services/core_backend.h"
#include "services/http_backend.h"

namespace hv::app {

struct GameRunSettings {
  // The data folder; nullopt keeps everything in memory (tests, or no home folder).
  std::optional<std::string> dataDir;
  std::string culture;
  // The wall clock at start; nullopt: the machine's real time.
  std::optional<LocalDateTime> now;
  int firstScreen = 0;
  // A game server's address; nullopt: the embedded backend in the data folder (memory without one).
  std::optional<std::string> server;
  bool logToStderr = true;
  // Desktop timers for the reminders (off in tests, and with a given start time, whose fire times
  // would not be the desktop's).
  bool desktopReminders = true;
};

// The wall clock of the window: a given start that runs on with the play time handed to it, or the
// machine's clock.
class RunClock : public Clock {
 public:
  explicit RunClock(std::optional<LocalDateTime> start);
  LocalDateTime Now() const override;
  // Play time since the start; moves a clock that was given a start.
  void SetElapsed(double seconds) { elapsed_ = seconds; }

 private:
  std::optional<LocalDateTime> start_;
  std::unique_ptr<Clock> system_;
  double elapsed_ = 0;
};

// The services that belong to the front end (music, store page, keyboard); they must outlive the run.
struct FrontEndServices {
  StorePage& storePage;
  Keyboard& keyboard;
  AudioPlayer& audio;
};

class GameRun {
 public:
  GameRun(GameRunSettings settings, FrontEndServices services);
  // Ends the run as when the app is closed: every object goes, the store is flushed.
  ~GameRun();
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  engine::Engine& Engine() { return session_->Engine(); }
  PreferenceStore& Store() { return *store_; }
  Log& GetLog() { return *log_; }
  const Culture& GetCulture() const { return culture_; }
  // What the player must be told at start, one message each (the game's state kept in memory only).
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // Runs one frame of play time; the wall clock follows.
  void Frame(double deltaSeconds);
  // The application goes to the background (true) or comes back; the store is made lasting first.
  void SetPaused(bool paused);

 private:
  // The client of the server at `url`, or a backend that fails every request when it cannot be made.
  void OpenServer(const std::string& url);

  GameRunSettings settings_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<PreferenceStore> store_;
  std::unique_ptr<DeviceIdentity> device_;
  RunClock clock_;
  Culture culture_;
  // The embedded backend in the data folder (a memory one without a folder); it outlives the engine.
  std::unique_ptr<CoreBackend> backend_;
  std::unique_ptr<HttpBackend> server_;          // with a server address, in the embedded backend's place
  std::unique_ptr<BackendService> unreachable_;  // when neither can be used: every request fails
  RecordingSignIn signIn_;
  RecordingNotificationScheduler recordedNotifications_;
  std::unique_ptr<CommandRunner> runner_;
  std::unique_ptr<DesktopNotificationScheduler> notifications_;  // with a data folder
  std::unique_ptr<GameSession> session_;
  std::vector<std::string> warnings_;
};

}  // namespace hv::app
