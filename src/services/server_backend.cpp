/*
 * Checks the address before any transport is made, then hands the checked address and a curl
 * transport to HttpBackend::Open; a failed step returns its status.
 */
#include "services/server_backend.h"

#include <cstdlib>

#include "services/curl_transport.h"

namespace hv {

Result<std::unique_ptr<HttpBackend>> OpenServerBackend(const std::string& serverUrl,
                                                       HttpBackendOptions options) {
  auto checked = CheckServerUrl(serverUrl);
  if (!checked.ok()) return checked.status();
  CurlTransportOptions transportOptions;
  // An empty variable counts as unset: caFile then keeps its default.
  if (const char* caFile = std::getenv("HAVERLOO_CA_FILE"); caFile && *caFile)
    transportOptions.caFile = caFile;
  std::unique_ptr<HttpTransport> transport = MakeCurlTransport(transportOptions);
  if (!transport) return Status::Internal("libcurl cannot be set up");
  return HttpBackend::Open(*checked, std::move(transport), options);
}

}  // namespace hv
