#include "services/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv {

namespace {

// One exchange in flight: the easy handle and everything it points into.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string answer;
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};
  HttpDone done;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->answer.size() + bytes > kMaxHttpAnswerBytes) {
    transfer->tooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  transfer->answer.append(data, bytes);
  return bytes;
}

class CurlTransport : public HttpTransport {
 public:
  CurlTransport(CURLM* multi, CurlTransportOptions options)
      : options_(std::move(options)), multi_(multi), worker_([this] { Work(); }) {}

  ~CurlTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      curl_multi_wakeup(multi_);
    }
    worker_.join();
    curl_multi_cleanup(multi_);
  }

  void Send(HttpRequest request, HttpDone done) override {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({std::move(request), std::move(done)});
    curl_multi_wakeup(multi_);
  }

 private:
  struct Queued {
    HttpRequest request;
    HttpDone done;
  };

  // Sets up the transfer of one request; false (with the reason in `why`) when libcurl refuses it.
  bool Prepare(Transfer& transfer, const HttpRequest& request, std::string* why) const {
    CURL* easy = transfer.easy;
    for (const auto& [name, value] : request.headers) {
      curl_slist* grown = curl_slist_append(transfer.headers, (name + ": " + value).c_str());
      if (!grown) {
        *why = "out of memory";
        return false;
      }
      transfer.headers = grown;
    }
    // A POST body of any size goes at once, without waiting for a "100 Continue".
    if (curl_slist* grown = curl_slist_append(transfer.headers, "Expect:")) transfer.headers = grown;
    const auto timeoutMs =
        static_cast<long>(std::lround(std::clamp(request.timeoutSeconds, 0.001, 86400.0) * 1000));
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CollectAnswer) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer) == CURLE_OK;
    if (ok && !options_.caFile.empty())
      ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str()) == CURLE_OK;
    if (ok && request.method == "POST") {
      ok = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str()) == CURLE_OK;
    } else if (ok && request.method != "GET") {
      ok = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    if (!ok) *why = "the request cannot be sent (a bad address?)";
    return ok;
  }

  void Start(Queued queued) {
    auto transfer = std::make_unique<Transfer>();
    transfer->done = std::move(queued.done);
    transfer->easy = curl_easy_init();
    std::string why = "out of memory";
    if (!transfer->easy || !Prepare(*transfer, queued.request, &why) ||
        curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
      HttpResponse failed;
      failed.outcome = HttpOutcome::kFailed;
      failed.error = why;
      if (transfer->done) transfer->done(std::move(failed));
      return;
    }
    transfers_.push_back(std::move(transfer));
  }

  void Complete(CURL* easy, CURLcode result) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    curl_multi_remove_handle(multi_, easy);
    std::unique_ptr<Transfer> transfer;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->get() == raw) {
        transfer = std::move(*it);
        transfers_.erase(it);
        break;
      }
    }
    if (!transfer) return;
    HttpResponse response;
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      response.status = static_cast<int>(status);
      response.body = std::move(transfer->answer);
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      response.outcome = HttpOutcome::kTimedOut;
      response.error = "no answer in time";
    } else {
      response.outcome = HttpOutcome::kFailed;
      // libcurl's own words name the host and port at most, never a header or the body.
      response.error = transfer->tooLarge            ? "the answer is too large"
                       : transfer->errorText[0] != 0 ? transfer->errorText
                                                     : curl_easy_strerror(result);
    }
    if (transfer->done) transfer->done(std::move(response));
  }

  void Work() {
    for (;;) {
      std::deque<Queued> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        arrived.swap(queue_);
      }
      for (auto& queued : arrived) Start(std::move(queued));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) Complete(message->easy_handle, message->data.result);
      }
      // Sleeps until a socket is ready, a timer of libcurl is due or Send wakes it.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // What is still in flight is dropped without its `done`.
    for (auto& transfer : transfers_) curl_multi_remove_handle(multi_, transfer->easy);
    transfers_.clear();
  }

  const CurlTransportOptions options_;
  CURLM* multi_;
  std::mutex mutex_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> transfers_;  // the worker's own
  std::thread worker_;                                // last: starts once everything it uses exists
};

}  // namespace

std::unique_ptr<HttpTransport> MakeCurlTransport(CurlTransportOptions options) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return nullptr;
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;
  // The start-up screen asks for the player data every frame until it is answered: against a slow
  // server the requests beyond these connections wait their turn instead of each opening a socket.
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxHttpConnectionsPerHost));
  return std::make_unique<CurlTransport>(multi, std::move(options));
}

}  // namespace hv
