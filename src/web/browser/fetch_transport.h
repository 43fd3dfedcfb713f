#pragma once
// The game's HTTP requests through the browser's fetch, to the server that served the page. The
// outcome runs on the page's event loop, between frames, never inside Send.
#include <cstdint>
#include <map>

#include "services/http_transport.h"

namespace hv::web {

class FetchTransport : public HttpTransport {
 public:
  FetchTransport();
  // Requests still in flight are dropped: their outcomes run nothing.
  ~FetchTransport() override;
  FetchTransport(const FetchTransport&) = delete;
  FetchTransport& operator=(const FetchTransport&) = delete;

  void Send(HttpRequest request, HttpDone done) override;

  // Called by the page when a request ends.
  static void Finished(int32_t id, HttpResponse response);

 private:
  std::map<int32_t, HttpDone> inFlight_;
};

}  // namespace hv::web
