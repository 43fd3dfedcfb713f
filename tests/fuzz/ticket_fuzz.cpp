// Session tickets as an attacker sends them: only a ticket this key signed reads, and then as the
// player and moment it was issued for; any other text is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/signed_tickets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hv::backend::SignedTickets tickets =
      hv::backend::SignedTickets::Make(std::string(32, 'k')).value();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tickets.Read(text);
  if (read.ok()) {
    // Accepted only if it is exactly what the key issues for that player and moment.
    if (tickets.Issue(read->playerId, read->createdAt) != text) std::abort();
  }
  return 0;
}
