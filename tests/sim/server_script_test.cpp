// Driver scripts played through haverloo-sim against a real haverloo-server: tests/sim/server_scripts/
// NAME.sim is played on a fresh server of its own and what the driver answered is compared with
// NAME.out. The first line of a script may carry options for the driver ("#! --now ..."); the server's
// address is added. HAVERLOO_UPDATE_GOLDEN=1 rewrites the expected answers instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/game_server.h"

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

fs::path ScriptFolder() { return fs::path(HAVERLOO_ASSETS_DIR) / ".." / "tests" / "sim" / "server_scripts"; }

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(ScriptFolder(), ignored)) {
    if (entry.path().extension() == ".sim") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a shell command line and answers its standard output and exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class ServerScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerScriptTest, PlaysAsExpected) {
  const char* sim = std::getenv("HAVERLOO_SIM");
  if (!sim || !*sim) GTEST_SKIP() << "HAVERLOO_SIM is not set";
  // The driver plays far faster than real time: the server's rate limit must not get in its way.
  GameServer server({"--rate", "1000000", "--burst", "1000000"});
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  ASSERT_FALSE(server.Url().empty());

  const fs::path script = ScriptFolder() / (GetParam() + ".sim");
  const fs::path expected = ScriptFolder() / (GetParam() + ".out");
  std::ifstream in(script);
  std::string firstLine;
  std::getline(in, firstLine);
  std::string options = firstLine.rfind("#! ", 0) == 0 ? firstLine.substr(3) : "";
  auto [output, status] = RunCommand(std::string(sim) + " " + options + " --backend " + server.Url() + " '" +
                                     script.string() + "'");
  ASSERT_EQ(status, 0) << output;

  if (const char* update = std::getenv("HAVERLOO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(expected, std::ios::binary | std::ios::trunc) << output;
    return;
  }
  EXPECT_EQ(output, ReadFile(expected.string())) << "the server's log: " << server.Log();
  EXPECT_EQ(server.Stop(), 0) << "the server stops gracefully after the game";
}

INSTANTIATE_TEST_SUITE_P(Scripts, ServerScriptTest, ::testing::ValuesIn(ScriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace hv::testing
