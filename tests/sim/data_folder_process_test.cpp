// Programs on data folders as the player starts them: two on one folder, and a driver killed while its
// scratch folder is in use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/temp_folder.h"
#include "sim/sim_process.h"

namespace hv::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename()] = ReadFile(entry.path());
  return files;
}

// Waits until the driver has answered `answer` (it has then opened everything it opens at start).
bool WaitFor(const SimProcess& sim, const std::string& answer) {
  for (int i = 0; i < 500; ++i) {
    if (sim.Output().find(answer) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(DataFolderProcessTest, ASecondProgramOnAFolderInUseSaysSoAndTouchesNothing) {
  TempFolder folder;
  const std::string data = folder / "data";
  SimProcess first({"--data-dir", data}, folder / "first");
  ASSERT_TRUE(first.Send("set lvl int 3\nframes 2\nget lvl\n"));
  ASSERT_TRUE(WaitFor(first, "int 3")) << first.Output();
  // Its commit of the frames lands within a second (more on a loaded machine); then the folder is still.
  std::this_thread::sleep_for(2500ms);
  const auto before = Snapshot(data);

  SimProcess second({"--data-dir", data}, folder / "second");
  second.Send("set lvl int 9\nframes 2\nquit\n");
  int status = second.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_THAT(second.Output(), HasSubstr("in use"));
  EXPECT_THAT(second.Output(), HasSubstr(data));
  EXPECT_EQ(Snapshot(data), before) << "the folder is as the first program left it";

  ASSERT_TRUE(first.Send("quit\n"));
  EXPECT_EQ(first.Finish(), 0);
  SimProcess third({"--data-dir", data}, folder / "third");
  third.Send("get lvl\nquit\n");
  EXPECT_EQ(third.Finish(), 0);
  EXPECT_EQ(third.Output(), "int 3\n") << "once the folder is free it opens as it was";
}

TEST(DataFolderProcessTest, TwoStartingTogetherOnANewFolderNeverSetTheSaveAside) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const std::string data = folder / "data";
    SimProcess a({"--data-dir", data}, folder / "a");
    SimProcess b({"--data-dir", data}, folder / "b");
    a.Send("set lvl int 4\nframes 1\nget lvl\n");
    b.Send("set lvl int 5\nframes 1\nget lvl\n");
    // Both stay until one has been refused: the other one then plays alone.
    SimProcess* refused = nullptr;
    for (int i = 0; i < 1000 && !refused; ++i) {
      if (a.Poll()) refused = &a;
      if (b.Poll()) refused = &b;
      if (!refused) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(refused, nullptr) << "both played:\n" << a.Output() << "\n" << b.Output();
    SimProcess& playing = refused == &a ? b : a;
    const std::string level = refused == &a ? "int 5\n" : "int 4\n";
    ASSERT_TRUE(WIFEXITED(*refused->Poll()));
    EXPECT_EQ(WEXITSTATUS(*refused->Poll()), 3);
    EXPECT_THAT(refused->Output(), HasSubstr("in use"));
    ASSERT_TRUE(WaitFor(playing, level)) << playing.Output();
    playing.Send("quit\n");
    EXPECT_EQ(playing.Finish(), 0);
    for (const auto& [name, bytes] : Snapshot(data)) EXPECT_THAT(name, ::testing::Not(HasSubstr("damaged")));
    SimProcess check({"--data-dir", data}, folder / "check");
    check.Send("get lvl\nquit\n");
    check.Finish();
    EXPECT_EQ(check.Output(), level);
  }
}

TEST(DataFolderProcessTest, AnIdentifierThatCannotBeReadPlaysWithTheBackendOff) {
  TempFolder folder;
  const std::string data = folder / "data";
  std::filesystem::create_directories(data);
  ASSERT_EQ(mkfifo((data + "/device-id").c_str(), 0600), 0);
  SimProcess sim({"--data-dir", data, "--backend", "local"}, folder / "output");
  sim.Send("frames 30\nlog\nquit\n");
  EXPECT_EQ(sim.Finish(), 0) << "the start does not wait on the pipe";
  EXPECT_THAT(sim.Output(),
              HasSubstr("warning: the device identifier file " + data + "/device-id cannot be read"));
  EXPECT_THAT(sim.Output(), HasSubstr("Unavailable")) << "every request fails, none logs in as someone new";
  struct stat info {};
  ASSERT_EQ(lstat((data + "/device-id").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";
}

TEST(DataFolderProcessTest, AKilledDriversScratchFolderGoesWithTheNextDriver) {
  TempFolder folder;
  // The drivers' scratch folders go under TMPDIR: here, this test's own folder.
  std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", folder.path().c_str(), 1);
  auto scratch = [&] {
    std::vector<std::string> runs;
    for (const auto& root : std::filesystem::directory_iterator(folder.path())) {
      if (!root.path().filename().string().starts_with("haverloo-sim-")) continue;
      for (const auto& run : std::filesystem::directory_iterator(root.path())) runs.push_back(run.path());
    }
    return runs;
  };
  {
    SimProcess killed({"--backend", "local"}, folder / "killed");
    killed.Send("frames 2\nscreen\n");
    ASSERT_TRUE(WaitFor(killed, "Loading")) << killed.Output();
    killed.Kill();
  }
  std::vector<std::string> left = scratch();
  ASSERT_EQ(left.size(), 1u);
  SimProcess next({"--backend", "local"}, folder / "next");
  next.Send("frames 2\nquit\n");
  EXPECT_EQ(next.Finish(), 0) << next.Output();
  if (oldTmp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", oldTmp.c_str(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(left[0])) << "the next driver removed what the killed one left";
  EXPECT_THAT(scratch(), ::testing::IsEmpty()) << "and its own when it ended";
}

TEST(DriverProcessTest, AScreenWhoseLayoutIsMissingIsToldOnStderr) {
  TempFolder folder;
  // The game's assets without the farm's layout.
  const std::string assets = folder / "assets";
  std::filesystem::create_directories(assets + "/layouts");
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HAVERLOO_ASSETS_DIR) + "/layouts")) {
    if (entry.path().filename() != "main_menu.json")
      std::filesystem::copy_file(entry.path(), assets + "/layouts/" + entry.path().filename().string());
  }
  const char* old = getenv("HAVERLOO_ASSETS");
  std::string kept = old ? old : "";
  setenv("HAVERLOO_ASSETS", assets.c_str(), 1);
  SimProcess sim({"--screen", "1"}, folder / "output");
  if (kept.empty()) {
    unsetenv("HAVERLOO_ASSETS");
  } else {
    setenv("HAVERLOO_ASSETS", kept.c_str(), 1);
  }
  sim.Send("frames 2\nlog\nquit\n");
  EXPECT_EQ(sim.Finish(), 0);
  const std::string said = "layout: cannot open the layout " + assets + "/layouts/main_menu.json";
  EXPECT_THAT(sim.Output(), HasSubstr("haverloo-sim: " + said)) << "on stderr";
  EXPECT_THAT(sim.Output(), HasSubstr("\n" + said)) << "and in the log";
}

}  // namespace
}  // namespace hv::testing
