// The desktop reminder scheduler with a recording command runner: the kept file, the timers made
// when a user service manager runs, and nothing started when none does.
#include "platform/desktop_notification_scheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

// Records each command and starts nothing. The scheduler calls it from a thread of its own, so a
// test calls Flush before it reads the lists.
class FakeRunner : public CommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& argv) override {
    ran.push_back(argv);
    return answer;
  }
  bool Launch(const std::vector<std::string>& argv) override {
    launched.push_back(argv);
    return true;
  }
  // What the service manager query returns: an exit code and the printed state with its line end.
  // Tests change it before they create a scheduler.
  CommandResult answer{0, "running\n"};
  std::vector<std::vector<std::string>> ran;
  std::vector<std::vector<std::string>> launched;
};

// Only the day, title and body vary; the other fields are fixed so that a test can find them again
// in the file or the timer command.
Notification At(int day, std::string title, std::string body = "body") {
  return {
      "mnChannel", std::move(title), std::move(body),           MakeLocalDateTime(2026, 12, day, 14, 30, 5),
      "icon_0",    "icon_1",         NotificationStyle::BigText};
}

class DesktopNotificationSchedulerTest : public ::testing::Test {
 protected:
  // Schedulers are locals of the tests, so they are destroyed before the folder, runner and log
  // they work with.
  TempFolder folder;
  FakeRunner runner;
  RecordingLog log;
};

TEST_F(DesktopNotificationSchedulerTest, KeepsTheSetInTheDataFolderInFireTimeOrder) {
  {
    // The block ends the scheduler without a Flush, so its destruction alone must leave the whole
    // set on disk for the next one.
    DesktopNotificationScheduler scheduler(folder.path(), &runner, log);
    scheduler.RegisterChannel({"mnChannel", "AndroidChannel", "Notofication", 4});
    // Sent in the wrong order on purpose, so that the sorting shows.
    scheduler.Send(At(30, "later"));
    scheduler.Send(At(25, "sooner"));
    auto set = scheduler.Scheduled();
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].title, "sooner");
  }
  DesktopNotificationScheduler reopened(folder.path(), &runner, log);
  auto set = reopened.Scheduled();
  ASSERT_EQ(set.size(), 2u) << "the set outlives the game";
  EXPECT_EQ(set[0].title, "sooner");
  EXPECT_EQ(FormatDateTime(set[1].fireTime), "2026-12-30 14:30:05");
  EXPECT_EQ(set[1].smallIcon, "icon_0");
  EXPECT_EQ(set[1].largeIcon, "icon_1");
  EXPECT_EQ(set[1].style, NotificationStyle::BigText);
  EXPECT_FALSE(std::filesystem::exists(folder / "notifications.json.tmp"));
}

TEST_F(DesktopNotificationSchedulerTest, EachNotificationBecomesATimerThatANewCancelStops) {
  DesktopNotificationScheduler scheduler(folder.path(), &runner, log);
  // systemd-run expands a dollar sign in its arguments, so the text must arrive doubled, while the
  // percent sign stays as it is.
  scheduler.Send(At(25, "Pigs miss you!", "Costs $HOME and 100%"));
  scheduler.Flush();
  ASSERT_EQ(runner.ran.size(), 1u);
  EXPECT_EQ(runner.ran[0], (std::vector<std::string>{"systemctl", "--user", "is-system-running"}));
  ASSERT_EQ(runner.launched.size(), 1u);
  const std::vector<std::string>& run = runner.launched[0];
  ASSERT_GE(run.size(), 3u);
  EXPECT_EQ(run[0], "systemd-run");
  EXPECT_NE(std::find(run.begin(), run.end(), "--on-calendar=2026-12-25 14:30:05"), run.end());
  EXPECT_EQ(std::vector<std::string>(run.end() - 4, run.end()),
            (std::vector<std::string>{"notify-send", "--app-name=Haverloo", "Pigs miss you!",
                                      "Costs $$HOME and 100%"}))
      << "one argument each, the service manager's expansion escaped";
  // Takes a copy, because run refers into the list that is cleared below. The name is needed again
  // to check which timer is stopped.
  const std::string unit = run[4].substr(std::string("--unit=").size());
  ASSERT_EQ(run[4].rfind("--unit=haverloo-reminder-", 0), 0u);

  runner.launched.clear();
  // Stopping uses the unit name given at the start plus ".timer", and the earlier answer of the
  // service manager is used again.
  scheduler.CancelAll();
  scheduler.Flush();
  EXPECT_EQ(
      runner.launched,
      (std::vector<std::vector<std::string>>{{"systemctl", "--user", "stop", "--quiet", unit + ".timer"}}));
  EXPECT_TRUE(scheduler.Scheduled().empty());
  EXPECT_EQ(runner.ran.size(), 1u) << "the service manager is asked once";
}

// The farm rebuilds the set every ten seconds during play: neither the file nor a new process may
// hold up the frame that asks for them.
TEST_F(DesktopNotificationSchedulerTest, ARebuildNeverWaitsForTheFileOrTheTimers) {
  class HeldRunner : public FakeRunner {
   public:
    // A process that takes long to start (a busy machine): held until let go, or for a few seconds.
    bool Launch(const std::vector<std::string>& argv) override {
      // The lock is still held when the base class adds to the list, so the test can look at
      // launched under the same mutex while the worker is active.
      std::unique_lock hold(mutex);
      // The condition covers a wake-up that came early or without cause. The time limit lets a
      // scheduler that waits here fail the checks below and not hang the test.
      opened.wait_for(hold, std::chrono::seconds(3), [this] { return open; });
      return FakeRunner::Launch(argv);
    }
    void Set(bool value) {
      {
        // Released before the notification, so the woken thread can take the mutex at once.
        std::lock_guard hold(mutex);
        open = value;
      }
      opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
    // Starts open, so the first reminder goes through without a wait.
    bool open = true;
  };
  // Declared before the scheduler, which uses it until its own destruction.
  HeldRunner held;
  DesktopNotificationScheduler scheduler(folder.path(), &held, log);
  scheduler.Send(At(25, "first"));
  // After this the worker has nothing left to do, so the list can be cleared without the lock.
  scheduler.Flush();
  held.launched.clear();
  held.Set(false);
  // A rebuild as the farm makes it.
  scheduler.CancelAll();
  scheduler.Send(At(26, "second"));
  scheduler.Send(At(27, "third"));
  // The set is answered from memory while the first command is still held back.
  ASSERT_EQ(scheduler.Scheduled().size(), 2u);
  {
    std::lock_guard hold(held.mutex);
    EXPECT_TRUE(held.launched.empty()) << "the rebuild returned before any process was started";
  }
  // Must come before Flush, which would otherwise sit out the time limit.
  held.Set(true);
  scheduler.Flush();
  ASSERT_EQ(held.launched.size(), 3u) << "the old timer stopped, then both new ones started, in order";
  EXPECT_EQ(held.launched[0][0], "systemctl");
  EXPECT_EQ(held.launched[1][0], "systemd-run");
  EXPECT_NE(std::find(held.launched[2].begin(), held.launched[2].end(), "third"), held.launched[2].end());
  const std::string kept = ReadFile(folder / "notifications.json");
  EXPECT_EQ(kept.find("\"first\""), std::string::npos);
  EXPECT_NE(kept.find("\"third\""), std::string::npos) << "the file holds the newest set";
}

// Starting `systemctl` takes milliseconds: the game's first reminder must not wait for it either.
TEST_F(DesktopNotificationSchedulerTest, TheServiceManagerIsAskedOffTheGamesThread) {
  class ThreadRecordingRunner : public FakeRunner {
   public:
    CommandResult Run(const std::vector<std::string>& argv) override {
      // Written on the scheduler's thread and read by the test only after Flush.
      askedOn = std::this_thread::get_id();
      return FakeRunner::Run(argv);
    }
    std::thread::id askedOn;
  };
  ThreadRecordingRunner recording;
  DesktopNotificationScheduler scheduler(folder.path(), &recording, log);
  scheduler.Send(At(25, "a"));
  scheduler.Flush();
  ASSERT_EQ(recording.ran.size(), 1u);
  EXPECT_NE(recording.askedOn, std::this_thread::get_id());
  EXPECT_EQ(recording.launched.size(), 1u) << "the answer still decides the timers";
}

TEST_F(DesktopNotificationSchedulerTest, ACancelInALaterRunStopsTheTimersOfTheEarlierOne) {
  std::string unit;
  {
    DesktopNotificationScheduler scheduler(folder.path(), &runner, log);
    scheduler.Send(At(25, "a"));
    scheduler.Flush();
    // Drops the seven characters of "--unit=" and keeps the unit name.
    unit = runner.launched.at(0).at(4).substr(7);
  }
  runner.launched.clear();
  // A new scheduler has no memory of the first run, so it can know the unit name only from the
  // file.
  DesktopNotificationScheduler later(folder.path(), &runner, log);
  later.CancelAll();
  later.Flush();
  ASSERT_EQ(runner.launched.size(), 1u);
  EXPECT_EQ(runner.launched[0].back(), unit + ".timer");
  // Reads the file once more: after the Flush it must hold the empty set, or the cancelled
  // reminder would come back.
  DesktopNotificationScheduler again(folder.path(), &runner, log);
  EXPECT_TRUE(again.Scheduled().empty()) << "the cancel replaced the file";
}

TEST_F(DesktopNotificationSchedulerTest, ADegradedServiceManagerStillRunsTimers) {
  // The query exits with 1 in this state as in the offline one below, so the printed word has to
  // decide and not the exit code.
  runner.answer = {1, "degraded\n"};
  DesktopNotificationScheduler scheduler(folder.path(), &runner, log);
  scheduler.Send(At(25, "a"));
  scheduler.Flush();
  EXPECT_EQ(runner.launched.size(), 1u);
}

TEST_F(DesktopNotificationSchedulerTest, WithoutAServiceManagerTheSetIsOnlyKept) {
  runner.answer = {1, "offline\n"};
  DesktopNotificationScheduler scheduler(folder.path(), &runner, log);
  // The whole cycle runs without a timer: the cancel has nothing to stop, and only the last
  // reminder is in the file.
  scheduler.Send(At(25, "a"));
  scheduler.CancelAll();
  scheduler.Send(At(26, "b"));
  scheduler.Flush();
  EXPECT_TRUE(runner.launched.empty());
  EXPECT_EQ(scheduler.Scheduled().size(), 1u);
  EXPECT_NE(ReadFile(folder / "notifications.json").find("\"b\""), std::string::npos);
  EXPECT_TRUE(log.Take().empty()) << "nothing failed";
}

TEST_F(DesktopNotificationSchedulerTest, WithoutARunnerNothingIsStarted) {
  // A null runner is allowed and means that there is no way to start commands; the set is kept all
  // the same.
  DesktopNotificationScheduler scheduler(folder.path(), nullptr, log);
  scheduler.Send(At(25, "a"));
  EXPECT_FALSE(scheduler.ServiceManagerReachable());
  EXPECT_EQ(scheduler.Scheduled().size(), 1u);
}

TEST_F(DesktopNotificationSchedulerTest, ADamagedFileIsKeptAsideAndTheGameStartsFromAnEmptySet) {
  // The text breaks off in the middle, as after an interrupted write. It costs one log line, and
  // the next save must produce a file that can be read again.
  WriteFile(folder / "notifications.json", "{\"notifications\": [tor");
  DesktopNotificationScheduler scheduler(folder.path(), nullptr, log);
  EXPECT_TRUE(scheduler.Scheduled().empty());
  EXPECT_EQ(log.Take().size(), 1u);
  scheduler.Send(At(25, "a"));
  scheduler.Flush();
  DesktopNotificationScheduler reopened(folder.path(), nullptr, log);
  EXPECT_EQ(reopened.Scheduled().size(), 1u);
}

TEST_F(DesktopNotificationSchedulerTest, AFileThatCannotBeReadCostsTheRemindersNotTheStart) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  // Opening a pipe for reading normally blocks until a writer comes, so a plain open would stall
  // the start for good. The lambdas capture nothing and so convert to the function pointer.
  const Case cases[] = {
      {"a folder in its place", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"a pipe in its place", [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that what the first one made does not stand in the way of the
    // second.
    TempFolder place;
    const std::string path = place / "notifications.json";
    c.make(path);
    DesktopNotificationScheduler scheduler(place.path(), &runner, log);
    EXPECT_TRUE(scheduler.Scheduled().empty());
    std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    scheduler.Send(At(25, "reminder"));
    scheduler.Flush();
    EXPECT_EQ(scheduler.Scheduled().size(), 1u) << "the game goes on with the set in memory";
    EXPECT_TRUE(std::filesystem::exists(path)) << "what is there stays";
    // Both cases share the log of the fixture. Whatever the save added is dropped, so the next
    // case counts only its own line.
    log.Take();
  }
}

}  // namespace
}  // namespace hv::testing
