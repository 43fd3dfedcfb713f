#pragma once
// The game's client of a game server on this platform: the HTTP backend over the desktop's curl
// transport.
#include <memory>
#include <string>

#include "base/status.h"
#include "services/http_backend.h"

namespace hv {

// A client of the server at `serverUrl` (http:// or https://, see CheckServerUrl). An https server's
// certificate is checked against the system's store, or against the PEM file named by the environment
// variable HAVERLOO_CA_FILE (a server with a certificate of its own making). InvalidArgument for a bad
// address; Internal when the platform's HTTP transport cannot be set up.
Result<std::unique_ptr<HttpBackend>> OpenServerBackend(const std::string& serverUrl,
                                                       HttpBackendOptions options = {});

}  // namespace hv
