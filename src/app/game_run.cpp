/*
 * Puts together one run of the game and then steps it. The constructor settles on a log, store,
 * device identity and backend, from the data folder or in memory, and hands them to the session,
 * which the destructor takes down before them. Play time from the session's engine is fed to the
 * clock ahead of each frame. Pausing and destruction both end in a flush of the store.
 */
#include "app/game_run.h"

#include "platform/data_folder.h"
#include "platform/device_identity.h"
#include "platform/log.h"
#include "screens/game.h"
#include "services/data_folder_services.h"
#include "services/failing_backend.h"
#include "services/memory_backend.h"
#include "services/server_backend.h"

namespace hv::app {

RunClock::RunClock(std::optional<LocalDateTime> start) : start_(start) {
  // Now reads system_ only when start_ is empty, so one of the two is always there.
  if (!start_) system_ = MakeSystemClock();
}

LocalDateTime RunClock::Now() const { return start_ ? AddSeconds(*start_, elapsed_) : system_->Now(); }

// settings_ is declared before clock_ and culture_, so it is initialised first and both read the
// member, not the moved-from parameter.
GameRun::GameRun(GameRunSettings settings, FrontEndServices services)
    : settings_(std::move(settings)), clock_(settings_.now), culture_(Culture::ForName(settings_.culture)) {
  if (settings_.dataDir && EnsureFolder(*settings_.dataDir)) {
    if (settings_.desktopReminders && !settings_.now) runner_ = MakeProcessCommandRunner();
    DataFolderServices folder =
        OpenDataFolderServices(*settings_.dataDir, {.logToStderr = settings_.logToStderr,
                                                    .embeddedBackend = !settings_.server,
                                                    .reminderTimers = runner_.get()});
    log_ = std::move(folder.log);
    store_ = std::move(folder.store);
    device_ = std::move(folder.device);
    notifications_ = std::move(folder.reminders);
    warnings_ = std::move(folder.warnings);
    if (folder.backend) {
      backend_ = std::move(folder.backend);
    } else if (!settings_.server) {
      // The game goes on as with an unreachable server: every request fails.
      log_->Write("local backend: " + folder.backendStatus.ToString() + "; every request fails");
      unreachable_ = std::make_unique<FailingBackend>();
    }
  } else {
    log_ = MakeFileLog("", settings_.logToStderr);
    if (settings_.dataDir)
      log_->Write("data folder " + *settings_.dataDir + " cannot be made; nothing is kept");
    store_ = MakeMemoryPreferenceStore();
    device_ = MakeMemoryDeviceIdentity();
    backend_ = std::make_unique<MemoryBackend>();
  }
  if (settings_.server) OpenServer(*settings_.server);
  // Without its own identifier the player would log in as someone new: no backend at all this run.
  if (Status device = device_->Check(); !device.ok()) {
    warnings_.push_back(device.message());
    server_.reset();
    unreachable_ = std::make_unique<FailingBackend>();
  }
  // The order matters: backend_ may still be set after a failed identity check, and unreachable_
  // must win over it.
  BackendService& backend = server_        ? static_cast<BackendService&>(*server_)
                            : unreachable_ ? static_cast<BackendService&>(*unreachable_)
                                           : *backend_;
  NotificationScheduler& notifications =
      notifications_ ? static_cast<NotificationScheduler&>(*notifications_) : recordedNotifications_;
  session_ = std::make_unique<GameSession>(
      Platform{*store_, clock_, culture_, *device_, *log_, backend, signIn_, notifications,
               services.storePage, services.keyboard, services.audio},
      settings_.firstScreen);
  // The poster comes from the engine, which exists only once the session is built.
  signIn_.post = session_->Engine().Poster();
}

void GameRun::OpenServer(const std::string& url) {
  auto server = OpenServerBackend(url);
  if (server.ok()) {
    server_ = std::move(server).value();
    return;
  }
  // As with an unreachable server: every request fails.
  log_->Write("game server: " + server.status().ToString() + "; every request fails");
  unreachable_ = std::make_unique<FailingBackend>();
}

GameRun::~GameRun() {
  // Reset by hand, since members would otherwise go only after this body and the flush would miss
  // anything the session stores while it ends.
  session_.reset();
  signIn_.post = nullptr;
  store_->Flush();
}

void GameRun::Frame(double deltaSeconds) {
  // Set before the engine's frame, so that code run in it reads a time that includes this delta:
  // at 10 s of play and a delta of 0.5, a given start plus 10.5 s.
  clock_.SetElapsed(session_->Engine().Time() + deltaSeconds);
  session_->Engine().Frame(deltaSeconds);
}

void GameRun::SetPaused(bool paused) {
  session_->Engine().SetPaused(paused);
  // The system may end a paused app at any moment: what it stored must be lasting now.
  if (paused) store_->Flush();
}

}  // namespace hv::app
