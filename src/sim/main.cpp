/*
 * Plays commands from a script file, or from standard input when no script is given, and exits
 * with RunScript's result. The options are parsed first, then the data folder is locked, then the
 * driver is built, so the lock is released only after the driver is destroyed. A bad command line
 * or an unreadable script exits with 2, a folder in use with 3.
 */
#include <fstream>
#include <iostream>
#include <optional>

#include "platform/data_folder.h"
#include "sim/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  hv::Result<hv::sim::DriverCommandLine> line = hv::sim::ParseDriverOptions(args);
  if (!line.ok()) {
    std::cerr << "haverloo-sim: " << line.status().message() << "\n" << hv::sim::DriverUsage();
    return 2;
  }
  if (line->help) {
    std::cout << hv::sim::DriverUsage();
    return 0;
  }
  const hv::sim::DriverOptions& options = line->options;
  const std::string& script = line->script;
  // One program at a time on a data folder: two would mix their saves key by key.
  std::optional<hv::DataFolderLock> lock;
  if (options.dataDir) {
    auto taken = hv::DataFolderLock::Take(*options.dataDir);
    if (!taken.ok() && hv::DataFolderLock::InUse(taken.status())) {
      std::cerr << "haverloo-sim: " << taken.status().message() << "\n";
      return 3;
    }
    if (taken.ok()) lock.emplace(std::move(taken).value());
  }
  std::ios::sync_with_stdio(false);
  hv::sim::Driver driver(options, std::cout);
  if (script.empty()) return hv::sim::RunScript(driver, std::cin);
  std::ifstream in(script);
  if (!in) {
    std::cerr << "haverloo-sim: cannot read " << script << "\n";
    return 2;
  }
  return hv::sim::RunScript(driver, in);
}
