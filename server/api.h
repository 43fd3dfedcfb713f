#pragma once
// The game backend's HTTP API as plain functions from a parsed request to a response, so that every
// endpoint, error and limit is tested without a socket. The HTTP layer (http_server.h) parses requests,
// runs Handle on a storage thread and writes the answer.
//
// Every request but login, transfer, health and metrics carries "Authorization: Bearer TICKET" and acts only
// on that ticket's own account. Errors answer {"error": {"code": ..., "message": ...}}; a refused request
// changes nothing.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend_core.h"
#include "backend/storage.h"
#include "base/status.h"
#include "server/metrics.h"
#include "server/rate_limiter.h"

namespace hv::server {

// The largest request body accepted; larger ones answer 413.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// What the API keeps of one connection between its requests, so that a phone asking again and again
// over its connection is not looked up from nothing each time: the ticket it proved last, and where its
// account's bucket of the rate limit is. The connection owns it and hands it to one request at a time;
// it is never shared with another connection.
struct ConnectionMemo {
  backend::SessionMemo session;
  RateLimiter::Place accountBucket;
};

struct HttpRequest {
  std::string method;         // "GET", "POST", ...
  std::string target;         // path and query, e.g. "/v1/leaderboard?statistic=Top%20Farmers"
  std::string authorization;  // the Authorization header's value; a credential, never log it
  std::string body;
  std::string clientAddress;        // the peer's address, or the one a trusted proxy named
  std::string acceptEncoding = {};  // the Accept-Encoding header's value (for the web build's files)
  ConnectionMemo* memo = nullptr;   // the connection's, when it keeps one
};

// The content type and the endpoint are views of texts that outlive the answer (literals, or a table the
// server keeps while it runs), so that an answer copies neither.
struct HttpResponse {
  int status = 200;
  std::string_view contentType = "application/json";
  std::string body;
  // A body kept elsewhere and shared by many answers (a board page); when set, it is the body and
  // `body` is empty. Its bytes never change, so an answer holding it sends them however the board
  // changes meanwhile.
  std::shared_ptr<const std::string> keptBody;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Content-Length
  // The endpoint's fixed name for the metrics ("/v1/login", "other", ...), never the raw path.
  std::string_view endpoint = "other";
  // An error answer's message, for the server's log; empty otherwise.
  std::string error;

  // The bytes of the body, whichever of the two holds them.
  std::string_view Body() const { return keptBody ? std::string_view(*keptBody) : std::string_view(body); }
};

// The one form of every error answer: `status` with {"error": {"code": `code`, "message": `message`}}.
HttpResponse ErrorResponse(int status, std::string_view code, std::string_view message);

// A failed status of the backend core as an error answer: InvalidArgument 400, Unauthorized 401,
// NotFound 404, NameTaken 409, RateLimited 429, Internal (the storage failed; worth retrying) 503, anything
// else 500.
HttpResponse StatusResponse(const Status& status);

struct ApiOptions {
  // Requests a second per account, and logins a second per client address, after a burst.
  double rate = 20;
  double burst = 40;
  // Seconds on a steady clock, for the rate limits; the process's steady clock when empty.
  std::function<double()> nowSeconds;
};

// Encoded answers of board pages, each kept with the board read it was made from, so that one read is
// encoded once however many players ask for it. Safe to call from many threads at once.
class BoardPages {
 public:
  // The JSON body of ranks `start` to `start + max - 1` of `top`, a read of `statistic`'s board. The
  // bytes are shared with every answer of the same page and read, and never change.
  std::shared_ptr<const std::string> Body(std::string_view statistic, int start, int max,
                                          std::shared_ptr<const backend::BoardTop> top);

 private:
  struct Page {
    std::shared_ptr<const backend::BoardTop> top;
    std::shared_ptr<const std::string> body;
  };
  std::mutex mutex_;
  std::map<std::string, Page, std::less<>> pages_;  // by start, max and statistic
};

class Api {
 public:
  // Answers a request outside the API's own paths, or nullopt to leave it unknown (404).
  using Fallback = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  // `core`, `storage` (the core's, for the health check) and `metrics` must outlive the API.
  Api(backend::BackendCore& core, backend::Storage& storage, Metrics& metrics, ApiOptions options = {});

  // The answer to `request`. Safe to call from many threads at once; it may wait for the storage.
  HttpResponse Handle(const HttpRequest& request);

  // The answer to `request` when it can be made without waiting for the storage (a board page read
  // while the board kept in memory is current), else nullopt and nothing was done: then Handle answers.
  std::optional<HttpResponse> HandleWithoutStorage(const HttpRequest& request);

  // Gets an answer to a request later, from any thread; called exactly once.
  using Reply = std::function<void(HttpResponse)>;

  // Takes `request` when it can be answered without waiting for the storage (the board pages of
  // HandleWithoutStorage; logins, saves and level posts, when the storage answers its writes later): then
  // `reply` is moved from and called once the answer is there (a write durable), or at once when the
  // request is refused, and this returns true. Otherwise it
  // returns false, leaves `reply` alone, and the request is for Handle. Safe from many threads.
  bool HandleWithoutWaiting(const HttpRequest& request, Reply& reply);

  // Where requests for paths outside /v1/, /healthz and /metrics go (the web build's files). Set it
  // before the first request.
  void SetFallback(Fallback fallback) { fallback_ = std::move(fallback); }

 private:
  double Now() const;
  // The refusal of a request over its client address's login limit, else nullopt.
  std::optional<HttpResponse> RefusedByAddress(const HttpRequest& request);
  // The refusal of a request without a good ticket, or over its account's limit, else nullopt; sets
  // `ticket` to the request's ticket and, when it is good, `session` to its session.
  std::optional<HttpResponse> RefusedForAccount(const HttpRequest& request, std::string_view& ticket,
                                                std::optional<backend::CheckedSession>& session);

  backend::BackendCore& core_;
  backend::Storage& storage_;
  Metrics& metrics_;
  ApiOptions options_;
  RateLimiter accountLimiter_;
  RateLimiter addressLimiter_;
  Fallback fallback_;
  BoardPages boardPages_;
};

}  // namespace hv::server
