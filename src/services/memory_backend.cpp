/*
 * Runs the execution, then the callable it returns, both inside the Dispatch call itself.
 */
#include "services/memory_backend.h"

#include "backend/memory_storage.h"

namespace hv {

MemoryBackend::MemoryBackend() : CoreBackend(backend::NewMemoryStorage()) {}

void MemoryBackend::Dispatch(std::string /*operation*/, Execution execution) { execution()(); }

}  // namespace hv
