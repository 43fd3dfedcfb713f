// Several servers on one database, as behind a load balancer: a player logs in on one, saves, names
// themselves and posts a level, and reads it all back through the other, with the same ticket. Run on
// one SQLite file and, when HAVERLOO_TEST_POSTGRES_URL names a server, on one PostgreSQL database.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "backend/storage_kinds.h"
#include "server_process.h"

namespace hv::server::testing {
namespace {

struct Database {
  const char* name;
  bool postgres;
};

class SeveralServersTest : public ::testing::TestWithParam<Database> {
 protected:
  // The --database of this test's database, or empty when it cannot be had.
  std::string DatabaseUrl() {
    if (!GetParam().postgres) return "sqlite:" + (dir_.path() / "shared.sqlite3").string();
    if (!scratch_.ok()) return "";
    return scratch_.url();
  }

  TempDir dir_;
  hv::testing::ScratchDatabase scratch_;
};

TEST_P(SeveralServersTest, WhatOneServerTookTheOtherAnswers) {
  if (GetParam().postgres && hv::testing::PostgresTestUrl().empty()) {
    GTEST_SKIP() << "HAVERLOO_TEST_POSTGRES_URL is not set (./test starts a PostgreSQL server for it)";
  }
  const std::string url = DatabaseUrl();
  ASSERT_FALSE(url.empty()) << "no scratch database";
  // The servers share the key file as they would share a mounted secret; the first one makes it.
  const std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--database", url, "--threads", "2"};
  ServerProcess first(dir_.path(), args);
  ServerProcess second(dir_.path(), args);
  ASSERT_NE(first.port(), 0);
  ASSERT_NE(second.port(), 0);
  Client one(first.port());
  Client other(second.port());

  Reply login = one.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string ticket = login.json()["ticket"];
  ASSERT_EQ(one.Send("POST", "/v1/display-name", Json{{"display_name", "Hrusha"}}.dump(), ticket).status,
            200);
  ASSERT_EQ(
      one.Send("POST", "/v1/player-data", Json{{"data", {{"data", "12;3400;1"}}}}.dump(), ticket).status,
      200);
  // The other server keeps the board it reads; what the first one takes shows there within a second.
  ASSERT_EQ(other.Send("GET", "/v1/leaderboard?statistic=Top%20Farmers", "", ticket).status, 200);
  ASSERT_EQ(
      one.Send("POST", "/v1/statistics", Json{{"statistic", "Top Farmers"}, {"value", 12}}.dump(), ticket)
          .status,
      200);

  Reply record = other.Send("GET", "/v1/player-data", "", ticket);
  ASSERT_EQ(record.status, 200) << record.body;
  EXPECT_EQ(record.json()["data"]["data"], "12;3400;1");
  Json entries;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    Reply board = other.Send("GET", "/v1/leaderboard?statistic=Top%20Farmers", "", ticket);
    ASSERT_EQ(board.status, 200) << board.body;
    entries = board.json()["entries"];
    if (!entries.empty()) break;
  }
  EXPECT_EQ(entries, (Json::array({{{"position", 0}, {"display_name", "Hrusha"}, {"value", 12}}})));
  Reply again = other.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump());
  EXPECT_EQ(again.json()["player_id"], login.json()["player_id"]) << "one account, whichever server is asked";
  EXPECT_EQ(again.json()["created"], false);
  EXPECT_EQ(
      other
          .Send("POST", "/v1/display-name", Json{{"display_name", "hrusha"}}.dump(),
                other.Send("POST", "/v1/login", Json{{"custom_id", "device-b"}, {"create", true}}.dump())
                    .json()["ticket"])
          .code(),
      "NameTaken")
      << "a name taken through one server is taken on the other";
}

// A code made through one server works through the other, and wrong tries from one address count
// together whichever server they reach. Neither server's log shows the code or an identifier.
TEST_P(SeveralServersTest, ATransferCodeAndItsTriesAreSharedByTheServers) {
  if (GetParam().postgres && hv::testing::PostgresTestUrl().empty()) {
    GTEST_SKIP() << "HAVERLOO_TEST_POSTGRES_URL is not set (./test starts a PostgreSQL server for it)";
  }
  const std::string url = DatabaseUrl();
  ASSERT_FALSE(url.empty()) << "no scratch database";
  const std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--database", url, "--threads", "2"};
  ServerProcess first(dir_.path(), args);
  ServerProcess second(dir_.path(), args);
  ASSERT_NE(first.port(), 0);
  ASSERT_NE(second.port(), 0);
  Client one(first.port());
  Client other(second.port());

  Reply login = one.Send("POST", "/v1/login", Json{{"custom_id", "old-phone-3b7e"}, {"create", true}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  Reply made = one.Send("POST", "/v1/transfer-code", "", login.json()["ticket"]);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string code = made.json()["code"];
  // The tries are counted per minute: the six below must fall into one.
  auto intoMinute = std::chrono::system_clock::now().time_since_epoch() % std::chrono::minutes(1);
  if (intoMinute > std::chrono::seconds(55))
    std::this_thread::sleep_for(std::chrono::minutes(1) - intoMinute);

  auto transfer = [](Client& client, const std::string& tried) {
    return client.Send("POST", "/v1/transfer", Json{{"custom_id", "new-phone-8d1f"}, {"code", tried}}.dump());
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(transfer(i % 2 ? other : one, "2222 2222 2222").status, 404) << i;
  Reply moved = transfer(other, code);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["player_id"], login.json()["player_id"]);
  EXPECT_EQ(transfer(one, code).code(), "RateLimited") << "the sixth try of the minute, on either server";
  Reply again =
      one.Send("POST", "/v1/login", Json{{"custom_id", "new-phone-8d1f"}, {"create", false}}.dump());
  EXPECT_EQ(again.json()["player_id"], login.json()["player_id"]);

  for (const std::string& log : {first.Log(), second.Log()}) {
    for (const std::string& secret : {code, std::string("old-phone-3b7e"), std::string("new-phone-8d1f")}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OneDatabase, SeveralServersTest,
                         ::testing::Values(Database{"Sqlite", false}, Database{"Postgres", true}),
                         [](const ::testing::TestParamInfo<Database>& info) { return info.param.name; });

}  // namespace
}  // namespace hv::server::testing
