/*
 * Opens the services kept in one data folder, the log first because the store, device identity,
 * reminders and backend all report to it. Trouble with the store becomes a warning and a backend
 * that fails to open leaves its status, so the caller gets the folder either way.
 */
#include "services/data_folder_services.h"

#include "platform/sqlite_preference_store.h"

namespace hv {

namespace {

// The folder's log file, and a copy of each line elsewhere.
class TeeLog : public Log {
 public:
  // Owns `file` but only borrows `copy`, which must outlive this log.
  TeeLog(std::unique_ptr<Log> file, Log& copy) : file_(std::move(file)), copy_(copy) {}
  void Write(std::string_view line) override {
    copy_.Write(line);
    file_->Write(line);
  }

 private:
  std::unique_ptr<Log> file_;
  Log& copy_;
};

}  // namespace

DataFolderServices OpenDataFolderServices(const std::string& dir, const DataFolderSettings& settings) {
  DataFolderServices folder;
  folder.log = MakeFileLog(dir + "/haverloo.log", settings.logToStderr);
  if (settings.alsoLogTo) folder.log = std::make_unique<TeeLog>(std::move(folder.log), *settings.alsoLogTo);
  // Taken after the wrapping, so the services below write to both logs.
  Log& log = *folder.log;
  OpenedPreferenceStore opened = OpenSqlitePreferenceStore(dir, log);
  folder.store = std::move(opened.store);
  if (!opened.status.ok()) folder.warnings.push_back(opened.status.message());
  folder.device = MakeFileDeviceIdentity(dir + "/device-id", log);
  folder.reminders = std::make_unique<DesktopNotificationScheduler>(dir, settings.reminderTimers, log);
  if (settings.embeddedBackend) {
    auto backend = EmbeddedBackend::Open(dir, log);
    if (backend.ok()) {
      folder.backend = std::move(backend).value();
    } else {
      folder.backendStatus = backend.status();
    }
  }
  return folder;
}

}  // namespace hv
