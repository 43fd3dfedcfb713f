// What only the PostgreSQL storage has: a schema migrated by whichever server starts first, a pool of
// connections that outlives a dropped connection, and a leaderboard read from its index.
#include "backend/postgres_storage.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_core.h"
#include "backend/display_name.h"
#include "backend/storage_kinds.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

// A plain connection for looking at the database from outside the storage.
class Inspector {
 public:
  explicit Inspector(const std::string& url) : conn_(PQconnectdb(url.c_str())) {}
  ~Inspector() { PQfinish(conn_); }

  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }

  // The rows of `sql`, each as its columns joined by "|"; a failure as "ERROR".
  std::vector<std::string> Rows(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::vector<std::string> rows;
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      rows.push_back("ERROR");
    } else {
      for (int r = 0; r < PQntuples(result); ++r) {
        std::string row;
        for (int c = 0; c < PQnfields(result); ++c)
          row += (c ? "|" : "") + std::string(PQgetvalue(result, r, c));
        rows.push_back(row);
      }
    }
    PQclear(result);
    return rows;
  }

 private:
  PGconn* conn_;
};

// A database host that stops answering: the kernel takes the connection, nothing ever answers it.
class SilentHost {
 public:
  SilentHost() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;
  ~SilentHost() { ::close(fd_); }

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Without a timeout, connecting to such a host waits for ever (and a reconnection with it, holding a
// request for the pool's whole wait); with one, the storage fails to open within it.
TEST(PostgresConnectTest, AHostThatDoesNotAnswerFailsWithinTheConnectTimeout) {
  const struct {
    const char* name;
    const char* query;   // added to the address
    int timeoutSeconds;  // the storage's setting
  } cases[] = {
      {"the setting", "", 2},
      {"the address's own, over a setting of no limit", "?connect_timeout=2", 0},
  };
  for (const auto& c : cases) {
    SilentHost host;
    ASSERT_NE(host.port(), 0);
    PostgresOptions options;
    options.poolSize = 1;
    options.connectTimeoutSeconds = c.timeoutSeconds;
    auto started = std::chrono::steady_clock::now();
    Result<std::unique_ptr<Storage>> opened = OpenPostgresStorage(
        "postgresql://haverloo@127.0.0.1:" + std::to_string(host.port()) + "/haverloo" + c.query, options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(opened.status().code(), StatusCode::kInternal) << c.name;
    EXPECT_NE(opened.status().message().find("cannot connect to the database"), std::string::npos)
        << c.name << ": " << opened.status().ToString();
    EXPECT_LT(took.count(), 10) << c.name;
  }
}

class PostgresStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PostgresTestUrl().empty()) {
      GTEST_SKIP() << "HAVERLOO_TEST_POSTGRES_URL is not set (./test starts a PostgreSQL server for it)";
    }
    ASSERT_TRUE(database_.ok());
    ASSERT_TRUE(inspector_.ok());
  }

  // The storage on the scratch database, with `writers` connections for the writes answered later.
  Result<std::unique_ptr<Storage>> OpenWithWriters(int poolSize, int writers) {
    PostgresOptions options;
    options.poolSize = poolSize;
    options.writers = writers;
    return OpenPostgresStorage(database_.url(), options);
  }

  ScratchDatabase database_;
  Inspector inspector_{database_.url()};
};

TEST_F(PostgresStorageTest, ServersStartingTogetherMigrateTheSchemaOnce) {
  constexpr int kServers = 6;
  std::vector<Status> results(kServers);
  std::vector<std::thread> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.emplace_back([&, i] {
      PostgresOptions options;
      options.poolSize = 2;
      results[i] = OpenPostgresStorage(database_.url(), options).status();
    });
  }
  for (std::thread& t : servers) t.join();
  for (const Status& s : results) EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(inspector_.Rows("SELECT version, count(*) FROM schema_version GROUP BY version ORDER BY version"),
            (std::vector<std::string>{"1|1", "2|1", "3|1", "4|1", "5|1"}));
  EXPECT_EQ(inspector_.Rows("SELECT value FROM title_data WHERE key = 'Version'"),
            std::vector<std::string>{"66"});
}

TEST_F(PostgresStorageTest, ADatabaseOfANewerBackendIsLeftAlone) {
  ASSERT_TRUE(OpenPostgresStorage(database_.url()).ok());
  inspector_.Rows("INSERT INTO schema_version(version) VALUES(999)");
  const std::vector<std::string> before =
      inspector_.Rows("SELECT version FROM schema_version ORDER BY version");
  Result<std::unique_ptr<Storage>> storage = OpenPostgresStorage(database_.url());
  EXPECT_EQ(storage.status().code(), StatusCode::kInternal);
  EXPECT_NE(storage.status().message().find("newer"), std::string::npos) << storage.status().message();
  EXPECT_EQ(inspector_.Rows("SELECT version FROM schema_version ORDER BY version"), before);
}

TEST_F(PostgresStorageTest, NameKeysAreMadeAnewWhenTheNameRulesChange) {
  ASSERT_TRUE(OpenPostgresStorage(database_.url()).ok());
  // Two names that earlier rules told apart (a Latin and a Cyrillic a), with keys in the earlier form.
  inspector_.Rows(
      "INSERT INTO accounts(player_id, id_hash, display_name, name_key) VALUES "
      "('AAAA', 'h1', 'Hrusha', 'hrusha'), ('BBBB', 'h2', 'Hrush\u0430', 'hrush\u0430'), "
      "('CCCC', 'h3', 'Svinka', 'svinka')");
  inspector_.Rows("UPDATE meta SET value = '1' WHERE key = 'name_key_version'");

  std::vector<std::string> notes;
  PostgresOptions options;
  options.log = [&](const std::string& line) { notes.push_back(line); };
  Result<std::unique_ptr<Storage>> storage = OpenPostgresStorage(database_.url(), options);
  ASSERT_TRUE(storage.ok()) << storage.status().ToString();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("AAAA BBBB"), std::string::npos) << notes[0];
  EXPECT_EQ(
      inspector_.Rows("SELECT count(DISTINCT name_key) FROM accounts WHERE player_id IN ('AAAA', 'BBBB')"),
      std::vector<std::string>{"1"});
  // Both keep their names and may set them again; a newcomer takes neither.
  const std::string key = DisplayNameKey("Hrusha").value();
  EXPECT_TRUE((*storage)->SetDisplayName("BBBB", "Hrush\xD0\xB0", key).ok());
  EXPECT_TRUE((*storage)->SetDisplayName("AAAA", "Hrusha", key).ok());
  EXPECT_EQ((*storage)->SetDisplayName("CCCC", "HRUSHA", key).code(), StatusCode::kNameTaken);

  notes.clear();
  EXPECT_TRUE(OpenPostgresStorage(database_.url(), options).ok());
  EXPECT_TRUE(notes.empty()) << "keys already in today's form are left alone";
}

TEST_F(PostgresStorageTest, DroppedConnectionsAreMadeAnewWithoutLosingData) {
  PostgresOptions options;
  options.poolSize = 3;
  Result<std::unique_ptr<Storage>> storage = OpenPostgresStorage(database_.url(), options);
  ASSERT_TRUE(storage.ok()) << storage.status().ToString();
  BackendCore core(**storage);
  Result<LoginResult> login = core.LoginWithCustomId("device-a", true);
  ASSERT_TRUE(login.ok());
  ASSERT_TRUE(core.UpdatePlayerData(login->sessionTicket, {{"data", "2;100"}}).ok());

  // As a database restart or a proxy's idle timeout would.
  inspector_.Rows(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()");

  // A request on a dropped connection may fail (Internal, so the game retries); every connection is
  // usable again after at most one such failure.
  int failures = 0;
  for (int i = 0; i < 12; ++i) {
    Result<KeyValues> data = core.GetPlayerData(login->sessionTicket);
    if (!data.ok()) {
      EXPECT_EQ(data.status().code(), StatusCode::kInternal);
      ++failures;
      continue;
    }
    EXPECT_EQ(data->at("data"), "2;100");
  }
  EXPECT_LE(failures, options.poolSize);
  EXPECT_TRUE(core.UpdatePlayerData(login->sessionTicket, {{"data", "3;200"}}).ok());
  EXPECT_EQ(core.GetPlayerDataHistory(login->sessionTicket, "data").value(),
            std::vector<std::string>{"2;100"});
}

// A server's saves go through writers of their own in groups of one transaction: each is answered
// once committed, a refused one (a level of a player who has no account) fails alone (logins' accounts
// in the same groups too hear their own), and a writer
// whose connection was dropped makes it anew.
TEST_F(PostgresStorageTest, SavesWrittenInGroupsAreAnsweredEachWithItsOwnResult) {
  constexpr int kPoolSize = 2;
  Result<std::unique_ptr<Storage>> opened = OpenWithWriters(kPoolSize, 2);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  Storage& storage = **opened;
  ASSERT_TRUE(storage.AnswersLater());
  constexpr int kPlayers = 60;
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_TRUE(storage.FindOrCreateAccount("h" + std::to_string(i), true, "P" + std::to_string(i)).ok());
  }

  for (int round = 0; round < 2; ++round) {
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::optional<Status>> saves(kPlayers);
    std::vector<std::optional<Status>> levels(kPlayers + 1);
    auto all = [&] {
      for (const auto& s : saves)
        if (!s) return false;
      for (const auto& s : levels)
        if (!s) return false;
      return true;
    };
    auto record = [&](std::optional<Status>* slot) {
      return [&, slot](Status status) {
        std::lock_guard lock(mutex);
        *slot = std::move(status);
        answered.notify_one();
      };
    };
    for (int i = 0; i < kPlayers; ++i) {
      const std::string player = "P" + std::to_string(i);
      storage.UpdatePlayerDataLater(player, {{"data", std::to_string(round) + ";" + player}}, {"data"}, 10,
                                    record(&saves[i]));
      storage.SetStatisticLater(player, "Top Farmers", 10 * round + i, record(&levels[i]));
    }
    storage.SetStatisticLater("NOBODY", "Top Farmers", 7, record(&levels[kPlayers]));
    // Logins' accounts in the same groups: a new one and a known one.
    std::vector<std::optional<Result<AccountLookup>>> logins(2);
    const std::string newHash = "new-" + std::to_string(round);
    for (int i = 0; i < 2; ++i) {
      storage.FindOrCreateAccountLater(i == 0 ? newHash : "h7", true, "N" + std::to_string(round),
                                       [&, i](Result<AccountLookup> found) {
                                         std::lock_guard lock(mutex);
                                         logins[static_cast<std::size_t>(i)] = std::move(found);
                                         answered.notify_one();
                                       });
    }
    {
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return all() && logins[0] && logins[1]; });
    }
    ASSERT_TRUE(logins[0]->ok()) << logins[0]->status().ToString();
    EXPECT_TRUE((*logins[0])->created);
    EXPECT_EQ((*logins[0])->account.playerId, "N" + std::to_string(round));
    ASSERT_TRUE(logins[1]->ok()) << logins[1]->status().ToString();
    EXPECT_FALSE((*logins[1])->created);
    EXPECT_EQ((*logins[1])->account.playerId, "P7");
    EXPECT_EQ(inspector_.Rows("SELECT player_id FROM accounts WHERE id_hash = '" + newHash + "'"),
              std::vector<std::string>{"N" + std::to_string(round)});
    for (int i = 0; i < kPlayers; ++i) {
      EXPECT_TRUE(saves[i]->ok()) << saves[i]->ToString();
      EXPECT_TRUE(levels[i]->ok()) << levels[i]->ToString();
    }
    EXPECT_EQ(levels[kPlayers]->code(), StatusCode::kInternal);
    EXPECT_EQ(inspector_.Rows("SELECT count(*) FROM player_data WHERE value LIKE '" + std::to_string(round) +
                              ";%'"),
              std::vector<std::string>{std::to_string(kPlayers)});
    EXPECT_EQ(inspector_.Rows("SELECT value FROM statistics WHERE player_id = 'P5'"),
              std::vector<std::string>{std::to_string(10 * round + 5)});
    if (round > 0) break;
    inspector_.Rows(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
        "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
    // The pool's own connections find out on their next request, as in the test above; the writers'
    // are the ones under test here.
    for (int i = 0; i < kPoolSize; ++i) storage.GetTitleData();
  }
  Result<std::vector<std::string>> history = storage.GetPlayerDataHistory("P3", "data");
  ASSERT_TRUE(history.ok()) << history.status().ToString();
  EXPECT_EQ(*history, std::vector<std::string>{"0;P3"});
}

// A group's level posts go to the database together: each lands as it would alone, whatever text its
// statistic's name holds, a level posted again keeps its place among equal ones, and two posts of one
// player's one statistic in a group land in the order they came.
TEST_F(PostgresStorageTest, LevelPostsOfOneGroupLandAsEachWouldAlone) {
  Result<std::unique_ptr<Storage>> opened = OpenWithWriters(1, 1);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  Storage& storage = **opened;
  for (const char* player : {"P0", "P1", "P2", "P3"}) {
    ASSERT_TRUE(storage.FindOrCreateAccount(std::string("h") + player, true, player).ok());
  }
  // Equal levels: P0 reached it first, so ranks first.
  ASSERT_TRUE(storage.SetStatistic("P0", "Top Farmers", 7).ok());
  ASSERT_TRUE(storage.SetStatistic("P1", "Top Farmers", 7).ok());

  struct Post {
    const char* player;
    const char* statistic;
    std::int64_t value;
  };
  const struct {
    const char* name;
    std::vector<Post> posts;
    std::vector<std::string> expected;  // statistic|player|value of every row after the round
  } rounds[] = {
      {"levels again, odd names",
       {{"P1", "Top Farmers", 7},
        {"P0", "Top Farmers", 7},
        {"P2", "a\"b\\c,{d} }", 5},
        {"P2", "NULL", 6},
        {"P3", "", 1}},
       {"|P3|1", "NULL|P2|6", "Top Farmers|P0|7", "Top Farmers|P1|7", "a\"b\\c,{d} }|P2|5"}},
      {"one player's one statistic twice",
       {{"P3", "Top Farmers", 2}, {"P2", "NULL", 9}, {"P3", "Top Farmers", 8}},
       {"|P3|1", "NULL|P2|9", "Top Farmers|P3|8", "Top Farmers|P0|7", "Top Farmers|P1|7",
        "a\"b\\c,{d} }|P2|5"}},
  };
  for (const auto& round : rounds) {
    // The table held locked from outside: the writer waits with its first post while the others
    // gather into one group behind it.
    inspector_.Rows("BEGIN");
    inspector_.Rows("LOCK TABLE statistics IN EXCLUSIVE MODE");
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::optional<Status>> results(round.posts.size());
    for (std::size_t i = 0; i < round.posts.size(); ++i) {
      const Post& post = round.posts[i];
      storage.SetStatisticLater(post.player, post.statistic, post.value, [&, i](Status status) {
        std::lock_guard lock(mutex);
        results[i] = std::move(status);
        answered.notify_one();
      });
    }
    inspector_.Rows("COMMIT");
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] {
      return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    });
    lock.unlock();
    for (const auto& result : results) EXPECT_TRUE(result->ok()) << round.name << ": " << result->ToString();
    EXPECT_EQ(inspector_.Rows("SELECT name, player_id, value FROM statistics "
                              "ORDER BY name, value DESC, reached_seq"),
              round.expected)
        << round.name;
  }
  // Only the eight levels that changed drew a number: a level posted again writes nothing.
  EXPECT_EQ(inspector_.Rows("SELECT last_value FROM statistic_seq"), std::vector<std::string>{"8"});
}

// A record's history kept as a ring of slots: a database whose history rows were written before the
// ring reads the same once opened by this build, and saves go on from it at whatever depth each asks
// for, the history reading as a plain list of the replaced values would (newest first, cut to the
// depth of each save).
TEST_F(PostgresStorageTest, HistoriesWrittenBeforeTheRingReadTheSameAndGoOnAtAnyDepth) {
  const struct {
    const char* name;
    std::vector<int> before;  // the depth of each save on the database as the earlier build left it
    std::vector<int> after;   // and of each save once opened by this build
  } cases[] = {
      {"full, the same depth", std::vector<int>(14, 10), std::vector<int>(13, 10)},
      {"filling, the same depth", {10, 10, 10, 10}, std::vector<int>(12, 10)},
      {"no saves after", std::vector<int>(12, 10), {}},
      {"deeper after", {3, 3, 3, 3, 3, 3}, {5, 5, 5, 5, 5, 5, 5}},
      {"shallower after", std::vector<int>(12, 10), {4, 4, 4, 4, 4}},
      {"the depth changing at every few saves",
       {6, 6, 6, 6, 6, 6, 6, 6},
       {2, 2, 7, 7, 7, 1, 1, 10, 10, 10, 3, 5, 0, 5, 5}},
      {"a key without a history, then with one", {0, 0, 0}, {3, 3, 3, 3}},
      {"only ever one value", {10}, {}},
  };
  std::vector<std::string> players;
  for (std::size_t i = 0; i < std::size(cases); ++i) players.push_back("P" + std::to_string(i));
  // What each player's history should read: the replaced values, newest first.
  std::vector<std::vector<std::string>> expected(std::size(cases));
  std::vector<std::string> current(std::size(cases));
  int saves = 0;
  auto save = [&](auto write, std::size_t i, int depth) {
    // Every fourth save repeats the record the player holds, which keeps the history as it is.
    std::string value = ++saves % 4 == 0 && !current[i].empty() ? current[i] : std::to_string(saves) + ";r";
    write(players[i], value, depth);
    if (value == current[i]) return;
    if (depth > 0 && !current[i].empty()) {
      expected[i].insert(expected[i].begin(), current[i]);
      if (expected[i].size() > static_cast<std::size_t>(depth))
        expected[i].resize(static_cast<std::size_t>(depth));
    }
    current[i] = value;
  };
  auto check = [&](Storage& storage, const char* when) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(storage.GetPlayerData(players[i]).value().at("data"), current[i]) << cases[i].name << when;
      EXPECT_EQ(storage.GetPlayerDataHistory(players[i], "data").value(), expected[i])
          << cases[i].name << when;
    }
  };

  // The earlier build wrote each record through the database's function of the step before.
  ASSERT_TRUE(MigratePostgresSchemaTo(database_.url(), 4).ok());
  ASSERT_EQ(inspector_.Rows("SELECT max(version) FROM schema_version"), std::vector<std::string>{"4"});
  auto saveBefore = [&](const std::string& player, const std::string& value, int depth) {
    EXPECT_NE(inspector_.Rows("SELECT hv_write_value('" + player + "', 'data', '" + value + "', " +
                              std::to_string(depth) + ")"),
              std::vector<std::string>{"ERROR"});
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    inspector_.Rows("INSERT INTO accounts(player_id, id_hash) VALUES('" + players[i] + "', 'h" + players[i] +
                    "')");
    for (int depth : cases[i].before) save(saveBefore, i, depth);
  }
  PostgresOptions options;
  options.poolSize = 1;
  Result<std::unique_ptr<Storage>> storage = OpenPostgresStorage(database_.url(), options);
  ASSERT_TRUE(storage.ok()) << storage.status().ToString();
  check(**storage, ", once opened");
  auto saveAfter = [&](const std::string& player, const std::string& value, int depth) {
    EXPECT_TRUE((*storage)->UpdatePlayerData(player, {{"data", value}}, {"data"}, depth).ok());
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (int depth : cases[i].after) save(saveAfter, i, depth);
  }
  check(**storage, ", after more saves");
  // Every value's moment of change is still stamped.
  EXPECT_EQ(inspector_.Rows("SELECT count(*) FROM player_data WHERE changed_at = 0"),
            std::vector<std::string>{"0"});
}

TEST_F(PostgresStorageTest, TheLeaderboardIsReadFromItsIndex) {
  ASSERT_TRUE(OpenPostgresStorage(database_.url()).ok());
  // Enough players that the planner would rather sort than walk an index if the index did not fit.
  inspector_.Rows(
      "INSERT INTO accounts(player_id, id_hash, display_name) "
      "SELECT 'P' || g, 'h' || g, 'Farmer ' || g FROM generate_series(1, 200000) g");
  inspector_.Rows(
      "INSERT INTO statistics(name, player_id, value, reached_seq) "
      "SELECT 'Top Farmers', 'P' || g, g % 500, nextval('statistic_seq') FROM generate_series(1, 200000) g");
  inspector_.Rows("ANALYZE");
  std::vector<std::string> plan = inspector_.Rows(
      "EXPLAIN SELECT s.player_id, a.display_name, s.value FROM statistics s "
      "JOIN accounts a ON a.player_id = s.player_id WHERE s.name = 'Top Farmers' "
      "ORDER BY s.value DESC, s.reached_seq ASC LIMIT 100 OFFSET 0");
  std::string text;
  for (const std::string& line : plan) text += line + "\n";
  EXPECT_NE(text.find("statistics_by_rank"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sort"), std::string::npos) << text;
}

}  // namespace
}  // namespace hv::testing
