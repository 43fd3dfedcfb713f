#pragma once
// The server's log: one line per event on the standard error, with the UTC time in front. Lines must
// never carry a credential (a custom identifier, a ticket, a password); status messages never do.
#include <string_view>

namespace hv::server {

// Writes "2026-12-24T09:30:00Z " and `line` as one line; safe from many threads at once.
void LogLine(std::string_view line);

}  // namespace hv::server
