// Driver scripts played through haverloo-sim against a real haverloo-server: tests/sim/server_scripts/
// NAME.sim is played on a fresh server of its own and what the driver answered is compared with
// NAME.out. The first line of a script may carry options for the driver ("#! --now ..."); the server's
// address is added. HAVERLOO_UPDATE_GOLDEN=1 rewrites the expected answers instead.
//
// A script whose lines start with "@PHONE " plays several phones against the one server: each phone is
// a driver of its own with a data folder of its own, the rest of the line goes to it, and its answers
// are written after "PHONE: ". What differs from run to run (a transfer code) is carried from phone to
// phone without being written: "@PHONE COMMAND => NAME" keeps the command's answer as NAME and writes
// "PHONE: => NAME"; in later lines "{NAME}" stands for it and "{NAME:N}" for its Nth letter, spaces
// not counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "services/game_server.h"
#include "sim/driver.h"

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

// The words of an options line, a word in double quotes kept whole.
std::vector<std::string> SplitOptions(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Puts the kept answers in for "{NAME}" and "{NAME:N}"; an unknown name or letter fails the test.
std::string Substitute(const std::string& line, const std::map<std::string, std::string>& kept) {
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t open = line.find('{', at);
    const size_t close = open == std::string::npos ? open : line.find('}', open);
    if (close == std::string::npos) {
      out += line.substr(at);
      break;
    }
    out += line.substr(at, open - at);
    std::string name = line.substr(open + 1, close - open - 1);
    std::optional<size_t> letter;
    if (const size_t colon = name.find(':'); colon != std::string::npos) {
      letter = std::stoul(name.substr(colon + 1));
      name.resize(colon);
    }
    auto it = kept.find(name);
    if (it == kept.end()) {
      ADD_FAILURE() << "nothing kept as " << name << " for: " << line;
    } else if (!letter) {
      out += it->second;
    } else {
      std::string letters;
      for (char c : it->second) {
        if (c != ' ') letters.push_back(c);
      }
      if (*letter < 1 || *letter > letters.size()) {
        ADD_FAILURE() << name << " has no letter " << *letter;
      } else {
        out.push_back(letters[*letter - 1]);
      }
    }
    at = close + 1;
  }
  return out;
}

// Plays a script of several phones, each a driver on a data folder of its own under `folder`, and
// answers what they wrote.
std::string PlayPhones(const fs::path& script, const std::string& options, const std::string& serverUrl,
                       const fs::path& folder) {
  struct Phone {
    std::ostringstream out;
    std::unique_ptr<sim::Driver> driver;
  };
  std::map<std::string, Phone> phones;
  std::map<std::string, std::string> kept;
  std::string written;
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('@', 0) != 0) continue;  // comments and the options line
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      ADD_FAILURE() << "a phone's line without a command: " << line;
      continue;
    }
    const std::string name = line.substr(1, space - 1);
    std::string command = Substitute(line.substr(space + 1), kept);
    std::string keepAs;
    if (const size_t arrow = command.find(" => "); arrow != std::string::npos) {
      keepAs = command.substr(arrow + 4);
      command.resize(arrow);
    }
    Phone& phone = phones[name];
    if (!phone.driver) {
      std::vector<std::string> args = SplitOptions(options);
      args.insert(args.end(), {"--backend", serverUrl, "--data-dir", (folder / name).string()});
      Result<sim::DriverCommandLine> parsed = sim::ParseDriverOptions(args);
      if (!parsed.ok()) {
        ADD_FAILURE() << "bad options " << options << ": " << parsed.status().message();
        return written;
      }
      phone.driver = std::make_unique<sim::Driver>(parsed->options, phone.out);
    }
    phone.driver->Execute(command);
    std::string answer = phone.out.str();
    phone.out.str("");
    if (!keepAs.empty()) {
      if (!answer.empty() && answer.back() == '\n') answer.pop_back();
      kept[keepAs] = answer;
      written += name + ": => " + keepAs + "\n";
      continue;
    }
    std::istringstream lines(answer);
    for (std::string l; std::getline(lines, l);) written += name + ": " + l + "\n";
  }
  for (auto& [name, phone] : phones) phone.driver->Quit();
  return written;
}

bool PlaysPhones(const fs::path& script) {
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('@', 0) == 0) return true;
  }
  return false;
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
  std::string output;
  if (PlaysPhones(script)) {
    TempFolder phones;
    output = PlayPhones(script, options, server.Url(), phones.path());
  } else {
    auto [answers, status] = RunCommand(std::string(sim) + " " + options + " --backend " + server.Url() +
                                        " '" + script.string() + "'");
    ASSERT_EQ(status, 0) << answers;
    output = answers;
  }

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
