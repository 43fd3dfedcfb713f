// A game on a real server that goes away under it. When the server comes back with a new signing key,
// the screen's next request is refused, the screen logs in again and the saves go on, without the
// player changing screen. While it is unreachable, the farm plays on locally, every failed request
// only logged, and once it is back the next save carries what was played meanwhile. And the server
// keeps its own time: a game whose clock is months behind the server's, and then ten days ahead of it
// (past a session's lifetime of a week), keeps its session, and the save times the server keeps are
// its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "backend/display_name.h"
#include "backend/storage_factory.h"
#include "services/game_server.h"
#include "sim/driver.h"

namespace hv::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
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

// The value of a `get` answer ("float 40").
float Number(const std::string& answer) { return std::stof(answer.substr(answer.find(' ') + 1)); }

// The server's database file, opened, and the one player named `name` in it.
struct NamedPlayer {
  std::unique_ptr<backend::Storage> storage;
  std::string id;
};
Result<NamedPlayer> FindNamed(const std::string& databaseFile, const std::string& name) {
  Result<std::unique_ptr<backend::Storage>> storage = backend::OpenStorage("sqlite:" + databaseFile);
  if (!storage.ok()) return storage.status();
  Result<std::string> key = backend::DisplayNameKey(name);
  if (!key.ok()) return key.status();
  Result<std::vector<backend::AccountRecord>> accounts = (*storage)->FindAccountsByNameKey(*key);
  if (!accounts.ok()) return accounts.status();
  if (accounts->size() != 1) return Status::NotFound("no one account of that name");
  return NamedPlayer{std::move(storage).value(), accounts->front().playerId};
}

// The fields of the record the server keeps for the player named `name`, read from its database file.
Result<std::vector<std::string>> StoredRecord(const std::string& databaseFile, const std::string& name) {
  Result<NamedPlayer> player = FindNamed(databaseFile, name);
  if (!player.ok()) return player.status();
  Result<backend::KeyValues> data = player->storage->GetPlayerData(player->id);
  if (!data.ok()) return data.status();
  auto record = data->find("data");
  if (record == data->end()) return Status::NotFound("no record");
  std::vector<std::string> fields;
  std::istringstream text(record->second);
  for (std::string field; std::getline(text, field, ';');) fields.push_back(field);
  if (fields.size() < 9) return Status::InvalidArgument("not a record: " + record->second);
  return fields;
}

// The record's farm coins and name, as the game writes them.
float Pigs(const std::vector<std::string>& record) { return std::stof(record[1]); }
const std::string& Nickname(const std::vector<std::string>& record) { return record[8]; }

TEST(ServerSessionTest, TheGamePlaysOnWithoutItsServerAndItsSavesReachItOnceItIsBack) {
  GameServer first({"--rate", "1000000", "--burst", "1000000"});
  if (first.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  ASSERT_FALSE(first.Url().empty());
  const std::string database = first.Folder() / "server.sqlite3";
  sim::DriverOptions options;
  options.now = MakeLocalDateTime(2026, 6, 10, 12, 0, 0);
  options.backend = first.Url();
  std::ostringstream out;
  sim::Driver driver(options, out);
  ASSERT_THAT(Play(driver, out, {"frames 3", "type nameField Oink", "tap BeginButton", "frames 3", "screen"}),
              Contains("10 Education"));
  ASSERT_THAT(Play(driver, out, {"wait 3", "log"}), Contains("send")) << "the first save is in";

  // The server goes away; the player goes on tapping through two of the screen's saves.
  ASSERT_EQ(first.Stop(), 0);
  std::vector<std::string> offline =
      Play(driver, out, {"repeat 40 tap pigButton", "frames 2", "wait 31", "log", "screen", "get pigs"});
  EXPECT_THAT(offline, Contains(StartsWith("UpdateUserData failed: "))) << "the failed save is logged";
  EXPECT_THAT(offline, Not(Contains("send")));
  ASSERT_GE(offline.size(), 2u);
  EXPECT_EQ(offline[offline.size() - 2], "10 Education") << "the player stays where they were";
  const float pigsOffline = Number(offline.back());
  EXPECT_GE(pigsOffline, 40) << "the taps counted locally";
  Result<std::vector<std::string>> before = StoredRecord(database, "Oink");
  ASSERT_TRUE(before.ok()) << before.status().ToString();
  EXPECT_LT(Pigs(*before), pigsOffline) << "the server has not seen them yet";

  // Back on the same address, database and key: the old session is good and the next save goes in.
  GameServer second(GameServerSetup{{"--rate", "1000000", "--burst", "1000000"},
                                    first.Url().substr(first.Url().find("127.0.0.1")),
                                    database,
                                    first.Folder() / "session.key"});
  ASSERT_EQ(second.Url(), first.Url()) << second.Log();
  std::vector<std::string> back = Play(driver, out, {"wait 16", "log", "screen", "get pigs"});
  EXPECT_THAT(back, Contains("send")) << "a save reached the server again";
  EXPECT_THAT(back, Not(Contains(HasSubstr("failed"))));
  EXPECT_EQ(back[back.size() - 2], "10 Education");
  EXPECT_EQ(Number(back.back()), pigsOffline) << "nothing played offline was lost";
  ASSERT_EQ(second.Stop(), 0);
  Result<std::vector<std::string>> after = StoredRecord(database, "Oink");
  ASSERT_TRUE(after.ok()) << after.status().ToString();
  EXPECT_EQ(Pigs(*after), pigsOffline) << "the server holds what was played while it was away";
  EXPECT_EQ(Nickname(*after), "Oink");
}

// When the server last took a new record of the player named `name`, by its own clock.
std::int64_t LastSave(const std::string& databaseFile, const std::string& name) {
  Result<NamedPlayer> player = FindNamed(databaseFile, name);
  Result<std::int64_t> changed = player.ok() ? player->storage->PlayerDataChangedAt(player->id, "data")
                                             : Result<std::int64_t>(player.status());
  EXPECT_TRUE(changed.ok()) << changed.status().ToString();
  return changed.ok() ? *changed : -1;
}

TEST(ServerClockTest, AGameWhoseClockIsFarOffChangesNothingOnTheServer) {
  GameServer server;
  if (server.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
  ASSERT_FALSE(server.Url().empty());
  const std::string database = server.Folder() / "server.sqlite3";
  const std::int64_t began = std::time(nullptr);
  sim::DriverOptions options;
  options.now = MakeLocalDateTime(2026, 6, 10, 12, 0, 0);
  options.backend = server.Url();
  std::ostringstream out;
  sim::Driver driver(options, out);
  ASSERT_THAT(Play(driver, out, {"frames 3", "type nameField Oink", "tap BeginButton", "frames 3", "screen"}),
              Contains("10 Education"));
  EXPECT_THAT(Play(driver, out, {"wait 20", "log"}), Contains("send"));
  std::int64_t first = LastSave(database, "Oink");
  EXPECT_GE(first, began - 5) << "saved at the server's time, not months ago";
  EXPECT_LE(first, std::time(nullptr) + 5);

  // Ten days on the game's clock, a few seconds on the server's.
  std::vector<std::string> later = Play(driver, out, {"clock +864000", "wait 20", "log", "screen"});
  EXPECT_THAT(later, Contains("send"));
  EXPECT_THAT(later, Not(Contains(HasSubstr("failed")))) << "the session holds: it is a few seconds old";
  EXPECT_EQ(later.back(), "10 Education");
  std::int64_t second = LastSave(database, "Oink");
  EXPECT_GE(second, first);
  EXPECT_LE(second, std::time(nullptr) + 5) << "not ten days ahead";
}

// A game started while its server is down waits on the start-up screen, says so after 20 s, and goes on
// by itself once the server is up: it logs in, finds no record and lets the player register.
TEST(ServerSessionTest, AGameStartedWithoutItsServerWaitsAndGoesOnOnceItIsUp) {
  std::string address;
  {
    GameServer probe;  // for a free port of its own, given back at once
    if (probe.Skipped()) GTEST_SKIP() << "HAVERLOO_SERVER is not set";
    address = probe.Url();
  }
  sim::DriverOptions options;
  options.now = MakeLocalDateTime(2026, 6, 10, 12, 0, 0);
  options.backend = address;
  std::ostringstream out;
  sim::Driver driver(options, out);
  std::vector<std::string> waiting =
      Play(driver, out, {"frames 3", "wait 21", "screen", "text consoleText", "log"});
  ASSERT_GE(waiting.size(), 3u);
  EXPECT_EQ(waiting[0], "0 Loading");
  EXPECT_EQ(
      waiting[1],
      "Load time exceeded. Perhaps you have a time failure, or problems with connecting to the Internet.");
  EXPECT_THAT(waiting, Contains(StartsWith("LoginWithCustomID failed: Unavailable: ")))
      << "the failed requests are logged";

  GameServer server(GameServerSetup{{}, address.substr(address.find("127.0.0.1"))});
  ASSERT_EQ(server.Url(), address) << server.Log();
  std::vector<std::string> back = Play(driver, out, {"wait 31", "log"});
  EXPECT_THAT(back, Contains("Recieved data!")) << "the screen asked again and was answered";
  ASSERT_THAT(Play(driver, out, {"type nameField Oink", "tap BeginButton", "frames 3", "screen"}),
              Contains("10 Education"));
}

}  // namespace
}  // namespace hv::testing
