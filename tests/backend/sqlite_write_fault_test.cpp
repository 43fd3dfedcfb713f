// A server's SQLite database, or the game's own, whose file stops taking writes (a full disk, a file made
// read-only) and then takes them again, on the same open storage: each refused write fails with a reason the
// operator can act on and leaves nothing of itself, reads go on, and writes succeed again once the disk does.
// The fault is injected below SQLite, in the file layer every connection of the process goes through,
// so it also runs on machines that cannot mount a small disk (bench/faults.py does it for real).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/save_pages.h"
#include "backend/sqlite_storage.h"
#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using namespace hv::backend;

// The code every write of a file answers while set; SQLITE_OK lets writes through.
std::atomic<int> gWriteFault{SQLITE_OK};
// The code every sync of a WAL answers while set.
std::atomic<int> gWalSyncFault{SQLITE_OK};
// Writes made to WAL files, and how many of them a sync that has ended had begun after.
std::atomic<long> gWalWrites{0};
std::atomic<long> gDurableWalWrites{0};
// The same for writes made to database files; and the WAL headers written (a WAL made or started again)
// while a write to a database file was not synced yet.
std::atomic<long> gFileWrites{0};
std::atomic<long> gDurableFileWrites{0};
std::atomic<long> gWalHeaders{0};
std::atomic<long> gEarlyWalHeaders{0};

// WAL syncs held from going to the disk: each Hold() makes the next sync to begin after it wait, once it
// has begun (and so counted the writes it covers), until it is let go. They are numbered from 1 in the
// order they began, and let go in that order.
class SyncGate {
 public:
  void Hold() {
    std::lock_guard lock(mutex_);
    ++toHold_;
  }
  // Lets the held syncs up to number `n` go on.
  void Release(int n) {
    std::lock_guard lock(mutex_);
    released_ = std::max(released_, n);
    changed_.notify_all();
  }
  // Lets every held sync go on, and holds no more.
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    toHold_ = 0;
    released_ = std::numeric_limits<int>::max();
    changed_.notify_all();
  }
  // Waits up to `limit` for the held sync number `n` to have begun; true once it has.
  bool WaitUntilHeld(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= n; });
  }
  // Called by each WAL sync as it begins.
  void Pass() {
    std::unique_lock lock(mutex_);
    if (toHold_ == 0) return;
    --toHold_;
    const int number = ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= number; });
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    toHold_ = 0;
    held_ = 0;
    released_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int toHold_ = 0;
  int held_ = 0;
  int released_ = 0;
};
SyncGate gWalSyncGate;

struct FaultyFile {
  sqlite3_file base;  // first, so SQLite's pointer is ours
  sqlite3_file* real;
  bool wal;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file)->real; }

int Close(sqlite3_file* f) {
  int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
  sqlite3_free(Real(f));
  return rc;
}
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xRead(Real(f), out, n, at);
}
bool IsWal(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->wal; }
int Write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (int fault = gWriteFault.load(); fault != SQLITE_OK) return fault;
  if (IsWal(f) && at == 0) {
    ++gWalHeaders;
    if (gDurableFileWrites.load() < gFileWrites.load()) ++gEarlyWalHeaders;
  }
  int rc = Real(f)->pMethods->xWrite(Real(f), in, n, at);
  if (rc == SQLITE_OK) ++(IsWal(f) ? gWalWrites : gFileWrites);
  return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
  if (IsWal(f)) {
    if (int fault = gWalSyncFault.load(); fault != SQLITE_OK) return fault;
  }
  std::atomic<long>& writes = IsWal(f) ? gWalWrites : gFileWrites;
  std::atomic<long>& durableWrites = IsWal(f) ? gDurableWalWrites : gDurableFileWrites;
  long written = writes.load();
  if (IsWal(f)) gWalSyncGate.Pass();
  int rc = Real(f)->pMethods->xSync(Real(f), flags);
  if (rc == SQLITE_OK) {
    long durable = durableWrites.load();
    while (durable < written && !durableWrites.compare_exchange_weak(durable, written)) {
    }
  }
  return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
  return Real(f)->pMethods->xUnfetch(Real(f), at, page);
}

const sqlite3_io_methods kFaultyMethods = {3,
                                           Close,
                                           Read,
                                           Write,
                                           Truncate,
                                           Sync,
                                           FileSize,
                                           Lock,
                                           Unlock,
                                           CheckReservedLock,
                                           FileControl,
                                           SectorSize,
                                           DeviceCharacteristics,
                                           ShmMap,
                                           ShmLock,
                                           ShmBarrier,
                                           ShmUnmap,
                                           Fetch,
                                           Unfetch};

sqlite3_vfs* gDefault = nullptr;
sqlite3_vfs gFaulty;

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* faulty = reinterpret_cast<FaultyFile*>(file);
  faulty->base.pMethods = nullptr;
  faulty->wal = (flags & SQLITE_OPEN_WAL) != 0;
  faulty->real = static_cast<sqlite3_file*>(sqlite3_malloc(gDefault->szOsFile));
  if (faulty->real == nullptr) return SQLITE_NOMEM;
  std::memset(faulty->real, 0, static_cast<std::size_t>(gDefault->szOsFile));
  int rc = gDefault->xOpen(gDefault, name, faulty->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (faulty->real->pMethods) faulty->real->pMethods->xClose(faulty->real);
    sqlite3_free(faulty->real);
    return rc;
  }
  faulty->base.pMethods = &kFaultyMethods;
  return SQLITE_OK;
}

// Every connection opened while it lives goes through the faulty file layer.
class FaultyFiles {
 public:
  FaultyFiles() {
    gWalSyncGate.Reset();
    gDefault = sqlite3_vfs_find(nullptr);
    gFaulty = *gDefault;
    gFaulty.szOsFile = sizeof(FaultyFile);
    gFaulty.zName = "haverloo-faulty";
    gFaulty.xOpen = Open;
    sqlite3_vfs_register(&gFaulty, /*makeDflt=*/1);
  }
  ~FaultyFiles() {
    gWalSyncGate.ReleaseAll();
    gWriteFault = SQLITE_OK;
    gWalSyncFault = SQLITE_OK;
    sqlite3_vfs_unregister(&gFaulty);
    sqlite3_vfs_register(gDefault, 1);
  }
};

// A store on `path` (a server's, or the game's) holding player A with its first record; null (the test
// failed) when it cannot be made.
std::unique_ptr<Storage> StoreWithOneSave(const std::string& path, bool server) {
  SqliteOptions options;
  options.server = server;
  Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage(path, options);
  EXPECT_TRUE(opened.ok()) << opened.status().ToString();
  if (!opened.ok()) return nullptr;
  EXPECT_TRUE((*opened)->FindOrCreateAccount("hash-a", true, "A000000000000001").ok());
  EXPECT_TRUE((*opened)->UpdatePlayerData("A000000000000001", {{"data", "1;first"}}, {"data"}, 10).ok());
  return std::move(opened).value();
}

struct Case {
  const char* name;
  int fault;         // what the file layer answers each write
  const char* says;  // in every refused write's message
  bool server;       // a server's database; otherwise the game's, which keeps where its records lie
};

class SqliteWriteFaultTest : public ::testing::TestWithParam<Case> {};

TEST_P(SqliteWriteFaultTest, RefusedWritesSayWhyLeaveNothingAndTheSameStorageWritesAgainAfter) {
  TempFolder folder;
  const std::string path = folder / "server.sqlite3";
  FaultyFiles files;
  {
    std::unique_ptr<Storage> opened = StoreWithOneSave(path, GetParam().server);
    ASSERT_NE(opened, nullptr);
    Storage& storage = *opened;
    ASSERT_TRUE(storage.SetStatistic("A000000000000001", "Top Farmers", 1).ok());

    gWriteFault = GetParam().fault;
    for (const Status& refused :
         {storage.UpdatePlayerData("A000000000000001", {{"data", "2;lost"}}, {"data"}, 10),
          storage.SetStatistic("A000000000000001", "Top Farmers", 2),
          storage.FindOrCreateAccount("hash-b", true, "B000000000000002").status()}) {
      EXPECT_EQ(refused.code(), StatusCode::kInternal) << refused.ToString();
      EXPECT_NE(refused.message().find(GetParam().says), std::string::npos) << refused.ToString();
    }
    // New accounts of logins answered later, queued at once: each hears the refusal for itself.
    std::vector<std::promise<Result<AccountLookup>>> logins(3);
    for (std::size_t i = 0; i < logins.size(); ++i) {
      storage.FindOrCreateAccountLater(
          "hash-c" + std::to_string(i), true, "C00000000000000" + std::to_string(i),
          [&logins, i](Result<AccountLookup> found) { logins[i].set_value(std::move(found)); });
    }
    for (auto& login : logins) {
      Status refused = login.get_future().get().status();
      EXPECT_EQ(refused.code(), StatusCode::kInternal) << refused.ToString();
      EXPECT_NE(refused.message().find(GetParam().says), std::string::npos) << refused.ToString();
    }
    Result<KeyValues> read = storage.GetPlayerData("A000000000000001");
    ASSERT_TRUE(read.ok()) << "reads go on: " << read.status().ToString();
    EXPECT_EQ(read->at("data"), "1;first");

    gWriteFault = SQLITE_OK;
    EXPECT_TRUE(storage.UpdatePlayerData("A000000000000001", {{"data", "3;after"}}, {"data"}, 10).ok());
    EXPECT_TRUE(storage.SetStatistic("A000000000000001", "Top Farmers", 3).ok());
  }
  // What a new start of the server finds: the writes before and after, none of the refused ones.
  SqliteOptions checkAll;
  checkAll.verifyIntervalSeconds = 0;
  Result<std::unique_ptr<Storage>> reopened = OpenSqliteStorage(path, checkAll);
  ASSERT_TRUE(reopened.ok()) << reopened.status().ToString();
  EXPECT_EQ((*reopened)->GetPlayerData("A000000000000001")->at("data"), "3;after");
  EXPECT_EQ(*(*reopened)->GetPlayerDataHistory("A000000000000001", "data"),
            std::vector<std::string>{"1;first"});
  Result<std::vector<StatisticRow>> board = (*reopened)->GetLeaderboard("Top Farmers", 0, 10);
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 1u);
  EXPECT_EQ((*board)[0].value, 3);
  for (const char* refused : {"hash-b", "hash-c0", "hash-c1", "hash-c2"})
    EXPECT_EQ((*reopened)->FindOrCreateAccount(refused, false, "").status().code(), StatusCode::kNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SqliteWriteFaultTest,
    ::testing::Values(Case{"DiskFull", SQLITE_FULL, "database or disk is full", true},
                      Case{"FileReadOnly", SQLITE_IOERR_WRITE, "cannot be written", true},
                      Case{"GameDiskFull", SQLITE_FULL, "database or disk is full", false},
                      Case{"GameFileReadOnly", SQLITE_IOERR_WRITE, "cannot be written", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A server's writer commits without a sync of its own and goes on with the next group while another
// thread syncs the WAL: a write must still be answered only once a sync that began after its commit
// has ended, or a power cut could lose a save the player was told is kept.
TEST(SqliteWalSyncTest, EachWriteIsAnsweredOnlyOnceAllTheWalHeldAtItsCommitIsSynced) {
  TempFolder folder;
  FaultyFiles files;
  SqliteOptions options;
  options.server = true;
  Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage(folder / "server.sqlite3", options);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  Storage& storage = **opened;
  ASSERT_TRUE(storage.FindOrCreateAccount("hash-a", true, "A000000000000001").ok());
  for (int i = 0; i < 30; ++i) {
    long written = -1;
    long durable = -1;
    auto answered = [&](const Status& status) {
      EXPECT_TRUE(status.ok()) << status.ToString();
      written = gWalWrites.load();
      durable = gDurableWalWrites.load();
    };
    Status saved =
        i % 2 == 0 ? storage.UpdatePlayerData("A000000000000001", {{"data", std::to_string(i)}}, {"data"}, 10)
                   : storage.SetStatistic("A000000000000001", "Top Farmers", i);
    ASSERT_TRUE(saved.ok()) << saved.ToString();
    // The same through the form that answers later, seen from inside its answer.
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    storage.UpdatePlayerDataLater("A000000000000001", {{"data", "later " + std::to_string(i)}}, {"data"}, 10,
                                  [&](const Status& status) {
                                    answered(status);
                                    std::lock_guard lock(mutex);
                                    called = true;
                                    done.notify_one();
                                  });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return called; });
    EXPECT_GT(written, 0);
    EXPECT_GE(durable, written) << "save " << i
                                << " was answered before the WAL it was written to was synced";
  }
}

// One slow sync of the WAL (a disk others sync on too takes tens of milliseconds now and then) must not
// hold up the saves committed while it runs: they begin a sync of their own at once. Each is still
// answered only once a sync that began after its commit has ended, never by the one it came after.
struct HeldSyncCase {
  const char* name;
  bool holdSecondSync;  // the second save's own sync is held too, and let go after the first's
};

class SqliteHeldSyncTest : public ::testing::TestWithParam<HeldSyncCase> {};

TEST_P(SqliteHeldSyncTest, ASaveCommittedWhileASyncRunsIsAnsweredByASyncBegunAfterIt) {
  TempFolder folder;
  FaultyFiles files;
  std::unique_ptr<Storage> opened = StoreWithOneSave(folder / "server.sqlite3", true);
  ASSERT_NE(opened, nullptr);
  Storage& storage = *opened;
  ASSERT_TRUE(storage.FindOrCreateAccount("hash-b", true, "B000000000000002").ok());

  struct Answer {
    std::promise<void> heard;
    Status status = Status::Ok();
    long written = -1;  // the WAL's writes up to its commit, and those a finished sync had begun after
    long durable = -1;
  };
  auto save = [&](const char* player, Answer& answer) {
    storage.UpdatePlayerDataLater(player, {{"data", "1;saved"}}, {"data"}, 10,
                                  [&answer](const Status& status) {
                                    answer.status = status;
                                    answer.written = gWalWrites.load();
                                    answer.durable = gDurableWalWrites.load();
                                    answer.heard.set_value();
                                  });
  };
  const auto kPatience = std::chrono::seconds(5);
  Answer first;
  Answer second;
  std::future<void> firstHeard = first.heard.get_future();
  std::future<void> secondHeard = second.heard.get_future();
  gWalSyncGate.Hold();
  save("A000000000000001", first);
  bool held = gWalSyncGate.WaitUntilHeld(1, kPatience);
  // The first save's commit is whole once its sync has begun; nothing but the second save writes the
  // WAL from now on, so the writes counted at the second answer are those up to its commit.
  const long firstWritten = gWalWrites.load();
  if (GetParam().holdSecondSync) gWalSyncGate.Hold();
  if (held) save("B000000000000002", second);
  bool heardWhileFirstHeld = false;
  if (GetParam().holdSecondSync) {
    held = held && gWalSyncGate.WaitUntilHeld(2, kPatience);
    // The first sync ends while the second save's own is still held: only the first save is covered.
    gWalSyncGate.Release(1);
    firstHeard.wait();
  } else {
    heardWhileFirstHeld = held && secondHeard.wait_for(kPatience) == std::future_status::ready;
  }
  gWalSyncGate.ReleaseAll();
  ASSERT_TRUE(held) << "a sync held did not begin while its save waited";
  firstHeard.wait();
  secondHeard.wait();

  if (!GetParam().holdSecondSync) {
    EXPECT_TRUE(heardWhileFirstHeld) << "the second save waited for the held sync of the first";
  }
  first.written = firstWritten;
  for (const Answer* answer : {&first, &second}) {
    EXPECT_TRUE(answer->status.ok()) << answer->status.ToString();
    EXPECT_GT(answer->written, 0);
    EXPECT_GE(answer->durable, answer->written)
        << "a save was answered before a sync that began after its commit had ended";
  }
}

INSTANTIATE_TEST_SUITE_P(SyncsHeld, SqliteHeldSyncTest,
                         ::testing::Values(HeldSyncCase{"FirstSyncHeld", false},
                                           HeldSyncCase{"BothSyncsHeld", true}),
                         [](const ::testing::TestParamInfo<HeldSyncCase>& info) { return info.param.name; });

// A WAL started again from its beginning overwrites the pages it held, which from then on live only in the
// database file: were the file's copy of them not on the disk before the new header is written, a power
// cut could lose every save of the last checkpoint. A server starts its WAL again under a steady stream
// of saves, with a checkpointer of its own copying and syncing while the writer goes on.
TEST(SqliteWalSyncTest, TheWalStartsAgainOnlyOnceTheFileHoldsItsPagesOnTheDisk) {
  TempFolder folder;
  FaultyFiles files;
  SqliteOptions options;
  options.server = true;
  options.walRestartPages = 64;
  options.walRestartMostPages = 64;
  Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage(folder / "server.sqlite3", options);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  Storage& storage = **opened;
  const long headersBefore = gWalHeaders.load();
  const long earlyBefore = gEarlyWalHeaders.load();
  // Records of a page each, 32 of them waiting at all times, so that the writer seldom rests.
  SavePages(storage, 3000, 300, 32);
  EXPECT_GT(gWalHeaders.load() - headersBefore, 2) << "the WAL never started again";
  EXPECT_EQ(gEarlyWalHeaders.load() - earlyBefore, 0)
      << "a WAL started again before the file's copy of its pages was synced";
}

// A WAL that could not be synced may lose what it held, and every commit after it with it when it is
// read back: the writes of that sync fail, and so does every write after it until the server starts
// again, even once syncs work again; reads go on.
TEST(SqliteWalSyncTest, AFailedSyncFailsItsWritesAndEveryLaterOneUntilTheFileIsOpenedAgain) {
  TempFolder folder;
  const std::string path = folder / "server.sqlite3";
  FaultyFiles files;
  {
    std::unique_ptr<Storage> server = StoreWithOneSave(path, true);
    ASSERT_NE(server, nullptr);
    Storage& storage = *server;

    gWalSyncFault = SQLITE_IOERR_FSYNC;
    Status failed = storage.UpdatePlayerData("A000000000000001", {{"data", "2;unsynced"}}, {"data"}, 10);
    EXPECT_EQ(failed.code(), StatusCode::kInternal) << failed.ToString();
    EXPECT_NE(failed.message().find("disk is failing"), std::string::npos) << failed.ToString();
    gWalSyncFault = SQLITE_OK;
    for (const Status& refused :
         {storage.UpdatePlayerData("A000000000000001", {{"data", "3;after"}}, {"data"}, 10),
          storage.SetStatistic("A000000000000001", "Top Farmers", 3),
          storage.FindOrCreateAccount("hash-b", true, "B000000000000002").status()}) {
      EXPECT_EQ(refused.code(), StatusCode::kInternal) << refused.ToString();
      EXPECT_NE(refused.message().find("started again"), std::string::npos) << refused.ToString();
    }
    EXPECT_TRUE(storage.GetPlayerData("A000000000000001").ok()) << "reads go on";
  }
  SqliteOptions options;
  options.server = true;
  Result<std::unique_ptr<Storage>> reopened = OpenSqliteStorage(path, options);
  ASSERT_TRUE(reopened.ok()) << reopened.status().ToString();
  EXPECT_TRUE((*reopened)->UpdatePlayerData("A000000000000001", {{"data", "4;again"}}, {"data"}, 10).ok());
  EXPECT_EQ((*reopened)->GetPlayerData("A000000000000001")->at("data"), "4;again");
}

}  // namespace
}  // namespace hv::testing
