#pragma once
// The game backend held in memory, for tests and the driver: the backend core on memory storage,
// answering each request in the call. Like a server it
// outlives a run of the game; wrap it in a MainLoopBackend per run so that answers reach the game on
// the main loop.
#include "services/core_backend.h"

namespace hv {

class MemoryBackend : public CoreBackend {
 public:
  // A new service with one title data entry, "Version" = "66", and no accounts.
  MemoryBackend();

 protected:
  void Dispatch(std::string operation, Execution execution) override;
};

}  // namespace hv
