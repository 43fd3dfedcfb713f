#pragma once
// The key that signs session tickets, kept in a file that every server of the title reads. It is a
// secret: the file is made readable by its owner only, and the key appears in no log.
#include <string>

#include "base/status.h"

namespace hv::server {

// The key in the file at `path` (its text without the surrounding white space, at least 32 bytes).
// When the file is absent, it is made with 32 random bytes as 64 hex digits, mode 0600; when several
// servers make it at once, they all end up with the one key that won.
Result<std::string> LoadOrCreateSessionKey(const std::string& path);

}  // namespace hv::server
