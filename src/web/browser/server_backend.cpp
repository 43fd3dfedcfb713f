#include "web/browser/server_backend.h"

#include "platform/main_loop_backend.h"
#include "services/http_backend.h"
#include "web/browser/fetch_transport.h"

namespace hv::web {

std::unique_ptr<BackendService> MakeServerBackend(const std::string& origin, Log& log) {
  auto opened = HttpBackend::Open(origin, std::make_unique<FetchTransport>());
  if (opened.ok()) return std::move(opened).value();
  // A page served from somewhere that is no game server (a file): the game plays as offline.
  log.Write("web: no game server at " + origin + ": " + opened.status().ToString() +
            "; requests wait forever");
  return std::make_unique<RecordingBackend>();
}

}  // namespace hv::web
