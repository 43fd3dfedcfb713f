#include "backend/postgres_storage.h"

namespace hv::backend {

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string&, const PostgresOptions&) {
  return Status::Internal("PostgreSQL storage is not built yet");
}

}  // namespace hv::backend
