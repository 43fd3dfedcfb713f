#pragma once
// The desktop's HTTP transport: libcurl on one worker thread of its own, which runs every request in
// flight at once (over a few connections to the server, kept open between requests) and calls each request's
// `done` from that thread. Only http:// and https:// are spoken; redirects are not followed;
// certificates are checked against the system's store (or the one given). An answer above 8 MiB fails.
#include <memory>
#include <string>

#include "services/http_transport.h"

namespace hv {

// Connections open to one server at most; further requests wait for one of them.
inline constexpr int kMaxHttpConnectionsPerHost = 6;

// The largest answer body the transport accepts.
inline constexpr std::size_t kMaxHttpAnswerBytes = 8u << 20;

struct CurlTransportOptions {
  // A PEM file of the certificates to trust for https:// in place of the system's store (a server
  // with a certificate of its own making); empty: the system's store.
  std::string caFile;
};

// Null when libcurl cannot be loaded or set up (then nothing can be sent at all).
std::unique_ptr<HttpTransport> MakeCurlTransport(CurlTransportOptions options = {});

}  // namespace hv
