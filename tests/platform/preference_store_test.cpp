/*
 * Tests the preference stores in two layers: read and write rules run against both the memory
 * store and the SQLite store, then tests of the SQLite store alone cover timing, sudden death,
 * damaged files and machine faults. Changes gather in the store and go to the file after EndFrame,
 * on Flush or on destruction, so many tests close a store in an inner block or with reset before
 * they look at the file. Children are forked where a process must be killed or must carry a limit
 * or another user, and the parent judges the file they leave.
 */
#include "platform/preference_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "platform/data_folder.h"
#include "platform/log.h"
#include "platform/sqlite_preference_store.h"
#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Comparing bits tells -0.0 from 0.0, which == calls equal, and lets a NaN match itself, which ==
// denies.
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

  // Reopening uses the same folder, so a new SQLite store finds what the last one saved, while a
  // new memory store starts empty.
  std::unique_ptr<PreferenceStore> Open() {
    return GetParam() == StoreKind::kMemory ? MakeMemoryPreferenceStore()
                                            : OpenSqlitePreferenceStore(folder_.path(), log_).store;
  }

  // For the lasting store the checks after this run against what came back from the file.
  void ReopenIfLasting() {
    if (GetParam() == StoreKind::kMemory) return;
    // The old store must be gone first: a plain assignment would run Open, and so read the file,
    // before the old store's destructor had written its last changes.
    store_.reset();
    store_ = Open();
  }

  TempFolder folder_;
  RecordingLog log_;
  // Declared last so that it is destroyed first, while the folder and the log it was opened with
  // still exist.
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
  // The values sit where a detour through another type would show: NaN payloads, both zeros, the
  // ends of the integer range, text outside ASCII. The string with a zero byte needs its length of
  // 3, since the plain constructor would stop after "a".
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
    // The held type picks the setter. The branches must be if constexpr, because the lambda is
    // compiled for each type and SetInt with a string would not compile.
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
      // A NaN differs from itself, so EXPECT_EQ on the floats would fail for the two NaN entries
      // even when they came back unchanged.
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
  // Writing a key under a second type must not leave the first value beside it: four writes to two
  // keys give two entries, "lvl" before "pigs".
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
  // The order goes by byte value and not by alphabet: the capital L (76) comes before the small b
  // (98).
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
  std::unique_ptr<PreferenceStore> Open() { return OpenSqlitePreferenceStore(folder_.path(), log_).store; }

  // Reads a key straight from the file, as another process would; nullopt while it is not there.
  std::optional<int> IntInFile(const std::string& key) {
    sqlite3* db = nullptr;
    std::optional<int> found;
    // Read-only opening cannot create the file, so polling from here does not disturb the store
    // under test. A missing file or table ends as nullopt, the same as a missing key.
    if (sqlite3_open_v2(FilePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?1", -1, &query, nullptr) ==
          SQLITE_OK) {
        sqlite3_bind_text(query, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query) == SQLITE_ROW) found = sqlite3_column_int(query, 0);
      }
      // Finalizing a null statement does nothing, so this also serves when the prepare failed.
      sqlite3_finalize(query);
    }
    // SQLite can hand back a handle even when opening fails, so the close stands outside the
    // success branch.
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
    // A directory is listed in no particular order; sorting makes the result the same from call to
    // call.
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
  // No Flush here: the destructor alone has to bring the last two changes to the file.
  store.reset();
  store = Open();
  EXPECT_EQ(store->GetInt("lvl"), 5);
  EXPECT_EQ(store->GetString("LastSession"), "2026-12-23 14:05:09");
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SqliteStoreTest, ChangesReachTheFileByThemselves) {
  auto store = Open();
  store->SetInt("lvl", 12);
  // Until its frame has ended a change may be one half of something: it stays out of the file.
  std::this_thread::sleep_for(1500ms);
  // The wait was longer than the one-second promise, so a store that committed without regard to
  // frames would have written the value by now.
  EXPECT_EQ(IntInFile("lvl"), std::nullopt);
  store->EndFrame();
  // The promise is one second; the poll allows for a loaded machine without asserting a time.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // An empty optional compares unequal to 12, so the loop goes on while the key is missing as well
  // as while it holds something else.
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
  auto store = OpenSqlitePreferenceStore(folder, log).store;
  // A log line at opening means trouble with the file the last round left. The child exits by
  // itself, which the parent notices because it expects death by signal.
  if (!log.Take().empty()) _exit(3);
  int64_t lastReport = 0;
  // Goes on from the stored value, so the counter keeps growing from round to round and a loss in
  // a later round cannot hide behind a restart at 1.
  for (int32_t counter = store->GetInt("counter") + 1;; ++counter) {
    store->SetInt("counter", counter);
    for (int k = 0; k < 39; ++k) store->SetFloat("key" + std::to_string(k), static_cast<float>(counter));
    store->EndFrame();
    // The time is read after EndFrame, so a reported counter was in the store, with its frame
    // closed, no later than this moment.
    int64_t now = NowNanos();
    // At most one report a millisecond: the parent has fewer records to drain, and the loop spends
    // its time on the store instead of the pipe.
    if (now - lastReport > 1'000'000) {
      Progress progress{counter, now};
      // A record this small goes into the pipe in one piece, so a kill cannot leave half a record
      // for the parent to misread.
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
      // Does not return, so the child cannot run on into the parent's checks.
      WriteUntilKilled(folder_.path(), fds[1]);
    }
    // With the parent's copy of the write end closed, the dead child's was the last one, and the
    // draining loop below meets the end of the pipe.
    close(fds[1]);

    std::vector<Progress> reports;
    // Waits up to the given time and takes as many records as one read brings. False means that
    // nothing came in time or that the pipe has ended.
    auto readReports = [&](int timeoutMillis) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, timeoutMillis) <= 0) return false;
      Progress batch[256];
      ssize_t n = read(fds[0], batch, sizeof batch);
      if (n <= 0) return false;
      reports.insert(reports.end(), batch, batch + n / static_cast<ssize_t>(sizeof(Progress)));
      return true;
    };
    // The parent keeps reading until this moment instead of sleeping, so the pipe does not fill up
    // and stall the child. A poll waits for the time left, at least 1 ms.
    int64_t killAt = NowNanos() + lifeMillis(random) * 1'000'000LL;
    while (NowNanos() < killAt) readReports(std::max<int64_t>(1, (killAt - NowNanos()) / 1'000'000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int64_t killedAt = NowNanos();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with status " << WEXITSTATUS(status);
    // Reports written just before the kill stay in the pipe after the writer is dead; they are
    // collected before judging.
    while (readReports(0)) {
    }
    close(fds[0]);

    int32_t required = 0;
    for (const Progress& p : reports) {
      // Keeps the highest counter that was at least a second old. With the kill at 2.0 s and
      // reports of 300 at 0.9 s and 350 at 1.1 s, 300 is required and 350 may be lost.
      if (p.nanos <= killedAt - 1'000'000'000LL) required = std::max(required, p.counter);
    }
    // Guards against an empty test: if no report of this round were old enough, required would
    // stay 0 and the checks below would hold for any file.
    ASSERT_GT(required, previous) << "the child made no progress worth checking";
    auto store = Open();
    EXPECT_FALSE(AnyLineHas(log_.Take(), "damaged"));
    EXPECT_GE(store->GetInt("counter"), required);
    // The other keys are written in the same frame as the counter, so they must have reached at
    // least the same value. They may be higher, as later frames can be on file too.
    for (int k = 0; k < 39; ++k) EXPECT_GE(store->GetFloat("key" + std::to_string(k)), required) << k;
    previous = store->GetInt("counter");
  }
}

// When a commit starts, in milliseconds from the last commit's start, for changes waiting since
// `oldest`: they gather for nine tenths of the period, commits come at most once a period, and a
// change that came just after a commit started still reaches the file within its period.
struct CommitStartCase {
  const char* name;
  double oldest;
  double lastStart;
  double period;
  double start;
};

void PrintTo(const CommitStartCase& c, std::ostream* out) { *out << c.name; }

class PreferenceCommitStartTest : public ::testing::TestWithParam<CommitStartCase> {};

TEST_P(PreferenceCommitStartTest, StartsWhenTheRulesAllow) {
  const CommitStartCase& c = GetParam();
  using Millis = std::chrono::duration<double, std::milli>;
  const auto at = [](double millis) {
    // The shift of a million milliseconds keeps the times positive, even for the case that begins
    // at -10; subtracting at(0) takes it out again.
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(Millis(1e6 + millis)));
  };
  const auto period = std::chrono::duration_cast<std::chrono::microseconds>(Millis(c.period));
  // The tolerance is one microsecond, room for the rounding of doubles and the cut to whole clock
  // ticks.
  EXPECT_NEAR(Millis(PreferenceCommitStart(at(c.oldest), at(c.lastStart), period) - at(0)).count(), c.start,
              0.001);
}

// The expected starts all follow one sum: the later of oldest + 0.9 period and lastStart + period,
// but no later than oldest + 0.98 period. For oldest 5 that is 905, raised to 1000, then held to
// 985; for 50 it is 950, raised to 1000, below the limit of 1030. For 400 the gathering time
// decides: 1300.
INSTANTIATE_TEST_SUITE_P(
    Rules, PreferenceCommitStartTest,
    ::testing::Values(
        CommitStartCase{"a_change_after_a_quiet_time_gathers_for_0_9_s", 5000, 0, 1000, 5900},
        CommitStartCase{"a_change_late_in_the_second_gathers_for_0_9_s", 400, 0, 1000, 1300},
        CommitStartCase{"no_sooner_than_a_second_after_the_last_start", 50, 0, 1000, 1000},
        CommitStartCase{"a_change_just_after_a_start_is_in_the_file_within_its_second", 5, 0, 1000, 985},
        CommitStartCase{"a_frame_begun_before_the_start_counts_from_its_first_change", -10, 0, 1000, 970},
        CommitStartCase{"the_period_scales_every_rule", 0.05, 0, 10, 9.85}),
    [](const auto& info) { return std::string(info.param.name); });

// The shop's rule in small: the n-th purchase of an upgrade costs 10 n and adds n to the yield, and
// the balance is what is left of a million. A file where these disagree holds half a purchase.
float PriceOf(int32_t count) { return 10.0f * static_cast<float>(count); }
// The sum of 1 to count: three purchases yield 1 + 2 + 3 = 6.
float YieldOf(int32_t count) { return static_cast<float>(count * (count + 1) / 2); }
// The prices add up to 5 n (n + 1): after three purchases 10 + 20 + 30 = 60 is spent and 999940 is
// left. Writer and checker use the same function, so an exact comparison holds even where the
// float rounds.
float BalanceAfter(int32_t count) { return 1e6f - 5.0f * static_cast<float>(count * (count + 1)); }

// Runs in the forked child until it is killed: one purchase a frame, written as the shop's frame writes
// it, the balance first and the upgrade's fields after the frame's other work.
[[noreturn]] void BuyUntilKilled(const std::string& folder) {
  RecordingLog log;
  auto store = OpenSqlitePreferenceStore(folder, log).store;
  // Resumes from the stored count, so the file carries one unbroken series of purchases through
  // the rounds.
  for (int32_t count = store->GetInt("up1Click") + 1;; ++count) {
    store->SetFloat("pigs", BalanceAfter(count));
    for (int k = 0; k < 20; ++k) store->SetFloat("key" + std::to_string(k), static_cast<float>(count));
    // The rest of the frame (texts laid out, numbers formatted) comes between the writes.
    auto until = std::chrono::steady_clock::now() + 100us;
    // Spinning for 100 microseconds widens the gap between the balance and the upgrade's fields. A
    // store that committed in mid-frame would often do it here and leave the two disagreeing.
    while (std::chrono::steady_clock::now() < until) {
    }
    store->SetInt("up1Click", count);
    store->SetFloat("costClick1", PriceOf(count));
    store->SetFloat("profitClick1", YieldOf(count));
    // The boundary the test relies on: the writes since the last EndFrame reach the file together
    // or not at all.
    store->EndFrame();
    usleep(100);
  }
}

TEST_F(SqliteStoreTest, KillNeverLeavesHalfAPurchase) {
  std::random_device seedSource;
  unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lifeMillis(1000, 2000);
  int32_t previous = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) BuyUntilKilled(folder_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(lifeMillis(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with status " << WEXITSTATUS(status);

    // Opened after waitpid, when the child and the locks it held on the file are gone.
    auto store = Open();
    int32_t count = store->GetInt("up1Click");
    EXPECT_EQ(store->GetFloat("costClick1"), PriceOf(count)) << "count " << count;
    EXPECT_EQ(store->GetFloat("profitClick1"), YieldOf(count)) << "count " << count;
    // At count 0 this expects a million, which an empty store's 0 does not match, so a purchase
    // must be on file by the end of the first round.
    EXPECT_EQ(store->GetFloat("pigs"), BalanceAfter(count)) << "count " << count;
    for (int k = 0; k < 20; ++k)
      EXPECT_EQ(store->GetFloat("key" + std::to_string(k)), static_cast<float>(count));
    // The count may stand still if nothing was committed in a round, but a kill must not bring
    // back an older state.
    EXPECT_GE(count, previous);
    previous = count;
  }
  EXPECT_GT(previous, 0) << "no purchase reached the file";
}

// A valid store file holding enough entries to span many pages.
std::string MakeValidFileBytes(const std::string& folder) {
  RecordingLog log;
  {
    // The store lives in its own block: its destructor writes the entries and closes the file
    // before the bytes are read.
    auto store = OpenSqlitePreferenceStore(folder, log).store;
    // 400 values of 200 characters are 80000 bytes. The letter follows from the index, so a test
    // can work out what a key should hold: key13 is 200 times 'n'.
    for (int i = 0; i < 400; ++i) store->SetString("key" + std::to_string(i), std::string(200, 'a' + i % 26));
  }
  std::string path = folder + "/" + kPreferenceFileName;
  std::string bytes = ReadFile(path);
  // Leaves the folder free of the file, so it can be used again for the edited copies.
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
  // Leaving write-ahead mode moves the pending changes into the main file and removes the journal,
  // so the bytes read below hold the whole database.
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string edited = ReadFile(path);
  std::filesystem::remove(path);
  return edited;
}

// Gives the bytes of a sound SQLite database with someone else's table: it opens without error, so
// it has to be refused for its content.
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
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases fail at different depths: some are no database, some break off, some are sound files
  // of another kind. The overwritten page replaces bytes 8192 to 12287 and keeps the length, so
  // the start of the file still looks right.
  const std::vector<Case> cases = {
      {"garbage", std::string(5000, '\x5a')},
      {"short garbage", "not a database"},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"header only", valid.substr(0, 100)},
      {"foreign schema", MakeForeignDatabaseBytes(scratch.path())},
      {"one byte", "x"},
      {"not ours", Edited(scratch.path(), valid, "PRAGMA application_id = 7")},
      {"overwritten page", valid.substr(0, 8192) + std::string(4096, '\xff') + valid.substr(12288)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder and their copies pile up, so what is new is found by comparing
    // with this list.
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
    // Found as the copy that was not there before, which needs no assumption about how the names
    // sort.
    std::string newest;
    for (const std::string& k : kept) {
      if (std::find(keptBefore.begin(), keptBefore.end(), k) == keptBefore.end()) newest = k;
    }
    EXPECT_EQ(ReadFile(newest), c.bytes) << "the kept copy holds the original bytes";
    EXPECT_EQ(Open()->GetInt("lvl"), 3) << "the fresh store lasts";
    EXPECT_TRUE(log_.Take().empty());
  }
}

TEST_F(SqliteStoreTest, AnEntryThatDoesNotReadCountsAsAbsentAndTheRestReads) {
  TempFolder scratch;
  std::string valid = MakeValidFileBytes(scratch.path());
  struct Case {
    const char* name;
    const char* sql;
    std::string key;  // the entry that does not read
  };
  // Each statement spoils one row and leaves the database itself sound. 4294967296 is 2 to the
  // power 32, which would turn into 0 if it were cut to 32 bits unnoticed; the float case holds
  // two bytes where a float takes four.
  const std::vector<Case> cases = {
      {"text labelled a number", "UPDATE prefs SET type = 0 WHERE key = 'key7'", "key7"},
      {"text labelled a float", "UPDATE prefs SET type = 1 WHERE key = 'key8'", "key8"},
      {"unknown type", "UPDATE prefs SET type = 9 WHERE key = 'key9'", "key9"},
      {"number beyond 32 bits", "UPDATE prefs SET type = 0, value = 4294967296 WHERE key = 'key10'", "key10"},
      {"float of the wrong size", "UPDATE prefs SET type = 1, value = x'0102' WHERE key = 'key11'", "key11"},
      {"key not text", "UPDATE prefs SET key = x'6b65793132' WHERE key = 'key12'", "key12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = Edited(scratch.path(), valid, c.sql);
    WriteFile(FilePath(), edited);
    {
      auto store = Open();
      std::vector<std::string> lines = log_.Take();
      ASSERT_EQ(lines.size(), 1u) << "one line for the one entry";
      EXPECT_THAT(lines[0], HasSubstr(FilePath()));
      EXPECT_FALSE(store->HasKey(c.key));
      EXPECT_EQ(store->GetString(c.key), "");
      // One of the 400 entries is lost and no more.
      EXPECT_EQ(store->Entries().size(), 399u);
      EXPECT_EQ(store->GetString("key13"), std::string(200, 'a' + 13));
      // A bad row does not condemn the file: nothing is put aside, unlike in the damaged cases
      // above.
      EXPECT_TRUE(KeptCopies().empty());
      store->SetString(c.key, "written again");
    }
    auto store = Open();
    EXPECT_EQ(store->GetString(c.key), "written again") << "the game's next write of the key replaces it";
    // The next case starts from its own edited file, without what this one wrote.
    std::filesystem::remove(FilePath());
    // Drops whatever the reopening logged, so that the next case's count of one line starts from
    // zero.
    log_.Take();
  }
}

TEST_F(SqliteStoreTest, AFileOfANewerFormatIsLeftAsItIs) {
  TempFolder scratch;
  std::string newer = Edited(scratch.path(), MakeValidFileBytes(scratch.path()), "PRAGMA user_version = 2");
  WriteFile(FilePath(), newer);
  {
    // Calls the function directly because the fixture's Open passes on the store and drops the
    // status, which is checked here.
    OpenedPreferenceStore opened = OpenSqlitePreferenceStore(folder_.path(), log_);
    EXPECT_FALSE(opened.status.ok());
    EXPECT_THAT(opened.status.message(), HasSubstr("newer version"));
    EXPECT_THAT(opened.status.message(), HasSubstr("memory only"));
    EXPECT_EQ(log_.Take().size(), 1u);
    opened.store->SetInt("lvl", 9);
    EXPECT_EQ(opened.store->GetInt("lvl"), 9) << "the game plays on in memory";
    // The store works, but nothing it holds will last, and Flush has to say so.
    EXPECT_FALSE(opened.store->Flush());
  }
  // Compared after the store is destroyed, so a write on closing would be found too.
  EXPECT_EQ(ReadFile(FilePath()), newer);
  EXPECT_TRUE(KeptCopies().empty());
}

// A fault of the machine, not of the file, felt by a child process that opens the store (so that
// limits and a dropped user stay with it).
struct OpenFault {
  const char* name;
  // The data folder to open, made inside `folder`.
  std::function<std::string(const TempFolder& folder)> folder;
  // Makes the fault once the healthy file is in the folder.
  std::function<void(const std::string& dataDir)> make;
  // Runs in the child before it opens the store.
  std::function<void()> inChild;
  // Takes the fault away again.
  std::function<void(const std::string& dataDir)> clear;
};

constexpr uid_t kNobody = 65534;

// Writes a file even where the path is too long for a plain open: through its folder, step by step.
int OpenLongPath(const std::string& path, int flags) {
  // The walk begins at the root, so the path must be absolute. For "/a/b" the loop opens "a"
  // inside "/", then the last part "b" is opened inside "a" with the caller's flags.
  int at = ::open("/", O_RDONLY | O_DIRECTORY);
  std::string rest = path.substr(1);
  for (size_t slash; at >= 0 && (slash = rest.find('/')) != std::string::npos;
       rest = rest.substr(slash + 1)) {
    // A single name is passed per call, so the length of the whole path does not matter. The
    // folder above is closed right after, which leaves one descriptor open at a time.
    int next = ::openat(at, rest.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  if (at < 0) return -1;
  // The mode counts when the flags include O_CREAT; for plain reading it is ignored.
  int fd = ::openat(at, rest.c_str(), flags, 0600);
  ::close(at);
  return fd;
}

std::string ReadLongPath(const std::string& path) {
  // A file that cannot be opened gives an empty string, which then fails the comparison with the
  // healthy bytes.
  int fd = OpenLongPath(path, O_RDONLY);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  return bytes;
}

TEST_F(SqliteStoreTest, AHealthyFileIsNeverMovedAsideWhenItCannotBeOpened) {
  TempFolder scratch;
  // Runs at once and gives the bytes of a complete file with two known values; the store is closed
  // in its own block before the file is read.
  const std::string healthy = [&] {
    RecordingLog log;
    {
      auto store = OpenSqlitePreferenceStore(scratch.path(), log).store;
      store->SetInt("lvl", 7);
      store->SetFloat("pigs", 1234.5f);
    }
    std::string bytes = ReadFile(scratch / kPreferenceFileName);
    std::filesystem::remove(scratch / kPreferenceFileName);
    return bytes;
  }();
  auto plain = [](const TempFolder& f) { return f.path(); };
  auto nothing = [](const std::string&) {};
  const std::vector<OpenFault> cases = {
      {"a folder where its journal goes", plain,
       [](const std::string& dir) {
         // SQLite keeps its write-ahead journal under this name, and a folder there cannot be
         // opened as a file.
         std::filesystem::create_directory(dir + "/" + kPreferenceFileName + "-wal");
       },
       [] {},
       [](const std::string& dir) { std::filesystem::remove(dir + "/" + kPreferenceFileName + "-wal"); }},
      {"no room to write", plain, nothing,
       [] {
         // The files cannot grow past 4 KB: as on a full disk, the journal cannot be made.
         signal(SIGXFSZ, SIG_IGN);
         // A write past the limit raises SIGXFSZ, which would end the process; with the signal
         // ignored above, the write fails with an error the store can see.
         rlimit limit{4096, 4096};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       nothing},
      {"not readable by the player", plain,
       [](const std::string& dir) {
         chmod((dir + "/" + kPreferenceFileName).c_str(), 0);
         // Root reads every file: then the child plays as an ordinary user owning the folder, not the file.
         if (geteuid() == 0) {
           // Climbs from the data folder towards the root so that the ordinary user can reach the
           // file, and stops before /tmp itself changes hands.
           for (std::string p = dir; p.size() > 1 && p != "/tmp"; p = ParentFolder(p)) {
             if (p + "/" == ::testing::TempDir() || chown(p.c_str(), kNobody, static_cast<gid_t>(-1)) != 0)
               break;
           }
         }
       },
       [] {
         // Dropped after the fork and for good, so the parent stays root and can clear the fault
         // later.
         if (geteuid() == 0 && setuid(kNobody) != 0) _exit(20);
       },
       [](const std::string& dir) { chmod((dir + "/" + kPreferenceFileName).c_str(), 0600); }},
      {"a data folder path of 500 characters",
       [](const TempFolder& f) {
         // Grows by names of up to 100 characters: from 20 it goes to 121, 222, 323, 424 and, with
         // a last name of 76, to 501.
         std::string dir = f.path();
         while (dir.size() < 500) dir += "/" + std::string(std::min<size_t>(100, 500 - dir.size()), 'd');
         std::filesystem::create_directories(dir);
         return dir;
       },
       nothing, [] {}, nothing},
  };
  for (const OpenFault& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string dir = c.folder(folder);
    std::string path = dir + "/" + kPreferenceFileName;
    int fd = OpenLongPath(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, healthy.data(), healthy.size()), static_cast<ssize_t>(healthy.size()));
    ::close(fd);
    // The healthy file is complete before the fault is made; the other way round, a fault could
    // have kept it from being written.
    c.make(dir);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      c.inChild();
      RecordingLog log;
      int code = 0;
      {
        // In a block of its own because _exit runs no destructors: the store closes here, and a
        // write on closing would show in the comparison of the bytes.
        OpenedPreferenceStore opened = OpenSqlitePreferenceStore(dir, log);
        std::string message = opened.status.message() + "\n";
        // The text goes through a pipe since an exit code has no room for it; the parent prints it
        // when a check fails.
        if (write(report[1], message.data(), message.size()) < 0) code |= 64;
        std::vector<std::string> lines = log.Take();
        if (opened.status.ok()) code |= 1;
        if (lines.size() != 1 || lines[0].find("memory only") == std::string::npos) code |= 2;
        opened.store->SetInt("lvl", 99);
        if (opened.store->GetInt("lvl") != 99) code |= 4;
        if (opened.store->Flush()) code |= 8;
      }
      _exit(code);
    }
    // The parent's own write end has to go first, or the reading loop would wait for an end that
    // does not come.
    close(report[1]);
    std::string said;
    char buffer[512];
    // Reads to the end before waiting for the child, so a long message cannot block the child on a
    // full pipe while the parent waits for it.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: opened as if fine, 2: not one warning, 4/8: not in memory; said: " << said;
    EXPECT_THAT(said, HasSubstr("memory only"));

    // Comes before the checks because the file may be unreadable, even for the parent, until its
    // mode is restored.
    c.clear(dir);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary file.
    EXPECT_TRUE(ReadLongPath(path) == healthy) << "the file is left exactly where it was, as it was";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("damaged")));
    // The long path cannot be cleared away as the other faults can, so reopening is tried for the
    // short paths.
    if (path.size() < 500) {
      RecordingLog log;
      OpenedPreferenceStore again = OpenSqlitePreferenceStore(dir, log);
      EXPECT_TRUE(again.status.ok()) << again.status.message();
      EXPECT_EQ(again.store->GetInt("lvl"), 7) << "the next start reads the farm";
      EXPECT_EQ(again.store->GetFloat("pigs"), 1234.5f);
    }
  }
}

TEST_F(SqliteStoreTest, TheFileIsPrivateToThePlayer) {
  auto store = Open();
  // The store stays open during the check: SQLite removes the -wal file when the last connection
  // closes, and its mode could not be looked at.
  store->SetInt("lvl", 1);
  ASSERT_TRUE(store->Flush());
  for (const std::string& name :
       {std::string(kPreferenceFileName), std::string(kPreferenceFileName) + "-wal"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(SqliteStoreTest, EmptyFileIsTakenOverWithoutACopy) {
  WriteFile(FilePath(), "");
  // The temporary store is destroyed at the end of the statement, which writes the value. A file
  // of no bytes thus counts as new, while a file of one byte counts as damaged above.
  Open()->SetInt("lvl", 2);
  EXPECT_EQ(Open()->GetInt("lvl"), 2);
  EXPECT_TRUE(KeptCopies().empty());
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SqliteStoreTest, WithoutAUsableFolderTheGameRunsInMemory) {
  // The tests may run as root, for whom no folder is read-only; a folder under a plain file cannot be
  // made by anyone.
  WriteFile(folder_ / "plain", "x");
  auto store = OpenSqlitePreferenceStore(folder_ / "plain/haverloo", log_).store;
  std::vector<std::string> lines = log_.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("memory only"));
  store->SetFloat("pigs", 9.5f);
  EXPECT_EQ(store->GetFloat("pigs"), 9.5f);
  // Reads and writes work as usual here; the failed Flush is how a caller learns that the values
  // will not outlive the process.
  EXPECT_FALSE(store->Flush());
}

}  // namespace
}  // namespace hv::testing
