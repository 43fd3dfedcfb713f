#pragma once
// Storage in a PostgreSQL database: the servers' shared database when several run behind one load
// balancer. Every server keeps nothing another one needs; the database decides every race.
#include <functional>
#include <memory>
#include <string>

#include "backend/storage.h"

namespace hv::backend {

struct PostgresOptions {
  // Connections kept open to the database; each request borrows one for its duration.
  int poolSize = 8;
  // How long a request waits for a free connection before failing Internal.
  int acquireTimeoutMs = 10000;
  // How long connecting (at the start, or again after the database dropped a connection) may take
  // before it fails, so that a database host that stops answering fails requests instead of holding
  // them for the whole wait above. libpq counts it per address tried and takes at least 2 seconds; a
  // connect_timeout in the address wins over it; 0 waits as long as the system does.
  int connectTimeoutSeconds = 3;
  // Connections of their own, each with a thread, that write the saves and level posts answered later
  // (storage.h) in groups of one transaction each; 0 leaves those to wait on the pool as any write.
  int writers = 0;
  // Where notes for operators go (display names that came to count as one when the name rules
  // changed); standard error when empty. Never given a credential or a name.
  std::function<void(const std::string&)> log;
};

// Connects to `url` (libpq's postgresql:// form), creating or migrating the schema when needed and
// seeding "Version" = "66" into a new database. Two servers starting at once migrate it only once.
// Fails Internal when the database cannot be reached or was written by a newer build of the backend; the
// message never carries the password.
Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& url,
                                                     const PostgresOptions& options = {});

// Brings the database at `url` up to step `version` of the schema and no further, as an earlier build
// of the backend left it: for tests of what a later step makes of such a database.
Status MigratePostgresSchemaTo(const std::string& url, int version);

}  // namespace hv::backend
