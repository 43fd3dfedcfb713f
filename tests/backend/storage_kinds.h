#pragma once
// The storages every backend test runs on: memory, SQLite and, when HAVERLOO_TEST_POSTGRES_URL names a
// PostgreSQL server (./test starts one), PostgreSQL. Each test gets a store of its own: a fresh folder
// for SQLite, a fresh database for PostgreSQL, dropped when the test ends.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "backend/memory_storage.h"
#include "backend/postgres_storage.h"
#include "backend/sqlite_storage.h"

namespace hv::testing {

using namespace hv::backend;

namespace fs = std::filesystem;

// The test server's address, or empty when there is none.
inline std::string PostgresTestUrl() {
  const char* url = std::getenv("HAVERLOO_TEST_POSTGRES_URL");
  return url == nullptr ? std::string() : std::string(url);
}

// A database of its own on the test server, made for one test and dropped after it.
class ScratchDatabase {
 public:
  ScratchDatabase() {
    server_ = PostgresTestUrl();
    if (server_.empty()) return;
    std::random_device random;
    name_ = "hv_test_" + std::to_string(random()) + "_" + std::to_string(random());
    if (!Admin("CREATE DATABASE " + name_)) name_.clear();
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  ~ScratchDatabase() {
    if (!name_.empty()) Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }

  bool ok() const { return !name_.empty(); }

  // The address of this database: the server's address with its database name replaced.
  std::string url() const {
    std::size_t slash = server_.find('/', server_.find("://") + 3);
    std::size_t query = server_.find('?', slash == std::string::npos ? 0 : slash);
    std::string base = slash == std::string::npos ? server_ : server_.substr(0, slash);
    std::string rest = query == std::string::npos ? std::string() : server_.substr(query);
    return base + "/" + name_ + rest;
  }

 private:
  bool Admin(const std::string& sql) const {
    PGconn* conn = PQconnectdb(server_.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      PGresult* result = PQexec(conn, sql.c_str());
      ok = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
    }
    PQfinish(conn);
    return ok;
  }

  std::string server_;
  std::string name_;
};

// The place one test keeps its store in: a scratch folder and, for PostgreSQL, a scratch database.
class StoreHome {
 public:
  StoreHome() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hv-backend-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  StoreHome(const StoreHome&) = delete;
  StoreHome& operator=(const StoreHome&) = delete;
  ~StoreHome() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }
  ScratchDatabase& database() {
    if (!database_) database_ = std::make_unique<ScratchDatabase>();
    return *database_;
  }

 private:
  fs::path dir_;
  std::unique_ptr<ScratchDatabase> database_;
};

struct StorageKind {
  const char* name;
  // Opens the store kept in `home`. When `sharesData`, a second call opens a second, independent handle
  // on the same data, as a second process or server would.
  std::function<Result<std::unique_ptr<Storage>>(StoreHome& home)> open;
  bool sharesData;
  bool needsPostgres = false;
};

inline const StorageKind kStorageKinds[] = {
    {"Memory", [](StoreHome&) -> Result<std::unique_ptr<Storage>> { return NewMemoryStorage(); }, false},
    {"Sqlite", [](StoreHome& home) { return OpenSqliteStorage((home.dir() / "backend.db").string()); }, true},
    // As a server opens it: group commit on a writer thread, reads on connections of their own.
    {"SqliteServer",
     [](StoreHome& home) {
       SqliteOptions options;
       options.server = true;
       options.readConnections = 3;
       return OpenSqliteStorage((home.dir() / "backend.db").string(), options);
     },
     true},
    {"Postgres",
     [](StoreHome& home) -> Result<std::unique_ptr<Storage>> {
       if (!home.database().ok()) return Status::Internal("cannot make a scratch database");
       PostgresOptions options;
       options.poolSize = 4;
       return OpenPostgresStorage(home.database().url(), options);
     },
     true, true},
};

inline std::string StorageKindName(const ::testing::TestParamInfo<StorageKind>& info) {
  return info.param.name;
}

// Skips the running test when it needs a PostgreSQL server and none was given.
#define HV_SKIP_WITHOUT_STORAGE(kind)                                                                     \
  do {                                                                                                    \
    if ((kind).needsPostgres && ::hv::testing::PostgresTestUrl().empty()) {                               \
      GTEST_SKIP() << "HAVERLOO_TEST_POSTGRES_URL is not set (./test starts a PostgreSQL server for it)"; \
    }                                                                                                     \
  } while (false)

}  // namespace hv::testing
