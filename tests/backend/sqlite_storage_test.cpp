// What only a file-backed store has to get right: data outliving the process, damaged files, and
// credentials never reaching the disk in the clear.
#include "backend/sqlite_storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_core.h"
#include "backend/display_name.h"
#include "backend/save_pages.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

namespace fs = std::filesystem;

constexpr char kDevice[] = "device-41d8cd98f00b204e9800998ecf8427e";

class SqliteStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hv-sqlite-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
    path_ = (dir_ / "backend.db").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<Storage> Open(const SqliteOptions& options = {}) {
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_, options);
    EXPECT_TRUE(storage.ok()) << storage.status().ToString();
    return storage.ok() ? std::move(storage).value() : nullptr;
  }
  // The file opened as a server opens it: one writer committing groups, readers beside it.
  std::unique_ptr<Storage> OpenAsServer() {
    SqliteOptions server;
    server.server = true;
    return Open(server);
  }

  // A database with a few hundred rows, closed, so that it spans several pages.
  void MakeFilledDatabase() {
    std::unique_ptr<Storage> storage = Open();
    ASSERT_NE(storage, nullptr);
    BackendCore core(*storage);
    for (int i = 0; i < 200; ++i) {
      Result<LoginResult> login = core.LoginWithCustomId("device-" + std::to_string(i), true);
      ASSERT_TRUE(login.ok());
      ASSERT_TRUE(core.UpdatePlayerData(login->sessionTicket, {{"data", std::string(300, 'r')}}).ok());
      ASSERT_TRUE(core.UpdateStatistic(login->sessionTicket, "Top Farmers", i).ok());
    }
  }

  std::string ReadFiles() {
    std::string bytes;
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(path_ + suffix, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }

  // Runs `sql` on the file with a plain connection, as another program or an old build would.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  // Where the first page of table or index `name` starts in the file, and the size of a page.
  std::pair<std::size_t, std::size_t> RootPage(const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    auto single = [&](const std::string& sql) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
      std::size_t value =
          sqlite3_step(stmt) == SQLITE_ROW ? static_cast<std::size_t>(sqlite3_column_int64(stmt, 0)) : 0;
      sqlite3_finalize(stmt);
      return value;
    };
    std::size_t pageSize = single("PRAGMA page_size");
    std::size_t root = single("SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'");
    sqlite3_close(db);
    EXPECT_GT(root, 1u) << name;
    return {(root - 1) * pageSize, pageSize};
  }

  void Overwrite(std::size_t offset, const std::string& bytes) {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SqliteStorageTest, EverythingSurvivesReopening) {
  std::string playerId;
  {
    std::unique_ptr<Storage> storage = Open();
    BackendCore core(*storage);
    Result<LoginResult> login = core.LoginWithCustomId(kDevice, true);
    ASSERT_TRUE(login.ok());
    playerId = login->playerId;
    const std::string& t = login->sessionTicket;
    ASSERT_TRUE(core.UpdateDisplayName(t, "Свинарка").ok());
    ASSERT_TRUE(core.UpdatePlayerData(t, {{"data", "old"}}).ok());
    ASSERT_TRUE(core.UpdatePlayerData(t, {{"data", "new"}}).ok());
    ASSERT_TRUE(core.UpdateStatistic(t, "Top Farmers", 12).ok());
    ASSERT_TRUE(core.SetTitleData("Version", "67").ok());
  }
  std::unique_ptr<Storage> storage = Open();
  BackendCore core(*storage);
  Result<LoginResult> login = core.LoginWithCustomId(kDevice, false);
  ASSERT_TRUE(login.ok()) << login.status().ToString();
  const std::string& t = login->sessionTicket;
  EXPECT_EQ(login->playerId, playerId);
  EXPECT_EQ(login->profile.displayName, "Свинарка");
  EXPECT_EQ(*core.GetPlayerData(t), (KeyValues{{"data", "new"}}));
  EXPECT_EQ(*core.GetPlayerDataHistory(t, "data"), std::vector<std::string>{"old"});
  // Seeding happens when the file is created, not at every open.
  EXPECT_EQ(core.GetTitleData(t)->at("Version"), "67");
  auto board = core.GetLeaderboard(t, "Top Farmers", 0, 100);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 1u);
  EXPECT_EQ((*board)[0].value, 12);
  // The name index survived too.
  Result<LoginResult> other = core.LoginWithCustomId("other", true);
  EXPECT_EQ(core.UpdateDisplayName(other->sessionTicket, "СВИНАРКА").status().code(), StatusCode::kNameTaken);
}

TEST_F(SqliteStorageTest, CredentialsNeverReachTheFileInTheClear) {
  std::string ticket;
  {
    std::unique_ptr<Storage> storage = Open();
    BackendCore core(*storage);
    Result<LoginResult> login = core.LoginWithCustomId(kDevice, true);
    ASSERT_TRUE(login.ok());
    ticket = login->sessionTicket;
    ASSERT_TRUE(core.UpdateDisplayName(ticket, "Farmer").ok());
    std::string bytes = ReadFiles();
    EXPECT_EQ(bytes.find(kDevice), std::string::npos);
    EXPECT_EQ(bytes.find(ticket), std::string::npos);
  }
  std::string bytes = ReadFiles();
  EXPECT_NE(bytes.find("Farmer"), std::string::npos) << "the search would not have found anything";
  EXPECT_EQ(bytes.find(kDevice), std::string::npos);
  EXPECT_EQ(bytes.find(ticket), std::string::npos);
}

TEST_F(SqliteStorageTest, ANewFileIsReadableByItsOwnerOnly) {
  // Under the usual mask, which would leave a file SQLite creates readable by everyone.
  const mode_t mask = ::umask(022);
  std::unique_ptr<Storage> storage = Open();
  ::umask(mask);
  BackendCore core(*storage);
  ASSERT_TRUE(core.LoginWithCustomId(kDevice, true).ok());
  for (const char* suffix : {"", "-wal"}) {
    ASSERT_TRUE(fs::exists(path_ + suffix)) << suffix;
    EXPECT_EQ(fs::status(path_ + suffix).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << suffix;
  }
}

TEST_F(SqliteStorageTest, AServersFailedWriteUndoesItselfAndNoOtherWriteOfItsGroup) {
  std::unique_ptr<Storage> opened = OpenAsServer();
  ASSERT_NE(opened, nullptr);
  Storage& storage = *opened;
  ASSERT_TRUE(storage.FindOrCreateAccount("id-digest", true, "PLAYER").ok());
  for (int round = 0; round < 5; ++round) {
    const std::string old = "old-" + std::to_string(round);
    const std::string recent = "recent-" + std::to_string(round);
    ASSERT_TRUE(storage.AddSession(old, "PLAYER", 100, 0).ok());
    ASSERT_TRUE(storage.AddSession(recent, "PLAYER", 300, 0).ok());
    std::vector<std::thread> writers;
    std::vector<Status> results(9);
    // Drops the old session, then fails on the duplicate ticket: the drop must be undone with it...
    writers.emplace_back([&] { results[0] = storage.AddSession(recent, "PLAYER", 400, 150); });
    // ...while the writes committed beside it stay.
    for (int i = 1; i < 9; ++i) {
      writers.emplace_back([&, i] {
        results[i] = storage.SetTitleData("Key" + std::to_string(round) + "-" + std::to_string(i), "v");
      });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_FALSE(results[0].ok());
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(results[i].ok()) << results[i].ToString();
    Result<SessionRecord> kept = storage.FindSession(old);
    ASSERT_TRUE(kept.ok()) << "round " << round << ": " << kept.status().ToString();
    EXPECT_EQ(kept->createdAt, 100);
    EXPECT_EQ(storage.FindSession(recent)->createdAt, 300);
    EXPECT_EQ(storage.GetTitleData()->size(), 1u + 8u * static_cast<std::size_t>(round + 1));
  }
}

// A server's store answers a save from its writer once the save is committed, so that what was
// answered is what another connection reads; a level posted again unchanged is answered at once and
// keeps the moment it was first reached.
TEST_F(SqliteStorageTest, AServerAnswersWritesOnceCommittedAndARepeatedLevelAtOnce) {
  std::unique_ptr<Storage> opened = OpenAsServer();
  ASSERT_NE(opened, nullptr);
  Storage& storage = *opened;
  ASSERT_TRUE(storage.AnswersLater());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &other, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr),
            SQLITE_OK);
  auto committed = [other](const std::string& player) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(other, "SELECT value FROM player_data WHERE player_id = ?1 ORDER BY seq DESC LIMIT 1",
                       -1, &select, nullptr);
    sqlite3_bind_text(select, 1, player.c_str(), -1, SQLITE_TRANSIENT);
    std::string value;
    if (sqlite3_step(select) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    sqlite3_finalize(select);
    return value;
  };

  constexpr int kWrites = 40;
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  std::vector<std::string> seen(kWrites);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kWrites; i += 4) {
        const std::string player = "P" + std::to_string(i);
        storage.UpdatePlayerDataLater(player, {{"data", "save-" + std::to_string(i)}}, {"data"}, 10,
                                      [&, i, player](const Status& status) {
                                        EXPECT_TRUE(status.ok()) << status.ToString();
                                        std::string value = committed(player);
                                        std::lock_guard lock(mutex);
                                        seen[i] = value;
                                        ++answers;
                                        answered.notify_one();
                                      });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  {
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return answers == kWrites; });
  }
  for (int i = 0; i < kWrites; ++i)
    EXPECT_EQ(seen[i], "save-" + std::to_string(i)) << "answered before committed";
  sqlite3_close(other);

  ASSERT_TRUE(storage.FindOrCreateAccount("a", true, "A").ok());
  ASSERT_TRUE(storage.FindOrCreateAccount("b", true, "B").ok());
  ASSERT_TRUE(storage.SetStatistic("A", "Top Farmers", 5).ok());
  ASSERT_TRUE(storage.SetStatistic("B", "Top Farmers", 5).ok());
  bool atOnce = false;
  storage.SetStatisticLater("A", "Top Farmers", 5, [&](const Status& status) {
    EXPECT_TRUE(status.ok());
    atOnce = true;
  });
  EXPECT_TRUE(atOnce) << "an unchanged level needs no commit";
  Result<std::vector<StatisticRow>> board = storage.GetLeaderboard("Top Farmers", 0, 10);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 2u);
  EXPECT_EQ((*board)[0].playerId, "A") << "A reached 5 first";
  ASSERT_TRUE(storage.SetStatistic("A", "Top Farmers", 6).ok());
  EXPECT_EQ(storage.GetLeaderboard("Top Farmers", 0, 1)->at(0).value, 6);
}

// A server's writer leaves the WAL's checkpoints to a thread of their own; they must still come while
// it runs, or the WAL grows without end and every read walks it.
TEST_F(SqliteStorageTest, AServersWalIsCopiedBackIntoTheFileWhileItRuns) {
  std::unique_ptr<Storage> opened = OpenAsServer();
  ASSERT_NE(opened, nullptr);
  Storage& storage = *opened;
  const auto before = fs::file_size(path_);
  // Records of a page each, of many players at once: far more pages than a WAL holds before a checkpoint.
  constexpr int kPlayers = 3000;
  SavePages(storage, kPlayers, kPlayers, kPlayers);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::file_size(path_) < before + kPlayers * 3000u / 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fs::file_size(path_), before + kPlayers * 3000u / 2) << "no checkpoint while the server runs";
  EXPECT_EQ(storage.GetPlayerData("P7")->at("data"), std::string(3000, 'h'));
}

// Under a load that never lets the writer rest, a checkpoint never finds the WAL all copied by itself:
// the WAL must still start again from its beginning, or its file grows with every save it ever took.
TEST_F(SqliteStorageTest, AServersWalStaysBoundedWhileWritesNeverPause) {
  SqliteOptions server;
  server.server = true;
  server.walRestartPages = 512;
  server.walRestartMostPages = 512;
  std::unique_ptr<Storage> opened = Open(server);
  ASSERT_NE(opened, nullptr);
  Storage& storage = *opened;
  // 32 in flight at all times, so that every group is followed by another at once.
  constexpr int kWrites = 8000;
  SavePages(storage, kWrites, 500, 32);
  // Every save's page went through the WAL: a WAL never started again holds them all.
  const std::uintmax_t written = std::uintmax_t{kWrites} * 4096;
  EXPECT_LT(fs::file_size(path_ + "-wal"), written / 3) << "the WAL grew with every save";
  EXPECT_EQ(storage.GetPlayerData("P7")->at("data"), std::string(3000, 'a' + 7507 % 26));
}

TEST_F(SqliteStorageTest, StoresOpeningOneNewFileTogetherAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    std::string path = (dir_ / ("together-" + std::to_string(round) + ".db")).string();
    std::vector<Status> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = OpenSqliteStorage(path).status(); });
    }
    for (std::thread& t : threads) t.join();
    for (const Status& s : results) EXPECT_TRUE(s.ok()) << "round " << round << ": " << s.ToString();
  }
}

TEST_F(SqliteStorageTest, DamagedFileIsReportedAtOpen) {
  const struct {
    const char* what;
    const char* page;  // the table or index whose first page is overwritten; none: the file's header
    char fill;
  } damages[] = {
      {"header overwritten", nullptr, 'x'},
      {"a table page overwritten", "player_data", '\xAB'},
      {"an index page overwritten", "statistics_by_rank", '\x00'},
  };
  for (const auto& damage : damages) {
    fs::remove(path_);
    MakeFilledDatabase();
    // The whole file is read at the first open a day after the last such reading.
    Sql("UPDATE meta SET value = '" + std::to_string(std::time(nullptr) - 25 * 3600) +
        "' WHERE key = 'verified_at'; PRAGMA wal_checkpoint(TRUNCATE);");
    if (damage.page == nullptr) {
      Overwrite(0, std::string(100, damage.fill));
    } else {
      auto [offset, size] = RootPage(damage.page);
      ASSERT_GE(fs::file_size(path_), offset + size) << damage.what;
      Overwrite(offset, std::string(size, damage.fill));
    }
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
    EXPECT_EQ(storage.status().code(), StatusCode::kCorruption)
        << damage.what << ": " << storage.status().ToString();
  }
}

TEST_F(SqliteStorageTest, DamageToTheSchemaIsFoundAtEveryOpenAndTheRestWhenDue) {
  MakeFilledDatabase();
  // Checked just now, so the next opens within a day do not read the whole file...
  auto [offset, size] = RootPage("statistics_by_rank");
  Overwrite(offset, std::string(size, '\x00'));
  EXPECT_TRUE(OpenSqliteStorage(path_).ok());
  // ...unless asked to at every open.
  SqliteOptions always;
  always.verifyIntervalSeconds = 0;
  EXPECT_EQ(OpenSqliteStorage(path_, always).status().code(), StatusCode::kCorruption);
  // A clock set back counts as due.
  Sql("UPDATE meta SET value = '" + std::to_string(std::time(nullptr) + 3600) +
      "' WHERE key = 'verified_at'");
  EXPECT_EQ(OpenSqliteStorage(path_).status().code(), StatusCode::kCorruption);
  Overwrite(0, std::string(100, 'x'));
  EXPECT_EQ(OpenSqliteStorage(path_).status().code(), StatusCode::kCorruption);
}

TEST_F(SqliteStorageTest, ForeignOrIncompleteDatabaseIsReportedAsDamaged) {
  const struct {
    const char* what;
    const char* sql;  // run on a database of ours; empty: on a new file
    bool newFile;
  } cases[] = {
      {"another program's tables", "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT)", true},
      {"another program's id", "PRAGMA application_id = 1234", false},
      {"another program's tables beside a version number", "CREATE TABLE t(x); PRAGMA user_version = 2",
       true},
      {"a dropped table", "DROP TABLE statistics", false},
      {"a dropped index", "DROP INDEX statistics_by_rank", false},
      {"a table rebuilt without a column",
       "CREATE TABLE s2(ticket_hash TEXT PRIMARY KEY, created_at INTEGER); DROP TABLE sessions; "
       "ALTER TABLE s2 RENAME TO sessions; CREATE INDEX sessions_by_age ON sessions(created_at)",
       false},
      {"its version number cleared", "PRAGMA user_version = 0", false},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    if (!c.newFile) Open().reset();
    Sql(c.sql);
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
    EXPECT_EQ(storage.status().code(), StatusCode::kCorruption)
        << c.what << ": " << storage.status().ToString();
  }
  // An empty file, as a crash right after creating it leaves, is simply a new database.
  fs::remove(path_);
  std::ofstream(path_, std::ios::binary).close();
  EXPECT_TRUE(OpenSqliteStorage(path_).ok());
}

// A file as the first build of the backend wrote it: no application id, schema version 1, a unique
// name key in the old lower-case form, and the record history in a rowid table.
constexpr char kFirstBuildFile[] = R"sql(
CREATE TABLE accounts(player_id TEXT PRIMARY KEY, id_hash TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '', name_key TEXT UNIQUE, created_at INTEGER NOT NULL);
CREATE TABLE sessions(ticket_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL REFERENCES accounts(player_id),
  created_at INTEGER NOT NULL);
CREATE INDEX sessions_by_age ON sessions(created_at);
CREATE TABLE title_data(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE player_data(player_id TEXT NOT NULL REFERENCES accounts(player_id), key TEXT NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY(player_id, key));
CREATE TABLE player_data_history(player_id TEXT NOT NULL REFERENCES accounts(player_id), key TEXT NOT NULL,
  seq INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY(player_id, key, seq));
CREATE TABLE statistics(name TEXT NOT NULL, player_id TEXT NOT NULL REFERENCES accounts(player_id),
  value INTEGER NOT NULL, reached_seq INTEGER NOT NULL, PRIMARY KEY(name, player_id));
CREATE INDEX statistics_by_rank ON statistics(name, value DESC, reached_seq ASC);
CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO counters VALUES('statistic_seq', 2);
INSERT INTO title_data VALUES('Version', '67');
INSERT INTO accounts VALUES('AAAA', '664abea46f99b217e51e31c6f5d7a880b86bc8448872f32e23327f46e1301a47', 'Hrusha', 'hrusha', 1);
INSERT INTO accounts VALUES('BBBB', 'digest-b', 'Hrushа', 'hrushа', 2);
INSERT INTO accounts VALUES('CCCC', 'digest-c', 'Свинка', 'свинка', 3);
INSERT INTO player_data VALUES('AAAA', 'data', '5;current');
INSERT INTO player_data_history VALUES('AAAA', 'data', 1, '2;oldest');
INSERT INTO player_data_history VALUES('AAAA', 'data', 2, '3;older');
INSERT INTO player_data_history VALUES('AAAA', 'data', 3, '4;newest');
INSERT INTO statistics VALUES('Top Farmers', 'AAAA', 5, 1);
INSERT INTO statistics VALUES('Top Farmers', 'CCCC', 9, 2);
PRAGMA user_version = 1;
)sql";

TEST_F(SqliteStorageTest, AFileOfTheFirstBuildIsMigratedWithEverythingInIt) {
  Sql(kFirstBuildFile);
  std::vector<std::string> notes;
  SqliteOptions options;
  options.log = [&](const std::string& line) { notes.push_back(line); };
  Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_, options);
  ASSERT_TRUE(storage.ok()) << storage.status().ToString();
  BackendCore core(**storage);

  // Hrusha in Latin letters and Hrushа with a Cyrillic а now count as one name: the operators hear of
  // it (by player id, never by name), and both keep their names.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("AAAA BBBB"), std::string::npos) << notes[0];
  EXPECT_EQ(notes[0].find("Hrush"), std::string::npos) << notes[0];
  EXPECT_EQ((*storage)->GetAccount("BBBB")->displayName, "Hrushа");

  Result<LoginResult> login = core.LoginWithCustomId(kDevice, false);
  ASSERT_TRUE(login.ok()) << login.status().ToString();
  const std::string& t = login->sessionTicket;
  EXPECT_EQ(login->playerId, "AAAA");
  EXPECT_EQ(login->profile.displayName, "Hrusha");
  EXPECT_EQ(core.GetTitleData(t)->at("Version"), "67");
  EXPECT_EQ(*core.GetPlayerData(t), (KeyValues{{"data", "5;current"}}));
  EXPECT_EQ(*core.GetPlayerDataHistory(t, "data"),
            (std::vector<std::string>{"4;newest", "3;older", "2;oldest"}));
  ASSERT_TRUE(core.UpdatePlayerData(t, {{"data", "6;next"}}).ok());
  EXPECT_EQ(core.GetPlayerDataHistory(t, "data")->front(), "5;current");

  // Only new claims are checked: each holder may set its name again, a newcomer may take neither.
  EXPECT_TRUE(core.UpdateDisplayName(t, "HRUSHA").ok());
  EXPECT_EQ((*storage)->SetDisplayName("BBBB", "Hrushа", DisplayNameKey("Hrushа").value()), Status::Ok());
  Result<LoginResult> newcomer = core.LoginWithCustomId("new-device", true);
  ASSERT_TRUE(newcomer.ok());
  EXPECT_EQ(core.UpdateDisplayName(newcomer->sessionTicket, "hrusha").status().code(),
            StatusCode::kNameTaken);
  EXPECT_EQ(core.UpdateDisplayName(newcomer->sessionTicket, "СВИНКА").status().code(),
            StatusCode::kNameTaken);

  // The leaderboard and its tie order came along.
  Result<std::vector<LeaderboardEntry>> board = core.GetLeaderboard(t, "Top Farmers", 0, 100);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 2u);
  EXPECT_EQ((*board)[0].displayName, "Свинка");
  ASSERT_TRUE(core.UpdateStatistic(newcomer->sessionTicket, "Top Farmers", 9).ok());
  EXPECT_EQ(core.GetLeaderboard(t, "Top Farmers", 0, 100)->at(1).playerId, newcomer->playerId);

  // The next open finds nothing to migrate and says nothing.
  storage = Status::Internal("closed");
  notes.clear();
  EXPECT_TRUE(OpenSqliteStorage(path_, options).ok());
  EXPECT_TRUE(notes.empty());
}

// A file as the builds before the record ring wrote it: each value's versions appended in key order by
// their number and the oldest dropped, here after thirteen saves of a record kept with ten earlier ones.
constexpr char kAppendedHistoryFile[] = R"sql(
CREATE TABLE sessions(ticket_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL REFERENCES accounts(player_id),
  created_at INTEGER NOT NULL);
CREATE TABLE title_data(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE statistics(name TEXT NOT NULL, player_id TEXT NOT NULL REFERENCES accounts(player_id),
  value INTEGER NOT NULL, reached_seq INTEGER NOT NULL, PRIMARY KEY(name, player_id));
CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS "accounts"(player_id TEXT PRIMARY KEY, id_hash TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '', name_key TEXT, created_at INTEGER NOT NULL);
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "player_data"(player_id TEXT NOT NULL, key TEXT NOT NULL, seq INTEGER NOT NULL,
  value TEXT NOT NULL, changed_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(player_id, key, seq)) WITHOUT ROWID;
CREATE TABLE linked_ids(id_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL REFERENCES accounts(player_id))
  WITHOUT ROWID;
CREATE TABLE transfer_codes(code_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL UNIQUE REFERENCES accounts(player_id), expires_at INTEGER NOT NULL);
CREATE TABLE allowances(key TEXT PRIMARY KEY, window_end INTEGER NOT NULL, used INTEGER NOT NULL);
CREATE INDEX sessions_by_age ON sessions(created_at);
CREATE INDEX statistics_by_rank ON statistics(name, value DESC, reached_seq ASC);
CREATE INDEX accounts_by_name_key ON accounts(name_key) WHERE name_key IS NOT NULL;
CREATE INDEX transfer_codes_by_expiry ON transfer_codes(expires_at);
CREATE INDEX allowances_by_window ON allowances(window_end);
INSERT INTO title_data VALUES('Version','66');
INSERT INTO counters VALUES('statistic_seq',0);
INSERT INTO accounts VALUES('AAAA','digest-a','',NULL,1798125456);
INSERT INTO accounts VALUES('BBBB','digest-b','',NULL,1798125456);
INSERT INTO meta VALUES('name_key_version','2');
INSERT INTO meta VALUES('verified_at','1798125456');
WITH RECURSIVE saves(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM saves WHERE i < 13)
  INSERT INTO player_data SELECT 'AAAA', 'data', i, i || ';record', 1798125400 + i FROM saves;
INSERT INTO player_data VALUES('AAAA','note',1,'n13',1798125413);
INSERT INTO player_data VALUES('BBBB','data',1,'1;only',1798125456);
PRAGMA application_id = 1215712367;
PRAGMA user_version = 5;
)sql";

std::vector<std::string> Records(int newest, int oldest) {
  std::vector<std::string> records;
  for (int i = newest; i >= oldest; --i) records.push_back(std::to_string(i) + ";record");
  return records;
}

TEST_F(SqliteStorageTest, AFileWithTheHistoryAppendedIsMigratedAndSavesGoOnFromIt) {
  Sql(kAppendedHistoryFile);
  std::unique_ptr<Storage> storage = Open();
  ASSERT_NE(storage, nullptr);
  const std::vector<std::string> data = {"data"};
  EXPECT_EQ(*storage->GetPlayerData("AAAA"), (KeyValues{{"data", "13;record"}, {"note", "n13"}}));
  EXPECT_EQ(*storage->GetPlayerDataHistory("AAAA", "data"), Records(12, 3));
  EXPECT_EQ(*storage->PlayerDataChangedAt("AAAA", "data"), 1798125413);

  // The oldest version makes room for each new one; an unchanged record pushes nothing out.
  for (int i = 14; i <= 16; ++i) {
    ASSERT_TRUE(storage->UpdatePlayerData("AAAA", {{"data", std::to_string(i) + ";record"}}, data, 10).ok());
  }
  ASSERT_TRUE(storage->UpdatePlayerData("AAAA", {{"data", "16;record"}, {"note", "n16"}}, data, 10).ok());
  EXPECT_EQ(*storage->GetPlayerData("AAAA"), (KeyValues{{"data", "16;record"}, {"note", "n16"}}));
  EXPECT_EQ(*storage->GetPlayerDataHistory("AAAA", "data"), Records(15, 6));
  EXPECT_TRUE(storage->GetPlayerDataHistory("AAAA", "note")->empty());
  ASSERT_TRUE(storage->UpdatePlayerData("BBBB", {{"data", "2;record"}}, data, 10).ok());
  EXPECT_EQ(*storage->GetPlayerDataHistory("BBBB", "data"), std::vector<std::string>{"1;only"});

  // As it was left, after reopening.
  storage.reset();
  storage = Open();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->GetPlayerData("AAAA")->at("data"), "16;record");
  EXPECT_EQ(*storage->GetPlayerDataHistory("AAAA", "data"), Records(15, 6));
}

// A file as the builds before the accounts were kept in their digests' order wrote it: the accounts in
// a rowid table, one of them named, one reached from a second phone through a link.
constexpr char kRowidAccountsFile[] = R"sql(
CREATE TABLE sessions(ticket_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL REFERENCES accounts(player_id),
  created_at INTEGER NOT NULL);
CREATE INDEX sessions_by_age ON sessions(created_at);
CREATE TABLE title_data(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE statistics(name TEXT NOT NULL, player_id TEXT NOT NULL REFERENCES accounts(player_id),
  value INTEGER NOT NULL, reached_seq INTEGER NOT NULL, PRIMARY KEY(name, player_id));
CREATE INDEX statistics_by_rank ON statistics(name, value DESC, reached_seq ASC);
CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS "accounts"(player_id TEXT PRIMARY KEY, id_hash TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '', name_key TEXT, created_at INTEGER NOT NULL);
CREATE INDEX accounts_by_name_key ON accounts(name_key) WHERE name_key IS NOT NULL;
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE linked_ids(id_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL REFERENCES accounts(player_id))
  WITHOUT ROWID;
CREATE TABLE transfer_codes(code_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL UNIQUE REFERENCES accounts(player_id), expires_at INTEGER NOT NULL);
CREATE INDEX transfer_codes_by_expiry ON transfer_codes(expires_at);
CREATE TABLE allowances(key TEXT PRIMARY KEY, window_end INTEGER NOT NULL, used INTEGER NOT NULL);
CREATE INDEX allowances_by_window ON allowances(window_end);
CREATE TABLE IF NOT EXISTS "player_data"(player_id TEXT NOT NULL, key TEXT NOT NULL, slot INTEGER NOT NULL,
  seq INTEGER NOT NULL, value TEXT NOT NULL, changed_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, key, slot)) WITHOUT ROWID;
INSERT INTO title_data VALUES('Version','66');
INSERT INTO counters VALUES('statistic_seq',2);
INSERT INTO accounts VALUES('AAAA','664abea46f99b217e51e31c6f5d7a880b86bc8448872f32e23327f46e1301a47','Hrusha',
  'hrusha',1798125400);
INSERT INTO accounts VALUES('BBBB','a584cda84354e19ede89ba89c1304ec7ab2b6e85e78231640df72e24e7e6564c','',NULL,
  1798125401);
INSERT INTO accounts VALUES('CCCC','digest-c','',NULL,1798125402);
INSERT INTO linked_ids VALUES('208135b4b34a552d6a1aa5f1d4e0755b29136f231db2ac88d86eb0dcd74e92c6','BBBB');
INSERT INTO player_data VALUES('AAAA','data',0,1,'7;farm',1798125410);
INSERT INTO player_data VALUES('BBBB','data',0,1,'3;moved',1798125411);
INSERT INTO statistics VALUES('Top Farmers','AAAA',7,1);
INSERT INTO statistics VALUES('Top Farmers','BBBB',3,2);
INSERT INTO meta VALUES('name_key_version','2');
INSERT INTO meta VALUES('verified_at','1798125456');
PRAGMA application_id = 1215712367;
PRAGMA user_version = 6;
)sql";

TEST_F(SqliteStorageTest, AFileOfRowidAccountsIsMigratedWithEveryAccountAndLink) {
  Sql(kRowidAccountsFile);
  std::unique_ptr<Storage> storage = OpenAsServer();
  ASSERT_NE(storage, nullptr);
  BackendCore core(*storage);

  // Every account is found by its device, with its player id and name; a linked phone reaches the
  // account it was linked to, and the phone it was made with still does.
  const struct {
    const char* device;
    const char* playerId;
    const char* name;
  } logins[] = {{kDevice, "AAAA", "Hrusha"}, {"old-phone", "BBBB", ""}, {"new-phone", "BBBB", ""}};
  for (const auto& login : logins) {
    SCOPED_TRACE(login.device);
    Result<LoginResult> result = core.LoginWithCustomId(login.device, false);
    ASSERT_TRUE(result.ok()) << result.status().ToString();
    EXPECT_EQ(result->playerId, login.playerId);
    EXPECT_FALSE(result->newlyCreated);
    EXPECT_EQ(result->profile.displayName, login.name);
  }
  EXPECT_EQ(storage->GetAccount("CCCC")->playerId, "CCCC");
  Result<LoginResult> moved = core.LoginWithCustomId("new-phone", true);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*core.GetPlayerData(moved->sessionTicket), (KeyValues{{"data", "3;moved"}}));

  // The name is still held, and new accounts are made beside the old ones.
  Result<LoginResult> newcomer = core.LoginWithCustomId("another-phone", true);
  ASSERT_TRUE(newcomer.ok());
  EXPECT_TRUE(newcomer->newlyCreated);
  EXPECT_EQ(core.UpdateDisplayName(newcomer->sessionTicket, "HRUSHA").status().code(),
            StatusCode::kNameTaken);
  ASSERT_TRUE(core.UpdateDisplayName(newcomer->sessionTicket, "Svinka").ok());
  ASSERT_TRUE(core.UpdateStatistic(newcomer->sessionTicket, "Top Farmers", 9).ok());
  Result<std::vector<LeaderboardEntry>> board =
      core.GetLeaderboard(newcomer->sessionTicket, "Top Farmers", 0, 100);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 3u);
  EXPECT_EQ((*board)[0].displayName, "Svinka");
  EXPECT_EQ((*board)[1].displayName, "Hrusha");
  EXPECT_EQ((*board)[2].playerId, "BBBB");

  storage.reset();
  storage = OpenAsServer();
  ASSERT_NE(storage, nullptr);
  BackendCore again(*storage);
  Result<LoginResult> back = again.LoginWithCustomId("another-phone", false);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->playerId, newcomer->playerId);
  EXPECT_EQ(back->profile.displayName, "Svinka");
}

// The game's store keeps in memory where a record's versions lie, so that a save writes without reading
// them first. Whatever else changes the file between two saves, the history must come out as if every
// save had read it.
TEST_F(SqliteStorageTest, TheHistoryStaysRightWhateverChangesTheFileBetweenSaves) {
  struct Case {
    const char* name;
    // Runs between two saves of the game's store; `model` is the value and its history, newest first.
    std::function<void(std::vector<std::string>& model)> between;
    int depth;  // earlier versions the saves after it keep
  };
  const std::vector<std::string> data = {"data"};
  const Case cases[] = {
      {"nothing", [](std::vector<std::string>&) {}, 10},
      {"another store saves",
       [&](std::vector<std::string>& model) {
         std::unique_ptr<Storage> other = Open();
         ASSERT_NE(other, nullptr);
         ASSERT_TRUE(other->UpdatePlayerData("PLAYER", {{"data", "other"}}, data, 10).ok());
         model.insert(model.begin(), "other");
       },
       10},
      {"another program drops the history",
       [&](std::vector<std::string>& model) {
         Sql("DELETE FROM player_data WHERE seq < (SELECT max(seq) FROM player_data WHERE key = 'data') "
             "AND key = 'data'");
         model.resize(1);
       },
       10},
      {"another program numbers the rows anew",
       [&](std::vector<std::string>&) { Sql("UPDATE player_data SET id = id + 1000"); }, 10},
      {"fewer earlier versions are kept from then on", [](std::vector<std::string>&) {}, 3},
      {"no earlier versions are kept from then on", [](std::vector<std::string>&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    std::unique_ptr<Storage> storage = Open();
    ASSERT_NE(storage, nullptr);
    ASSERT_TRUE(storage->FindOrCreateAccount("digest", true, "PLAYER").ok());
    std::vector<std::string> model;
    auto save = [&](const std::string& value, int depth) {
      ASSERT_TRUE(storage->UpdatePlayerData("PLAYER", {{"data", value}}, data, depth).ok());
      if (model.empty() || model.front() != value) model.insert(model.begin(), value);
      if (model.size() > static_cast<std::size_t>(depth) + 1)
        model.resize(static_cast<std::size_t>(depth) + 1);
    };
    for (int i = 1; i <= 12; ++i) save("before " + std::to_string(i), 10);
    c.between(model);
    for (int i = 1; i <= 3; ++i) save("after " + std::to_string(i), c.depth);
    save("after 3", c.depth);
    EXPECT_EQ(storage->GetPlayerData("PLAYER")->at("data"), model.front());
    EXPECT_EQ(*storage->GetPlayerDataHistory("PLAYER", "data"),
              std::vector<std::string>(model.begin() + 1, model.end()));
  }
}

// Earlier builds made the game's own file with a server's large pages, and every save of the record
// wrote a whole one; such a file is rewritten once to small pages and keeps everything in it.
TEST_F(SqliteStorageTest, AGameFileWithLargePagesIsRewrittenToSmallOnesWithEverythingInIt) {
  SqliteOptions server;
  server.server = true;
  std::string playerId;
  {
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_, server);
    ASSERT_TRUE(storage.ok()) << storage.status().ToString();
    BackendCore core(**storage);
    Result<LoginResult> login = core.LoginWithCustomId(kDevice, true);
    ASSERT_TRUE(login.ok());
    playerId = login->playerId;
    ASSERT_TRUE(core.UpdateDisplayName(login->sessionTicket, "Свинарка").ok());
    for (const char* record : {"3;older", "4;newer", "5;current"}) {
      ASSERT_TRUE(core.UpdatePlayerData(login->sessionTicket, {{"data", record}}).ok());
    }
    ASSERT_TRUE(core.UpdateStatistic(login->sessionTicket, "Top Farmers", 5).ok());
  }
  const std::size_t largePages = RootPage("accounts").second;
  {
    // While a server still holds the file, it is left as it is and opens all the same.
    Result<std::unique_ptr<Storage>> holder = OpenSqliteStorage(path_, server);
    ASSERT_TRUE(holder.ok());
    SqliteOptions impatient;
    impatient.busyTimeoutMs = 50;
    Result<std::unique_ptr<Storage>> game = OpenSqliteStorage(path_, impatient);
    ASSERT_TRUE(game.ok()) << game.status().ToString();
    EXPECT_EQ((*game)->GetPlayerData(playerId)->at("data"), "5;current");
  }
  EXPECT_EQ(RootPage("accounts").second, largePages);

  std::unique_ptr<Storage> storage = Open();
  ASSERT_NE(storage, nullptr);
  EXPECT_LT(RootPage("accounts").second, largePages);
  BackendCore core(*storage);
  Result<LoginResult> login = core.LoginWithCustomId(kDevice, false);
  ASSERT_TRUE(login.ok()) << login.status().ToString();
  const std::string& t = login->sessionTicket;
  EXPECT_EQ(login->playerId, playerId);
  EXPECT_EQ(login->profile.displayName, "Свинарка");
  EXPECT_EQ(*core.GetPlayerData(t), (KeyValues{{"data", "5;current"}}));
  EXPECT_EQ(*core.GetPlayerDataHistory(t, "data"), (std::vector<std::string>{"4;newer", "3;older"}));
  EXPECT_EQ(core.GetLeaderboard(t, "Top Farmers", 0, 100)->at(0).value, 5);
  // Still in WAL mode: a commit outlives a killed process without a sync of its own.
  ASSERT_TRUE(core.UpdatePlayerData(t, {{"data", "6;next"}}).ok());
  EXPECT_TRUE(fs::exists(path_ + "-wal"));
}

TEST_F(SqliteStorageTest, FileThatIsNotADatabaseIsReportedAtOpen) {
  std::ofstream(path_, std::ios::binary) << std::string(8192, 'p') << "not a database";
  Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
  EXPECT_EQ(storage.status().code(), StatusCode::kCorruption) << storage.status().ToString();
}

TEST_F(SqliteStorageTest, UnopenableOrNewerDatabaseIsAnError) {
  EXPECT_EQ(OpenSqliteStorage((dir_ / "no-such-dir" / "x.db").string()).status().code(),
            StatusCode::kInternal);

  Open().reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(path_);
  EXPECT_EQ(storage.status().code(), StatusCode::kInternal);
  EXPECT_NE(storage.status().message().find("newer"), std::string::npos) << storage.status().ToString();
}

}  // namespace
}  // namespace hv::testing
