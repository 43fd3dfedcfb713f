#include "platform/sqlite_preference_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/data_folder.h"
#include "platform/log.h"
#include "platform/preference_values.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Marks the file as ours, so a foreign database in its place is told apart from an empty one.
constexpr int32_t kApplicationId = 0x48564c4f;  // "HVLO"
constexpr int kFormatVersion = 1;
constexpr const char* kCreateTable =
    "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value) WITHOUT ROWID";
constexpr const char* kUpsert =
    "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value";

// The type column: the variant index of PreferenceValue.
enum ValueType : int { kInt = 0, kFloat = 1, kString = 2 };

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

StatementPtr Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  return StatementPtr(statement);
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A NaN would become NULL as a REAL, so it keeps its exact bits as a 4-byte big-endian blob; every
// other float is exactly representable as a double and stays readable in the file.
int BindValue(sqlite3_stmt* statement, int index, const PreferenceValue& value) {
  switch (value.index()) {
    case kInt:
      return sqlite3_bind_int(statement, index, std::get<int32_t>(value));
    case kFloat: {
      float f = std::get<float>(value);
      if (!std::isnan(f)) return sqlite3_bind_double(statement, index, static_cast<double>(f));
      uint32_t bits = std::bit_cast<uint32_t>(f);
      unsigned char bytes[4] = {static_cast<unsigned char>(bits >> 24),
                                static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                static_cast<unsigned char>(bits)};
      return sqlite3_bind_blob(statement, index, bytes, 4, SQLITE_TRANSIENT);
    }
    default: {
      const std::string& s = std::get<std::string>(value);
      return sqlite3_bind_text(statement, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
  }
}

// The value of one row, or nullopt when type and value do not fit together.
std::optional<PreferenceValue> ReadValue(sqlite3_stmt* row, int typeColumn, int valueColumn) {
  int storage = sqlite3_column_type(row, valueColumn);
  switch (sqlite3_column_int(row, typeColumn)) {
    case kInt: {
      if (storage != SQLITE_INTEGER) return std::nullopt;
      sqlite3_int64 v = sqlite3_column_int64(row, valueColumn);
      if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
      return PreferenceValue(static_cast<int32_t>(v));
    }
    case kFloat: {
      if (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER) {
        return PreferenceValue(static_cast<float>(sqlite3_column_double(row, valueColumn)));
      }
      if (storage != SQLITE_BLOB || sqlite3_column_bytes(row, valueColumn) != 4) return std::nullopt;
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(row, valueColumn));
      uint32_t bits = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
      return PreferenceValue(std::bit_cast<float>(bits));
    }
    case kString: {
      if (storage != SQLITE_TEXT) return std::nullopt;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, valueColumn));
      return PreferenceValue(
          std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(row, valueColumn))));
    }
    default:
      return std::nullopt;
  }
}

bool SetUpConnection(sqlite3* db) {
  sqlite3_busy_timeout(db, 2000);
  // WAL: a transaction is either wholly in the file or not at all, whenever the process dies. A commit
  // is not synced: what is written survives a killed process, and the checkpoints (and the flush at a
  // pause or quit) sync it against a power cut, a few times an hour instead of at every commit.
  StatementPtr mode = Prepare(db, "PRAGMA journal_mode = WAL");
  if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW) return false;
  const char* result = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
  if (!result || std::strcmp(result, "wal") != 0) return false;
  return Exec(db, "PRAGMA synchronous = NORMAL");
}

// A commit writes whole pages of the journal: the smallest pages SQLite has keep the once-a-second
// commit of a few changed keys to one page of 512 bytes most of the time. Only a new file can take it;
// an older one keeps the size it was made with.
bool SetPageSize(sqlite3* db) { return Exec(db, "PRAGMA page_size = 512"); }

bool CreateSchema(sqlite3* db) {
  std::string sql = std::string("BEGIN; ") + kCreateTable +
                    "; PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = " + std::to_string(kFormatVersion) + "; COMMIT;";
  if (Exec(db, sql.c_str())) return true;
  Exec(db, "ROLLBACK");
  return false;
}

// kFailed: the file could not be used but may be whole (no room, no access, a newer format); it is
// left alone and tried again at the next start. kDamaged: it is not a store file that can be read.
enum class OpenOutcome { kOpened, kDamaged, kFailed };

int QueryInt(sqlite3* db, const char* sql, bool& ok) {
  StatementPtr statement = Prepare(db, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
    ok = false;
    return 0;
  }
  return sqlite3_column_int(statement.get(), 0);
}

// Only these answers say something about the bytes of the file; every other error (no room, no access,
// a name too long, a journal that cannot be made) is about the machine, and the file may be whole.
bool MeansDamage(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What the first bytes of the file say, read without SQLite: SQLite takes any file shorter than a
// header for an empty database and would write over it.
enum class FileStart { kEmpty, kDatabase, kOther };

std::optional<FileStart> ReadFileStart(const std::string& path, std::string& problem) {
  // Non-blocking, so that a pipe in the file's place cannot hang the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    problem = std::string("cannot open it: ") + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "it is not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
  char head[sizeof kMagic] = {};
  ssize_t n = 0;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  int error = errno;
  ::close(fd);
  if (n < 0) {
    problem = std::string("cannot read it: ") + std::strerror(error);
    return std::nullopt;
  }
  if (n == 0) return FileStart::kEmpty;
  if (n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0)
    return FileStart::kDatabase;
  return FileStart::kOther;
}

// Opens an existing file, checks that it is whole and ours and loads every entry that reads. Unless it
// opens, `problem` says why and the file has not been written to; `values` holds every entry only when
// the whole file was read.
OpenOutcome OpenExisting(const std::string& path, DbPtr& db, PreferenceValues& values, std::string& problem,
                         Log& log) {
  std::optional<FileStart> start = ReadFileStart(path, problem);
  if (!start) return OpenOutcome::kFailed;
  if (*start == FileStart::kOther) {
    problem = "it is not a database";
    return OpenOutcome::kDamaged;
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  db.reset(raw);
  bool readWhole = false;
  auto fail = [&](std::string why) {
    int code = db ? sqlite3_extended_errcode(db.get()) : SQLITE_NOMEM;
    problem = std::move(why);
    db.reset();
    if (!readWhole) values = PreferenceValues();
    return MeansDamage(code) ? OpenOutcome::kDamaged : OpenOutcome::kFailed;
  };
  auto damaged = [&](std::string why) {
    problem = std::move(why);
    db.reset();
    values = PreferenceValues();
    return OpenOutcome::kDamaged;
  };
  if (rc != SQLITE_OK) return fail(std::string("cannot open it: ") + sqlite3_errmsg(db.get()));
  sqlite3_busy_timeout(db.get(), 2000);

  StatementPtr check = Prepare(db.get(), "PRAGMA integrity_check");
  if (!check) return fail(sqlite3_errmsg(db.get()));
  rc = sqlite3_step(check.get());
  if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db.get()));
  const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  if (!verdict || std::strcmp(verdict, "ok") != 0) {
    return damaged(std::string("integrity check failed: ") + (verdict ? verdict : "no answer"));
  }
  check.reset();

  bool ok = true;
  int applicationId = QueryInt(db.get(), "PRAGMA application_id", ok);
  int version = QueryInt(db.get(), "PRAGMA user_version", ok);
  int objects = QueryInt(db.get(), "SELECT count(*) FROM sqlite_master", ok);
  if (!ok) return fail(sqlite3_errmsg(db.get()));
  if (objects == 0 && applicationId == 0) {
    // An empty database (a crash while the file was first made): nothing to keep, so it becomes ours.
    readWhole = true;
    if (!SetPageSize(db.get()) || !SetUpConnection(db.get()) || !CreateSchema(db.get()))
      return fail(sqlite3_errmsg(db.get()));
    return OpenOutcome::kOpened;
  }
  if (applicationId != kApplicationId) return damaged("not a preference file of this game");
  if (version > kFormatVersion) {
    problem = "it was written by a newer version of the game (format " + std::to_string(version) +
              "); this version cannot use it and leaves it as it is";
    db.reset();
    return OpenOutcome::kFailed;
  }
  if (version != kFormatVersion) return damaged("unknown format version " + std::to_string(version));
  StatementPtr schema =
      Prepare(db.get(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'prefs'");
  if (!schema) return fail(sqlite3_errmsg(db.get()));
  const char* sql = sqlite3_step(schema.get()) == SQLITE_ROW
                        ? reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 0))
                        : nullptr;
  if (!sql || std::strcmp(sql, kCreateTable) != 0) return damaged("unexpected table layout");
  schema.reset();

  StatementPtr rows = Prepare(db.get(), "SELECT key, type, value FROM prefs");
  if (!rows) return fail(sqlite3_errmsg(db.get()));
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    // One entry that does not read costs only that entry: its default applies, as for an absent key,
    // until the game writes it again.
    if (sqlite3_column_type(rows.get(), 0) != SQLITE_TEXT) {
      log.Write("preference file " + path + " holds an entry without a text key; it is left out");
      continue;
    }
    std::string key(reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0)),
                    static_cast<size_t>(sqlite3_column_bytes(rows.get(), 0)));
    std::optional<PreferenceValue> value = ReadValue(rows.get(), 1, 2);
    if (!value) {
      log.Write("preference file " + path + ": the entry \"" + key +
                "\" has a value that does not fit its type; it reads as absent");
      continue;
    }
    values.map().insert_or_assign(std::move(key), std::move(*value));
  }
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db.get()));
  rows.reset();
  readWhole = true;
  if (!SetUpConnection(db.get())) return fail(sqlite3_errmsg(db.get()));
  return OpenOutcome::kOpened;
}

// Creates a new file; false (with the reason) when that is impossible.
bool CreateFresh(const std::string& path, DbPtr& db, std::string& problem) {
  // Made here, private to the user, before SQLite opens it: its journal files take the same mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno != EEXIST) {
    problem = std::strerror(errno);
    return false;
  }
  if (fd >= 0) ::close(fd);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK || !SetPageSize(db.get()) || !SetUpConnection(db.get()) || !CreateSchema(db.get())) {
    problem = db ? sqlite3_errmsg(db.get()) : "out of memory";
    db.reset();
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

SteadyTime PreferenceCommitStart(SteadyTime oldest, SteadyTime lastStart, std::chrono::microseconds period) {
  const SteadyTime gathered = oldest + period * 9 / 10;
  const SteadyTime latest = oldest + period - period / 50;
  return std::min(std::max(gathered, lastStart + period), latest);
}

namespace {

class SqlitePreferenceStore : public PreferenceStore {
 public:
  // A null db keeps everything in memory only.
  SqlitePreferenceStore(std::string path, DbPtr db, PreferenceValues values, Log& log,
                        std::chrono::microseconds commitPeriod)
      : path_(std::move(path)),
        log_(log),
        commitPeriod_(commitPeriod),
        db_(std::move(db)),
        values_(std::move(values)) {
    if (db_) {
      begin_ = Prepare(db_.get(), "BEGIN IMMEDIATE");
      commit_ = Prepare(db_.get(), "COMMIT");
      upsert_ = Prepare(db_.get(), kUpsert);
      writer_ = std::thread([this] { WriterLoop(); });
    }
  }

  ~SqlitePreferenceStore() override {
    if (!db_) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    Flush();
    begin_.reset();
    commit_.reset();
    upsert_.reset();
  }

  SqlitePreferenceStore(const SqlitePreferenceStore&) = delete;
  SqlitePreferenceStore& operator=(const SqlitePreferenceStore&) = delete;

  bool HasKey(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    return values_.Has(key);
  }
  int32_t GetInt(std::string_view key) const override { return Get<int32_t>(key); }
  float GetFloat(std::string_view key) const override { return Get<float>(key); }
  std::string GetString(std::string_view key) const override { return Get<std::string>(key); }
  void SetInt(std::string_view key, int32_t value) override { Set(key, value); }
  void SetFloat(std::string_view key, float value) override { Set(key, value); }
  void SetString(std::string_view key, std::string_view value) override { Set(key, value); }

  std::vector<PreferenceEntry> Entries() const override {
    std::lock_guard lock(mutex_);
    return values_.Entries();
  }

  void EndFrame() override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (open_.empty()) return;
      wake = MarkWholeLocked();
    }
    if (wake) wake_.notify_one();
  }

  // Called between frames, so every change so far is whole. The sync that makes it outlast a power
  // cut comes from the checkpoint, which writes the journal's commits into the file.
  bool Flush() override {
    if (!db_) return false;
    std::lock_guard dbLock(dbMutex_);
    {
      std::lock_guard lock(mutex_);
      MarkWholeLocked();
    }
    if (!WriteReadyLocked()) return false;
    if (!unsynced_) return true;
    bool ok = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) ==
              SQLITE_OK;
    if (ok) unsynced_ = false;
    return ok;
  }

 private:
  template <typename T>
  T Get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.Get<T>(key);
  }

  // Only memory is touched here; the change waits in open_ until its frame has ended.
  template <typename V>
  void Set(std::string_view key, V value) {
    std::lock_guard lock(mutex_);
    if (!values_.Put(key, value) || !db_) return;
    const PreferenceValue& stored = values_.map().find(key)->second;
    if (open_.empty()) openSince_ = std::chrono::steady_clock::now();
    if (auto it = open_.find(key); it != open_.end()) {
      it->second = stored;
    } else {
      open_.emplace(std::string(key), stored);
    }
  }

  // Moves the open changes under the whole ones; true when the writer has new work.
  bool MarkWholeLocked() {
    if (open_.empty()) return false;
    if (ready_.empty()) {
      ready_.swap(open_);
      readySince_ = openSince_;
      return true;
    }
    for (auto& [key, value] : open_) ready_.insert_or_assign(key, std::move(value));
    open_.clear();
    return false;
  }

  // Commits the whole changes at most once a period, once the oldest of them has waited most of it
  // (PreferenceCommitStart): at the window's pace one commit gathers a second of frames, and a kill
  // loses nothing older than a second.
  void WriterLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !ready_.empty(); });
      if (stop_) return;
      // The destructor's own flush writes whatever is still waiting.
      SteadyTime due = std::max(PreferenceCommitStart(readySince_, lastStart_, commitPeriod_), retryAt_);
      if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
      if (ready_.empty()) continue;  // a flush took them meanwhile
      lock.unlock();
      {
        std::lock_guard dbLock(dbMutex_);
        WriteReadyLocked();
      }
      lock.lock();
    }
  }

  // Writes every whole change in one transaction; dbMutex_ is held, so batches reach the file in the
  // order they were taken. A failed batch goes back under any newer changes of the same keys, and is
  // tried again a second later.
  bool WriteReadyLocked() {
    PreferenceValues::Map batch;
    SteadyTime since;
    {
      std::lock_guard lock(mutex_);
      batch.swap(ready_);
      since = readySince_;
      if (!batch.empty()) lastStart_ = std::chrono::steady_clock::now();
    }
    if (batch.empty()) return !failing_;
    std::string problem;
    if (WriteBatch(batch, problem)) {
      if (failing_) log_.Write("preference file " + path_ + " is written again");
      failing_ = false;
      unsynced_ = true;
      return true;
    }
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, value] : batch) ready_.try_emplace(key, std::move(value));
      readySince_ = since;
      retryAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    // One line when the trouble starts, not one every retry.
    if (!failing_) log_.Write("cannot write the preference file " + path_ + " (" + problem + "); will retry");
    failing_ = true;
    return false;
  }

  static bool Step(sqlite3_stmt* statement) {
    bool ok = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return ok;
  }

  bool WriteBatch(const PreferenceValues::Map& batch, std::string& problem) {
    sqlite3* db = db_.get();
    bool ok = begin_ && commit_ && upsert_ && Step(begin_.get());
    for (auto it = batch.begin(); ok && it != batch.end(); ++it) {
      sqlite3_stmt* upsert = upsert_.get();
      ok = sqlite3_bind_text(upsert, 1, it->first.data(), static_cast<int>(it->first.size()),
                             SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_bind_int(upsert, 2, static_cast<int>(it->second.index())) == SQLITE_OK &&
           BindValue(upsert, 3, it->second) == SQLITE_OK && Step(upsert);
      sqlite3_clear_bindings(upsert);
    }
    if (ok) ok = Step(commit_.get());
    if (!ok) {
      problem = sqlite3_errmsg(db);
      if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
    }
    return ok;
  }

  const std::string path_;
  Log& log_;
  const std::chrono::microseconds commitPeriod_;

  std::mutex dbMutex_;  // guards db_ use, the statements, failing_ and unsynced_
  DbPtr db_;
  StatementPtr begin_;
  StatementPtr commit_;
  StatementPtr upsert_;
  bool failing_ = false;
  bool unsynced_ = false;  // a commit since the last checkpoint, not yet safe from a power cut

  mutable std::mutex mutex_;  // guards everything below; never held across disk work
  PreferenceValues values_;
  PreferenceValues::Map open_;   // changed by the frame in progress (or the press being handled)
  SteadyTime openSince_;         // when the oldest of them was made
  PreferenceValues::Map ready_;  // changed by ended frames, not yet taken for a commit
  SteadyTime readySince_;
  SteadyTime lastStart_;  // when the last commit took its changes
  SteadyTime retryAt_;
  bool stop_ = false;
  std::condition_variable wake_;

  std::thread writer_;
};

}  // namespace

OpenedPreferenceStore OpenSqlitePreferenceStore(const std::string& dataDir, Log& log,
                                                SqliteStoreOptions options) {
  std::string path = (dataDir.empty() ? std::string(".") : dataDir) + "/" + kPreferenceFileName;
  auto inMemory = [&](const std::string& why, PreferenceValues values = {}) {
    std::string warning = why + "; the game's state is kept in memory only and will be lost when it ends";
    log.Write(warning);
    return OpenedPreferenceStore{
        std::make_unique<SqlitePreferenceStore>(path, nullptr, std::move(values), log, options.commitPeriod),
        Status::Internal(warning)};
  };
  auto opened = [&](DbPtr db, PreferenceValues values) {
    return OpenedPreferenceStore{std::make_unique<SqlitePreferenceStore>(
                                     path, std::move(db), std::move(values), log, options.commitPeriod),
                                 Status::Ok()};
  };
  if (!EnsureFolder(ParentFolder(path)))
    return inMemory("cannot create the data folder " + ParentFolder(path));

  DbPtr db;
  PreferenceValues values;
  std::string problem;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    switch (OpenExisting(path, db, values, problem, log)) {
      case OpenOutcome::kOpened:
        return opened(std::move(db), std::move(values));
      case OpenOutcome::kFailed:
        return inMemory("cannot use the preference file " + path + " (" + problem + ")", std::move(values));
      case OpenOutcome::kDamaged:
        break;
    }
    std::optional<std::string> kept = KeepAside(path, "damaged");
    if (!kept) {
      return inMemory("preference file " + path + " is damaged (" + problem +
                      ") and cannot be moved aside (" + std::strerror(errno) + ")");
    }
    // Its journal files belong to the kept copy; left here they could be read into the fresh file.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string from = path + suffix;
      std::string to = *kept + suffix;
      if (FileExists(from) && !MoveWithoutReplacing(from, to)) {
        return inMemory("preference file " + path + " is damaged (" + problem + "); kept it as " + *kept +
                        " but cannot move " + from + " aside");
      }
    }
    log.Write("preference file " + path + " is damaged (" + problem + "); kept it as " + *kept +
              " and started from a fresh store");
    values = PreferenceValues();
  } else if (errno != ENOENT) {
    return inMemory("cannot use the preference file " + path + " (" + std::strerror(errno) + ")");
  }
  if (!CreateFresh(path, db, problem))
    return inMemory("cannot create the preference file " + path + " (" + problem + ")");
  return opened(std::move(db), std::move(values));
}

}  // namespace hv
