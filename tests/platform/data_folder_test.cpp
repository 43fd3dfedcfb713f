/*
 * Checks where the data folder lies, how it is created, how a bad file is moved out of the way,
 * and how locks keep two runs apart. The tests use real folders, variables and processes. Where a
 * run must die without cleaning up, a forked child is killed, so that no destructor can release
 * its lock or remove its folder.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

// Sets (or with nullopt unsets) an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv and unsetenv may invalidate the
  // pointer from getenv.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the object; the
  // callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolderTest, FollowsXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  // An empty or relative XDG_DATA_HOME counts as unset, and the folder under HOME is used.
  const std::vector<Case> cases = {
      {"/data/xdg", "/home/ann", "/data/xdg/haverloo"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share/haverloo"},
      {"", "/home/ann", "/home/ann/.local/share/haverloo"},
      {"relative/xdg", "/home/ann", "/home/ann/.local/share/haverloo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultDataFolder(), c.expected);
  }
}

TEST(DataFolderTest, EnsureFolderMakesMissingParents) {
  TempFolder folder;
  std::string deep = folder / "a/b/c";
  EXPECT_TRUE(EnsureFolder(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(EnsureFolder(deep + "/")) << "an existing folder is fine";
  WriteFile(folder / "plain", "x");
  EXPECT_FALSE(EnsureFolder(folder / "plain"));
  // A plain file cannot serve as a parent either.
  EXPECT_FALSE(EnsureFolder(folder / "plain/sub"));
}

TEST(DataFolderTest, KeepAsideNeverReplacesAnEarlierCopy) {
  TempFolder folder;
  std::string path = folder / "prefs.sqlite3";
  std::vector<std::string> kept;
  // The same path and reason three times over, so the second and third copies must find names not
  // yet taken.
  for (const char* content : {"first", "second", "third"}) {
    WriteFile(path, content);
    std::optional<std::string> copy = KeepAside(path, "damaged");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(std::filesystem::exists(path));
    kept.push_back(*copy);
  }
  EXPECT_EQ(ReadFile(kept[0]), "first");
  EXPECT_EQ(ReadFile(kept[1]), "second");
  EXPECT_EQ(ReadFile(kept[2]), "third");
  EXPECT_FALSE(KeepAside(folder / "missing", "damaged"));
}

TEST(DataFolderLockTest, OneHolderAtATimeUntilItGoes) {
  TempFolder folder;
  // Held in an optional so that the test can release the lock at a chosen point.
  std::optional<DataFolderLock> first;
  {
    auto taken = DataFolderLock::Take(folder.path());
    ASSERT_TRUE(taken.ok()) << taken.status().message();
    // The moved-from result is destroyed at the end of this block and must not release the lock
    // with it.
    first.emplace(std::move(taken).value());
  }
  auto second = DataFolderLock::Take(folder.path());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(DataFolderLock::InUse(second.status()));
  EXPECT_NE(second.status().message().find(folder.path()), std::string::npos);
  first.reset();
  EXPECT_TRUE(DataFolderLock::Take(folder.path()).ok());

  // A holder that is killed holds nothing: the system drops the lock with the process.
  int ready[2];
  // The child reports over the pipe once it has tried the lock; without that the parent could get
  // there first.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit or a signal, so it never runs the rest of the tests or the parent's
  // cleanup.
  if (child == 0) {
    auto held = DataFolderLock::Take(folder.path());
    char ok = held.ok() ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_TRUE(DataFolderLock::InUse(DataFolderLock::Take(folder.path()).status()));
  kill(child, SIGKILL);
  // Waits until the process is gone, as kill returns before the lock is surely dropped.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(DataFolderLock::Take(folder.path()).ok());
  close(ready[0]);
  close(ready[1]);
}

TEST(DataFolderLockTest, ALockFileThatCannotBeMadeIsAnErrorOfItsOwn) {
  TempFolder folder;
  // A folder with the lock file's name makes opening the file fail, which must not look like
  // another holder.
  std::filesystem::create_directory(folder / DataFolderLock::kFileName);
  auto taken = DataFolderLock::Take(folder.path());
  ASSERT_FALSE(taken.ok());
  EXPECT_FALSE(DataFolderLock::InUse(taken.status()));
}

TEST(ScratchFolderTest, AFolderLeftByAKilledRunGoesWithTheNextRun) {
  TempFolder folder;
  const std::string root = folder / "scratch";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto scratch = ScratchFolder::Make(root);
    if (!scratch.ok()) _exit(1);
    std::ofstream(scratch->path() + "/backend.sqlite3") << "x";
    // SIGKILL leaves no chance for the destructor of scratch, so the folder stays behind with a
    // file in it.
    kill(getpid(), SIGKILL);
  }
  waitpid(child, nullptr, 0);
  auto runs = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root))
      names.push_back(entry.path().filename());
    return names;
  };
  ASSERT_EQ(runs().size(), 1u) << "the killed run could not clean up";
  const std::string left = root + "/" + runs()[0];
  {
    auto live = ScratchFolder::Make(root);
    ASSERT_TRUE(live.ok()) << live.status().message();
    EXPECT_FALSE(std::filesystem::exists(left));
    // This call clears old folders again while the first one is in use, and must tell the two
    // apart.
    auto other = ScratchFolder::Make(root);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(std::filesystem::exists(live->path())) << "a folder in use stays";
    EXPECT_EQ(runs().size(), 2u);
  }
  EXPECT_TRUE(runs().empty()) << "each run removes its own folder when it ends";

  std::filesystem::remove_all(root);
  std::filesystem::create_directory(root);
  // Write access for everyone is what makes Make refuse the root.
  std::filesystem::permissions(root, std::filesystem::perms::all);
  EXPECT_FALSE(ScratchFolder::Make(root).ok()) << "a shared temporary folder open to all is not used";
}

}  // namespace
}  // namespace hv::testing
