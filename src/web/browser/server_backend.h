#pragma once
// The backend of the browser build: the game server that served the page, over fetch.
#include <memory>
#include <string>

#include "platform/backend_service.h"
#include "platform/log.h"

namespace hv::web {

std::unique_ptr<BackendService> MakeServerBackend(const std::string& origin, Log& log);

}  // namespace hv::web
