// The backend's storage beside the limits of its engines, in the same run: a record save against a raw
// SQLite upsert loop on the same file settings, the open of a database of a million accounts, and the
// leaderboard's top 100 among a million players on SQLite and (with HAVERLOO_BENCH_POSTGRES_URL, e.g.
// from tools/pg_cluster.sh) PostgreSQL.
//
// The million-account files are built once and kept in the temporary folder (about 150 MB), since
// building them takes longer than measuring them.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "backend/backend_core.h"
#include "backend/postgres_storage.h"
#include "backend/sqlite_storage.h"

namespace hv::backend {
namespace {

namespace fs = std::filesystem;

constexpr int kMillion = 1'000'000;

// A record of the game's size that differs every time, so that every save writes history too.
std::string Record(int n) { return std::to_string(n) + std::string(400, ';'); }

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hv-storage-bench-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string File(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench: %s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
}

// The reference: what SQLite itself does for one upserted row per transaction, with prepared statements,
// in a file the storage made (so its page size and WAL) and with its sync setting (NORMAL for the
// game, FULL for a server).
void RawUpsert(benchmark::State& state, bool full) {
  ScratchDir dir;
  const std::string file = dir.File("raw.sqlite3");
  { auto storage = std::move(OpenSqliteStorage(file)).value(); }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  Exec(db, "CREATE TABLE raw_data(player_id TEXT, key TEXT, value TEXT, PRIMARY KEY(player_id, key))");
  sqlite3_stmt *begin, *upsert, *commit;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_data(player_id, key, value) VALUES('0123456789ABCDEF', 'data', ?1) "
                     "ON CONFLICT(player_id, key) DO UPDATE SET value = excluded.value",
                     -1, &upsert, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  int n = 0;
  for (auto _ : state) {
    std::string record = Record(++n);
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_text(upsert, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    sqlite3_step(upsert);
    sqlite3_reset(upsert);
    if (sqlite3_step(commit) != SQLITE_DONE) state.SkipWithError("commit failed");
    sqlite3_reset(commit);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(upsert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void BM_RawSqliteUpsert(benchmark::State& state) { RawUpsert(state, false); }
BENCHMARK(BM_RawSqliteUpsert);

void BM_RawSqliteUpsertFullSync(benchmark::State& state) { RawUpsert(state, true); }
BENCHMARK(BM_RawSqliteUpsertFullSync)->Unit(benchmark::kMicrosecond);

// The reference of the embedded save: the same rows written straight with SQLite, in a file the storage
// made and with the game's settings. A player's record and its ten earlier versions are eleven rows in
// key order without a rowid; a save writes the new version over the oldest in place, the slot known from
// the loop, in one prepared statement between a prepared BEGIN and COMMIT. (An upsert of the record
// alone, above, keeps no history and is not what the storage is asked to do.)
void BM_RawSqliteRecordRing(benchmark::State& state) {
  constexpr int kVersions = 11;
  ScratchDir dir;
  const std::string file = dir.File("raw-ring.sqlite3");
  { auto storage = std::move(OpenSqliteStorage(file)).value(); }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA synchronous=NORMAL");
  Exec(db,
       "CREATE TABLE raw_records(player_id TEXT NOT NULL, key TEXT NOT NULL, slot INTEGER NOT NULL, "
       "seq INTEGER NOT NULL, value TEXT NOT NULL, changed_at INTEGER NOT NULL, "
       "PRIMARY KEY(player_id, key, slot)) WITHOUT ROWID");
  int n = 0;
  Exec(db, "BEGIN");
  for (; n < kVersions; ++n) {
    std::string insert = "INSERT INTO raw_records VALUES('0123456789ABCDEF', 'data', " + std::to_string(n) +
                         ", " + std::to_string(n) + ", '" + Record(n) + "', 0)";
    Exec(db, insert.c_str());
  }
  Exec(db, "COMMIT");
  sqlite3_stmt *begin, *write, *commit;
  sqlite3_prepare_v3(db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &begin, nullptr);
  sqlite3_prepare_v3(db,
                     "UPDATE raw_records SET seq = ?2, value = ?3, changed_at = ?4 "
                     "WHERE player_id = '0123456789ABCDEF' AND key = 'data' AND slot = ?1",
                     -1, SQLITE_PREPARE_PERSISTENT, &write, nullptr);
  sqlite3_prepare_v3(db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &commit, nullptr);
  for (auto _ : state) {
    std::string record = Record(n);
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_int64(write, 1, n % kVersions);
    sqlite3_bind_int64(write, 2, n);
    sqlite3_bind_text(write, 3, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_bind_int64(write, 4, 1798000000);
    if (sqlite3_step(write) != SQLITE_DONE) state.SkipWithError("write failed");
    sqlite3_reset(write);
    if (sqlite3_step(commit) != SQLITE_DONE) state.SkipWithError("commit failed");
    sqlite3_reset(commit);
    ++n;
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(write);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSqliteRecordRing);

// The embedded backend's save: the storage's write of the record with its history (argument 0), and
// the whole request through the core, session check included (argument 1).
void BM_EmbeddedSave(benchmark::State& state) {
  ScratchDir dir;
  auto storage = std::move(OpenSqliteStorage(dir.File("backend.sqlite3"))).value();
  BackendCore core(*storage);
  Result<LoginResult> login = core.LoginWithCustomId("device-bench", true);
  const std::vector<std::string> historyKeys = {"data"};
  int n = 0;
  for (auto _ : state) {
    Status saved = state.range(0) == 0
                       ? storage->UpdatePlayerData(login->playerId, {{"data", Record(++n)}}, historyKeys, 10)
                       : core.UpdatePlayerData(login->sessionTicket, {{"data", Record(++n)}});
    if (!saved.ok()) state.SkipWithError(saved.ToString().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmbeddedSave)->Arg(0)->Arg(1);

// A server's saves on SQLite: each answered once on the disk; many players' saves at once share a sync.
void BM_ServerSqliteSave(benchmark::State& state) {
  static std::unique_ptr<ScratchDir> dir;
  static std::unique_ptr<Storage> storage;
  if (state.thread_index() == 0) {
    dir = std::make_unique<ScratchDir>();
    SqliteOptions options;
    options.server = true;
    storage = std::move(OpenSqliteStorage(dir->File("server.sqlite3"), options)).value();
    for (int t = 0; t < state.threads(); ++t) {
      (void)storage->FindOrCreateAccount("id-" + std::to_string(t), true, "PLAYER" + std::to_string(t));
    }
  }
  // Google Benchmark starts the timed loop of every thread together, after this set-up.
  const std::string player = "PLAYER" + std::to_string(state.thread_index());
  const std::vector<std::string> historyKeys = {"data"};
  int n = 0;
  for (auto _ : state) {
    Status saved = storage->UpdatePlayerData(player, {{"data", Record(++n)}}, historyKeys, 10);
    if (!saved.ok()) state.SkipWithError(saved.ToString().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    storage.reset();
    dir.reset();
  }
}
BENCHMARK(BM_ServerSqliteSave)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A backend file of a million named players on the board, each with a small record; built once.
std::string MillionFile() {
  static const std::string path = [] {
    std::string file = (fs::temp_directory_path() / "hv-bench-million-accounts-v8.sqlite3").string();
    if (fs::exists(file)) return file;
    std::string building = file + ".building";
    fs::remove(building);
    fs::remove(building + "-wal");
    fs::remove(building + "-shm");
    { auto storage = std::move(OpenSqliteStorage(building)).value(); }
    sqlite3* db = nullptr;
    sqlite3_open(building.c_str(), &db);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "BEGIN");
    Exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
         "INSERT INTO accounts(player_id, id_hash, display_name, name_key, created_at) "
         "SELECT printf('%016X', i), printf('%064x', i), 'Farmer ' || i, 'farmer ' || i, i FROM n");
    Exec(db,
         "INSERT INTO statistics(name, player_id, value, reached_seq) "
         "SELECT 'Top Farmers', player_id, created_at % 500, created_at FROM accounts");
    Exec(db,
         "INSERT INTO player_data(player_id, key, slot, seq, value) "
         "SELECT player_id, 'data', 0, 1, created_at || ';1;2;3;4;5;6;7;8;9' FROM accounts");
    Exec(db, "UPDATE counters SET value = 1000000 WHERE name = 'statistic_seq'");
    Exec(db, "COMMIT");
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    fs::rename(building, file);
    return file;
  }();
  return path;
}

void BM_OpenMillionAccounts(benchmark::State& state) {
  const std::string file = MillionFile();
  for (auto _ : state) {
    Result<std::unique_ptr<Storage>> storage = OpenSqliteStorage(file);
    if (!storage.ok()) state.SkipWithError(storage.status().ToString().c_str());
    state.PauseTiming();
    storage = Status::Internal("closed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenMillionAccounts)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SqliteTopHundredOfAMillion(benchmark::State& state) {
  SqliteOptions options;
  options.server = state.range(0) == 1;
  auto storage = std::move(OpenSqliteStorage(MillionFile(), options)).value();
  for (auto _ : state) {
    Result<std::vector<StatisticRow>> rows = storage->GetLeaderboard("Top Farmers", 0, 100);
    if (!rows.ok() || rows->size() != 100) state.SkipWithError("short leaderboard");
  }
}
BENCHMARK(BM_SqliteTopHundredOfAMillion)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same on PostgreSQL: a database of a million players made once on the server named by
// HAVERLOO_BENCH_POSTGRES_URL.
std::string PostgresMillionUrl() {
  const char* server = std::getenv("HAVERLOO_BENCH_POSTGRES_URL");
  if (server == nullptr) return {};
  std::string base(server);
  std::size_t slash = base.find('/', base.find("://") + 3);
  std::string url = base.substr(0, slash) + "/hv_bench_million";
  PGconn* admin = PQconnectdb(server);
  PQclear(PQexec(admin, "CREATE DATABASE hv_bench_million"));  // fails harmlessly when it exists
  PQfinish(admin);
  { auto storage = OpenPostgresStorage(url); }
  PGconn* conn = PQconnectdb(url.c_str());
  PGresult* count = PQexec(conn, "SELECT count(*) FROM statistics");
  bool filled = PQresultStatus(count) == PGRES_TUPLES_OK && std::atoi(PQgetvalue(count, 0, 0)) >= kMillion;
  PQclear(count);
  if (!filled) {
    PQclear(
        PQexec(conn,
               "INSERT INTO accounts(player_id, id_hash, display_name, name_key) "
               "SELECT lpad(to_hex(i), 16, '0'), lpad(to_hex(i), 64, '0'), 'Farmer ' || i, 'farmer ' || i "
               "FROM generate_series(1, 1000000) i ON CONFLICT DO NOTHING"));
    PQclear(
        PQexec(conn,
               "INSERT INTO statistics(name, player_id, value, reached_seq) "
               "SELECT 'Top Farmers', player_id, abs(hashtext(player_id)) % 500, nextval('statistic_seq') "
               "FROM accounts ON CONFLICT DO NOTHING"));
    PQclear(PQexec(conn, "VACUUM ANALYZE"));
  }
  PQfinish(conn);
  return url;
}

void BM_PostgresTopHundredOfAMillion(benchmark::State& state) {
  std::string url = PostgresMillionUrl();
  if (url.empty()) {
    state.SkipWithError("HAVERLOO_BENCH_POSTGRES_URL is not set");
    for (auto _ : state) {
    }
    return;
  }
  auto storage = std::move(OpenPostgresStorage(url)).value();
  for (auto _ : state) {
    Result<std::vector<StatisticRow>> rows = storage->GetLeaderboard("Top Farmers", 0, 100);
    if (!rows.ok() || rows->size() != 100) state.SkipWithError("short leaderboard");
  }
}
BENCHMARK(BM_PostgresTopHundredOfAMillion)->Unit(benchmark::kMicrosecond);

// A server's saves on PostgreSQL (one round trip each), from 1 to 64 players at once, in a database made
// anew for the run.
void BM_PostgresSave(benchmark::State& state) {
  static std::unique_ptr<Storage> storage;
  const char* server = std::getenv("HAVERLOO_BENCH_POSTGRES_URL");
  if (server == nullptr) {
    state.SkipWithError("HAVERLOO_BENCH_POSTGRES_URL is not set");
    for (auto _ : state) {
    }
    return;
  }
  if (state.thread_index() == 0) {
    PGconn* admin = PQconnectdb(server);
    PQclear(PQexec(admin, "DROP DATABASE IF EXISTS hv_bench_saves WITH (FORCE)"));
    PQclear(PQexec(admin, "CREATE DATABASE hv_bench_saves"));
    PQfinish(admin);
    std::string base(server);
    PostgresOptions options;
    options.poolSize = 16;
    storage =
        std::move(OpenPostgresStorage(
                      base.substr(0, base.find('/', base.find("://") + 3)) + "/hv_bench_saves", options))
            .value();
    for (int t = 0; t < state.threads(); ++t) {
      (void)storage->FindOrCreateAccount("id-" + std::to_string(t), true, "PLAYER" + std::to_string(t));
    }
  }
  const std::string player = "PLAYER" + std::to_string(state.thread_index());
  const std::vector<std::string> historyKeys = {"data"};
  int n = 0;
  for (auto _ : state) {
    Status saved = storage->UpdatePlayerData(player, {{"data", Record(++n)}}, historyKeys, 10);
    if (!saved.ok()) state.SkipWithError(saved.ToString().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) storage.reset();
}
BENCHMARK(BM_PostgresSave)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv::backend
