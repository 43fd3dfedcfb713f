#include "backend/sqlite_storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace hv::backend {
namespace {

// The layout of the database; raised when the schema changes, so an older build refuses a newer file.
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE accounts(
  player_id TEXT PRIMARY KEY,
  id_hash TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  name_key TEXT UNIQUE,
  created_at INTEGER NOT NULL);
CREATE TABLE sessions(
  ticket_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  created_at INTEGER NOT NULL);
CREATE INDEX sessions_by_age ON sessions(created_at);
CREATE TABLE title_data(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE player_data(
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(player_id, key));
CREATE TABLE player_data_history(
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  key TEXT NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(player_id, key, seq));
CREATE TABLE statistics(
  name TEXT NOT NULL,
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  value INTEGER NOT NULL,
  reached_seq INTEGER NOT NULL,
  PRIMARY KEY(name, player_id));
CREATE INDEX statistics_by_rank ON statistics(name, value DESC, reached_seq ASC);
CREATE TABLE counters(
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL);
INSERT INTO counters(name, value) VALUES('statistic_seq', 0);
)sql";

bool IsCorruption(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A failed SQLite call as a status. Only SQLite's generic text for the code is used: the connection's
// own message may quote parts of the statement.
Status SqliteError(int rc, const char* what) {
  if (IsCorruption(rc)) return Status::Corruption("database file is damaged or is not a database");
  return Status::Internal(std::string(what) + ": " + sqlite3_errstr(rc));
}

std::string_view ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// One use of a cached prepared statement; resets it when done so the cache can hand it out again. A
// statement that failed to prepare makes every step report that failure.
class Query {
 public:
  Query(sqlite3_stmt* stmt, int rc)
      : stmt_(stmt), rc_(stmt == nullptr && rc == SQLITE_OK ? SQLITE_ERROR : rc) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  Query& Bind(int index, std::string_view text) {
    if (rc_ == SQLITE_OK) {
      rc_ = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return *this;
  }
  Query& Bind(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  int rc_;
};

class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(sqlite3* db) : db_(db) {}
  ~SqliteStorage() override {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  Status Initialise(const SqliteOptions& options) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    // WAL lets readers go on while one connection writes; NORMAL sync is safe against a crash of the
    // game and only risks the last moments before a power loss.
    if (Status s = SwitchToWal(options.busyTimeoutMs); !s.ok()) return s;
    if (Status s = ExecChecked("PRAGMA synchronous=NORMAL", "cannot set sync mode"); !s.ok()) return s;
    if (Status s = ExecChecked("PRAGMA foreign_keys=ON", "cannot enable foreign keys"); !s.ok()) return s;
    if (options.verifyOnOpen) {
      if (Status s = QuickCheck(); !s.ok()) return s;
    }
    return Transaction([&]() -> Status {
      Result<std::int64_t> version = SingleInt("PRAGMA user_version");
      if (!version.ok()) return version.status();
      if (*version > kSchemaVersion) return Status::Internal("database was written by a newer backend");
      if (*version == kSchemaVersion) return Status::Ok();
      if (Status s = ExecChecked(kSchema, "cannot create the schema"); !s.ok()) return s;
      Query seed = Prepare("INSERT INTO title_data(key, value) VALUES(?1, ?2)");
      seed.Bind(1, std::string_view(kVersionKey)).Bind(2, std::string_view(kInitialVersion));
      if (int rc = seed.Step(); rc != SQLITE_DONE) return SqliteError(rc, "cannot seed title data");
      return ExecChecked(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(),
                         "cannot record the schema version");
    });
  }

  Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                            std::string_view newPlayerId) override {
    std::lock_guard lock(mutex_);
    AccountLookup lookup;
    // Nearly every login is of an existing account: find it without taking the write lock.
    if (Status found = ReadAccountByIdHash(idHash, &lookup.account); found.code() != StatusCode::kNotFound) {
      if (!found.ok()) return found;
      return lookup;
    }
    if (!create) return Status::NotFound("no account for this identifier");
    Status status = Transaction([&]() -> Status {
      {
        // The unique identifier digest makes a racing second insert a no-op, so both callers then read
        // the account the first one created.
        Query insert(
            Prepare("INSERT INTO accounts(player_id, id_hash, created_at) "
                    "VALUES(?1, ?2, CAST(strftime('%s','now') AS INTEGER)) ON CONFLICT(id_hash) DO NOTHING"));
        insert.Bind(1, newPlayerId).Bind(2, idHash);
        if (int rc = insert.Step(); rc != SQLITE_DONE) return SqliteError(rc, "cannot create account");
        lookup.created = sqlite3_changes(db_) == 1;
      }
      return ReadAccountByIdHash(idHash, &lookup.account);
    });
    if (!status.ok()) return status;
    return lookup;
  }

  Result<AccountRecord> GetAccount(std::string_view playerId) override {
    std::lock_guard lock(mutex_);
    Query select(Prepare("SELECT display_name FROM accounts WHERE player_id = ?1"));
    select.Bind(1, playerId);
    int rc = select.Step();
    if (rc == SQLITE_DONE) return Status::NotFound("no such player");
    if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read account");
    return AccountRecord{std::string(playerId), std::string(ColumnText(select.get(), 0))};
  }

  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    std::lock_guard lock(mutex_);
    return Transaction([&]() -> Status {
      Query drop(Prepare("DELETE FROM sessions WHERE created_at < ?1"));
      drop.Bind(1, dropCreatedBefore);
      if (int rc = drop.Step(); rc != SQLITE_DONE) return SqliteError(rc, "cannot drop old sessions");
      Query insert(Prepare("INSERT INTO sessions(ticket_hash, player_id, created_at) VALUES(?1, ?2, ?3)"));
      insert.Bind(1, ticketHash).Bind(2, playerId).Bind(3, createdAt);
      if (int rc = insert.Step(); rc != SQLITE_DONE) return SqliteError(rc, "cannot record session");
      return Status::Ok();
    });
  }

  Result<SessionRecord> FindSession(std::string_view ticketHash) override {
    std::lock_guard lock(mutex_);
    Query select(Prepare("SELECT player_id, created_at FROM sessions WHERE ticket_hash = ?1"));
    select.Bind(1, ticketHash);
    int rc = select.Step();
    if (rc == SQLITE_DONE) return Status::NotFound("no such session");
    if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read session");
    return SessionRecord{std::string(ColumnText(select.get(), 0)), sqlite3_column_int64(select.get(), 1)};
  }

  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    std::lock_guard lock(mutex_);
    // The unique index on name_key decides between two players racing for one name.
    Query update(Prepare("UPDATE accounts SET display_name = ?1, name_key = ?2 WHERE player_id = ?3"));
    update.Bind(1, name).Bind(2, nameKey).Bind(3, playerId);
    int rc = update.Step();
    if (rc == SQLITE_CONSTRAINT_UNIQUE) return Status::NameTaken("display name is taken");
    if (rc != SQLITE_DONE) return SqliteError(rc, "cannot set display name");
    if (sqlite3_changes(db_) == 0) return Status::NotFound("no such player");
    return Status::Ok();
  }

  Result<KeyValues> GetTitleData() override {
    std::lock_guard lock(mutex_);
    Query select(Prepare("SELECT key, value FROM title_data"));
    return ReadKeyValues(select, "cannot read title data");
  }

  Status SetTitleData(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    Query upsert(
        Prepare("INSERT INTO title_data(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                "excluded.value"));
    upsert.Bind(1, key).Bind(2, value);
    if (int rc = upsert.Step(); rc != SQLITE_DONE) return SqliteError(rc, "cannot set title data");
    return Status::Ok();
  }

  Result<KeyValues> GetPlayerData(std::string_view playerId) override {
    std::lock_guard lock(mutex_);
    Query select(Prepare("SELECT key, value FROM player_data WHERE player_id = ?1"));
    select.Bind(1, playerId);
    return ReadKeyValues(select, "cannot read player data");
  }

  Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    std::lock_guard lock(mutex_);
    return Transaction([&]() -> Status {
      for (const auto& [key, value] : changes) {
        if (std::find(historyKeys.begin(), historyKeys.end(), key) != historyKeys.end()) {
          if (Status s = KeepHistory(playerId, key, value, historyDepth); !s.ok()) return s;
        }
        Query upsert(
            Prepare("INSERT INTO player_data(player_id, key, value) VALUES(?1, ?2, ?3) "
                    "ON CONFLICT(player_id, key) DO UPDATE SET value = excluded.value"));
        upsert.Bind(1, playerId).Bind(2, key).Bind(3, value);
        if (int rc = upsert.Step(); rc != SQLITE_DONE) return SqliteError(rc, "cannot write player data");
      }
      return Status::Ok();
    });
  }

  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    std::lock_guard lock(mutex_);
    Query select(
        Prepare("SELECT value FROM player_data_history WHERE player_id = ?1 AND key = ?2 ORDER BY seq DESC"));
    select.Bind(1, playerId).Bind(2, key);
    std::vector<std::string> values;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) values.emplace_back(ColumnText(select.get(), 0));
    if (rc != SQLITE_DONE) return SqliteError(rc, "cannot read player data history");
    return values;
  }

  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    std::lock_guard lock(mutex_);
    return Transaction([&]() -> Status {
      {
        Query current(Prepare("SELECT value FROM statistics WHERE name = ?1 AND player_id = ?2"));
        current.Bind(1, statistic).Bind(2, playerId);
        int rc = current.Step();
        if (rc == SQLITE_ROW && sqlite3_column_int64(current.get(), 0) == value) return Status::Ok();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqliteError(rc, "cannot read statistic");
      }

      // A database-wide counter, not the clock, orders ties: clocks of two servers need not agree.
      if (Status s = ExecChecked("UPDATE counters SET value = value + 1 WHERE name = 'statistic_seq'",
                                 "cannot advance the statistic counter");
          !s.ok()) {
        return s;
      }
      Result<std::int64_t> seq = SingleInt("SELECT value FROM counters WHERE name = 'statistic_seq'");
      if (!seq.ok()) return seq.status();
      Query upsert(
          Prepare("INSERT INTO statistics(name, player_id, value, reached_seq) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(name, player_id) DO UPDATE SET value = excluded.value, reached_seq = "
                  "excluded.reached_seq"));
      upsert.Bind(1, statistic).Bind(2, playerId).Bind(3, value).Bind(4, *seq);
      if (int urc = upsert.Step(); urc != SQLITE_DONE) return SqliteError(urc, "cannot write statistic");
      return Status::Ok();
    });
  }

  Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                   int maxResults) override {
    std::lock_guard lock(mutex_);
    Query select(
        Prepare("SELECT s.player_id, a.display_name, s.value FROM statistics s "
                "JOIN accounts a ON a.player_id = s.player_id WHERE s.name = ?1 "
                "ORDER BY s.value DESC, s.reached_seq ASC LIMIT ?2 OFFSET ?3"));
    select.Bind(1, statistic)
        .Bind(2, std::int64_t{std::max(maxResults, 0)})
        .Bind(3, std::int64_t{std::max(startPosition, 0)});
    std::vector<StatisticRow> rows;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      rows.push_back(StatisticRow{std::string(ColumnText(select.get(), 0)),
                                  std::string(ColumnText(select.get(), 1)),
                                  sqlite3_column_int64(select.get(), 2)});
    }
    if (rc != SQLITE_DONE) return SqliteError(rc, "cannot read leaderboard");
    return rows;
  }

 private:
  // A query on the cached statement for `sql`, which must be a string literal: the cache is keyed by its
  // address. Input only ever reaches SQLite as bound parameters.
  Query Prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return Query(it->second, SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return Query(nullptr, rc);
    }
    statements_.emplace(sql, stmt);
    return Query(stmt, SQLITE_OK);
  }

  // Switching a new file to WAL needs a moment alone with it, and SQLite reports a busy file here at once
  // instead of waiting, so the wait is ours: several stores may open one new file together.
  Status SwitchToWal(int busyTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    while (true) {
      int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      int primary = rc & 0xff;
      bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
      if (!busy || std::chrono::steady_clock::now() >= deadline) {
        return rc == SQLITE_OK ? Status::Ok() : SqliteError(rc, "cannot switch to WAL");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Status ReadAccountByIdHash(std::string_view idHash, AccountRecord* account) {
    Query select(Prepare("SELECT player_id, display_name FROM accounts WHERE id_hash = ?1"));
    select.Bind(1, idHash);
    int rc = select.Step();
    if (rc == SQLITE_DONE) return Status::NotFound("no account for this identifier");
    if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read account");
    account->playerId = ColumnText(select.get(), 0);
    account->displayName = ColumnText(select.get(), 1);
    return Status::Ok();
  }

  Status ExecChecked(const char* sql, const char* what) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status::Ok() : SqliteError(rc, what);
  }

  Result<std::int64_t> SingleInt(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return SqliteError(rc, "cannot prepare a query");
    rc = sqlite3_step(stmt);
    std::int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return SqliteError(rc, "cannot run a query");
    return value;
  }

  Status QuickCheck() {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return SqliteError(rc, "cannot check the database");
    rc = sqlite3_step(stmt);
    bool sound = rc == SQLITE_ROW && ColumnText(stmt, 0) == "ok";
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && !IsCorruption(rc)) return SqliteError(rc, "cannot check the database");
    if (!sound) return Status::Corruption("database file is damaged or is not a database");
    return Status::Ok();
  }

  // Runs `body` inside BEGIN IMMEDIATE .. COMMIT: taking the write lock at the start means a write never
  // has to be upgraded from a read, which in WAL mode could fail without waiting for the lock.
  template <typename Body>
  Status Transaction(Body body) {
    if (Status s = ExecChecked("BEGIN IMMEDIATE", "cannot begin a transaction"); !s.ok()) return s;
    Status status = body();
    if (status.ok()) status = ExecChecked("COMMIT", "cannot commit");
    if (!status.ok() && !sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return status;
  }

  Status KeepHistory(std::string_view playerId, std::string_view key, std::string_view value, int depth) {
    std::string previous;
    {
      Query current(Prepare("SELECT value FROM player_data WHERE player_id = ?1 AND key = ?2"));
      current.Bind(1, playerId).Bind(2, key);
      int rc = current.Step();
      if (rc == SQLITE_DONE) return Status::Ok();
      if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read player data");
      previous = ColumnText(current.get(), 0);
    }
    // The same record uploaded again must not push older good ones out of the history.
    if (previous == value) return Status::Ok();

    Query insert(
        Prepare("INSERT INTO player_data_history(player_id, key, seq, value) VALUES(?1, ?2, "
                "(SELECT COALESCE(MAX(seq), 0) + 1 FROM player_data_history WHERE player_id = ?1 AND key = "
                "?2), ?3)"));
    insert.Bind(1, playerId).Bind(2, key).Bind(3, previous);
    if (int irc = insert.Step(); irc != SQLITE_DONE)
      return SqliteError(irc, "cannot keep player data history");
    // Sequence numbers of one key have no gaps, so the newest `depth` are those above max - depth.
    Query trim(
        Prepare("DELETE FROM player_data_history WHERE player_id = ?1 AND key = ?2 AND seq <= "
                "(SELECT MAX(seq) FROM player_data_history WHERE player_id = ?1 AND key = ?2) - ?3"));
    trim.Bind(1, playerId).Bind(2, key).Bind(3, std::int64_t{std::max(depth, 0)});
    if (int trc = trim.Step(); trc != SQLITE_DONE) return SqliteError(trc, "cannot trim player data history");
    return Status::Ok();
  }

  Result<KeyValues> ReadKeyValues(Query& select, const char* what) {
    KeyValues values;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      values.emplace(ColumnText(select.get(), 0), ColumnText(select.get(), 1));
    }
    if (rc != SQLITE_DONE) return SqliteError(rc, what);
    return values;
  }

  std::mutex mutex_;  // one connection, one request at a time
  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path, const SqliteOptions& options) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return SqliteError(rc, "cannot open the database file");
  }
  auto storage = std::make_unique<SqliteStorage>(db);
  if (Status s = storage->Initialise(options); !s.ok()) return s;
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace hv::backend
