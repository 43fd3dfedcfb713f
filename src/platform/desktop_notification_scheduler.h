#pragma once
// The game's reminders on a desktop: the scheduled set is kept in the player's data folder
// (notifications.json, replaced atomically at every change), so that it survives the game; where a
// user service manager runs, each notification also becomes a transient timer of that manager which
// shows it through the desktop's notification service at its fire time, with the game closed too.
// Where none runs, the set is only kept and nothing fails.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/services.h"

namespace hv {

struct CommandResult {
  int exitCode = -1;   // -1: the program could not be started or did not end normally
  std::string output;  // what it wrote on its standard output
};

// Runs programs from an argument list, never through a shell.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv[0] (looked up on PATH) with the rest as its arguments and waits for it.
  virtual CommandResult Run(const std::vector<std::string>& argv) = 0;
  // Starts it without waiting (the child is reaped later); false when it could not be started.
  virtual bool Launch(const std::vector<std::string>& argv) = 0;
};

// The real runner: posix_spawnp, standard input and error on /dev/null.
std::unique_ptr<CommandRunner> MakeProcessCommandRunner();

class DesktopNotificationScheduler : public NotificationScheduler {
 public:
  // Keeps the set in `dataFolder`/notifications.json, reading what an earlier run left there. With a
  // null `runner` no program is ever started: the set is only kept in the file.
  DesktopNotificationScheduler(std::string dataFolder, CommandRunner* runner, Log& log);

  void RegisterChannel(const NotificationChannel& channel) override;
  // Stops the timers of every kept notification and replaces the file with an empty set.
  void CancelAll() override;
  // Adds it to the set (file first), then, with a service manager, starts its timer.
  void Send(const Notification& notification) override;
  std::vector<Notification> Scheduled() const override;

  // True when `systemctl --user is-system-running` found a user service manager (asked once).
  bool ServiceManagerReachable();
  std::string FilePath() const { return folder_ + "/notifications.json"; }

 private:
  struct Entry {
    Notification notification;
    std::string unit;  // the timer's unit name, "" when none was started
  };
  void Load();
  void Save();
  std::string NewUnitName();

  std::string folder_;
  CommandRunner* runner_;
  Log& log_;
  std::vector<NotificationChannel> channels_;
  std::vector<Entry> entries_;
  std::optional<bool> reachable_;
  uint64_t unitCounter_ = 0;
};

}  // namespace hv
