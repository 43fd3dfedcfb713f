#pragma once
// What the game keeps in its data folder, opened the same way by the window and the driver, so that a
// folder one of them left opens in the other as it was: the log (haverloo.log), the saved state, the
// device identifier, the reminders and, when asked for, the embedded backend's database.
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/desktop_notification_scheduler.h"
#include "platform/device_identity.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "services/embedded_backend.h"

namespace hv {

struct DataFolderSettings {
  bool logToStderr = false;  // the log's lines go to stderr as well
  Log* alsoLogTo = nullptr;  // and to this log (the driver's recording); it must outlive the services
  bool embeddedBackend = false;
  // Sets the desktop's timers for the reminders; null keeps the reminders in the folder only (a
  // virtual clock's fire times are not the desktop's). It must outlive the services.
  CommandRunner* reminderTimers = nullptr;
};

struct DataFolderServices {
  std::unique_ptr<Log> log;  // every service below writes here
  std::unique_ptr<PreferenceStore> store;
  std::unique_ptr<DeviceIdentity> device;
  std::unique_ptr<DesktopNotificationScheduler> reminders;
  // With `embeddedBackend`: the backend, or why it cannot be used; null otherwise.
  std::unique_ptr<EmbeddedBackend> backend;
  Status backendStatus;
  // What the player must be told at start (the saved state kept in memory only), one message each.
  std::vector<std::string> warnings;
};

// Opens the services of the folder `dir`, which must exist. Never fails as a whole: a store that
// cannot be opened plays in memory with a warning, a backend that cannot is reported in
// `backendStatus`.
DataFolderServices OpenDataFolderServices(const std::string& dir, const DataFolderSettings& settings);

}  // namespace hv
