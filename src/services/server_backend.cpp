#include "services/server_backend.h"

#include "services/curl_transport.h"

namespace hv {

Result<std::unique_ptr<HttpBackend>> OpenServerBackend(const std::string& serverUrl,
                                                       HttpBackendOptions options) {
  auto checked = CheckServerUrl(serverUrl);
  if (!checked.ok()) return checked.status();
  std::unique_ptr<HttpTransport> transport = MakeCurlTransport();
  if (!transport) return Status::Internal("libcurl cannot be set up");
  return HttpBackend::Open(*checked, std::move(transport), options);
}

}  // namespace hv
