#pragma once
// The game's reminders on a desktop: the scheduled set is kept in the player's data folder
// (notifications.json, replaced atomically at every change), so that it survives the game; where a
// user service manager runs, each notification also becomes a transient timer of that manager which
// shows it through the desktop's notification service at its fire time, with the game closed too.
// Where none runs, the set is only kept and nothing fails. The farm rebuilds the set every ten
// seconds, so the file and the timers' commands are written and started on a thread of the
// scheduler's own, in the order asked, and a frame never waits for the disk or a new process. Whether
// a service manager runs is asked on that thread too, as soon as the scheduler is made.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  // Writes what is still to be written and starts what is still to be started (see Flush).
  ~DesktopNotificationScheduler() override;
  DesktopNotificationScheduler(const DesktopNotificationScheduler&) = delete;
  DesktopNotificationScheduler& operator=(const DesktopNotificationScheduler&) = delete;

  void RegisterChannel(const NotificationChannel& channel) override;
  // Stops the timers of every kept notification and replaces the file with an empty set.
  void CancelAll() override;
  // Adds it to the set (file first), then, with a service manager, starts its timer.
  void Send(const Notification& notification) override;
  std::vector<Notification> Scheduled() const override;

  // True when `systemctl --user is-system-running` found a user service manager (asked once, on the
  // writer thread as the scheduler is made; waits for that answer if it has not come yet).
  bool ServiceManagerReachable();
  std::string FilePath() const { return folder_ + "/notifications.json"; }
  // Waits until the file holds the set as it is now and every command asked for so far has been
  // started.
  void Flush();

 private:
  struct Entry {
    Notification notification;
    std::string unit;  // the timer's unit name, "" when none was started
  };
  // What the writer thread does next: write the newest set to the file, start a command, or ask
  // whether a service manager runs.
  struct Job {
    bool write = false;
    std::vector<std::string> launch;
    bool askManager = false;
  };
  void Load();
  // Hands the set as it is now to the writer thread.
  void Save();
  void Launch(std::vector<std::string> argv);
  void Post(Job job);
  void Work();
  bool AskServiceManager();  // on the writer thread
  void WriteFile(const std::string& bytes);
  std::string NewUnitName();

  std::string folder_;
  CommandRunner* runner_;
  Log& log_;
  std::vector<NotificationChannel> channels_;
  std::vector<Entry> entries_;
  uint64_t unitCounter_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> jobs_;
  std::string latest_;             // the newest set's file text
  bool latestWritten_ = true;      // it is in the file already
  bool busy_ = false;              // the writer thread is doing a job
  std::optional<bool> reachable_;  // the service manager's answer, once it came
  bool stopping_ = false;
  std::thread worker_;  // started with the first job
};

}  // namespace hv
