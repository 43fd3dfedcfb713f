// The haverloo program itself: its options, the headless screenshot, and a data folder that the
// headless driver left, opened as it was.
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_options.h"

namespace hv::testing {

using namespace hv::app;

namespace {

struct Output {
  int status;
  std::string text;
};

// Runs a command line of our own making (fixed programs, paths from the test).
Output RunCommand(const std::string& command) {
  Output out{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.text.append(buffer.data(), n);
  out.status = pclose(pipe);
  return out;
}

std::string Program(const char* which) {
  return std::string(which) == "HAVERLOO_APP" ? HAVERLOO_APP_PROGRAM : HAVERLOO_SIM_PROGRAM;
}

TEST(AppOptions, ReadsEveryOptionAndRefusesBadOnes) {
  auto options = ParseAppOptions({"--data-dir", "/tmp/d", "--culture", "ru-RU", "--now",
                                  "2026-12-23 10:00:00", "--server", "http://127.0.0.1:8080", "--screen", "5",
                                  "--size", "720x1280", "--screenshot", "out.png", "--after", "2.5"});
  ASSERT_TRUE(options.ok()) << options.status().message();
  EXPECT_EQ(*options->dataDir, "/tmp/d");
  EXPECT_EQ(*options->culture, "ru-RU");
  EXPECT_EQ(FormatDateTime(*options->now), "2026-12-23 10:00:00");
  EXPECT_EQ(*options->server, "http://127.0.0.1:8080");
  EXPECT_EQ(options->firstScreen, 5);
  EXPECT_EQ(options->width, 720);
  EXPECT_EQ(options->height, 1280);
  EXPECT_EQ(*options->screenshot, "out.png");
  EXPECT_EQ(options->after, 2.5);

  const std::vector<std::vector<std::string>> bad = {{"--now", "2026-13-01 00:00:00"},
                                                     {"--screen", "11"},
                                                     {"--after", "-1", "--screenshot", "a.png"},
                                                     {"--after", "1"},
                                                     {"--size", "100"},
                                                     {"--data-dir"},
                                                     {"--bogus"},
                                                     {"--server", "ftp://127.0.0.1"},
                                                     {"--server", "127.0.0.1:8080"},
                                                     {"--after", "nan", "--screenshot", "a.png"}};
  for (const auto& args : bad) {
    EXPECT_FALSE(ParseAppOptions(args).ok()) << args[0];
  }
}

TEST(Program, HelpListsEveryOption) {
  Output out = RunCommand(Program("HAVERLOO_APP") + " --help");
  EXPECT_EQ(out.status, 0);
  for (const char* option : {"--data-dir", "--culture", "--now", "--server", "--screen", "--size",
                             "--screenshot", "--after", "--verbose", "--frame-stats", "--help"}) {
    EXPECT_NE(out.text.find(option), std::string::npos) << option;
  }
  EXPECT_NE(RunCommand(Program("HAVERLOO_APP") + " --nonsense").status, 0);
}

// A newcomer on a machine without a display: a plain word on what is missing and how to run
// headless, and a failing status, instead of a window nobody sees; a screenshot needs no display.
TEST(Program, WithoutADisplaySaysSoAndHowToRunHeadless) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("haverloo-nodisplay-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const std::string bare = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ";
  Output out = RunCommand(bare + Program("HAVERLOO_APP") + " --data-dir " + (dir / "data").string());
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.text.find("no display"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("--screenshot"), std::string::npos) << out.text;
  EXPECT_FALSE(fs::exists(dir / "data" / "prefs.sqlite3")) << "nothing of the folder is touched";

  const std::string shot = (dir / "shot.png").string();
  out = RunCommand(bare + Program("HAVERLOO_APP") + " --data-dir " + (dir / "data").string() +
                   " --screen 1 --screenshot " + shot + " --after 0.2");
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_TRUE(fs::exists(shot));
  // The game's own log lines stay in the data folder's log unless --verbose asks for them.
  EXPECT_EQ(out.text.find("Recieved data!"), std::string::npos) << out.text;
  fs::remove_all(dir);
}

TEST(Program, OpensTheDriversDataFolderAsItWasLeftAndSavesAScreenshot) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("haverloo-program-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string data = (dir / "data").string();
  std::string shot = (dir / "farm.png").string();
  fs::create_directories(dir);
  std::ofstream(dir / "prepare.sim") << "set lvl int 3\nset language string ru\nset pigs float 4321\nquit\n";
  ASSERT_EQ(RunCommand(Program("HAVERLOO_SIM") + " --data-dir " + data + " " + (dir / "prepare.sim").string())
                .status,
            0);

  Output out =
      RunCommand(Program("HAVERLOO_APP") + " --data-dir " + data +
                 " --screen 1 --now \"2026-06-01 12:00:00\" --server http://127.0.0.1:1 --screenshot " +
                 shot + " --after 0.5");
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_NE(out.text.find("playing against the game server at http://127.0.0.1:1"), std::string::npos)
      << out.text;

  SDL_Surface* image = IMG_Load(shot.c_str());
  ASSERT_NE(image, nullptr) << IMG_GetError();
  EXPECT_EQ(image->w, 540);
  EXPECT_EQ(image->h, 960);
  SDL_FreeSurface(image);

  // The farm read the driver's state and wrote its own into the same store.
  std::ofstream(dir / "check.sim") << "get pigs\nget language\nget LastSession\nquit\n";
  Output check =
      RunCommand(Program("HAVERLOO_SIM") + " --data-dir " + data + " " + (dir / "check.sim").string());
  EXPECT_EQ(check.text.substr(0, check.text.find('\n', check.text.find('\n') + 1) + 1),
            "float 4321\nstring ru\n");
  EXPECT_NE(check.text.find("string 2026-06-01 12:00:0"), std::string::npos) << check.text;
  EXPECT_TRUE(fs::exists(dir / "data" / "haverloo.log"));
  fs::remove_all(dir);
}

TEST(Program, RefusesADataFolderAnotherProgramHolds) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("haverloo-program-lock-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string data = (dir / "data").string();
  fs::create_directories(dir);
  // A driver plays on the folder (its input held open by a sleeping writer) while the window starts.
  FILE* driver = popen((Program("HAVERLOO_SIM") + " --data-dir " + data + " > /dev/null").c_str(), "w");
  ASSERT_NE(driver, nullptr);
  fputs("get lvl\n", driver);
  fflush(driver);
  for (int i = 0; i < 500 && !fs::exists(dir / "data" / "prefs.sqlite3"); ++i) usleep(10000);
  // No display: the message box cannot open, and the message goes to the error output alone.
  Output out = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + Program("HAVERLOO_APP") + " --data-dir " +
                          data + " --screenshot " + (dir / "shot.png").string() + " --after 0.1");
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.text.find("in use"), std::string::npos) << out.text;
  EXPECT_FALSE(fs::exists(dir / "shot.png")) << "the game did not start";
  fputs("quit\n", driver);
  EXPECT_EQ(pclose(driver), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hv::testing
