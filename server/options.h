#pragma once
// The server's settings: each from its command-line option or, when the option is absent, from its
// environment variable (e.g. --database or HAVERLOO_DATABASE), else its default. Words after the
// options name an admin subcommand ("title get", "player find NAME", ...).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace hv::server {

struct ServerConfig {
  std::string host = "127.0.0.1";  // listening beyond loopback must be asked for
  std::uint16_t port = 8080;
  std::string database = "sqlite:haverloo-server.sqlite3";
  int threads = 0;         // I/O threads; ThreadCounts' default when 0
  int storageThreads = 0;  // threads that wait for the database; ThreadCounts' default when 0
  std::string tlsCertFile;
  std::string tlsKeyFile;
  double rate = 20;
  double burst = 40;
  std::string sessionKeyFile = "haverloo-server.key";
  std::vector<std::string> trustedProxies;
  int maxConnectionsPerAddress = 256;  // 0: no cap
  double refusalRate = 10;             // refused requests a second per address, after a burst
  double refusalBurst = 100;
  int requestTimeout = 10;  // seconds from a request's first byte to its last
  int idleTimeout = 75;     // seconds a connection may wait for its next request
  std::string webDir;       // the web build (tools/web/build.sh) served at "/"; none when empty
  bool help = false;
  std::vector<std::string> command;  // an admin subcommand and its arguments; empty to serve
};

// Reads `args` (without the program name) over the environment read through `getEnv` (which answers
// nullptr for an unset variable). InvalidArgument, naming the option, for an unknown option, a
// missing or malformed value.
Result<ServerConfig> ParseServerOptions(const std::vector<std::string>& args,
                                        const std::function<const char*(const char*)>& getEnv);

// The cores this process may run on: its CPU affinity (which taskset, a container or a cgroup's
// cpuset narrows), not the machine's count; at least 1.
int CoresGiven();

struct ThreadCounts {
  int io = 1;
  int storage = 4;
};

// The I/O and storage threads to run: those `config` asks for, else an I/O thread per four cores given
// (at least 2, at most one per core) and twice as many storage threads as cores (at least 4), so that
// a server given two cores of a large machine does not wake threads it has no cores for. Fewer I/O
// threads each find more requests per wake: a thread per core was woken for nearly every request.
ThreadCounts ThreadsFor(const ServerConfig& config, int coresGiven);

// The text of --help: usage, every option with its variable and default, every admin subcommand.
std::string ServerHelp();

}  // namespace hv::server
