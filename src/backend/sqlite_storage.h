#pragma once
// Storage in one SQLite file: the embedded backend's and a single server's database. Several stores,
// in one process or in several, may open the same file at once; writes are serialised by SQLite.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend/storage.h"

namespace hv::backend {

struct SqliteOptions {
  // How long a write waits for another connection's write to finish before failing Internal.
  int busyTimeoutMs = 5000;
  // The whole file is read through to find damage at the first open after this many seconds since the
  // last such check (0: at every open). Damage to the file's header or schema is found at every open.
  std::int64_t verifyIntervalSeconds = 24 * 60 * 60;
  // A server's database: every commit reaches the disk before its write is answered, the writes of many
  // requests are committed together by one writer thread, and reads run on `readConnections`
  // connections of their own. Otherwise (the embedded backend) one connection serves everything, a
  // commit survives a killed process but may be lost with the last moments before a power cut, and the
  // file has small pages (a file made with a server's pages is rewritten to them at open).
  bool server = false;
  int readConnections = 4;
  // A server's WAL is started again from its beginning once it holds `walRestartPages` pages (a page
  // is 4 KB in a server's new file) and last started a second ago or more, or once it holds
  // `walRestartMostPages`: this bounds the file on the disk under a load that never pauses, to about
  // 32 MB under a light load and about 256 MB under the heaviest (a little more while the checkpoints
  // catch up). Each start holds the writer for a moment, so under a heavy load, which fills the least
  // in a fraction of a second, they come about once a second instead of several times.
  int walRestartPages = 8192;
  int walRestartMostPages = 65536;
  // Where notes for operators go (display names that came to count as one when the name rules
  // changed); standard error when empty. Never given a credential or a name.
  std::function<void(const std::string&)> log;
};

// Opens or creates the database at `path`, creating or migrating the schema and seeding "Version" = "66"
// when the file is new. Fails Corruption when the file is damaged, is not a database, or is a database
// of something else or missing part of ours (a caller may keep it aside and make a new one); Internal
// when it cannot be opened or was written by a newer build of the backend.
Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path,
                                                   const SqliteOptions& options = {});

}  // namespace hv::backend
