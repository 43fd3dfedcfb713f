#pragma once
// A throwaway haverloo-server for the game's end-to-end tests: started from HAVERLOO_SERVER on a free
// loopback port, on a SQLite database and a session key in a folder of its own, and stopped (SIGTERM,
// then waited for) when the object goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "server/server_launch.h"

namespace hv::testing {

struct GameServerSetup {
  std::vector<std::string> extra;  // more options, e.g. {"--rate", "1"}
  std::string listen = "127.0.0.1:0";
  // The database file and the session key; in the server's own folder when empty.
  std::string databaseFile = {};
  std::string keyFile = {};
};

class GameServer {
 public:
  // The test is skipped when HAVERLOO_SERVER is unset (check Skipped() and return); it fails when the
  // server does not start.
  explicit GameServer(std::vector<std::string> extra = {}) : GameServer(GameServerSetup{std::move(extra)}) {}
  explicit GameServer(const GameServerSetup& setup) {
    const char* program = std::getenv("HAVERLOO_SERVER");
    if (!program || !*program) {
      skipped_ = true;
      return;
    }
    std::vector<std::string> words = {
        program,
        "--listen",
        setup.listen,
        "--database",
        "sqlite:" + (setup.databaseFile.empty() ? folder_ / "server.sqlite3" : setup.databaseFile),
        "--session-key-file",
        setup.keyFile.empty() ? folder_ / "session.key" : setup.keyFile,
        "--threads",
        "2"};
    words.insert(words.end(), setup.extra.begin(), setup.extra.end());
    LaunchedServer launched = LaunchServer(std::move(words), "", folder_ / "server.err");
    pid_ = launched.pid;
    out_ = launched.out;
    url_ = launched.url;
  }
  ~GameServer() { Stop(); }
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  bool Skipped() const { return skipped_; }
  // "http://127.0.0.1:PORT", or "" when it did not start.
  const std::string& Url() const { return url_; }
  const TempFolder& Folder() const { return folder_; }

  // Stops the server gracefully and waits for it; its exit status (-1 for a signal or none).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the server wrote to its standard error so far.
  std::string Log() const { return ReadFile(folder_ / "server.err"); }

 private:
  TempFolder folder_;
  bool skipped_ = false;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string url_;
};

}  // namespace hv::testing
