#include "backend/storage_factory.h"

#include <string_view>

#include "backend/postgres_storage.h"
#include "backend/sqlite_storage.h"

namespace hv::backend {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

bool IsPostgresUrl(std::string_view url) {
  return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenStorage(const std::string& url) {
  std::string_view view(url);
  if (view.starts_with(kSqlitePrefix)) {
    std::string path(view.substr(kSqlitePrefix.size()));
    if (path.empty()) return Status::InvalidArgument("sqlite: address without a file path");
    SqliteOptions options;
    options.server = true;
    return OpenSqliteStorage(path, options);
  }
  if (IsPostgresUrl(view)) {
    // Each save holds a connection until its commit is on the database's disk, and the database commits
    // together whatever is waiting at each flush of its log: with 8 connections a server made at most 8
    // saves per flush and stalled its board reads behind them.
    PostgresOptions options;
    options.poolSize = 32;
    // The saves go in groups through writers of their own, so a flush of the database's log carries a
    // group however few connections there are. Eight writers cut the 10,000-player p99 on a busy machine
    // but cost a quarter more server CPU per save on a quiet one, and made several servers on one
    // database reach less together: four.
    options.writers = 4;
    return OpenPostgresStorage(url, options);
  }
  return Status::InvalidArgument("database address must start with sqlite: or postgresql://");
}

std::string RedactStorageUrl(const std::string& url) {
  if (!IsPostgresUrl(url)) return url;
  // postgresql://user:password@host/db: the password runs from the first ':' after the scheme to the
  // last '@' of the authority.
  std::size_t authorityStart = url.find("://") + 3;
  std::size_t authorityEnd = url.find_first_of("/?", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string redacted = url;
  std::size_t at = url.rfind('@', authorityEnd);
  if (at != std::string::npos && at >= authorityStart) {
    std::size_t colon = url.find(':', authorityStart);
    if (colon != std::string::npos && colon < at) redacted.replace(colon + 1, at - colon - 1, "***");
  }
  // A password may also come as a query parameter.
  std::size_t query = redacted.find("password=");
  while (query != std::string::npos) {
    std::size_t valueStart = query + 9;
    std::size_t valueEnd = redacted.find('&', valueStart);
    if (valueEnd == std::string::npos) valueEnd = redacted.size();
    redacted.replace(valueStart, valueEnd - valueStart, "***");
    query = redacted.find("password=", valueStart + 3);
  }
  return redacted;
}

}  // namespace hv::backend
