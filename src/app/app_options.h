#pragma once
// The window's command line.
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/clock.h"

namespace hv::app {

struct AppOptions {
  std::optional<std::string> dataDir;  // otherwise the player's data folder
  std::optional<std::string> culture;  // otherwise from the environment
  std::optional<LocalDateTime> now;    // the local wall clock at start; then it runs in real time
  std::optional<std::string> server;   // a game server's address, http:// or https://
  std::optional<std::string> screenshot;
  std::optional<std::string> frameStats;  // a file for the frames' timing figures, written at exit
  bool verbose = false;                   // the game's log on the terminal as well
  bool help = false;                      // --help: print the usage and start nothing
  double after = 0;                       // seconds of play before the screenshot is taken
  int firstScreen = 0;
  int width = 540;  // the window's starting size
  int height = 960;
};

// Reads the command line (without the program name). InvalidArgument, naming the option, for an
// unknown option or a missing or malformed value; `help` is set for --help, whatever follows it.
Result<AppOptions> ParseAppOptions(const std::vector<std::string>& args);
std::string AppUsage();

}  // namespace hv::app
