// The file layer that writes each commit to the WAL in one call: whatever a transaction does to the WAL
// (a few rows, more pages than the writer's cache holds, pages written again before the commit, a WAL
// started again), another connection sees each commit as soon as it is made, and a copy of the files
// taken at any moment, as a crash leaves them, holds every commit whole.
#include "backend/sqlite_wal_batch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using namespace hv::backend;
namespace fs = std::filesystem;

class Db {
 public:
  Db(const std::string& path, const char* vfs) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql.substr(0, 200) << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
  }
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string text = "(no row)";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(stmt, 0);
      text = value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
    } else if (rc != SQLITE_DONE) {
      text = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return text;
  }

 private:
  sqlite3* db_ = nullptr;
};

// What the rows add up to, as a connection of its own reads them.
constexpr char kSummary[] = "SELECT count(*) || ' ' || total(n) || ' ' || total(length(v)) FROM t";

struct Case {
  const char* name;
  // One transaction's statements, given the transaction's number.
  std::function<std::string(int)> transaction;
  int transactions;
  bool restarts = false;  // the WAL copied back and started again before every third transaction
};

std::string Rows(int first, int count, int bytes) {
  return "WITH RECURSIVE r(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i + 1 FROM r WHERE i < " + std::to_string(first + count - 1) +
         ") INSERT INTO t(n, v) SELECT i, randomblob(" + std::to_string(bytes) + ") FROM r;";
}

TEST(SqliteWalBatchTest, EachCommitIsSeenAtOnceAndACopyTakenAnyTimeHoldsEveryCommitWhole) {
  ASSERT_NE(WalBatchingVfs(), nullptr);
  const Case cases[] = {
      {"a row at a time", [](int i) { return Rows(i, 1, 50); }, 40},
      {"more pages than the cache holds, some written twice before the commit",
       [](int i) {
         return Rows(i * 1000, 600, 3000) +
                "UPDATE t SET v = randomblob(2900) WHERE n % 7 = " + std::to_string(i % 7) + ";";
       },
       4},
      {"a transaction past what is gathered before its commit",
       [](int i) { return Rows(i * 10000, 1500, 3500); }, 2},
      {"the WAL started again between transactions", [](int i) { return Rows(i * 100, 20, 900); }, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "db.sqlite3";
    Db writer(path, WalBatchingVfs());
    writer.Exec(
        "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=20;"
        "CREATE TABLE t(n INTEGER PRIMARY KEY, v BLOB);");
    Db reader(path, nullptr);
    for (int i = 0; i < c.transactions; ++i) {
      SCOPED_TRACE("transaction " + std::to_string(i));
      if (c.restarts && i % 3 == 2) {
        // Everything copied back into the file, so the next commit writes the WAL from its start.
        EXPECT_EQ(reader.Text("PRAGMA wal_checkpoint(RESTART)"), "0");
      }
      writer.Exec("BEGIN IMMEDIATE;" + c.transaction(i) + "COMMIT;");
      // Before the writer does anything more: the files as a crash would leave them, nothing
      // checkpointed, read back from the WAL, whose frames are checked on the way.
      const std::string summary = reader.Text(kSummary);
      const std::string copy = folder / ("copy" + std::to_string(i) + ".sqlite3");
      fs::copy_file(path, copy);
      fs::copy_file(path + "-wal", copy + "-wal");
      {
        Db recovered(copy, nullptr);
        EXPECT_EQ(recovered.Text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(recovered.Text(kSummary), summary);
      }
      EXPECT_EQ(writer.Text(kSummary), summary);
      fs::remove(copy);
      fs::remove(copy + "-wal");
    }
  }
}

}  // namespace
}  // namespace hv::testing
