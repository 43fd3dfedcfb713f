#pragma once
// How the game's HTTP client reaches a game server: one request out, one outcome back, later. The
// desktop sends through libcurl on a worker thread (curl_transport.h); the browser build sends through
// the browser's fetch. The transport knows nothing of the game's API: the client builds the requests
// and reads the answers.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hv {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute, http:// or https://
  // Header names and values. They may carry a credential (the session ticket): a transport never
  // logs or stores them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a POST
  // The whole exchange, connecting included, ends after this long with HttpOutcome::kTimedOut.
  double timeoutSeconds = 10;
};

enum class HttpOutcome {
  kAnswered,  // the server answered, with any status
  kTimedOut,  // no whole answer within the request's time
  kFailed,    // no answer: the server could not be reached, the connection broke, the answer was unusable
};

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::kAnswered;
  int status = 0;  // with kAnswered
  std::string body;
  // With kTimedOut and kFailed, what went wrong in words, safe to log (no header, body or credential).
  std::string error;
};

using HttpDone = std::function<void(HttpResponse)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Starts sending `request` and returns at once, never waiting for the network. `done` runs exactly
  // once, never inside this call: on a thread of the transport, or on the event loop of the platform
  // that runs the exchange. Several requests may be in flight at once; their outcomes come in any
  // order. Destroying the transport drops what is still in flight: no `done` runs once the destructor
  // has returned.
  virtual void Send(HttpRequest request, HttpDone done) = 0;
};

// The test double: keeps every request until the test answers it, from whichever thread the test
// chooses. Safe to use from several threads.
class RecordingHttpTransport : public HttpTransport {
 public:
  void Send(HttpRequest request, HttpDone done) override;

  // Every request sent so far, oldest first, answered or not.
  std::vector<HttpRequest> Sent() const;
  // How many requests wait for an answer.
  std::size_t PendingCount() const;
  // The waiting request at `index` (0 = oldest); an empty request when there is none.
  HttpRequest Pending(std::size_t index = 0) const;

  // Answers the waiting request at `index` with `status` and `body`; false when there is none.
  bool Respond(int status, std::string body, std::size_t index = 0);
  // Ends the waiting request at `index` with another outcome; false when there is none.
  bool Finish(HttpResponse response, std::size_t index = 0);

 private:
  struct Waiting {
    HttpRequest request;
    HttpDone done;
  };

  mutable std::mutex mutex_;
  std::vector<HttpRequest> sent_;
  std::vector<Waiting> waiting_;
};

}  // namespace hv
