/*
 * Keeps the pending reminders in a JSON file and, where a systemd user manager answers, hands each
 * to a timer that runs notify-send even after the game has ended. Calls that change the channels
 * or reminders update the lists on the caller's thread, turn them into text and queue a write; one
 * worker thread does the file writes and starts the commands in queue order. The mutex guards the
 * queue, the newest text and the manager's answer, but not the two lists, so calls that touch
 * those must not overlap. The constructor loads the old set before the worker exists, and the
 * destructor lets the queue drain.
 */
#include "platform/desktop_notification_scheduler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/data_folder.h"

// POSIX leaves this declaration to the program. Children get the game's environment unchanged,
// which `systemctl --user` needs to find the user's session.
extern char** environ;

namespace hv {

namespace {

// Runs commands directly by argument list, without a shell, so spaces and quotes in a reminder's
// text need no escaping.
class ProcessCommandRunner : public CommandRunner {
 public:
  // Collects only children that have already ended; one still running is not waited for.
  ~ProcessCommandRunner() override { Reap(); }

  // Blocks until the command closes its output and exits. Its standard output is collected; input
  // and error output go to /dev/null.
  CommandResult Run(const std::vector<std::string>& argv) override {
    Reap();
    CommandResult result;
    int out[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copy made on descriptor 1 is not, so the command
    // keeps just its standard output.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    std::vector<char*> args = Args(argv);
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop: while it is open, read would never
    // report the end of the output.
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      return result;
    }
    char buffer[512];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    // The output is drained before waiting for the exit; a command blocked on a full pipe would
    // otherwise never end.
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

  // Returns as soon as the command is started, so true says nothing about its exit code. The
  // process id is kept for a later Reap.
  bool Launch(const std::vector<std::string>& argv) override {
    Reap();
    if (argv.empty()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    std::vector<char*> args = Args(argv);
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    std::lock_guard hold(mutex_);
    children_.push_back(pid);
    return true;
  }

 private:
  // The pointers refer into the strings of `argv`, which must stay alive and unchanged until the
  // spawn call returns. The closing null marks the end of the list.
  static std::vector<char*> Args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
  }
  // Children started by Launch that have ended, so that none is left behind as a zombie.
  void Reap() {
    std::lock_guard hold(mutex_);
    std::erase_if(children_, [](pid_t pid) {
      int status = 0;
      // With WNOHANG, a child still running gives 0 and stays in the list. ECHILD means there is
      // nothing left to wait for, so that id is dropped too.
      const pid_t r = waitpid(pid, &status, WNOHANG);
      return r == pid || (r < 0 && errno == ECHILD);
    });
  }
  // Commands may be run and launched from different threads (the scheduler's writer launches).
  std::mutex mutex_;
  // Holds children from Launch only. Run waits for its own, and a Reap from another thread must
  // not take that exit status first.
  std::vector<pid_t> children_;
};

// The service manager expands "$NAME" in a command's arguments; "$$" stands for one "$".
std::string NoExpansion(const std::string& text) {
  // "Pay $5" becomes "Pay $$5", which the manager turns back into "Pay $5".
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '$') escaped += '$';
  }
  return escaped;
}

}  // namespace

std::unique_ptr<CommandRunner> MakeProcessCommandRunner() { return std::make_unique<ProcessCommandRunner>(); }

// The runner and the log are not owned and must outlive this object, since the worker uses them
// until the destructor has joined it. A null runner means reminders are stored but no commands are
// run.
DesktopNotificationScheduler::DesktopNotificationScheduler(std::string dataFolder, CommandRunner* runner,
                                                           Log& log)
    : folder_(std::move(dataFolder)), runner_(runner), log_(log) {
  Load();
  // Starting `systemctl` takes milliseconds: asked now, the answer is there by the first reminder.
  if (runner_) Post({false, {}, true});
}

DesktopNotificationScheduler::~DesktopNotificationScheduler() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void DesktopNotificationScheduler::Flush() {
  std::unique_lock hold(mutex_);
  // A job leaves the queue before it is carried out, so an empty queue alone does not mean the
  // work is finished.
  done_.wait(hold, [this] { return jobs_.empty() && !busy_; });
}

void DesktopNotificationScheduler::Post(Job job) {
  {
    std::lock_guard hold(mutex_);
    jobs_.push_back(std::move(job));
    // The worker starts with the first job. Checking under the lock keeps two callers from each
    // starting one.
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  }
  wake_.notify_one();
}

void DesktopNotificationScheduler::Launch(std::vector<std::string> argv) { Post({false, std::move(argv)}); }

void DesktopNotificationScheduler::Work() {
  std::unique_lock hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    // Whatever was asked before the scheduler goes is still done.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // Sets saved one after another in a frame (a cancel, then each new reminder) are written once:
    // the first write finds the newest, and those after it have nothing new.
    std::string bytes;
    // For example, a CancelAll and two Sends queue three writes. If the worker gets to the first
    // after the third Save, it writes the final set and the other two jobs skip the file.
    const bool write = job.write && !latestWritten_;
    if (write) {
      bytes = latest_;
      // Marked before the write, not after: a Save that comes in while the file is being written
      // clears the mark again, and its own job then writes the newer text.
      latestWritten_ = true;
    }
    // File and process work runs unlocked so that Post does not wait for it; `bytes` is a copy
    // because Save may replace `latest_` meanwhile.
    hold.unlock();
    if (write) WriteFile(bytes);
    if (!job.launch.empty() && !runner_->Launch(job.launch)) {
      log_.Write("notifications: " + job.launch[0] + " could not be started");
    }
    const bool reachable = job.askManager && AskServiceManager();
    hold.lock();
    if (job.askManager) reachable_ = reachable;
    busy_ = false;
    // Flush needs an empty queue, but ServiceManagerReachable waits only for the answer and must
    // be woken even with jobs still queued.
    if (jobs_.empty() || job.askManager) done_.notify_all();
  }
}

bool DesktopNotificationScheduler::ServiceManagerReachable() {
  // Without a runner the constructor queued no question, and the wait below would never end.
  if (!runner_) return false;
  std::unique_lock hold(mutex_);
  // Only calls made before the answer arrives block. It is asked once and then kept, so a manager
  // that starts later is not noticed.
  done_.wait(hold, [this] { return reachable_.has_value(); });
  return *reachable_;
}

bool DesktopNotificationScheduler::AskServiceManager() {
  // A degraded manager (some unit failed) still runs timers.
  const CommandResult r = runner_->Run({"systemctl", "--user", "is-system-running"});
  // The command ends its answer with a line break: "degraded\n" is compared as "degraded". The
  // text matters because the exit code is not 0 for that state.
  const std::string state = r.output.substr(0, r.output.find_first_of("\r\n"));
  return r.exitCode == 0 || state == "degraded" || state == "starting" || state == "initializing";
}

void DesktopNotificationScheduler::RegisterChannel(const NotificationChannel& channel) {
  auto same = [&](const NotificationChannel& c) { return c.id == channel.id; };
  if (auto it = std::find_if(channels_.begin(), channels_.end(), same); it != channels_.end()) {
    // Registering the same channel again at each start causes no write.
    if (it->name == channel.name && it->description == channel.description) return;
    *it = channel;
  } else {
    channels_.push_back(channel);
  }
  Save();
}

void DesktopNotificationScheduler::CancelAll() {
  // The old entries are still needed after the set is emptied, for their unit names. They include
  // those loaded from an earlier run, whose timers may still be waiting.
  std::vector<Entry> old = std::move(entries_);
  entries_.clear();
  Save();
  if (!ServiceManagerReachable()) return;
  for (const Entry& e : old) {
    if (!e.unit.empty()) Launch({"systemctl", "--user", "stop", "--quiet", e.unit + ".timer"});
  }
}

// Without a reachable manager the reminder is still stored, with an empty unit name and no timer.
void DesktopNotificationScheduler::Send(const Notification& notification) {
  Entry entry{notification, ""};
  if (ServiceManagerReachable()) entry.unit = NewUnitName();
  entries_.push_back(entry);
  // Queued ahead of the launch, so the worker writes the unit name before it starts the timer, and
  // a later run can find and stop it.
  Save();
  if (entry.unit.empty()) return;
  // The accuracy is set because systemd may otherwise delay a timer by up to a minute. Everything
  // after "--" is the command the timer runs.
  Launch({"systemd-run", "--user", "--quiet", "--collect", "--unit=" + entry.unit,
          "--description=Haverloo reminder", "--on-calendar=" + FormatDateTime(notification.fireTime),
          "--timer-property=AccuracySec=1s", "--", "notify-send", "--app-name=Haverloo",
          NoExpansion(notification.title), NoExpansion(notification.text)});
}

std::vector<Notification> DesktopNotificationScheduler::Scheduled() const {
  std::vector<Notification> sorted;
  for (const Entry& e : entries_) sorted.push_back(e.notification);
  // Reminders with equal times keep the order in which they were sent.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Notification& a, const Notification& b) { return a.fireTime < b.fireTime; });
  return sorted;
}

std::string DesktopNotificationScheduler::NewUnitName() {
  // Unique across runs too: the timers outlive the game.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The process id separates two programs in the same microsecond, the counter two calls in one
  // program. The name has no suffix; CancelAll adds ".timer".
  return "haverloo-reminder-" + std::to_string(micros) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++unitCounter_);
}

void DesktopNotificationScheduler::Load() {
  const std::string path = FilePath();
  // Read without streams (a folder in the file's place makes them throw) and without blocking (a pipe
  // there would wait for ever): a file that cannot be read costs the reminders, never the start.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) {
      log_.Write("notifications: cannot read " + path + ": " + std::strerror(errno) +
                 "; no reminders are kept");
    }
    return;  // none yet: the first run
  }
  std::string bytes;
  struct stat info {};
  const char* problem = nullptr;
  // Opening a folder for reading succeeds, so the type has to be checked on the open descriptor.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) problem = "not a regular file";
  char buffer[4096];
  while (!problem) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem = std::strerror(errno);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (problem) {
    log_.Write("notifications: cannot read " + path + ": " + problem + "; no reminders are kept");
    return;
  }
  try {
    const nlohmann::json doc = nlohmann::json::parse(bytes);
    // Filled aside and moved into the members only once the whole document has been read; a bad
    // tenth reminder does not leave nine behind.
    std::vector<NotificationChannel> channels;
    std::vector<Entry> entries;
    for (const auto& c : doc.at("channels")) {
      channels.push_back({c.at("id").get<std::string>(), c.at("name").get<std::string>(),
                          c.at("description").get<std::string>(), c.value("importance", 0)});
    }
    for (const auto& n : doc.at("notifications")) {
      auto fire = ParseDateTime(n.at("fireTime").get<std::string>());
      // Joins the errors thrown by the JSON library for missing or mistyped fields, so one handler
      // deals with them all.
      if (!fire) throw std::runtime_error("bad fire time");
      Notification notification;
      notification.channelId = n.at("channel").get<std::string>();
      notification.title = n.at("title").get<std::string>();
      notification.text = n.at("body").get<std::string>();
      notification.fireTime = *fire;
      notification.smallIcon = n.value("smallIcon", std::string());
      notification.largeIcon = n.value("largeIcon", std::string());
      notification.style = static_cast<NotificationStyle>(n.value("style", 0));
      // A reminder stored without a timer has no "unit" and reads as "", which CancelAll skips.
      entries.push_back({std::move(notification), n.value("unit", std::string())});
    }
    channels_ = std::move(channels);
    entries_ = std::move(entries);
  } catch (const std::exception& e) {
    // Not ours to repair: kept aside for a look, and the game starts from an empty set.
    auto aside = KeepAside(path, "damaged");
    log_.Write("notifications: " + path + " cannot be read (" + e.what() + "); " +
               (aside ? "kept as " + *aside : "left in place"));
  }
}

// The text is built here, on the caller's thread, so the worker never reads the channel and
// reminder lists.
void DesktopNotificationScheduler::Save() {
  nlohmann::json doc = {{"channels", nlohmann::json::array()}, {"notifications", nlohmann::json::array()}};
  for (const NotificationChannel& c : channels_) {
    doc["channels"].push_back(
        {{"id", c.id}, {"name", c.name}, {"description", c.description}, {"importance", c.importance}});
  }
  for (const Entry& e : entries_) {
    nlohmann::json n = {{"channel", e.notification.channelId},
                        {"title", e.notification.title},
                        {"body", e.notification.text},
                        {"fireTime", FormatDateTime(e.notification.fireTime)},
                        {"smallIcon", e.notification.smallIcon},
                        {"largeIcon", e.notification.largeIcon},
                        {"style", static_cast<int>(e.notification.style)}};
    if (!e.unit.empty()) n["unit"] = e.unit;
    doc["notifications"].push_back(std::move(n));
  }
  {
    std::lock_guard hold(mutex_);
    latest_ = doc.dump(1) + "\n";
    latestWritten_ = false;
  }
  // Posted after the block above has released the mutex, which Post takes itself.
  Post({true, {}});
}

void DesktopNotificationScheduler::WriteFile(const std::string& bytes) {
  const std::string path = FilePath();
  const std::string temp = path + ".tmp";
  // Checked at each write, so a folder removed while the game runs is made again.
  if (!EnsureFolder(folder_)) {
    log_.Write("notifications: cannot make " + folder_);
    return;
  }
  // Written beside, then renamed over: a reader sees the old set or the new one, never a torn file.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    // A write may take only part: after 3000 of 5000 bytes, the next round goes on from byte 3000.
    if (ok) done += static_cast<size_t>(n);
  }
  // No fsync: the set is rebuilt every 10 s while the farm is shown; a crash loses at most the last
  // rebuild.
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    log_.Write("notifications: cannot write " + path + ": " + std::strerror(errno));
    unlink(temp.c_str());
  }
}

}  // namespace hv
