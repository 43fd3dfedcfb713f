#include "sim/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace hv::testing {

using namespace hv::sim;

namespace {

// Plays lines on a driver and returns what it answered.
std::string Play(Driver& driver, std::ostringstream& out, std::initializer_list<const char*> lines) {
  out.str("");
  for (const char* line : lines) driver.Execute(line);
  return out.str();
}

DriverOptions FarmOptions() {
  DriverOptions options;
  options.now = MakeLocalDateTime(2026, 12, 23, 10, 0, 0);
  options.firstScreen = 1;
  return options;
}

TEST(DriverTest, DataFolderKeepsTheStoreAcrossDriverProcesses) {
  auto dir = std::filesystem::temp_directory_path() / ("haverloo-driver-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  DriverOptions options = FarmOptions();
  options.dataDir = dir.string();
  {
    std::ostringstream out;
    Driver driver(options, out);
    Play(driver, out,
         {"set lvl int 2", "set pigs float 41.5", "frames 2", "tap _pigButton", "frames 1", "quit"});
  }
  {
    std::ostringstream out;
    Driver driver(options, out);
    EXPECT_EQ(Play(driver, out, {"get pigs", "get lvl"}), "float 42.5\nint 2\n");
  }
  std::filesystem::remove_all(dir);
}

TEST(DriverTest, PauseClockRestartIsTimeAwayFromTheGame) {
  std::ostringstream out;
  Driver driver(FarmOptions(), out);
  Play(driver, out,
       {"set lvl int 2", "set moneyTime float 2", "frames 1", "pause", "clock +3600", "restart", "frames 1"});
  // One hour away at 2 pig coins a second, plus the income of the frames played.
  EXPECT_EQ(Play(driver, out, {"get pigs", "screen"}), "float 7200\n1 MainMenu\n");
}

TEST(DriverTest, CountAndObjectsFindATagAsWellAsAName) {
  DriverOptions options = FarmOptions();
  options.firstScreen = 6;  // the settings screen: its slider "volumeSlider" carries the tag "VolumeSlider"
  std::ostringstream out;
  Driver driver(options, out);
  Play(driver, out, {"frames 2"});
  EXPECT_EQ(Play(driver, out, {"count VolumeSlider", "count volumeSlider", "count volumeslider"}),
            "1\n1\n0\n");
  EXPECT_EQ(Play(driver, out, {"objects VolumeSlider"}), "90 1240\t900 100\ttrue\n");
}

TEST(DriverTest, NoFrameOrCallbackRunsAfterQuit) {
  std::ostringstream out;
  Driver driver(FarmOptions(), out);
  EXPECT_FALSE(driver.Execute("quit"));
  EXPECT_FALSE(driver.Execute("frames 10"));
  EXPECT_EQ(out.str(), "");
}

TEST(DriverOptionsTest, RejectsBadOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"--fps", "30", "--screen", "10", "script.sim"}, true},
      {{"--now", "2026-12-23 14:05:09"}, true},
      {{"--now", "23.12.2026"}, false},
      {{"--fps", "0"}, false},
      {{"--screen", "11"}, false},
      {{"--backend", "cloud"}, false},
      {{"--backend", "https://game.example/haverloo"}, true},
      {{"--backend", "http://127.0.0.1:8080"}, true},
      {{"--backend", "ftp://127.0.0.1"}, false},
      {{"--backend", "http://user:secret@127.0.0.1"}, false},
      {{"--data-dir"}, false},
      {{"--colour"}, false},
      {{"a.sim", "b.sim"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result<DriverCommandLine> line = ParseDriverOptions(c.args);
    EXPECT_EQ(line.ok(), c.ok) << line.status().message();
  }
}

}  // namespace
}  // namespace hv::testing
