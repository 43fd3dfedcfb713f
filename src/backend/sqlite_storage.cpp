#include "backend/sqlite_storage.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/display_name.h"
#include "backend/sqlite_wal_batch.h"

namespace hv::backend {
namespace {

// Page sizes of new files (see OpenSqliteStorage).
constexpr int kServerPageSize = 4096;
constexpr int kGamePageSize = 2048;

// Marks a file as ours in its header ("HvLo"), so that a database of another program is never taken in.
constexpr std::int64_t kApplicationId = 0x48764C6F;

// One step of the schema. A file records in its header (user_version) the steps it has had; each open
// applies the missing ones in order, inside one transaction. New steps go at the end; a released step
// never changes. Files written before the application id existed are at version 1 with no id.
struct Migration {
  int version;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {1, R"sql(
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
INSERT INTO title_data(key, value) VALUES('Version', '66');
)sql"},
    // Name keys stop being unique by themselves: two names that came to count as one under new name rules
    // both stay, and the core refuses only new claims. The record history is kept in key order without
    // a rowid, with its sequence beside the current value, so a save touches each table once.
    {2, R"sql(
CREATE TABLE accounts_v2(
  player_id TEXT PRIMARY KEY,
  id_hash TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  name_key TEXT,
  created_at INTEGER NOT NULL);
INSERT INTO accounts_v2(player_id, id_hash, display_name, name_key, created_at)
  SELECT player_id, id_hash, display_name, NULL, created_at FROM accounts;
DROP TABLE accounts;
ALTER TABLE accounts_v2 RENAME TO accounts;
CREATE INDEX accounts_by_name_key ON accounts(name_key) WHERE name_key IS NOT NULL;
CREATE TABLE player_data_history_v2(
  player_id TEXT NOT NULL,
  key TEXT NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(player_id, key, seq)) WITHOUT ROWID;
INSERT INTO player_data_history_v2(player_id, key, seq, value)
  SELECT player_id, key, seq, value FROM player_data_history;
DROP TABLE player_data_history;
ALTER TABLE player_data_history_v2 RENAME TO player_data_history;
ALTER TABLE player_data ADD COLUMN history_seq INTEGER NOT NULL DEFAULT 0;
UPDATE player_data SET history_seq = COALESCE((SELECT MAX(h.seq) FROM player_data_history h
  WHERE h.player_id = player_data.player_id AND h.key = player_data.key), 0);
CREATE TABLE meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL) WITHOUT ROWID;
)sql"},
    // A player's values and their earlier versions in one table, kept in key order: the newest version of
    // a key is its value. Writing a version and dropping the oldest then lands on one page most of the
    // time, as an upsert of the value alone would.
    {3, R"sql(
CREATE TABLE player_data_v3(
  player_id TEXT NOT NULL,
  key TEXT NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(player_id, key, seq)) WITHOUT ROWID;
INSERT INTO player_data_v3(player_id, key, seq, value)
  SELECT player_id, key, seq, value FROM player_data_history;
INSERT INTO player_data_v3(player_id, key, seq, value)
  SELECT player_id, key, history_seq + 1, value FROM player_data;
DROP TABLE player_data_history;
DROP TABLE player_data;
ALTER TABLE player_data_v3 RENAME TO player_data;
)sql"},
    // When each version was written, so that operators see when a player last saved.
    {4, R"sql(
ALTER TABLE player_data ADD COLUMN changed_at INTEGER NOT NULL DEFAULT 0;
)sql"},
    // Moving a farm to another device: identifiers linked to an account besides the one it was made
    // with (a link wins over that one), one transfer code per account, and the counts of the limits on
    // making and trying codes.
    {5, R"sql(
CREATE TABLE linked_ids(
  id_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL REFERENCES accounts(player_id)) WITHOUT ROWID;
CREATE TABLE transfer_codes(
  code_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL UNIQUE REFERENCES accounts(player_id),
  expires_at INTEGER NOT NULL);
CREATE INDEX transfer_codes_by_expiry ON transfer_codes(expires_at);
CREATE TABLE allowances(
  key TEXT PRIMARY KEY,
  window_end INTEGER NOT NULL,
  used INTEGER NOT NULL);
CREATE INDEX allowances_by_window ON allowances(window_end);
)sql"},
    // A value and its earlier versions as a ring of slots: a save writes the new version over the
    // oldest one in place, so it changes one row and, with small pages, one page (appending the new
    // version and dropping the oldest changed the two ends of the player's rows, most often on two
    // pages and their parent). The version number orders them; the slots start as the old numbers.
    {6, R"sql(
CREATE TABLE player_data_v6(
  player_id TEXT NOT NULL,
  key TEXT NOT NULL,
  slot INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT NOT NULL,
  changed_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, key, slot)) WITHOUT ROWID;
INSERT INTO player_data_v6(player_id, key, slot, seq, value, changed_at)
  SELECT player_id, key, seq, seq, value, changed_at FROM player_data;
DROP TABLE player_data;
ALTER TABLE player_data_v6 RENAME TO player_data;
)sql"},
    // Accounts kept in the order of their identifier's digest, which every login looks them up by: the
    // row is then one step away, and a new account changes a page of the table and one of the player
    // ids' index, where a rowid table changed a page of each of its two indexes and one of its own.
    {7, R"sql(
CREATE TABLE accounts_v7(
  id_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  name_key TEXT,
  created_at INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO accounts_v7(id_hash, player_id, display_name, name_key, created_at)
  SELECT id_hash, player_id, display_name, name_key, created_at FROM accounts ORDER BY id_hash;
DROP TABLE accounts;
ALTER TABLE accounts_v7 RENAME TO accounts;
CREATE INDEX accounts_by_name_key ON accounts(name_key) WHERE name_key IS NOT NULL;
)sql"},
    // A value's versions as rows of a table with a row number of its own, found by their key through
    // an index. Kept in key order, every version's whole value sat in the table's inner pages too: past
    // a few thousand players those were more pages than a connection keeps in memory, and each save
    // read two pages; and a new player's versions went into the middle of the table, whose pages split
    // as they grew. Now a save writes over its oldest version's row by the number the
    // writer remembers, below a few small inner pages, and a new version goes at the table's end,
    // beside the other new ones. The number stays the row's while it lives (VACUUM keeps it too).
    {8, R"sql(
CREATE TABLE player_data_v8(
  id INTEGER PRIMARY KEY,
  player_id TEXT NOT NULL,
  key TEXT NOT NULL,
  slot INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT NOT NULL,
  changed_at INTEGER NOT NULL DEFAULT 0,
  UNIQUE(player_id, key, slot));
INSERT INTO player_data_v8(player_id, key, slot, seq, value, changed_at)
  SELECT player_id, key, slot, seq, value, changed_at FROM player_data ORDER BY player_id, key, slot;
DROP TABLE player_data;
ALTER TABLE player_data_v8 RENAME TO player_data;
)sql"},
};

constexpr int kLatestVersion = kMigrations[std::size(kMigrations) - 1].version;

// What a file of each version holds: every table with the columns we read, and every index. A file
// missing any of it was damaged or cut short by something other than us.
struct Expected {
  int fromVersion;
  int untilVersion;  // inclusive
  const char* object;
  const char* columns;  // empty for an index
};

constexpr Expected kExpected[] = {
    {1, 99, "accounts", "player_id, id_hash, display_name, name_key, created_at"},
    {1, 99, "sessions", "ticket_hash, player_id, created_at"},
    {1, 99, "sessions_by_age", ""},
    {1, 99, "title_data", "key, value"},
    {1, 1, "player_data", "player_id, key, value"},
    {2, 2, "player_data", "player_id, key, value, history_seq"},
    {1, 2, "player_data_history", "player_id, key, seq, value"},
    {3, 3, "player_data", "player_id, key, seq, value"},
    {4, 5, "player_data", "player_id, key, seq, value, changed_at"},
    {6, 7, "player_data", "player_id, key, slot, seq, value, changed_at"},
    {8, 99, "player_data", "id, player_id, key, slot, seq, value, changed_at"},
    {1, 99, "statistics", "name, player_id, value, reached_seq"},
    {1, 99, "statistics_by_rank", ""},
    {1, 99, "counters", "name, value"},
    {2, 99, "accounts_by_name_key", ""},
    {2, 99, "meta", "key, value"},
    {5, 99, "linked_ids", "id_hash, player_id"},
    {5, 99, "transfer_codes", "code_hash, player_id, expires_at"},
    {5, 99, "transfer_codes_by_expiry", ""},
    {5, 99, "allowances", "key, window_end, used"},
    {5, 99, "allowances_by_window", ""},
};

bool IsCorruption(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A failed SQLite call as a status. Only SQLite's generic text for the code is used: the connection's
// own message may quote parts of the statement.
Status SqliteError(int rc, const char* what) {
  if (IsCorruption(rc)) return Status::Corruption("database file is damaged or is not a database");
  // SQLite says only "disk I/O error" for a file it may no longer write: the operator needs which.
  if (rc == SQLITE_IOERR_WRITE || rc == SQLITE_IOERR_FSYNC || rc == SQLITE_IOERR_TRUNCATE) {
    return Status::Internal(std::string(what) +
                            ": the database file cannot be written (read-only, or the disk is failing)");
  }
  return Status::Internal(std::string(what) + ": " + sqlite3_errstr(rc));
}

Status NotOurs(const char* why) { return Status::Corruption(std::string("database file ") + why); }

std::string_view ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Names the calling thread as `top -H` and a profiler show it (at most 15 characters).
void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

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
      // Not copied: the text outlives this query, which unbinds it when it ends.
      rc_ = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    return *this;
  }
  Query& Bind(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
  // Runs a statement that answers no rows.
  Status Run(const char* what) {
    int rc = Step();
    return rc == SQLITE_DONE ? Status::Ok() : SqliteError(rc, what);
  }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  int rc_;
};

// One connection with its cache of prepared statements. Used by one thread at a time.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  sqlite3* db() { return db_; }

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

  Status Exec(const char* sql, const char* what) {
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

  // BEGIN IMMEDIATE .. COMMIT on prepared statements: taking the write lock at the start means a write
  // never has to be upgraded from a read, which in WAL mode could fail without waiting for the lock.
  // The record rings this connection knows hold only while every write since they were read was its
  // own and committed: another connection's commit, or a transaction of ours that was not committed,
  // makes it forget them.
  Status Begin() {
    if (Status s = Prepare("BEGIN IMMEDIATE").Run("cannot begin a transaction"); !s.ok()) return s;
    unsigned version = 0;
    if (!committed_ || !DataVersion(&version) || version != committedVersion_) rings_.clear();
    committed_ = false;
    return Status::Ok();
  }
  Status Commit() {
    if (Status s = Prepare("COMMIT").Run("cannot commit"); !s.ok()) return s;
    committed_ = DataVersion(&committedVersion_);
    return Status::Ok();
  }
  void Rollback() {
    if (!sqlite3_get_autocommit(db_)) Prepare("ROLLBACK").Step();
  }

  template <typename Body>
  Status Transaction(Body body) {
    if (Status s = Begin(); !s.ok()) return s;
    Status status = body();
    if (status.ok()) status = Commit();
    if (!status.ok()) Rollback();
    return status;
  }

  // Where a player's value and its kept earlier versions lie: the slots of their rows with the rows'
  // numbers, oldest first, the newest version's number and a hash of its value. Filled and kept up to
  // date by the record writes; valid only inside a write transaction.
  struct Slot {
    std::int64_t slot = 0;
    std::int64_t row = 0;
  };
  struct Ring {
    std::vector<Slot> slots;
    std::int64_t newestSeq = 0;
    std::size_t newestHash = 0;
  };
  static std::string RingKey(std::string_view playerId, std::string_view key) {
    std::string ringKey;
    ringKey.reserve(playerId.size() + key.size() + 1);
    ringKey.append(playerId).push_back('\0');
    ringKey.append(key);
    return ringKey;
  }
  Ring* FindRing(const std::string& ringKey) {
    auto it = rings_.find(ringKey);
    return it == rings_.end() ? nullptr : &it->second;
  }
  Ring& KeepRing(const std::string& ringKey, Ring ring) {
    // A bound on what a server with very many players keeps: past it, rings are read again.
    if (rings_.size() >= kMaxRings && rings_.count(ringKey) == 0) rings_.clear();
    return rings_[ringKey] = std::move(ring);
  }
  void ForgetRing(const std::string& ringKey) { rings_.erase(ringKey); }

 private:
  static constexpr std::size_t kMaxRings = 1 << 16;

  // A number that changes whenever the file changes, by this connection or another; false when unknown.
  bool DataVersion(unsigned* version) {
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, version) == SQLITE_OK;
  }

  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  std::unordered_map<std::string, Ring> rings_;
  bool committed_ = false;
  unsigned committedVersion_ = 0;
};

// `vfs` names the file layer to open it through; null for SQLite's own.
Result<std::unique_ptr<Connection>> OpenConnection(const std::string& path, int busyTimeoutMs,
                                                   const char* vfs = nullptr) {
  // Made private before SQLite first opens it: the file holds every player's records, and SQLite gives
  // its -wal and -shm files the same permissions.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, vfs);
  auto connection = std::make_unique<Connection>(db);
  if (rc != SQLITE_OK) return SqliteError(rc, "cannot open the database file");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  return connection;
}

// Switching a new file to WAL needs a moment alone with it, and SQLite reports a busy file here at once
// instead of waiting, so the wait is ours: several stores may open one new file together.
Status SwitchToWal(Connection& c, int busyTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  while (true) {
    int rc = sqlite3_exec(c.db(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    int primary = rc & 0xff;
    bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      return rc == SQLITE_OK ? Status::Ok() : SqliteError(rc, "cannot switch to WAL");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Every table and index a file of `version` must hold, with the columns we read.
Status CheckSchema(Connection& c, int version) {
  std::set<std::string> present;
  {
    Query objects = c.Prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
    int rc;
    while ((rc = objects.Step()) == SQLITE_ROW) present.emplace(ColumnText(objects.get(), 0));
    if (rc != SQLITE_DONE) return SqliteError(rc, "cannot read the schema");
  }
  for (const Expected& expected : kExpected) {
    if (version < expected.fromVersion || version > expected.untilVersion) continue;
    if (present.count(expected.object) == 0) return NotOurs("is missing part of the backend's tables");
    if (*expected.columns == '\0') continue;
    std::string probe = std::string("SELECT ") + expected.columns + " FROM " + expected.object + " LIMIT 0";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(c.db(), probe.c_str(), -1, &stmt, nullptr);
    sqlite3_finalize(stmt);
    if (IsCorruption(rc)) return SqliteError(rc, "cannot read the schema");
    if (rc != SQLITE_OK) return NotOurs("is missing part of the backend's tables");
  }
  return Status::Ok();
}

using LogFn = std::function<void(const std::string&)>;

// Makes every display name's key anew under today's name rules. Names that now count as one stay with
// their players; only a new claim of such a name is refused. The operators hear of each such group.
Status RecomputeNameKeys(Connection& c, const LogFn& log) {
  std::vector<std::pair<std::string, std::string>> names;  // player id, display name
  {
    Query select = c.Prepare("SELECT player_id, display_name FROM accounts WHERE display_name <> ''");
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      names.emplace_back(ColumnText(select.get(), 0), ColumnText(select.get(), 1));
    }
    if (rc != SQLITE_DONE) return SqliteError(rc, "cannot read display names");
  }
  std::map<std::string, std::vector<std::string>> holders;  // key -> player ids
  for (const auto& [playerId, name] : names) {
    Result<std::string> key = DisplayNameKey(name);
    if (!key.ok()) return key.status();
    Query update = c.Prepare("UPDATE accounts SET name_key = ?1 WHERE player_id = ?2");
    update.Bind(1, *key).Bind(2, playerId);
    if (Status s = update.Run("cannot update a name key"); !s.ok()) return s;
    holders[*key].push_back(playerId);
  }
  for (const auto& [key, players] : holders) {
    if (players.size() < 2) continue;
    std::string line = "backend: players";
    for (const std::string& player : players) line += " " + player;
    line += " hold display names that count as one under the current name rules; each keeps its name";
    log(line);
  }
  return Status::Ok();
}

Status SetMeta(Connection& c, const char* key, std::string_view value) {
  Query upsert = c.Prepare(
      "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  upsert.Bind(1, std::string_view(key)).Bind(2, value);
  return upsert.Run("cannot write the database's notes");
}

Result<std::int64_t> GetMetaInt(Connection& c, const char* key) {
  Query select = c.Prepare("SELECT value FROM meta WHERE key = ?1");
  select.Bind(1, std::string_view(key));
  int rc = select.Step();
  if (rc == SQLITE_DONE) return std::int64_t{0};
  if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read the database's notes");
  return sqlite3_column_int64(select.get(), 0);
}

// Recognises the file, then creates or migrates its schema; all inside one write transaction, so that
// stores opening one new file together create it once and a stopped migration leaves the file as it was.
Status PrepareSchema(Connection& c, const LogFn& log) {
  return c.Transaction([&]() -> Status {
    Result<std::int64_t> applicationId = c.SingleInt("PRAGMA application_id");
    if (!applicationId.ok()) return applicationId.status();
    Result<std::int64_t> version = c.SingleInt("PRAGMA user_version");
    if (!version.ok()) return version.status();
    Result<std::int64_t> objects = c.SingleInt("SELECT count(*) FROM sqlite_master");
    if (!objects.ok()) return objects.status();

    bool fresh = *applicationId == 0 && *version == 0 && *objects == 0;
    if (!fresh) {
      // Ours: our id, or (written before the id existed) no id, version 1 and our tables.
      bool ours = *applicationId == kApplicationId || (*applicationId == 0 && *version == 1);
      if (!ours) return NotOurs("belongs to another program");
      if (*version > kLatestVersion) return Status::Internal("database was written by a newer backend");
      if (*version < 1) return NotOurs("is missing part of the backend's tables");
      if (Status s = CheckSchema(c, static_cast<int>(*version)); !s.ok()) return s;
    }

    for (const Migration& migration : kMigrations) {
      if (migration.version <= *version) continue;
      if (Status s = c.Exec(migration.sql, "cannot migrate the schema"); !s.ok()) return s;
    }
    if (*version < kLatestVersion) {
      if (Status s = c.Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(),
                            "cannot mark the database");
          !s.ok()) {
        return s;
      }
      if (Status s = c.Exec(("PRAGMA user_version=" + std::to_string(kLatestVersion)).c_str(),
                            "cannot record the schema version");
          !s.ok()) {
        return s;
      }
      // A new file has nothing to check yet.
      if (fresh) {
        if (Status s = SetMeta(c, "verified_at", std::to_string(NowSeconds())); !s.ok()) return s;
      }
    }

    Result<std::int64_t> keyVersion = GetMetaInt(c, "name_key_version");
    if (!keyVersion.ok()) return keyVersion.status();
    if (*keyVersion != kDisplayNameKeyVersion) {
      if (Status s = RecomputeNameKeys(c, log); !s.ok()) return s;
      if (Status s = SetMeta(c, "name_key_version", std::to_string(kDisplayNameKeyVersion)); !s.ok())
        return s;
    }
    return Status::Ok();
  });
}

// Reads the whole file once when the last such reading is older than `intervalSeconds`.
Status VerifyWhenDue(Connection& c, std::int64_t intervalSeconds) {
  Result<std::int64_t> verifiedAt = GetMetaInt(c, "verified_at");
  if (!verifiedAt.ok()) return verifiedAt.status();
  std::int64_t now = NowSeconds();
  // A clock set back counts as due, so a wrong clock never stops the checks for good.
  if (intervalSeconds > 0 && *verifiedAt <= now && now - *verifiedAt < intervalSeconds) return Status::Ok();
  {
    Query check = c.Prepare("PRAGMA quick_check(1)");
    int rc = check.Step();
    bool sound = rc == SQLITE_ROW && ColumnText(check.get(), 0) == "ok";
    if (rc != SQLITE_ROW && !IsCorruption(rc)) return SqliteError(rc, "cannot check the database");
    if (!sound) return Status::Corruption("database file is damaged or is not a database");
  }
  return c.Transaction([&] { return SetMeta(c, "verified_at", std::to_string(now)); });
}

// A file of ours made with pages of another size (the game's own backend had a server's before) is
// copied once into pages of `pageSize`. VACUUM needs the rollback journal for that, and through it a
// kill at any moment leaves either the old file or the new one. A file busy in another connection, or
// a copy that fails for want of room, stays as it is: it only writes more.
Status RewriteToPageSize(Connection& c, int pageSize, int busyTimeoutMs) {
  Result<std::int64_t> current = c.SingleInt("PRAGMA page_size");
  if (!current.ok()) return current.status();
  if (*current == pageSize) return Status::Ok();
  int rc = sqlite3_exec(c.db(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    const std::string size = "PRAGMA page_size=" + std::to_string(pageSize);
    rc = sqlite3_exec(c.db(), size.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(c.db(), "VACUUM", nullptr, nullptr, nullptr);
  }
  if (IsCorruption(rc)) return SqliteError(rc, "cannot rewrite the database");
  return SwitchToWal(c, busyTimeoutMs);
}

// A server's WAL is synced through this many handles, each by a thread of its own, so that a group
// committed while one sync runs need not wait for it to end before its own begins.
constexpr int kWalSyncThreads = 2;

// The WAL file opened once more, through the connection's own file layer, so that a thread of its own
// can sync it while the writer goes on with the next group. A sync reaches every write made to the file
// before it began, whichever handle made it.
class WalSync {
 public:
  // The WAL of `db`'s main file; null when it has none to sync (not in WAL mode, or in memory). Its name
  // is the connection's, so it must be closed before `db` is.
  static std::unique_ptr<WalSync> Open(sqlite3* db) {
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr)
      return nullptr;
    sqlite3_filename name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') return nullptr;
    auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (file == nullptr) return nullptr;
    std::memset(file, 0, static_cast<std::size_t>(vfs->szOsFile));
    // With CREATE the first sync also syncs the folder, so that the file itself outlives a power cut.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL;
    int rc = vfs->xOpen(vfs, sqlite3_filename_wal(name), file, flags, &flags);
    if (rc != SQLITE_OK) {
      if (file->pMethods != nullptr) file->pMethods->xClose(file);
      sqlite3_free(file);
      return nullptr;
    }
    return std::unique_ptr<WalSync>(new WalSync(file));
  }

  WalSync(const WalSync&) = delete;
  WalSync& operator=(const WalSync&) = delete;
  ~WalSync() {
    file_->pMethods->xClose(file_);
    sqlite3_free(file_);
  }

  // True once everything written to the file before the call is on the disk.
  bool Sync() { return file_->pMethods->xSync(file_, SQLITE_SYNC_NORMAL) == SQLITE_OK; }

 private:
  explicit WalSync(sqlite3_file* file) : file_(file) {}
  sqlite3_file* file_;
};

// Starts the writing back of a database file's changed pages without waiting for it. A checkpoint
// copies pages into the file's cache, and the kernel here may hold them for minutes: the sync that ends
// the next start of the WAL would then write every page copied since the last one in one burst, tens of
// milliseconds of the disk that the WAL's own syncs, and the saves behind them, queue behind. Started
// after checkpoints, the pages go out a few hundred at a time and that sync finds little left. It
// changes nothing a sync promises: only a sync says a page is on the disk.
//
// It needs the connection's own descriptor of the file: any other one opened and closed on it would
// drop the locks SQLite holds on the file for the whole process. SQLite's file layer for this system
// keeps it after two pointers and its lock record; it is taken only when the descriptor there is the
// file itself, and without one nothing is started (the syncs still do all of it).
class FileWriteback {
 public:
  explicit FileWriteback(sqlite3* db) : fd_(DescriptorOf(db)) {}

  // Asks the system to start writing back every changed page of the file, at most once in
  // kInterval: a page that many writes change (an index's, a counter's) is then written once in that
  // time instead of after every checkpoint. A refusal (a system without the call) leaves the pages to
  // the next sync, as before.
  void Start() {
#ifdef SYNC_FILE_RANGE_WRITE
    const auto now = std::chrono::steady_clock::now();
    if (fd_ < 0 || now - lastStart_ < kInterval) return;
    lastStart_ = now;
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

 private:
  // The layout of the start of the unix file layer's open file.
  struct UnixFileStart {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int fd;
  };

  static int DescriptorOf(sqlite3* db) {
    sqlite3_vfs* vfs = nullptr;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
        std::strncmp(vfs->zName, "unix", 4) != 0 || vfs->szOsFile < static_cast<int>(sizeof(UnixFileStart)))
      return -1;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
      return -1;
    const sqlite3_filename name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') return -1;
    UnixFileStart start;
    std::memcpy(&start, file, sizeof(start));
    struct stat opened;
    struct stat named;
    if (start.fd < 0 || fstat(start.fd, &opened) != 0 || stat(name, &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode))
      return -1;
    return start.fd;
  }

  // A quarter of a second keeps what the held sync of a WAL's start finds small (the start comes at
  // most once a second) while logins, whose commits change the same index pages over and over, no
  // longer have those pages written after every checkpoint.
  static constexpr auto kInterval = std::chrono::milliseconds(250);
  std::chrono::steady_clock::time_point lastStart_{};
  int fd_;
};

// The statistic values a server's storage knows to be committed, each with the epoch of its writer's
// WAL watch it was learnt in: once another connection has written the file, nothing learnt before is
// trusted again. A player posts a level every second and nearly always the one the board holds; the
// answer from here spares the read, whose page cache every commit empties. Bounded: a shard past its
// share starts again empty, and what it held is read again.
class KnownStatistics {
 public:
  std::optional<std::int64_t> Find(std::string_view playerId, std::string_view statistic,
                                   std::uint64_t epoch) {
    const std::string& key = Key(playerId, statistic);
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.values.find(key);
    if (it == shard.values.end() || it->second.epoch != epoch) return std::nullopt;
    return it->second.value;
  }

  // Keeps `value` as learnt in `epoch` if `still()`, asked with the shard held, says it holds.
  template <typename Still>
  void Keep(std::string_view playerId, std::string_view statistic, std::int64_t value, std::uint64_t epoch,
            Still still) {
    const std::string& key = Key(playerId, statistic);
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    if (!still()) return;
    auto it = shard.values.find(key);
    if (it != shard.values.end()) {
      it->second = Known{value, epoch};
      return;
    }
    if (shard.values.size() >= kMostPerShard) shard.values.clear();
    shard.values.emplace(key, Known{value, epoch});
  }

  void Forget(std::string_view playerId, std::string_view statistic) {
    const std::string& key = Key(playerId, statistic);
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    shard.values.erase(key);
  }

 private:
  struct Known {
    std::int64_t value;
    std::uint64_t epoch;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Known> values;
  };
  static constexpr std::size_t kShards = 64;
  static constexpr std::size_t kMostPerShard = 1024;

  // Built in a buffer of the thread's own: a level post allocates nothing here.
  static const std::string& Key(std::string_view playerId, std::string_view statistic) {
    thread_local std::string key;
    key.assign(playerId).push_back('\0');
    key.append(statistic);
    return key;
  }
  Shard& ShardOf(const std::string& key) { return shards_[std::hash<std::string>()(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

class SqliteStorage final : public Storage {
 public:
  // With group commit, `wals` (when not empty) are handles of the WAL the writer commits to without a
  // sync of its own: the answering threads, one for each, sync it before they answer.
  // `checkpointer`, when not null, copies the WAL back into the file on a thread of its own, so that
  // the writer never stops for it.
  SqliteStorage(std::unique_ptr<Connection> writer, std::vector<std::unique_ptr<Connection>> readers,
                bool groupCommit, std::vector<std::unique_ptr<WalSync>> wals,
                std::unique_ptr<Connection> checkpointer, int walRestartPages, int walRestartMostPages)
      : walRestartPages_(std::max(1, walRestartPages)),
        walRestartMostPages_(std::max(walRestartPages_, walRestartMostPages)),
        writer_(std::move(writer)),
        readers_(std::move(readers)),
        groupCommit_(groupCommit),
        wals_(std::move(wals)),
        checkpointer_(std::move(checkpointer)) {
    if (checkpointer_ != nullptr) writeback_.emplace(checkpointer_->db());
    if (groupCommit_) {
      // The watch knows the file as its writer left it from the writer's first release of the write
      // lock on; until then every level post would read. A moment's empty transaction starts it (one
      // that cannot start now leaves it to the first write).
      watch_ = WatchWal(writer_->db());
      if (watch_ != nullptr) writer_->Exec("BEGIN IMMEDIATE; COMMIT", "cannot begin a transaction");
    }
    for (auto& reader : readers_) freeReaders_.push_back(reader.get());
    if (groupCommit_) {
      writerThread_ = std::thread([this] { WriteLoop(); });
      if (wals_.empty()) {
        answerThreads_.emplace_back([this] { AnswerLoop(nullptr); });
      }
      for (auto& wal : wals_) answerThreads_.emplace_back([this, handle = wal.get()] { AnswerLoop(handle); });
    }
    if (checkpointer_ != nullptr) {
      checkpointThread_ = std::thread([this] { CheckpointLoop(); });
      sqlite3_wal_hook(writer_->db(), &SqliteStorage::AfterCommit, this);
    }
  }

  ~SqliteStorage() override {
    if (groupCommit_) {
      {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
      }
      queueChanged_.notify_all();
      writerThread_.join();
      {
        std::lock_guard lock(committedMutex_);
        writerStopped_ = true;
      }
      committedChanged_.notify_all();
      for (std::thread& thread : answerThreads_) thread.join();
    }
    if (checkpointer_ != nullptr) {
      {
        std::lock_guard lock(checkpointMutex_);
        checkpointStopping_ = true;
      }
      checkpointWanted_.notify_all();
      checkpointThread_.join();
    }
  }

  Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                            std::string_view newPlayerId) override {
    AccountLookup lookup;
    // Nearly every login is of an existing account: find it without the writer.
    Status found = Read([&](Connection& c) { return ReadAccountByIdHash(c, idHash, &lookup.account); });
    if (found.code() != StatusCode::kNotFound) {
      if (!found.ok()) return found;
      return lookup;
    }
    if (!create) return Status::NotFound("no account for this identifier");
    Status status = Write([&](Connection& c) { return CreateAccount(c, idHash, newPlayerId, &lookup); });
    if (!status.ok()) return status;
    return lookup;
  }

  void FindOrCreateAccountLater(std::string_view idHash, bool create, std::string_view newPlayerId,
                                AccountDone done) override {
    if (!groupCommit_) return done(FindOrCreateAccount(idHash, create, newPlayerId));
    auto lookup = std::make_shared<AccountLookup>();
    Status found = Read([&](Connection& c) { return ReadAccountByIdHash(c, idHash, &lookup->account); });
    if (found.code() != StatusCode::kNotFound) {
      if (!found.ok()) return done(found);
      return done(std::move(*lookup));
    }
    if (!create) return done(Status::NotFound("no account for this identifier"));
    Submit([lookup, idHash = std::string(idHash), newPlayerId = std::string(newPlayerId)](
               Connection& c) { return CreateAccount(c, idHash, newPlayerId, lookup.get()); },
           [lookup, done = std::move(done)](Status status) {
             if (!status.ok()) return done(std::move(status));
             done(std::move(*lookup));
           });
  }

  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override {
    return Write([&](Connection& c) { return Link(c, idHash, playerId); });
  }

  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override {
    return Write([&](Connection& c) -> Status {
      Query drop(c.Prepare("DELETE FROM transfer_codes WHERE expires_at <= ?1"));
      drop.Bind(1, now);
      if (Status s = drop.Run("cannot drop expired transfer codes"); !s.ok()) return s;
      Query replace(c.Prepare("DELETE FROM transfer_codes WHERE player_id = ?1"));
      replace.Bind(1, playerId);
      if (Status s = replace.Run("cannot replace the transfer code"); !s.ok()) return s;
      // A code another account holds is a conflict on the key, refused as a failed insert.
      Query insert(
          c.Prepare("INSERT INTO transfer_codes(code_hash, player_id, expires_at) VALUES(?1, ?2, ?3)"));
      insert.Bind(1, codeHash).Bind(2, playerId).Bind(3, expiresAt);
      return insert.Run("cannot store the transfer code");
    });
  }

  Result<AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                           std::string_view idHash) override {
    AccountRecord account;
    Status status = Write([&](Connection& c) -> Status {
      {
        Query take(
            c.Prepare("DELETE FROM transfer_codes WHERE code_hash = ?1 AND expires_at > ?2 "
                      "RETURNING player_id"));
        take.Bind(1, codeHash).Bind(2, now);
        int rc = take.Step();
        if (rc == SQLITE_DONE) return Status::NotFound("no such transfer code");
        if (rc != SQLITE_ROW) return SqliteError(rc, "cannot use the transfer code");
        account.playerId = ColumnText(take.get(), 0);
        if ((rc = take.Step()) != SQLITE_DONE) return SqliteError(rc, "cannot use the transfer code");
      }
      if (Status s = Link(c, idHash, account.playerId); !s.ok()) return s;
      return ReadAccountByIdHash(c, idHash, &account);
    });
    if (!status.ok()) return status;
    return account;
  }

  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override {
    bool taken = false;
    Status status = Write([&](Connection& c) -> Status {
      Query drop(c.Prepare("DELETE FROM allowances WHERE window_end <= ?1"));
      drop.Bind(1, now);
      if (Status s = drop.Run("cannot drop ended limits"); !s.ok()) return s;
      // Counts only below the limit: with no row changed, nothing is returned and nothing counted.
      Query take(c.Prepare(
          "INSERT INTO allowances(key, window_end, used) VALUES(?1, ?2, 1) ON CONFLICT(key) DO UPDATE SET "
          "used = CASE WHEN window_end = excluded.window_end THEN used + 1 ELSE 1 END, "
          "window_end = excluded.window_end "
          "WHERE window_end <> excluded.window_end OR used < ?3 RETURNING used"));
      take.Bind(1, key).Bind(2, (now / windowSeconds + 1) * windowSeconds).Bind(3, std::int64_t{limit});
      int rc = take.Step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqliteError(rc, "cannot count a limited request");
      taken = rc == SQLITE_ROW && sqlite3_column_int64(take.get(), 0) <= limit;
      if (rc == SQLITE_ROW && (rc = take.Step()) != SQLITE_DONE)
        return SqliteError(rc, "cannot count a limited request");
      return Status::Ok();
    });
    if (!status.ok()) return status;
    return taken;
  }

  Result<AccountRecord> GetAccount(std::string_view playerId) override {
    AccountRecord record;
    Status status = Read([&](Connection& c) -> Status {
      Query select(c.Prepare("SELECT display_name FROM accounts WHERE player_id = ?1"));
      select.Bind(1, playerId);
      int rc = select.Step();
      if (rc == SQLITE_DONE) return Status::NotFound("no such player");
      if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read account");
      record = AccountRecord{std::string(playerId), std::string(ColumnText(select.get(), 0))};
      return Status::Ok();
    });
    if (!status.ok()) return status;
    return record;
  }

  Result<std::vector<AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override {
    std::vector<AccountRecord> found;
    Status status = Read([&](Connection& c) -> Status {
      Query select(
          c.Prepare("SELECT player_id, display_name FROM accounts WHERE name_key = ?1 ORDER BY player_id"));
      select.Bind(1, nameKey);
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) {
        found.push_back(AccountRecord{std::string(ColumnText(select.get(), 0)),
                                      std::string(ColumnText(select.get(), 1))});
      }
      return rc == SQLITE_DONE ? Status::Ok() : SqliteError(rc, "cannot find accounts by name");
    });
    if (!status.ok()) return status;
    return found;
  }

  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    return Write([&](Connection& c) -> Status {
      Query drop(c.Prepare("DELETE FROM sessions WHERE created_at < ?1"));
      drop.Bind(1, dropCreatedBefore);
      if (Status s = drop.Run("cannot drop old sessions"); !s.ok()) return s;
      Query insert(c.Prepare("INSERT INTO sessions(ticket_hash, player_id, created_at) VALUES(?1, ?2, ?3)"));
      insert.Bind(1, ticketHash).Bind(2, playerId).Bind(3, createdAt);
      return insert.Run("cannot record session");
    });
  }

  Result<SessionRecord> FindSession(std::string_view ticketHash) override {
    SessionRecord session;
    Status status = Read([&](Connection& c) -> Status {
      Query select(c.Prepare("SELECT player_id, created_at FROM sessions WHERE ticket_hash = ?1"));
      select.Bind(1, ticketHash);
      int rc = select.Step();
      if (rc == SQLITE_DONE) return Status::NotFound("no such session");
      if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read session");
      session =
          SessionRecord{std::string(ColumnText(select.get(), 0)), sqlite3_column_int64(select.get(), 1)};
      return Status::Ok();
    });
    if (!status.ok()) return status;
    return session;
  }

  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    // The one writer makes the check and the claim a single step: two players racing for one name
    // cannot both pass the check.
    return Write([&](Connection& c) -> Status {
      bool holdsIt = false;
      {
        Query own(c.Prepare("SELECT name_key FROM accounts WHERE player_id = ?1"));
        own.Bind(1, playerId);
        int rc = own.Step();
        if (rc == SQLITE_DONE) return Status::NotFound("no such player");
        if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read account");
        holdsIt = sqlite3_column_type(own.get(), 0) != SQLITE_NULL && ColumnText(own.get(), 0) == nameKey;
      }
      if (!holdsIt) {
        Query holder(c.Prepare("SELECT 1 FROM accounts WHERE name_key = ?1 AND player_id <> ?2 LIMIT 1"));
        holder.Bind(1, nameKey).Bind(2, playerId);
        int rc = holder.Step();
        if (rc == SQLITE_ROW) return Status::NameTaken("display name is taken");
        if (rc != SQLITE_DONE) return SqliteError(rc, "cannot check the name");
      }
      Query update(c.Prepare("UPDATE accounts SET display_name = ?1, name_key = ?2 WHERE player_id = ?3"));
      update.Bind(1, name).Bind(2, nameKey).Bind(3, playerId);
      return update.Run("cannot set display name");
    });
  }

  Result<KeyValues> GetTitleData() override {
    KeyValues values;
    Status status = Read([&](Connection& c) {
      Query select(c.Prepare("SELECT key, value FROM title_data"));
      return ReadKeyValues(select, "cannot read title data", &values);
    });
    if (!status.ok()) return status;
    return values;
  }

  Status SetTitleData(std::string_view key, std::string_view value) override {
    return Write([&](Connection& c) {
      Query upsert(c.Prepare(
          "INSERT INTO title_data(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
          "excluded.value"));
      upsert.Bind(1, key).Bind(2, value);
      return upsert.Run("cannot set title data");
    });
  }

  Result<KeyValues> GetPlayerData(std::string_view playerId) override {
    KeyValues values;
    Status status = Read([&](Connection& c) {
      // With max(), SQLite takes the other columns from the row holding the maximum: the newest version.
      Query select(
          c.Prepare("SELECT key, value, max(seq) FROM player_data WHERE player_id = ?1 GROUP BY key"));
      select.Bind(1, playerId);
      return ReadKeyValues(select, "cannot read player data", &values);
    });
    if (!status.ok()) return status;
    return values;
  }

  Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    if (groupCommit_) {
      return WaitFor([&](WriteDone done) {
        UpdatePlayerDataLater(playerId, changes, historyKeys, historyDepth, std::move(done));
      });
    }
    return Write([&](Connection& c) { return WriteValues(c, playerId, changes, historyKeys, historyDepth); });
  }

  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    std::vector<std::string> values;
    Status status = Read([&](Connection& c) -> Status {
      Query select(
          c.Prepare("SELECT value FROM player_data WHERE player_id = ?1 AND key = ?2 ORDER BY seq DESC LIMIT "
                    "-1 OFFSET 1"));
      select.Bind(1, playerId).Bind(2, key);
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) values.emplace_back(ColumnText(select.get(), 0));
      return rc == SQLITE_DONE ? Status::Ok() : SqliteError(rc, "cannot read player data history");
    });
    if (!status.ok()) return status;
    return values;
  }

  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override {
    std::int64_t changedAt = 0;
    Status status = Read([&](Connection& c) -> Status {
      Query select(c.Prepare(
          "SELECT changed_at FROM player_data WHERE player_id = ?1 AND key = ?2 ORDER BY seq DESC LIMIT 1"));
      select.Bind(1, playerId).Bind(2, key);
      int rc = select.Step();
      if (rc == SQLITE_ROW) changedAt = sqlite3_column_int64(select.get(), 0);
      return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status::Ok()
                                                   : SqliteError(rc, "cannot read player data");
    });
    if (!status.ok()) return status;
    return changedAt;
  }

  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    if (!groupCommit_) {
      return Write([&](Connection& c) { return WriteStatistic(c, playerId, statistic, value); });
    }
    return WaitFor([&](WriteDone done) { SetStatisticLater(playerId, statistic, value, std::move(done)); });
  }

  bool AnswersLater() const override { return groupCommit_; }

  void UpdatePlayerDataLater(std::string_view playerId, const KeyValues& changes,
                             const std::vector<std::string>& historyKeys, int historyDepth,
                             WriteDone done) override {
    if (!groupCommit_) {
      done(UpdatePlayerData(playerId, changes, historyKeys, historyDepth));
      return;
    }
    Submit([player = std::string(playerId), changes, historyKeys, historyDepth](
               Connection& c) { return WriteValues(c, player, changes, historyKeys, historyDepth); },
           std::move(done));
  }

  void SetStatisticLater(std::string_view playerId, std::string_view statistic, std::int64_t value,
                         WriteDone done) override {
    if (!groupCommit_) {
      done(SetStatistic(playerId, statistic, value));
      return;
    }
    // Most level posts repeat the level the board already holds: with no write of this statistic of
    // this player waiting, the committed value is the current one, and an equal value needs no commit.
    std::atomic<int>& waiting = waitingStatistics_[StatisticSlot(playerId, statistic)];
    if (waiting.load() == 0 && IsCommitted(playerId, statistic, value)) {
      done(Status::Ok());
      return;
    }
    // Once a write of it is answered, what the storage knew of the statistic is forgotten before the
    // next post may look; the post after reads what was committed. (Answers of different groups may
    // come in any order, so what a write wrote is not kept: an older one answered late would win.)
    waiting.fetch_add(1);
    Submit([player = std::string(playerId), name = std::string(statistic),
            value](Connection& c) { return WriteStatistic(c, player, name, value); },
           [this, &waiting, player = std::string(playerId), name = std::string(statistic),
            done = std::move(done)](Status status) {
             if (watch_ != nullptr) known_.Forget(player, name);
             waiting.fetch_sub(1);
             done(std::move(status));
           });
  }

  Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                   int maxResults) override {
    std::vector<StatisticRow> rows;
    Status status = Read([&](Connection& c) -> Status {
      Query select(
          c.Prepare("SELECT s.player_id, a.display_name, s.value FROM statistics s "
                    "JOIN accounts a ON a.player_id = s.player_id WHERE s.name = ?1 "
                    "ORDER BY s.value DESC, s.reached_seq ASC LIMIT ?2 OFFSET ?3"));
      select.Bind(1, statistic)
          .Bind(2, std::int64_t{std::max(maxResults, 0)})
          .Bind(3, std::int64_t{std::max(startPosition, 0)});
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) {
        rows.push_back(StatisticRow{std::string(ColumnText(select.get(), 0)),
                                    std::string(ColumnText(select.get(), 1)),
                                    sqlite3_column_int64(select.get(), 2)});
      }
      return rc == SQLITE_DONE ? Status::Ok() : SqliteError(rc, "cannot read leaderboard");
    });
    if (!status.ok()) return status;
    return rows;
  }

  Status BackupTo(const std::string& path) override {
    // A file that is already there is never written over: it may be the last good backup.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return Status::InvalidArgument("cannot make the backup file " + path + ": " + std::strerror(errno));
    ::close(fd);
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Status status = rc == SQLITE_OK ? Status::Ok() : SqliteError(rc, "cannot open the backup file");
    if (status.ok()) {
      status = Read([&](Connection& c) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", c.db(), "main");
        if (backup == nullptr) return SqliteError(sqlite3_extended_errcode(copy), "cannot start the backup");
        // All pages in one step, under one read transaction: the copy is of one moment, and in WAL mode
        // the writers go on meanwhile.
        int step = sqlite3_backup_step(backup, -1);
        int finished = sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE) return SqliteError(step, "cannot copy the database");
        return finished == SQLITE_OK ? Status::Ok() : SqliteError(finished, "cannot finish the backup");
      });
    }
    if (int closed = sqlite3_close_v2(copy); status.ok() && closed != SQLITE_OK)
      status = SqliteError(closed, "cannot close the backup file");
    // A half-made copy must not pass for a backup.
    if (!status.ok()) {
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    }
    return status;
  }

 private:
  // One queued write: its body runs on the writer thread inside a group's transaction, and `done` hears
  // its result once the group is committed.
  struct WriteJob {
    std::function<Status(Connection&)> body;
    WriteDone done;
    Status result;
    std::uint64_t group = 0;  // the number of its group, counted from 1 in the order committed
  };

  // Level posts are checked against the board only while no write of theirs waits; slots are shared
  // by hash, so a busy neighbour only costs a check.
  static constexpr std::size_t kStatisticSlots = 4096;
  static std::size_t StatisticSlot(std::string_view playerId, std::string_view statistic) {
    return (std::hash<std::string_view>()(playerId) * 31 + std::hash<std::string_view>()(statistic)) %
           kStatisticSlots;
  }

  // Whether `value` is the committed value of `statistic` of `playerId`, while no write of it waits.
  // Answered from what the storage knows while the file has had no commit but its own writer's since
  // the epoch it learnt it in; otherwise read, and what is read kept only if the writer neither took
  // nor gave up the write lock meanwhile: a commit then may have changed it, and its answer may have
  // come already.
  bool IsCommitted(std::string_view playerId, std::string_view statistic, std::int64_t value) {
    WalState before;
    if (watch_ != nullptr) {
      before = watch_->Now();
      if (before.unchanged) {
        if (std::optional<std::int64_t> known = known_.Find(playerId, statistic, before.epoch))
          return *known == value;
      }
    }
    Result<std::optional<std::int64_t>> current = ReadStatistic(playerId, statistic);
    if (!current.ok()) return false;
    if (before.unchanged && current->has_value()) {
      known_.Keep(playerId, statistic, **current, before.epoch, [&] { return watch_->Now() == before; });
    }
    return *current == value;
  }

  // The value of `statistic` of `playerId` last committed; nullopt when it has none.
  Result<std::optional<std::int64_t>> ReadStatistic(std::string_view playerId, std::string_view statistic) {
    std::optional<std::int64_t> current;
    Status status = Read([&](Connection& c) -> Status {
      Query select(c.Prepare("SELECT value FROM statistics WHERE name = ?1 AND player_id = ?2"));
      select.Bind(1, statistic).Bind(2, playerId);
      int rc = select.Step();
      if (rc == SQLITE_ROW) current = sqlite3_column_int64(select.get(), 0);
      return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status::Ok() : SqliteError(rc, "cannot read statistic");
    });
    if (!status.ok()) return status;
    return current;
  }

  static Status WriteStatistic(Connection& c, std::string_view playerId, std::string_view statistic,
                               std::int64_t value) {
    {
      Query current(c.Prepare("SELECT value FROM statistics WHERE name = ?1 AND player_id = ?2"));
      current.Bind(1, statistic).Bind(2, playerId);
      int rc = current.Step();
      if (rc == SQLITE_ROW && sqlite3_column_int64(current.get(), 0) == value) return Status::Ok();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqliteError(rc, "cannot read statistic");
    }
    // A database-wide counter, not the clock, orders ties: clocks of two servers need not agree.
    std::int64_t seq = 0;
    {
      Query next(
          c.Prepare("UPDATE counters SET value = value + 1 WHERE name = 'statistic_seq' RETURNING value"));
      int rc = next.Step();
      if (rc != SQLITE_ROW) return SqliteError(rc, "cannot advance the statistic counter");
      seq = sqlite3_column_int64(next.get(), 0);
      if ((rc = next.Step()) != SQLITE_DONE) return SqliteError(rc, "cannot advance the statistic counter");
    }
    Query upsert(
        c.Prepare("INSERT INTO statistics(name, player_id, value, reached_seq) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(name, player_id) DO UPDATE SET value = excluded.value, reached_seq = "
                  "excluded.reached_seq"));
    upsert.Bind(1, statistic).Bind(2, playerId).Bind(3, value).Bind(4, seq);
    return upsert.Run("cannot write statistic");
  }

  // Runs `body` on a read connection of its own, or on the one connection when there are none.
  template <typename Body>
  Status Read(Body body) {
    if (readers_.empty()) {
      std::lock_guard lock(writerMutex_);
      return body(*writer_);
    }
    Connection* reader;
    {
      std::unique_lock lock(readersMutex_);
      readerFree_.wait(lock, [this] { return !freeReaders_.empty(); });
      reader = freeReaders_.back();
      freeReaders_.pop_back();
    }
    Status status = body(*reader);
    {
      std::lock_guard lock(readersMutex_);
      freeReaders_.push_back(reader);
    }
    readerFree_.notify_one();
    return status;
  }

  // Runs `body` in a write transaction and answers once it is committed (or failed).
  Status Write(const std::function<Status(Connection&)>& body) {
    if (!groupCommit_) {
      std::lock_guard lock(writerMutex_);
      return writer_->Transaction([&] { return body(*writer_); });
    }
    return WaitFor([&](WriteDone done) { Submit(std::ref(body), std::move(done)); });
  }

  // Starts a write answered through its `done` and waits for that answer.
  template <typename Start>
  static Status WaitFor(Start start) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Status> result;
    start([&](Status status) {
      std::lock_guard lock(mutex);
      result = std::move(status);
      answered.notify_one();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return result.has_value(); });
    return *result;
  }

  // Queues `body` for the writer's next group; `done` hears its result once the group is committed.
  void Submit(std::function<Status(Connection&)> body, WriteDone done) {
    {
      std::lock_guard lock(queueMutex_);
      if (!stopping_) {
        queue_.push_back(WriteJob{std::move(body), std::move(done), Status::Ok(), 0});
        if (queue_.size() == 1 || queue_.size() == kCompany) queueChanged_.notify_one();
        return;
      }
    }
    done(Status::Internal("the database is closing"));
  }

  // A group waits this long at most for company, or until this many writes wait: while writes come
  // often (a paced load of many players) a group of one or two would pay a commit, a sync and two
  // thread wakes of its own.
  static constexpr auto kCompanyWait = std::chrono::microseconds(1000);
  static constexpr std::size_t kCompany = 16;

  // With the first write of a group waiting, and the group before it begun less than twice
  // kCompanyWait ago, waits for more (up to kCompanyWait or kCompany writes); a write seldom has
  // company when they come further apart. True when the writer was held meanwhile and must wait again.
  bool WaitForCompany(std::unique_lock<std::mutex>& lock) {
    auto now = std::chrono::steady_clock::now();
    bool often = now - lastGroupAt_ < 2 * kCompanyWait;
    lastGroupAt_ = now;
    if (!often || stopping_ || queue_.size() >= kCompany) return false;
    queueChanged_.wait_for(lock, kCompanyWait, [this] { return stopping_ || queue_.size() >= kCompany; });
    return writerHeld_;
  }

  // The writer thread: takes every write waiting, runs each under a savepoint of its own so that one
  // failed write leaves the others of its group intact, commits them all together and hands them to
  // the answering thread. Writes that come in meanwhile wait for the next group, which so grows with
  // the load; the writer starts on it while the group before is still being synced and answered.
  void WriteLoop() {
    NameThread("hv-sqlite-write");
    std::vector<WriteJob> group;
    std::unique_lock lock(queueMutex_);
    for (;;) {
      queueChanged_.wait(lock, [this] { return !writerHeld_ && (stopping_ || !queue_.empty()); });
      if (queue_.empty() && stopping_) return;
      if (WaitForCompany(lock)) continue;
      group.swap(queue_);
      writerBusy_ = true;
      lock.unlock();
      if (walFailed_.load()) {
        for (WriteJob& job : group) job.result = WalFailure();
      } else {
        CommitGroup(group);
      }
      {
        std::lock_guard handing(committedMutex_);
        ++handedGroups_;
        for (WriteJob& job : group) {
          job.group = handedGroups_;
          committed_.push_back(std::move(job));
        }
        group.clear();
      }
      committedChanged_.notify_one();
      lock.lock();
      writerBusy_ = false;
      if (writerHeld_) writerIdle_.notify_all();
    }
  }

  // An answering thread: takes every group committed so far that no sync has begun for, syncs the
  // WAL once for all of them through `wal`, a handle of its own, and then answers every group that was
  // committed before that sync began (each is on the disk once it ends), the answers' own work (the
  // response, the metrics) off the writer. With a thread for each handle, a group committed while a
  // sync runs begins one of its own as soon as the one in progress has run kOverlapAfter (or has
  // ended, while its thread still answers), and is answered by whichever ends first of the syncs begun
  // after it: on a shared disk one sync now and then takes many times the others, and the groups
  // behind it no longer wait it out. Syncs that end quickly are not doubled: each costs a flush of
  // the disk's cache and the thread's time. Without a WAL of its own to sync (`wal` null) the
  // writer's commits were synced already.
  void AnswerLoop(WalSync* wal) {
    std::vector<WriteJob> answering;
    std::unique_lock lock(committedMutex_);
    for (;;) {
      if (!WaitForSyncDue(lock)) return;
      const std::uint64_t covers = handedGroups_;
      coveredGroups_ = covers;
      ++syncsRunning_;
      lastSyncBegan_ = std::chrono::steady_clock::now();
      lock.unlock();
      bool failed = walFailed_.load();
      if (wal != nullptr && !failed && !wal->Sync()) {
        // The pages of a failed sync may never reach the disk, and every later commit in the WAL would
        // be lost with them when it is read back at the next start: nothing more is answered as written.
        walFailed_.store(true);
        failed = true;
      }
      lock.lock();
      --syncsRunning_;
      if (handedGroups_ > coveredGroups_) committedChanged_.notify_one();
      // Groups up to `covers` that a sync begun later has not answered yet (another thread's
      // sync begun earlier may still run: this one covers its groups too).
      while (!committed_.empty() && committed_.front().group <= covers) {
        answering.push_back(std::move(committed_.front()));
        committed_.pop_front();
      }
      lock.unlock();
      for (WriteJob& job : answering) {
        if (failed && job.result.ok()) job.result = WalFailure();
      }
      for (WriteJob& job : answering) job.done(std::move(job.result));
      answering.clear();
      lock.lock();
    }
  }

  // A sync of the WAL that has run this long without ending is taken for a slow one (on an idle disk
  // nearly all take a fifth of this), and the groups committed since it began start one of their own.
  static constexpr auto kOverlapAfter = std::chrono::microseconds(1000);

  // Waits until groups are committed that no sync has begun for and either no sync runs or the last
  // one began kOverlapAfter ago; false once the writer has stopped and every group is a sync's (the
  // groups left then are those of a sync in progress, which answers them).
  bool WaitForSyncDue(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (handedGroups_ > coveredGroups_) {
        if (syncsRunning_ == 0) return true;
        const auto due = lastSyncBegan_ + kOverlapAfter;
        if (std::chrono::steady_clock::now() >= due) return true;
        committedChanged_.wait_until(lock, due);
      } else {
        if (writerStopped_) return false;
        committedChanged_.wait(lock);
      }
    }
  }

  // Past this many pages in the WAL the checkpointer copies them back into the file (SQLite's own
  // default, which the writer would otherwise do itself after its commit).
  static constexpr int kCheckpointPages = 1000;
  // The most pages left to copy with the writer held (a WAL started again at `walRestartPages_`; its
  // file then keeps that size, so that later commits write into blocks it has).
  static constexpr int kHeldPages = 256;

  // Called by SQLite on the writer's thread after each commit, with the pages the WAL now holds. A
  // checkpoint is due once that many more were written since the pages the last one copied (a WAL
  // that readers keep from starting again grows on past them).
  static int AfterCommit(void* self, sqlite3* /*db*/, const char* /*schema*/, int pages) {
    auto* storage = static_cast<SqliteStorage*>(self);
    int copied = storage->checkpointedPages_.load();
    if (pages < copied) storage->checkpointedPages_.store(copied = 0);  // the WAL started again
    if (pages - copied >= std::min(kCheckpointPages, storage->walRestartPages_)) {
      {
        std::lock_guard lock(storage->checkpointMutex_);
        storage->checkpointDue_ = true;
      }
      storage->checkpointWanted_.notify_one();
    }
    return SQLITE_OK;
  }

  // The checkpointer thread: copies what the WAL holds back into the file without holding up the
  // writer or the readers (a passive checkpoint), so that the WAL starts again from its beginning.
  void CheckpointLoop() {
    NameThread("hv-sqlite-ckpt");
    std::unique_lock lock(checkpointMutex_);
    for (;;) {
      checkpointWanted_.wait(lock, [this] { return checkpointStopping_ || checkpointDue_; });
      if (checkpointStopping_) return;
      checkpointDue_ = false;
      lock.unlock();
      // A checkpoint that cannot finish now (a reader still on old pages, a full disk) is tried again
      // after a later commit.
      WalPages wal = Checkpoint();
      // SQLite starts the WAL again from its beginning only when a write begins with every page of it
      // copied, which never happens while the writer commits faster than a checkpoint runs: the file
      // would grow without end, and each sync would have the file's new size and blocks to write too.
      // So once it is large, more passes catch up until little is left, and the writer waits between
      // two groups while that is copied too; its next group then starts the WAL again.
      //
      // The held checkpoint ends with a sync of the file, which writes out every page copied into it
      // since the last one: left to it, the thousands copied by the passes before (a passive checkpoint
      // that leaves pages behind syncs nothing), tens of milliseconds of the disk with the writer
      // held. So the passes sync the file themselves, without the writer held, once copying has caught
      // up, and catch up again after each sync; the held sync then writes out only what came meanwhile.
      int syncedFrames = 0;  // the WAL's frames whose pages the file holds on the disk
      const bool restart = RestartDue(wal);
      for (int pass = 0; pass < 8 && restart && wal.copied > 0 && wal.frames >= walRestartPages_ &&
                         wal.frames - syncedFrames > kHeldPages;
           ++pass) {
        if (wal.frames - wal.copied <= kHeldPages) {
          if (!SyncFile()) break;
          syncedFrames = wal.copied;
        }
        wal = Checkpoint();
      }
      if (restart && wal.copied > 0 && wal.frames >= walRestartPages_ &&
          wal.frames - wal.copied <= kHeldPages) {
        HoldWriter(true);
        wal = Checkpoint();
        HoldWriter(false);
        lastRestartAt_ = std::chrono::steady_clock::now();
      }
      if (wal.copied > 0) checkpointedPages_.store(wal.copied);
      lock.lock();
    }
  }

  struct WalPages {
    int frames = 0;  // in the WAL
    int copied = 0;  // of them, in the file
  };

  // A start of the WAL holds the writer, which the saves of that moment wait out: under a heavy load
  // the least pages fill in a fraction of a second, and starts that often would be a steady share of
  // every save's time.
  static constexpr auto kRestartInterval = std::chrono::seconds(1);
  // Whether the WAL is to start again from its beginning: at its least size once the last start is
  // kRestartInterval ago, at its most at once.
  bool RestartDue(const WalPages& wal) {
    if (wal.frames >= walRestartMostPages_) return true;
    return wal.frames >= walRestartPages_ &&
           std::chrono::steady_clock::now() - lastRestartAt_ >= kRestartInterval;
  }

  // A passive checkpoint; nothing copied when it failed.
  WalPages Checkpoint() {
    WalPages wal;
    if (sqlite3_wal_checkpoint_v2(checkpointer_->db(), "main", SQLITE_CHECKPOINT_PASSIVE, &wal.frames,
                                  &wal.copied) != SQLITE_OK)
      return {};
    if (writeback_.has_value() && wal.copied > 0) writeback_->Start();
    return wal;
  }

  // Syncs the database file through the checkpointer's connection (between its checkpoints, on its
  // thread); true once everything written to it before is on the disk.
  bool SyncFile() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(checkpointer_->db(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
      return false;
    return file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK;
  }

  // With `hold`, returns once the writer is between groups and keeps it there; without, lets it go on.
  void HoldWriter(bool hold) {
    std::unique_lock lock(queueMutex_);
    writerHeld_ = hold;
    if (hold) {
      writerIdle_.wait(lock, [this] { return !writerBusy_; });
    } else {
      queueChanged_.notify_one();
    }
  }

  static Status WalFailure() {
    return Status::Internal(
        "cannot sync: the database file cannot be written (read-only, or the disk is failing); writes stay "
        "refused until the server is started again");
  }

  // Runs the group's writes in one transaction; true when it committed.
  bool CommitGroup(std::vector<WriteJob>& group) {
    Connection& c = *writer_;
    std::size_t transactionStart = 0;  // the first job of the open transaction
    bool open = false;
    for (std::size_t i = 0; i < group.size(); ++i) {
      WriteJob& job = group[i];
      if (!open) {
        if (Status s = c.Begin(); !s.ok()) {
          job.result = s;
          continue;
        }
        open = true;
        transactionStart = i;
      }
      if (Status s = c.Prepare("SAVEPOINT job").Run("cannot begin a write"); !s.ok()) {
        job.result = s;
        continue;
      }
      job.result = job.body(c);
      if (!job.result.ok()) c.Prepare("ROLLBACK TO job").Step();
      c.Prepare("RELEASE job").Step();
      if (sqlite3_get_autocommit(c.db())) {
        // SQLite rolled the whole transaction back (a full disk, say): the writes before this one in it
        // are lost too and must not be answered as done.
        for (std::size_t k = transactionStart; k < i; ++k) {
          if (group[k].result.ok()) group[k].result = Status::Internal("the write was rolled back");
        }
        if (job.result.ok()) job.result = Status::Internal("the write was rolled back");
        open = false;
      }
    }
    if (!open) return false;
    if (Status commit = c.Commit(); !commit.ok()) {
      c.Rollback();
      for (std::size_t k = transactionStart; k < group.size(); ++k) {
        if (group[k].result.ok()) group[k].result = commit;
      }
      return false;
    }
    return true;
  }

  // Creates the account of `idHash` under `newPlayerId` unless it is there and reads it into `lookup`.
  static Status CreateAccount(Connection& c, std::string_view idHash, std::string_view newPlayerId,
                              AccountLookup* lookup) {
    // The lookup before this write found nothing, but an account made or linked since then wins: a
    // link, or the unique identifier digest, which makes a racing second insert a no-op.
    Status found = ReadAccountByIdHash(c, idHash, &lookup->account);
    if (found.code() != StatusCode::kNotFound) return found;
    Query insert(
        c.Prepare("INSERT INTO accounts(id_hash, player_id, created_at) "
                  "VALUES(?1, ?2, CAST(strftime('%s','now') AS INTEGER))"));
    insert.Bind(1, idHash).Bind(2, newPlayerId);
    if (Status s = insert.Run("cannot create account"); !s.ok()) return s;
    lookup->created = true;
    lookup->account = AccountRecord{std::string(newPlayerId), std::string()};
    return Status::Ok();
  }

  static Status ReadAccountByIdHash(Connection& c, std::string_view idHash, AccountRecord* account) {
    // A link wins over the identifier an account was made with: it was made later, on purpose. The
    // player ids' index holds each one's digest, so the linked account is found in that index alone.
    Query select(
        c.Prepare("SELECT player_id, display_name FROM accounts WHERE id_hash = COALESCE("
                  "(SELECT a.id_hash FROM linked_ids l JOIN accounts a ON a.player_id = l.player_id "
                  "WHERE l.id_hash = ?1), ?1)"));
    select.Bind(1, idHash);
    int rc = select.Step();
    if (rc == SQLITE_DONE) return Status::NotFound("no account for this identifier");
    if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read account");
    account->playerId = ColumnText(select.get(), 0);
    account->displayName = ColumnText(select.get(), 1);
    return Status::Ok();
  }

  static Status Link(Connection& c, std::string_view idHash, std::string_view playerId) {
    {
      Query exists(c.Prepare("SELECT 1 FROM accounts WHERE player_id = ?1"));
      exists.Bind(1, playerId);
      int rc = exists.Step();
      if (rc == SQLITE_DONE) return Status::NotFound("no such player");
      if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read account");
    }
    Query link(
        c.Prepare("INSERT INTO linked_ids(id_hash, player_id) VALUES(?1, ?2) "
                  "ON CONFLICT(id_hash) DO UPDATE SET player_id = excluded.player_id"));
    link.Bind(1, idHash).Bind(2, playerId);
    return link.Run("cannot link the identifier");
  }

  // Writes the values of one request, each as WriteValue does; `historyKeys` keep `historyDepth`
  // earlier versions. A failure leaves none of them known to the connection, since the caller undoes
  // the request's writes.
  static Status WriteValues(Connection& c, std::string_view playerId, const KeyValues& changes,
                            const std::vector<std::string>& historyKeys, int historyDepth) {
    for (const auto& [key, value] : changes) {
      bool keepsHistory = std::find(historyKeys.begin(), historyKeys.end(), key) != historyKeys.end();
      if (Status s = WriteValue(c, playerId, key, value, keepsHistory ? std::max(historyDepth, 0) : 0);
          !s.ok()) {
        for (const auto& written : changes) c.ForgetRing(Connection::RingKey(playerId, written.first));
        return s;
      }
    }
    return Status::Ok();
  }

  // Writes one value; with `historyDepth` above 0, the value it replaces stays as one of the newest
  // `historyDepth` earlier versions. The new version goes over the oldest one when no more are to be
  // kept, so a save changes one row. The connection keeps where the rows are, so that a save of the
  // same player does not read them first.
  static Status WriteValue(Connection& c, std::string_view playerId, std::string_view key,
                           std::string_view value, int historyDepth) {
    const std::string ringKey = Connection::RingKey(playerId, key);
    const std::size_t hash = std::hash<std::string_view>()(value);
    if (Connection::Ring* known = c.FindRing(ringKey); known != nullptr) {
      Result<bool> written = WriteKnown(c, playerId, key, value, hash, historyDepth, *known);
      if (written.ok() && *written) return Status::Ok();
      // Failed, or the rows were not where the connection had them: read them again.
      c.ForgetRing(ringKey);
      if (!written.ok()) return written.status();
    }
    Connection::Ring ring;
    bool sameAsNewest = false;
    if (Status s = ReadRing(c, playerId, key, value, &ring, &sameAsNewest); !s.ok()) return s;
    if (!sameAsNewest) {
      Result<bool> written = WriteVersion(c, playerId, key, value, historyDepth, ring);
      if (!written.ok()) return written.status();
      if (!*written) return Status::Internal("cannot write player data: its rows changed while written");
    }
    ring.newestHash = hash;
    c.KeepRing(ringKey, std::move(ring));
    return Status::Ok();
  }

  // A write on the rows as the connection knows them; false when they are not so.
  static Result<bool> WriteKnown(Connection& c, std::string_view playerId, std::string_view key,
                                 std::string_view value, std::size_t hash, int historyDepth,
                                 Connection::Ring& ring) {
    if (ring.newestHash == hash && !ring.slots.empty()) {
      // The same record uploaded again must not push older good ones out of the history.
      Query newest(
          c.Prepare("SELECT value = ?4 FROM player_data WHERE id = ?6 AND player_id = ?1 AND key = ?2 AND "
                    "slot = ?3 AND seq = ?5"));
      newest.Bind(1, playerId)
          .Bind(2, key)
          .Bind(3, ring.slots.back().slot)
          .Bind(4, value)
          .Bind(5, ring.newestSeq)
          .Bind(6, ring.slots.back().row);
      int rc = newest.Step();
      if (rc == SQLITE_DONE) return false;
      if (rc != SQLITE_ROW) return SqliteError(rc, "cannot read player data");
      if (sqlite3_column_int(newest.get(), 0) == 1) return true;
    }
    Result<bool> written = WriteVersion(c, playerId, key, value, historyDepth, ring);
    if (written.ok() && *written) ring.newestHash = hash;
    return written;
  }

  // Every row of a value: their slots oldest first, the newest version's number, and whether its value
  // is `value`.
  static Status ReadRing(Connection& c, std::string_view playerId, std::string_view key,
                         std::string_view value, Connection::Ring* ring, bool* sameAsNewest) {
    std::vector<std::pair<std::int64_t, Connection::Slot>> versions;  // seq, slot
    Query rows(
        c.Prepare("SELECT seq, slot, value = ?3, id FROM player_data WHERE player_id = ?1 AND key = ?2"));
    rows.Bind(1, playerId).Bind(2, key).Bind(3, value);
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW) {
      std::int64_t seq = sqlite3_column_int64(rows.get(), 0);
      if (versions.empty() || seq > ring->newestSeq) {
        ring->newestSeq = seq;
        *sameAsNewest = sqlite3_column_int(rows.get(), 2) == 1;
      }
      versions.emplace_back(
          seq, Connection::Slot{sqlite3_column_int64(rows.get(), 1), sqlite3_column_int64(rows.get(), 3)});
    }
    if (rc != SQLITE_DONE) return SqliteError(rc, "cannot read player data");
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    ring->slots.clear();
    for (const auto& version : versions) ring->slots.push_back(version.second);
    return Status::Ok();
  }

  // Writes `value` as the newest version after `ring` and updates `ring` to match; false when a row
  // is not where `ring` has it (nothing is then written).
  static Result<bool> WriteVersion(Connection& c, std::string_view playerId, std::string_view key,
                                   std::string_view value, int historyDepth, Connection::Ring& ring) {
    const std::int64_t seq = ring.newestSeq + 1;
    const std::size_t kept = static_cast<std::size_t>(std::max(historyDepth, 0));
    std::vector<Connection::Slot>& slots = ring.slots;
    if (slots.size() <= kept) {
      // Room for one more version: a slot of its own.
      std::int64_t slot = 0;
      for (const Connection::Slot& taken : slots) slot = std::max(slot, taken.slot + 1);
      Query insert(
          c.Prepare("INSERT INTO player_data(player_id, key, slot, seq, value, changed_at) VALUES(?1, ?2, "
                    "?3, ?4, ?5, ?6)"));
      insert.Bind(1, playerId).Bind(2, key).Bind(3, slot).Bind(4, seq).Bind(5, value).Bind(6, NowSeconds());
      int rc = insert.Step();
      if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
      if (rc != SQLITE_DONE) return SqliteError(rc, "cannot write player data");
      slots.push_back(Connection::Slot{slot, sqlite3_last_insert_rowid(c.db())});
    } else {
      // The oldest version makes room, and any older than the ones now kept go (fewer are kept than
      // when they were written).
      const Connection::Slot slot = slots.front();
      {
        // By the row's number: the row itself holds the rest of the key, which still has to match.
        Query update(
            c.Prepare("UPDATE player_data SET seq = ?4, value = ?5, changed_at = ?6 "
                      "WHERE id = ?7 AND player_id = ?1 AND key = ?2 AND slot = ?3"));
        update.Bind(1, playerId)
            .Bind(2, key)
            .Bind(3, slot.slot)
            .Bind(4, seq)
            .Bind(5, value)
            .Bind(6, NowSeconds())
            .Bind(7, slot.row);
        if (Status s = update.Run("cannot write player data"); !s.ok()) return s;
        if (sqlite3_changes(c.db()) != 1) return false;
      }
      const std::size_t dropped = slots.size() - kept;
      for (std::size_t i = 1; i < dropped; ++i) {
        Query trim(c.Prepare("DELETE FROM player_data WHERE player_id = ?1 AND key = ?2 AND slot = ?3"));
        trim.Bind(1, playerId).Bind(2, key).Bind(3, slots[i].slot);
        if (Status s = trim.Run("cannot trim player data history"); !s.ok()) return s;
      }
      slots.erase(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(dropped));
      slots.push_back(slot);
    }
    ring.newestSeq = seq;
    return true;
  }

  static Status ReadKeyValues(Query& select, const char* what, KeyValues* values) {
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW)
      values->emplace(ColumnText(select.get(), 0), ColumnText(select.get(), 1));
    return rc == SQLITE_DONE ? Status::Ok() : SqliteError(rc, what);
  }

  const int walRestartPages_;
  const int walRestartMostPages_;
  std::unique_ptr<Connection> writer_;
  std::mutex writerMutex_;  // the writer connection without group commit: one request at a time

  std::vector<std::unique_ptr<Connection>> readers_;
  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<Connection*> freeReaders_;

  const bool groupCommit_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::condition_variable jobDone_;
  std::vector<WriteJob> queue_;
  bool stopping_ = false;
  bool writerBusy_ = false;  // the writer runs a group
  bool writerHeld_ = false;  // the checkpointer keeps the writer from starting a group
  std::chrono::steady_clock::time_point lastGroupAt_;  // when the writer last began to gather a group
  std::condition_variable writerIdle_;
  std::array<std::atomic<int>, kStatisticSlots> waitingStatistics_{};
  // With group commit: the writer's view of the file's commits, and the statistics known from it.
  const WalWatch* watch_ = nullptr;
  KnownStatistics known_;
  std::thread writerThread_;

  // The writes of groups committed and not answered yet, oldest first; the groups handed over so far,
  // and of them those a sync has begun for.
  std::vector<std::unique_ptr<WalSync>> wals_;
  std::mutex committedMutex_;
  std::condition_variable committedChanged_;
  std::deque<WriteJob> committed_;
  std::uint64_t handedGroups_ = 0;
  std::uint64_t coveredGroups_ = 0;
  int syncsRunning_ = 0;
  std::chrono::steady_clock::time_point lastSyncBegan_;
  bool writerStopped_ = false;
  std::atomic<bool> walFailed_{false};
  std::vector<std::thread> answerThreads_;

  std::unique_ptr<Connection> checkpointer_;
  std::optional<FileWriteback> writeback_;  // the file's pages the checkpoints copy, sent on early
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWanted_;
  bool checkpointDue_ = false;
  bool checkpointStopping_ = false;
  std::atomic<int> checkpointedPages_{0};                // the WAL's pages the last checkpoint had copied
  std::chrono::steady_clock::time_point lastRestartAt_;  // when the checkpointer last held the writer
  std::thread checkpointThread_;
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path, const SqliteOptions& options) {
  LogFn log = options.log ? options.log : [](const std::string& line) { std::cerr << line << '\n'; };
  if (options.server) {
    // SQLite counts the memory it holds under one lock for the whole process, taken at every
    // allocation of every connection: on a server's many threads that lock is contended on every
    // read. Nothing here reads the counts. (Once SQLite is in use the setting can no longer change,
    // and the call is refused harmlessly.)
    static std::once_flag countsOff;
    std::call_once(countsOff, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  }
  // A server's writer commits a group of tens of pages at a time: written out in one call each.
  Result<std::unique_ptr<Connection>> writer =
      OpenConnection(path, options.busyTimeoutMs, options.server ? WalBatchingVfs() : nullptr);
  if (!writer.ok()) return writer.status();
  Connection& c = **writer;
  // The page size of a new file. A commit writes every page it changed whole into the journal. On a
  // server every save of a group lands on a page of its own (one per player, among thousands), so
  // the bytes per save are a page or two: 4 KB holds a player's record with most of its earlier
  // versions at a quarter of the bytes of 16 KB. The game's own backend, which saves one small record
  // every second or two for hours, writes the least with smaller pages still. A server's existing file
  // keeps its own size.
  const int pageSize = options.server ? kServerPageSize : kGamePageSize;
  const std::string setPageSize = "PRAGMA page_size=" + std::to_string(pageSize);
  if (Status s = c.Exec(setPageSize.c_str(), "cannot set the page size"); !s.ok()) return s;
  if (Status s = SwitchToWal(c, options.busyTimeoutMs); !s.ok()) return s;
  // A server answers a write only once it is on the disk; the game's own backend settles for a commit
  // that survives a killed process, which WAL gives without a sync per commit. (A server's writer then
  // commits without one too, once a thread of its own syncs the WAL: see below.)
  if (Status s = c.Exec(options.server ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL",
                        "cannot set sync mode");
      !s.ok()) {
    return s;
  }
  // References stay unchecked while the schema is rebuilt, as SQLite requires for a table rebuild.
  if (Status s = PrepareSchema(c, log); !s.ok()) return s;
  if (Status s = VerifyWhenDue(c, options.verifyIntervalSeconds); !s.ok()) return s;
  if (!options.server) {
    if (Status s = RewriteToPageSize(c, pageSize, options.busyTimeoutMs); !s.ok()) return s;
  }
  if (Status s = c.Exec("PRAGMA foreign_keys=ON", "cannot enable foreign keys"); !s.ok()) return s;

  std::vector<std::unique_ptr<Connection>> readers;
  if (options.server) {
    for (int i = 0; i < std::max(options.readConnections, 0); ++i) {
      Result<std::unique_ptr<Connection>> reader = OpenConnection(path, options.busyTimeoutMs);
      if (!reader.ok()) return reader.status();
      if (Status s = (*reader)->Exec("PRAGMA query_only=ON", "cannot open a read connection"); !s.ok())
        return s;
      // A read connection's page cache grows with the players it has read, to 2 MB by default, and is
      // never given back; a read touches a few pages of an index, whose upper levels a small cache
      // holds, and the rest comes from the system's file cache about as fast.
      if (Status s = (*reader)->Exec("PRAGMA cache_size=-256", "cannot open a read connection"); !s.ok())
        return s;
      readers.push_back(std::move(reader).value());
    }
  }
  // A server's writer commits each group without a sync and goes on with the next one while the
  // answering threads sync the WAL for it; a file that is not in WAL mode keeps the sync in the commit.
  // Its checkpoints run on a connection and thread of their own.
  std::vector<std::unique_ptr<WalSync>> wals;
  std::unique_ptr<Connection> checkpointer;
  if (options.server) {
    Result<std::int64_t> walMode = c.SingleInt("SELECT journal_mode = 'wal' FROM pragma_journal_mode");
    for (int i = 0; i < kWalSyncThreads && walMode.ok() && *walMode == 1; ++i) {
      std::unique_ptr<WalSync> wal = WalSync::Open(c.db());
      if (wal == nullptr) break;
      wals.push_back(std::move(wal));
    }
    if (!wals.empty()) {
      if (Status s = c.Exec("PRAGMA synchronous=NORMAL", "cannot set sync mode"); !s.ok()) return s;
      Result<std::unique_ptr<Connection>> opened = OpenConnection(path, options.busyTimeoutMs);
      if (!opened.ok()) return opened.status();
      checkpointer = std::move(opened).value();
      if (Status s = checkpointer->Exec("PRAGMA synchronous=NORMAL", "cannot set sync mode"); !s.ok())
        return s;
    }
  }
  return std::unique_ptr<Storage>(std::make_unique<SqliteStorage>(
      std::move(writer).value(), std::move(readers), options.server, std::move(wals), std::move(checkpointer),
      options.walRestartPages, options.walRestartMostPages));
}

}  // namespace hv::backend
