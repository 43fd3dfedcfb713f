#include "platform/preference_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "platform/log.h"
#include "platform/sqlite_preference_store.h"
#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& word) {
  for (const std::string& line : lines) {
    if (line.find(word) != std::string::npos) return true;
  }
  return false;
}

// ---- The operation rules, the same for every store ----

enum class StoreKind { kMemory, kSqlite };

class PreferenceStoreRulesTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { store_ = Open(); }

  std::unique_ptr<PreferenceStore> Open() {
    return GetParam() == StoreKind::kMemory ? MakeMemoryPreferenceStore()
                                            : OpenSqlitePreferenceStore(folder_.path(), log_);
  }

  // For the lasting store the checks after this run against what came back from the file.
  void ReopenIfLasting() {
    if (GetParam() == StoreKind::kMemory) return;
    store_.reset();
    store_ = Open();
  }

  TempFolder folder_;
  RecordingLog log_;
  std::unique_ptr<PreferenceStore> store_;
};

TEST_P(PreferenceStoreRulesTest, AbsentKeyReadsZeroAndEmpty) {
  EXPECT_FALSE(store_->HasKey("pigs"));
  EXPECT_EQ(store_->GetInt("pigs"), 0);
  EXPECT_EQ(Bits(store_->GetFloat("pigs")), Bits(0.0f));
  EXPECT_EQ(store_->GetString("pigs"), "");
  EXPECT_TRUE(store_->Entries().empty());
}

TEST_P(PreferenceStoreRulesTest, EveryValueReadsBackExactly) {
  struct Case {
    std::string key;
    PreferenceValue value;
  };
  const std::vector<Case> cases = {
      {"intMin", std::numeric_limits<int32_t>::min()},
      {"intMax", std::numeric_limits<int32_t>::max()},
      {"intZero", 0},
      {"negativeZero", -0.0f},
      {"nanWithPayload", std::bit_cast<float>(0x7fc01234u)},
      {"negativeNan", std::bit_cast<float>(0xffc00001u)},
      {"infinity", std::numeric_limits<float>::infinity()},
      {"minusInfinity", -std::numeric_limits<float>::infinity()},
      {"smallestDenormal", std::numeric_limits<float>::denorm_min()},
      {"largestFloat", std::numeric_limits<float>::max()},
      {"notWholeAbove2p24", 16777218.0f},
      {"premiumTime", -12.3f},
      {"emptyString", std::string()},
      {"language", std::string("ua")},
      {"nickname", std::string("Ґаздиня їжака")},
      {"embeddedZero", std::string("a\0b", 3)},
      {"long", std::string(100000, 'x')},
      {"", std::string("empty key")},
  };
  // A value over an equal-comparing one of other bits must not be taken for a repeat.
  store_->SetFloat("negativeZero", 0.0f);
  for (const Case& c : cases) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int32_t>) store_->SetInt(c.key, v);
          if constexpr (std::is_same_v<T, float>) store_->SetFloat(c.key, v);
          if constexpr (std::is_same_v<T, std::string>) store_->SetString(c.key, v);
        },
        c.value);
  }
  ReopenIfLasting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(store_->HasKey(c.key));
    if (const int32_t* i = std::get_if<int32_t>(&c.value)) {
      EXPECT_EQ(store_->GetInt(c.key), *i);
    } else if (const float* f = std::get_if<float>(&c.value)) {
      EXPECT_EQ(Bits(store_->GetFloat(c.key)), Bits(*f));
    } else {
      EXPECT_EQ(store_->GetString(c.key), std::get<std::string>(c.value));
    }
  }
}

TEST_P(PreferenceStoreRulesTest, WritingAnotherTypeReplacesTheValue) {
  store_->SetInt("lvl", 7);
  store_->SetString("lvl", "seven");
  store_->SetFloat("pigs", 2.5f);
  store_->SetInt("pigs", 3);
  ReopenIfLasting();
  EXPECT_EQ(store_->GetString("lvl"), "seven");
  EXPECT_EQ(store_->GetInt("lvl"), 0) << "a read of another type gives the absent value";
  EXPECT_EQ(store_->GetInt("pigs"), 3);
  EXPECT_EQ(store_->GetFloat("pigs"), 0.0f);
  ASSERT_EQ(store_->Entries().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<std::string>(store_->Entries()[0].value));
  EXPECT_TRUE(std::holds_alternative<int32_t>(store_->Entries()[1].value));
}

TEST_P(PreferenceStoreRulesTest, EntriesAreSortedByKey) {
  for (const char* key : {"pigs", "LastSession", "up1Click", "bg_volume", "moneyPigs"})
    store_->SetInt(key, 1);
  ReopenIfLasting();
  std::vector<std::string> keys;
  for (const PreferenceEntry& entry : store_->Entries()) keys.push_back(entry.key);
  EXPECT_THAT(keys, ::testing::ElementsAre("LastSession", "bg_volume", "moneyPigs", "pigs", "up1Click"));
}

INSTANTIATE_TEST_SUITE_P(Stores, PreferenceStoreRulesTest,
                         ::testing::Values(StoreKind::kMemory, StoreKind::kSqlite), [](const auto& info) {
                           return info.param == StoreKind::kMemory ? "Memory" : "Sqlite";
                         });

// ---- The SQLite store's own promises ----

class SqliteStoreTest : public ::testing::Test {
 protected:
  std::string FilePath() const { return folder_ / kPreferenceFileName; }
  std::unique_ptr<PreferenceStore> Open() { return OpenSqlitePreferenceStore(folder_.path(), log_); }

  // Reads a key straight from the file, as another process would; nullopt while it is not there.
  std::optional<int> IntInFile(const std::string& key) {
    sqlite3* db = nullptr;
    std::optional<int> found;
    if (sqlite3_open_v2(FilePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?1", -1, &query, nullptr) ==
          SQLITE_OK) {
        sqlite3_bind_text(query, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query) == SQLITE_ROW) found = sqlite3_column_int(query, 0);
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return found;
  }

  // The copies kept beside the file, without their journal files.
  std::vector<std::string> KeptCopies() const {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      std::string name = entry.path().filename();
      if (name.starts_with(std::string(kPreferenceFileName) + ".damaged-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        kept.push_back(entry.path());
      }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  }

  TempFolder folder_;
  RecordingLog log_;
};

TEST_F(SqliteStoreTest, ReopenSeesChangesAfterFlushAndAfterDestruction) {
  auto store = Open();
  store->SetInt("lvl", 4);
  EXPECT_TRUE(store->Flush());
  EXPECT_EQ(Open()->GetInt("lvl"), 4) << "a second reader sees a flushed change while the first store lives";
  store->SetInt("lvl", 5);
  store->SetString("LastSession", "2026-12-23 14:05:09");
  store.reset();
  store = Open();
  EXPECT_EQ(store->GetInt("lvl"), 5);
  EXPECT_EQ(store->GetString("LastSession"), "2026-12-23 14:05:09");
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SqliteStoreTest, ChangesReachTheFileByThemselves) {
  auto store = Open();
  store->SetInt("lvl", 12);
  // The promise is one second; the poll allows for a loaded machine without asserting a time.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (IntInFile("lvl") != 12 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(IntInFile("lvl"), 12);
}

// The child's progress report: `counter` had been stored when the monotonic clock read `nanos`.
struct Progress {
  int32_t counter;
  int64_t nanos;
};

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs in the forked child until it is killed: stores a growing counter in a tight loop, with a
// frame's worth of other keys, and reports what it stored through the pipe.
[[noreturn]] void WriteUntilKilled(const std::string& folder, int reportFd) {
  RecordingLog log;
  auto store = OpenSqlitePreferenceStore(folder, log);
  if (!log.Take().empty()) _exit(3);
  int64_t lastReport = 0;
  for (int32_t counter = store->GetInt("counter") + 1;; ++counter) {
    store->SetInt("counter", counter);
    for (int k = 0; k < 39; ++k) store->SetFloat("key" + std::to_string(k), static_cast<float>(counter));
    int64_t now = NowNanos();
    if (now - lastReport > 1'000'000) {
      Progress progress{counter, now};
      if (write(reportFd, &progress, sizeof progress) != sizeof progress) _exit(4);
      lastReport = now;
    }
    // The game writes once a frame; a short pause per round keeps that rhythm far above any frame rate
    // without a tight loop that a loaded machine would turn into lock starvation of the writer.
    usleep(200);
  }
}

TEST_F(SqliteStoreTest, KillAtAnyMomentKeepsEveryChangeOlderThanOneSecond) {
  std::random_device seedSource;
  unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Long enough that a slow start of the child (a loaded machine, sanitizers) still leaves changes
  // older than a second to check.
  std::uniform_int_distribution<int> lifeMillis(1500, 2500);
  int32_t previous = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      WriteUntilKilled(folder_.path(), fds[1]);
    }
    close(fds[1]);

    std::vector<Progress> reports;
    auto readReports = [&](int timeoutMillis) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, timeoutMillis) <= 0) return false;
      Progress batch[256];
      ssize_t n = read(fds[0], batch, sizeof batch);
      if (n <= 0) return false;
      reports.insert(reports.end(), batch, batch + n / static_cast<ssize_t>(sizeof(Progress)));
      return true;
    };
    int64_t killAt = NowNanos() + lifeMillis(random) * 1'000'000LL;
    while (NowNanos() < killAt) readReports(std::max<int64_t>(1, (killAt - NowNanos()) / 1'000'000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int64_t killedAt = NowNanos();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with status " << WEXITSTATUS(status);
    while (readReports(0)) {
    }
    close(fds[0]);

    int32_t required = 0;
    for (const Progress& p : reports) {
      if (p.nanos <= killedAt - 1'000'000'000LL) required = std::max(required, p.counter);
    }
    ASSERT_GT(required, previous) << "the child made no progress worth checking";
    auto store = Open();
    EXPECT_FALSE(AnyLineHas(log_.Take(), "damaged"));
    EXPECT_GE(store->GetInt("counter"), required);
    for (int k = 0; k < 39; ++k) EXPECT_GE(store->GetFloat("key" + std::to_string(k)), required) << k;
    previous = store->GetInt("counter");
  }
}

// A valid store file holding enough entries to span many pages.
std::string MakeValidFileBytes(const std::string& folder) {
  RecordingLog log;
  {
    auto store = OpenSqlitePreferenceStore(folder, log);
    for (int i = 0; i < 400; ++i) store->SetString("key" + std::to_string(i), std::string(200, 'a' + i % 26));
  }
  std::string path = folder + "/" + kPreferenceFileName;
  std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

// The file's bytes after one SQL statement ran on them.
std::string Edited(const std::string& folder, const std::string& bytes, const char* sql) {
  std::string path = folder + "/edited.db";
  WriteFile(path, bytes);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string edited = ReadFile(path);
  std::filesystem::remove(path);
  return edited;
}

std::string MakeForeignDatabaseBytes(const std::string& folder) {
  std::string path = folder + "/foreign.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE scores(name TEXT, value INTEGER); INSERT INTO scores VALUES('a', 1);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

TEST_F(SqliteStoreTest, DamagedFileIsKeptAsideAndAFreshStoreStarts) {
  TempFolder scratch;
  std::string valid = MakeValidFileBytes(scratch.path());
  // A string entry that claims to be a number: the file reads but its content does not fit.
  std::string mislabelled = Edited(scratch.path(), valid, "UPDATE prefs SET type = 0 WHERE key = 'key7'");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"garbage", std::string(5000, '\x5a')},
      {"short garbage", "not a database"},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"header only", valid.substr(0, 100)},
      {"foreign schema", MakeForeignDatabaseBytes(scratch.path())},
      {"mislabelled entry", mislabelled},
      {"overwritten page", valid.substr(0, 8192) + std::string(4096, '\xff') + valid.substr(12288)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keptBefore = KeptCopies();
    WriteFile(FilePath(), c.bytes);
    {
      auto store = Open();
      std::vector<std::string> lines = log_.Take();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], HasSubstr("damaged"));
      EXPECT_THAT(lines[0], HasSubstr(FilePath()));
      EXPECT_TRUE(store->Entries().empty());
      store->SetInt("lvl", 3);
      EXPECT_TRUE(store->Flush());
    }
    std::vector<std::string> kept = KeptCopies();
    ASSERT_EQ(kept.size(), keptBefore.size() + 1) << "every damaged file gets its own copy";
    for (const std::string& earlier : keptBefore)
      EXPECT_NE(std::find(kept.begin(), kept.end(), earlier), kept.end());
    std::string newest;
    for (const std::string& k : kept) {
      if (std::find(keptBefore.begin(), keptBefore.end(), k) == keptBefore.end()) newest = k;
    }
    EXPECT_EQ(ReadFile(newest), c.bytes) << "the kept copy holds the original bytes";
    EXPECT_EQ(Open()->GetInt("lvl"), 3) << "the fresh store lasts";
    EXPECT_TRUE(log_.Take().empty());
  }
}

TEST_F(SqliteStoreTest, EmptyFileIsTakenOverWithoutACopy) {
  WriteFile(FilePath(), "");
  Open()->SetInt("lvl", 2);
  EXPECT_EQ(Open()->GetInt("lvl"), 2);
  EXPECT_TRUE(KeptCopies().empty());
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SqliteStoreTest, WithoutAUsableFolderTheGameRunsInMemory) {
  // The tests may run as root, for whom no folder is read-only; a folder under a plain file cannot be
  // made by anyone.
  WriteFile(folder_ / "plain", "x");
  auto store = OpenSqlitePreferenceStore(folder_ / "plain/haverloo", log_);
  std::vector<std::string> lines = log_.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("memory only"));
  store->SetFloat("pigs", 9.5f);
  EXPECT_EQ(store->GetFloat("pigs"), 9.5f);
  EXPECT_FALSE(store->Flush());
}

}  // namespace
}  // namespace hv::testing
