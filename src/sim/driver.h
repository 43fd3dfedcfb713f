#pragma once
// The headless driver: the real screens on the real engine, on a virtual clock, played by commands.
// One command a line; every answer is one line on the output.
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/clock.h"

namespace hv::sim {

struct DriverOptions {
  std::optional<std::string> dataDir;  // SQLite store there; otherwise a memory store
  std::string culture = "en-US";
  std::optional<LocalDateTime> now;  // local wall clock at start; otherwise the real time
  int fps = 60;
  std::string backend = "memory";  // memory | local | a game server's address (http:// or https://)
  int firstScreen = 0;
};

// What the command line asks for: the game's settings, the script to play and whether only the help is
// wanted.
struct DriverCommandLine {
  DriverOptions options;
  std::string script;  // empty (or "-" given): commands come from stdin
  bool help = false;   // --help: print the usage and play nothing
};

// Reads the command line (without the program name). InvalidArgument, naming the option, for an
// unknown option, a missing or malformed value, or a second script.
Result<DriverCommandLine> ParseDriverOptions(const std::vector<std::string>& args);
std::string DriverUsage();

class Driver {
 public:
  Driver(DriverOptions options, std::ostream& out);
  ~Driver();

  // Runs one command line; false once the driver has quit.
  bool Execute(std::string_view line);
  // Ends the run as when the app is closed: the store is flushed. Idempotent.
  void Quit();

  // For tests of the driver itself.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Plays a whole stream of commands; returns the process exit code.
int RunScript(Driver& driver, std::istream& in);

}  // namespace hv::sim
