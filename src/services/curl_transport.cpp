#include "services/curl_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"

namespace hv {

namespace {

// libcurl, loaded when the first transport is made: a game that plays on its own backend never maps
// it, nor the two dozen libraries of protocols and TLS it brings along (megabytes of resident memory).
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename Fn>
bool Find(void* library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(library, name));
  return *fn != nullptr;
}

// Null when the library or one of its functions is missing; loaded and set up once.
const Curl* LoadCurl() {
  static const Curl* const loaded = []() -> const Curl* {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Curl curl;
    bool found = Find(library, "curl_global_init", &curl.global_init) &&
                 Find(library, "curl_easy_init", &curl.easy_init) &&
                 Find(library, "curl_easy_cleanup", &curl.easy_cleanup) &&
                 Find(library, "curl_easy_setopt", &curl.easy_setopt) &&
                 Find(library, "curl_easy_getinfo", &curl.easy_getinfo) &&
                 Find(library, "curl_easy_strerror", &curl.easy_strerror) &&
                 Find(library, "curl_multi_init", &curl.multi_init) &&
                 Find(library, "curl_multi_cleanup", &curl.multi_cleanup) &&
                 Find(library, "curl_multi_setopt", &curl.multi_setopt) &&
                 Find(library, "curl_multi_add_handle", &curl.multi_add_handle) &&
                 Find(library, "curl_multi_remove_handle", &curl.multi_remove_handle) &&
                 Find(library, "curl_multi_perform", &curl.multi_perform) &&
                 Find(library, "curl_multi_poll", &curl.multi_poll) &&
                 Find(library, "curl_multi_wakeup", &curl.multi_wakeup) &&
                 Find(library, "curl_multi_info_read", &curl.multi_info_read) &&
                 Find(library, "curl_slist_append", &curl.slist_append) &&
                 Find(library, "curl_slist_free_all", &curl.slist_free_all);
    // The library stays loaded for the process: its threads and handles may outlive any one user.
    if (!found || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &curl;
  }();
  return loaded;
}

// Only reached once LoadCurl() has succeeded.
const Curl& Api() { return *LoadCurl(); }

// One exchange in flight: the easy handle and everything it points into.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string answer;
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};
  HttpDone done;

  ~Transfer() {
    if (easy) Api().easy_cleanup(easy);
    Api().slist_free_all(headers);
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
      Api().multi_wakeup(multi_);
    }
    worker_.join();
    Api().multi_cleanup(multi_);
  }

  void Send(HttpRequest request, HttpDone done) override {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({std::move(request), std::move(done)});
    Api().multi_wakeup(multi_);
  }

 private:
  struct Queued {
    HttpRequest request;
    HttpDone done;
  };

  // Sets up the transfer of one request; Internal, saying why, when libcurl refuses it.
  Status Prepare(Transfer& transfer, const HttpRequest& request) const {
    CURL* easy = transfer.easy;
    for (const auto& [name, value] : request.headers) {
      curl_slist* grown = Api().slist_append(transfer.headers, (name + ": " + value).c_str());
      if (!grown) return Status::Internal("out of memory");
      transfer.headers = grown;
    }
    // A POST body of any size goes at once, without waiting for a "100 Continue".
    if (curl_slist* grown = Api().slist_append(transfer.headers, "Expect:")) transfer.headers = grown;
    const auto timeoutMs =
        static_cast<long>(std::lround(std::clamp(request.timeoutSeconds, 0.001, 86400.0) * 1000));
    bool ok = Api().easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, CollectAnswer) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText) == CURLE_OK &&
              Api().easy_setopt(easy, CURLOPT_PRIVATE, &transfer) == CURLE_OK;
    if (ok && !options_.caFile.empty())
      ok = Api().easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str()) == CURLE_OK;
    if (ok && request.method == "POST") {
      ok = Api().easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
           Api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
           Api().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str()) == CURLE_OK;
    } else if (ok && request.method != "GET") {
      ok = Api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    if (!ok) return Status::Internal("the request cannot be sent (a bad address?)");
    return Status::Ok();
  }

  void Start(Queued queued) {
    auto transfer = std::make_unique<Transfer>();
    transfer->done = std::move(queued.done);
    transfer->easy = Api().easy_init();
    Status prepared = transfer->easy ? Prepare(*transfer, queued.request) : Status::Internal("out of memory");
    if (prepared.ok() && Api().multi_add_handle(multi_, transfer->easy) != CURLM_OK)
      prepared = Status::Internal("out of memory");
    if (!prepared.ok()) {
      HttpResponse failed;
      failed.outcome = HttpOutcome::kFailed;
      failed.error = prepared.message();
      if (transfer->done) transfer->done(std::move(failed));
      return;
    }
    transfers_.push_back(std::move(transfer));
  }

  void Complete(CURL* easy, CURLcode result) {
    Transfer* raw = nullptr;
    Api().easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    Api().multi_remove_handle(multi_, easy);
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
      Api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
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
                                                     : Api().easy_strerror(result);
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
      Api().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = Api().multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) Complete(message->easy_handle, message->data.result);
      }
      // Sleeps until a socket is ready, a timer of libcurl is due or Send wakes it.
      Api().multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // What is still in flight is dropped without its `done`.
    for (auto& transfer : transfers_) Api().multi_remove_handle(multi_, transfer->easy);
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
  if (!LoadCurl()) return nullptr;
  CURLM* multi = Api().multi_init();
  if (!multi) return nullptr;
  // The start-up screen asks for the player data every frame until it is answered: against a slow
  // server the requests beyond these connections wait their turn instead of each opening a socket.
  Api().multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxHttpConnectionsPerHost));
  return std::make_unique<CurlTransport>(multi, std::move(options));
}

}  // namespace hv
