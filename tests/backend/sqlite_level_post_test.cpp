// A server's SQLite store answers a repeated level post from what it knows is committed, without
// reading the file, and only while nothing but its own writer has written the file since: another
// program's change, another store's on the same file, a WAL started again by someone else must each be
// seen by the next post, which then writes the level again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/sqlite_storage.h"
#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using namespace hv::backend;

constexpr char kBoard[] = "Top Farmers";
constexpr char kPlayer[] = "A000000000000001";

// Read transactions begun on any database file of the process: each takes a shared lock on one of
// the WAL index's reader slots (its fourth lock on). Counted by swapping the default file layer's
// shared-memory lock for one that counts, on every database file opened while it lives.
std::atomic<long> gReads{0};
const sqlite3_io_methods* gRealMethods = nullptr;
sqlite3_io_methods gCountingMethods;
sqlite3_vfs* gDefault = nullptr;
sqlite3_vfs gCounting;

int CountingShmLock(sqlite3_file* file, int offset, int n, int flags) {
  if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) && offset >= 3) ++gReads;
  return gRealMethods->xShmLock(file, offset, n, flags);
}

int CountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  int rc = gDefault->xOpen(gDefault, name, file, flags, outFlags);
  if (rc != SQLITE_OK || (flags & SQLITE_OPEN_MAIN_DB) == 0 || file->pMethods == nullptr) return rc;
  if (gRealMethods == nullptr) {
    gRealMethods = file->pMethods;
    gCountingMethods = *gRealMethods;
    gCountingMethods.xShmLock = CountingShmLock;
  }
  if (file->pMethods == gRealMethods) file->pMethods = &gCountingMethods;
  return rc;
}

class CountedReads {
 public:
  CountedReads() {
    gDefault = sqlite3_vfs_find(nullptr);
    gCounting = *gDefault;
    gCounting.zName = "haverloo-counted-reads";
    gCounting.xOpen = CountingOpen;
    sqlite3_vfs_register(&gCounting, /*makeDflt=*/1);
  }
  ~CountedReads() {
    sqlite3_vfs_unregister(&gCounting);
    sqlite3_vfs_register(gDefault, 1);
  }
  CountedReads(const CountedReads&) = delete;
  CountedReads& operator=(const CountedReads&) = delete;
};

// A plain connection, as an operator's sqlite3 command would open the file.
class Plain {
 public:
  explicit Plain(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Plain() { sqlite3_close(db_); }
  Plain(const Plain&) = delete;
  Plain& operator=(const Plain&) = delete;

  // The first row's columns joined by "|".
  std::string Sql(const std::string& sql) {
    std::string row;
    auto first = [](void* out, int columns, char** values, char**) {
      auto* text = static_cast<std::string*>(out);
      if (!text->empty()) return 0;
      for (int i = 0; i < columns; ++i)
        *text += std::string(i == 0 ? "" : "|") + (values[i] ? values[i] : "");
      return 0;
    };
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), first, &row, &error), SQLITE_OK) << sql << ": " << error;
    sqlite3_free(error);
    return row;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The frames the WAL holds, as its index's header says (asking SQLite would copy them back first).
int WalFrames(const std::string& path) {
  const std::string index = ReadFile(path + "-shm");
  std::uint32_t frames = 0;
  if (index.size() >= 20) std::memcpy(&frames, index.data() + 16, sizeof frames);
  return static_cast<int>(frames);
}

std::unique_ptr<Storage> OpenServer(const std::string& path) {
  SqliteOptions options;
  options.server = true;
  Result<std::unique_ptr<Storage>> opened = OpenSqliteStorage(path, options);
  EXPECT_TRUE(opened.ok()) << opened.status().ToString();
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// Posts `value` and waits for its answer; true when it was answered at once, on the posting thread,
// without a write.
bool Post(Storage& storage, std::int64_t value) {
  std::promise<std::thread::id> answered;
  std::future<std::thread::id> answer = answered.get_future();
  storage.SetStatisticLater(kPlayer, kBoard, value, [&answered](const Status& status) {
    EXPECT_TRUE(status.ok()) << status.ToString();
    answered.set_value(std::this_thread::get_id());
  });
  return answer.get() == std::this_thread::get_id();
}

std::int64_t OnTheBoard(Storage& storage) {
  Result<std::vector<StatisticRow>> board = storage.GetLeaderboard(kBoard, 0, 10);
  EXPECT_TRUE(board.ok());
  if (!board.ok() || board->empty()) return -1;
  return board->front().value;
}

TEST(SqliteLevelPostTest, ARepeatedLevelIsAnsweredWithoutReadingTheFile) {
  TempFolder folder;
  const std::string path = folder / "server.sqlite3";
  CountedReads counted;
  {
    std::unique_ptr<Storage> storage = OpenServer(path);
    ASSERT_NE(storage, nullptr);
    ASSERT_TRUE(storage->FindOrCreateAccount("digest-a", true, kPlayer).ok());
    for (std::int64_t level : {5, 6}) {
      SCOPED_TRACE(level);
      EXPECT_FALSE(Post(*storage, level));
      // The first post after the write reads the level back, the others none.
      const long before = gReads.load();
      for (int i = 0; i < 30; ++i) EXPECT_TRUE(Post(*storage, level));
      EXPECT_EQ(gReads.load() - before, 1);
    }
  }
  // A store opened again knows nothing yet: its first post reads, and it remembers what it read.
  std::unique_ptr<Storage> storage = OpenServer(path);
  ASSERT_NE(storage, nullptr);
  const long before = gReads.load();
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(Post(*storage, 6));
  EXPECT_EQ(gReads.load() - before, 1);
  EXPECT_EQ(OnTheBoard(*storage), 6);
}

TEST(SqliteLevelPostTest, AnotherWriteOfTheFileBetweenTwoPostsIsSeenByTheSecond) {
  struct Case {
    const char* name;
    // Changes the player's level behind the store's back.
    std::function<void(const std::string& path)> between;
  };
  const Case cases[] = {
      {"another program changes the level",
       [](const std::string& path) {
         Plain(path).Sql(std::string("UPDATE statistics SET value = 3 WHERE player_id = '") + kPlayer + "'");
       }},
      {"another program drops the player from the board",
       [](const std::string& path) {
         Plain(path).Sql(std::string("DELETE FROM statistics WHERE player_id = '") + kPlayer + "'");
       }},
      {"another store in this process posts a level",
       [](const std::string& path) {
         std::unique_ptr<Storage> other = OpenServer(path);
         ASSERT_NE(other, nullptr);
         ASSERT_TRUE(other->SetStatistic(kPlayer, kBoard, 3).ok());
       }},
      {"another program starts the WAL again, changes the level and fills the WAL to its old length",
       [](const std::string& path) {
         Plain plain(path);
         plain.Sql("PRAGMA synchronous=OFF");
         const int frames = WalFrames(path);
         ASSERT_EQ(plain.Sql("PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0");
         plain.Sql(std::string("UPDATE statistics SET value = 3 WHERE player_id = '") + kPlayer + "'");
         // A page a commit, until the WAL holds as many frames as when this store last wrote it.
         while (WalFrames(path) < frames)
           plain.Sql("UPDATE counters SET value = value + 1 WHERE name = 'statistic_seq'");
         ASSERT_EQ(WalFrames(path), frames);
       }},
  };
  // The second post comes next, or after the store's writer has committed another player's level,
  // which leaves the file as it found it plus its own commit.
  for (const Case& c : cases) {
    for (bool otherWriteFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (otherWriteFirst ? ", then another player's level" : ""));
      TempFolder folder;
      const std::string path = folder / "server.sqlite3";
      std::unique_ptr<Storage> storage = OpenServer(path);
      ASSERT_NE(storage, nullptr);
      ASSERT_TRUE(storage->FindOrCreateAccount("digest-a", true, kPlayer).ok());
      ASSERT_TRUE(storage->FindOrCreateAccount("digest-b", true, "B").ok());
      Post(*storage, 5);
      ASSERT_TRUE(Post(*storage, 5));
      c.between(path);
      if (otherWriteFirst) {
        ASSERT_TRUE(storage->SetStatistic("B", kBoard, 1).ok());
      }
      EXPECT_FALSE(Post(*storage, 5)) << "answered from what the store knew before";
      EXPECT_EQ(OnTheBoard(*storage), 5);
      EXPECT_EQ(
          Plain(path).Sql(std::string("SELECT value FROM statistics WHERE player_id = '") + kPlayer + "'"),
          "5");
      EXPECT_TRUE(Post(*storage, 5));
    }
  }
}

}  // namespace
}  // namespace hv::testing
