#pragma once
// Storage held in memory: for tests, the driver and a backend that need not outlive its process.
#include <memory>

#include "backend/storage.h"

namespace hv::backend {

// A new, empty store holding the seeded title data ("Version" = "66").
std::unique_ptr<Storage> NewMemoryStorage();

}  // namespace hv::backend
