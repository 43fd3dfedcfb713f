#pragma once
// The HTTP/1.1 side of the server: a listener and one session per connection on a few I/O threads,
// keep-alive, optional TLS. A request that can be answered without waiting (a save, once the storage
// answers its writes later) is handled on the I/O thread that read it and answered from the storage's
// completion; every other request goes to a separate pool of storage threads, so that a slow database
// never holds up an I/O thread. An answer made on another thread (a write's commit, the storage pool)
// is sent from that thread, which then starts the read of the next request, so that a connection's
// I/O thread is woken by its requests alone; over TLS, or when the socket does not take the answer
// whole, the answer is handed back to the connection's thread.
//
// Stopping is graceful: the listener closes, idle connections are closed, requests in flight are
// answered (with "Connection: close"), and Run returns once the last one is out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "server/api.h"
#include "server/connection_limits.h"
#include "server/metrics.h"

namespace hv::server {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;  // 0 asks for any free port
  int ioThreads = 1;
  int storageThreads = 4;
  // HTTPS when both are set: a PEM certificate chain and its PEM private key.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Peers (load balancers) whose X-Forwarded-For header names the client, for the login rate limit.
  std::vector<std::string> trustedProxies;
  // A connection without a request for this long is closed.
  std::chrono::seconds idleTimeout{75};
  // Connections per address and the time a request may take to arrive; the trusted proxies are exempt
  // from the cap.
  ConnectionLimitOptions connectionLimits;
  // After a stop, requests still in flight this long are cut off.
  std::chrono::seconds stopTimeout{10};
};

// The head of `answer` on the wire, as HTTP/1.1, up to and with the blank line before the body: the
// status line; Server, Content-Type, and Cache-Control: no-store for JSON; the answer's own headers,
// each replacing an earlier one of its name; "Connection: close" unless `keepAlive`; Content-Length,
// the body's length (to a HEAD request too, which is answered without the body).
std::string ResponseHead(const HttpResponse& answer, bool keepAlive);

class HttpServer {
 public:
  // Answers one request; run on a storage thread, so it may wait for the database.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Offered every request first, on the I/O thread that read it; takes those it can answer without
  // waiting, as Api::HandleWithoutWaiting does, and leaves the rest to the Handler.
  using QuickHandler = std::function<bool(const HttpRequest&, Api::Reply&)>;

  // Binds and listens (nothing is served until Run). Fails when the address cannot be bound or the
  // TLS files cannot be used.
  static Result<std::unique_ptr<HttpServer>> Listen(const HttpServerOptions& options, Handler handler,
                                                    Metrics& metrics, QuickHandler quick = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // The address served, with the real port, e.g. "http://127.0.0.1:8080".
  std::string Url() const;

  // Serves until Stop, or SIGINT or SIGTERM when `stopOnSignals`; returns when every connection is
  // closed and every request handled.
  void Run(bool stopOnSignals);

  // Starts the graceful stop; safe from any thread, and more than once.
  void Stop();

  class Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::server
