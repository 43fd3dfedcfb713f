#pragma once
// The operators' commands, run on the database directly (no server needs to run): title data, and
// finding, listing and restoring a player's cloud record, linking a device to an account.
#include <ostream>
#include <string>
#include <vector>

#include "backend/storage.h"

namespace hv::server {

// Runs `words` (e.g. {"title", "set", "Version", "67"}) on `storage`, printing its answer to `out` and
// any failure, one line, to `err`. Answers the process's exit status: 0 done, 1 failed, 2 misused.
int RunAdminCommand(backend::Storage& storage, const std::vector<std::string>& words, std::ostream& out,
                    std::ostream& err);

// The commands' usage lines with a line of help each, for --help.
std::string AdminHelp();

}  // namespace hv::server
