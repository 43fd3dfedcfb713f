// A game on a real server whose sessions the server stopped accepting (its servers were restarted with
// a new signing key): the screen's next request is refused, the screen logs in again and the saves
// go on, without the player changing screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "services/game_server.h"
#include "sim/driver.h"

namespace hv::testing {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

std::vector<std::string> Play(sim::Driver& driver, std::ostringstream& out,
                              const std::vector<std::string>& lines) {
  out.str("");
  for (const std::string& line : lines) driver.Execute(line);
  std::vector<std::string> answers;
  std::istringstream in(out.str());
  for (std::string answer; std::getline(in, answer);) answers.push_back(answer);
  return answers;
}

TEST(ServerSessionTest, AGameWhoseSessionTheServerNoLongerAcceptsLogsInAgainAndSavesOn) {
  GameServer first;
  if (first.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  ASSERT_FALSE(first.Url().empty());
  sim::DriverOptions options;
  options.now = MakeLocalDateTime(2026, 6, 10, 12, 0, 0);
  options.backend = first.Url();
  std::ostringstream out;
  sim::Driver driver(options, out);
  ASSERT_THAT(Play(driver, out, {"frames 3", "type nameField Oink", "tap BeginButton", "frames 3", "screen"}),
              Contains("10 Education"));
  Play(driver, out, {"wait 3", "log"});

  // The same database behind a server with another signing key, on the same address.
  ASSERT_EQ(first.Stop(), 0);
  GameServer second(GameServerSetup{{},
                                    first.Url().substr(first.Url().find("127.0.0.1")),
                                    first.Folder() / "server.sqlite3",
                                    first.Folder() / "another.key"});
  ASSERT_EQ(second.Url(), first.Url()) << second.Log();

  // The screen's 15-second save meets the refusal; the next one goes through.
  std::vector<std::string> lines = Play(driver, out, {"wait 30", "log", "screen"});
  EXPECT_THAT(lines, Contains(StartsWith("UpdateUserData failed: Unauthorized: ")))
      << "the old session is refused once";
  ASSERT_THAT(lines, Contains("send"));
  const auto refused = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("UpdateUserData failed: Unauthorized: ", 0) == 0;
  });
  EXPECT_THAT(std::vector<std::string>(refused, lines.end()), Contains("send")) << "and the saves go on";
  EXPECT_EQ(lines.back(), "10 Education");
}

}  // namespace
}  // namespace hv::testing
