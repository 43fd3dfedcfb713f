#pragma once
// Opens the storage a database address names, so that a server or a tool picks its database by one
// setting:
//   sqlite:PATH             a SQLite file at PATH (created when absent), set up for a server: every
//                           write on the disk before it is answered, writes committed in groups
//   postgresql://...        a PostgreSQL database, in libpq's connection-address form
// The address may carry a password: it never appears in a status message.
#include <memory>
#include <string>

#include "backend/storage.h"

namespace hv::backend {

// The storage at `url`. InvalidArgument for an address of neither form; otherwise the failures of the
// storage's own open (Corruption for a damaged SQLite file, Internal when the database cannot be reached).
Result<std::unique_ptr<Storage>> OpenStorage(const std::string& url);

// `url` with any password replaced by "***", for logs and messages.
std::string RedactStorageUrl(const std::string& url);

}  // namespace hv::backend
