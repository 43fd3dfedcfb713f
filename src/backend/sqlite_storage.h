#pragma once
// Storage in one SQLite file: the embedded backend's and a single server's database. Several stores,
// in one process or in several, may open the same file at once; writes are serialised by SQLite.
#include <memory>
#include <string>

#include "backend/storage.h"

namespace hv::backend {

struct SqliteOptions {
  // How long a write waits for another connection's write to finish before failing Internal.
  int busyTimeoutMs = 5000;
  // Reads the whole file once at open, so that a damaged database is reported there and not at some
  // later request.
  bool verifyOnOpen = true;
};

// Opens or creates the database at `path`, creating the schema and seeding "Version" = "66" when the file
// is new. Fails Corruption when the file is damaged or is not a database, Internal when it cannot be
// opened or was written by a newer build of the backend.
Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path,
                                                   const SqliteOptions& options = {});

}  // namespace hv::backend
