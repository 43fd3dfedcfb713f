// The curl transport against a small scripted HTTP server on loopback: requests arrive whole, answers
// come back on the transport's own thread, and a silent server, a closed port, an oversized answer and
// a transport destroyed mid-request all end as they must.
#include "services/curl_transport.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv::testing {
namespace {

using ::testing::HasSubstr;

// Answers every request on 127.0.0.1 with one fixed reply (keeping the connection), or with nothing
// at all when the reply is empty. Records each request as received, head and body.
class ScriptedServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads back which. The
  // accepting thread starts last, once listener_ and port_ are set, since it polls listener_ at
  // once.
  explicit ScriptedServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  // The accepter is joined first: it is the one thread that adds to connections_, so the loop
  // after it can walk the vector without the lock. The listener is closed last, when nothing polls
  // it any more. A poll lasts at most 20 ms, so the threads see stop_ soon.
  ~ScriptedServer() {
    stop_ = true;
    accepter_.join();
    for (auto& connection : connections_) connection.join();
    close(listener_);
  }

  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts connections accepted since the start, closed ones too: a finished thread stays in
  // connections_ until the destructor joins it.
  int Connections() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
  }

 private:
  // Waits up to 20 ms for the socket to be readable; false once the server stops.
  bool Readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // A hang-up also makes poll return above 0; the read that follows then gets 0 bytes or an
      // error, and Serve ends.
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Accept() {
    while (Readable(listener_)) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Serves one connection. Bytes gather in buffer until a whole request is there, since a read
  // gives whatever has arrived: a body of 100000 bytes takes at least 25 reads of 4096. The socket
  // belongs to this thread, which closes it on the way out.
  void Serve(int fd) {
    std::string buffer;
    char chunk[4096];
    while (Readable(fd)) {
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<size_t>(got));
      size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t bodyLength = 0;
      // The header's name with its colon and space is 16 characters, so at + 16 is the first
      // digit; stoul stops at the line end. The test at < end keeps text in the body from being
      // taken for the header. Without the header the body length stays 0.
      if (size_t at = buffer.find("Content-Length: "); at != std::string::npos && at < end)
        bodyLength = std::stoul(buffer.substr(at + 16));
      // Head, 4 bytes of line ends, body: with the head ending at 150 and a body of 20, the
      // request is whole at 174 bytes.
      if (buffer.size() < end + 4 + bodyLength) continue;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // Requests().
        requests_.push_back(buffer.substr(0, end + 4 + bodyLength));
      }
      buffer.erase(0, end + 4 + bodyLength);
      if (reply_.empty()) continue;  // silent: the client waits in vain
      for (size_t sent = 0; sent < reply_.size();) {
        ssize_t wrote = write(fd, reply_.data() + sent, reply_.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
    }
    close(fd);
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Guards requests_ and connections_ while the threads run. reply_ needs no lock, as nothing
  // changes it after construction, and stop_ is atomic.
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread accepter_;
};

// Content-Length tells the client where the body ends, so the connection can stay open for another
// request. Reply(200, "{}") announces 2 bytes.
std::string Reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

struct Outcome {
  HttpResponse response;
  std::thread::id thread;
};

// Sends one request and waits for its outcome (the test may wait; the game never does).
Outcome SendAndWait(HttpTransport& transport, HttpRequest request) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  transport.Send(std::move(request), [&promise](HttpResponse response) {
    promise.set_value({std::move(response), std::this_thread::get_id()});
  });
  // The 30 seconds are longer than the timeouts the tests give their requests, so a request that
  // times out still ends here with its own outcome.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome";
    return {};
  }
  return future.get();
}

// The ticket in the headers is there to be looked for: it must reach the server and must not turn
// up in an error text.
HttpRequest Request(std::string method, std::string url, std::string body = "", double timeout = 10) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer secret-ticket"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.timeoutSeconds = timeout;
  return request;
}

TEST(CurlTransportTest, RequestsArriveWholeAndAnswersComeBackOnTheWorker) {
  // A 409 is still an answer: the transport must report kAnswered with the status and body and
  // leave the judgement to its caller.
  ScriptedServer server(Reply(409, R"({"error": {"code": "NameTaken"}})"));
  auto transport = MakeCurlTransport();
  ASSERT_TRUE(transport);
  std::string big(100000, 'x');  // above libcurl's threshold for waiting on "100 Continue"
  // The POST is over before the GET is sent, which leaves its connection free for reuse; sent
  // together they could open two.
  Outcome post = SendAndWait(*transport, Request("POST", server.Url("/v1/player-data"), big));
  Outcome get = SendAndWait(*transport, Request("GET", server.Url("/v1/title-data")));

  EXPECT_EQ(post.response.outcome, HttpOutcome::kAnswered);
  EXPECT_EQ(post.response.status, 409);
  EXPECT_EQ(post.response.body, R"({"error": {"code": "NameTaken"}})");
  EXPECT_NE(post.thread, std::this_thread::get_id());
  EXPECT_EQ(get.response.status, 409);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], HasSubstr("POST /v1/player-data HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("Authorization: Bearer secret-ticket\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("Content-Type: application/json\r\n"));
  EXPECT_THAT(requests[0], ::testing::EndsWith("\r\n\r\n" + big));
  EXPECT_THAT(requests[0], ::testing::Not(HasSubstr("Expect:")));
  EXPECT_THAT(requests[1], HasSubstr("GET /v1/title-data HTTP/1.1\r\n"));
  EXPECT_EQ(server.Connections(), 1) << "one kept-alive connection serves both";
}

TEST(CurlTransportTest, ManyRequestsInFlightAllEnd) {
  ScriptedServer server(Reply(200, "{}"));
  auto transport = MakeCurlTransport();
  std::mutex mutex;
  std::condition_variable ended;
  int answered = 0;
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    // Handlers run off the test's thread, so the count is kept under the mutex. A single answer
    // with another status leaves it below 40, and the wait then fails at its limit.
    transport->Send(Request("GET", server.Url("/v1/player-data")), [&](const HttpResponse& response) {
      std::lock_guard lock(mutex);
      if (response.status == 200) ++answered;
      ended.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(30), [&] { return answered == kRequests; }));
  EXPECT_LE(server.Connections(), kMaxHttpConnectionsPerHost) << "requests share a few connections";
}

struct FailureCase {
  const char* name;
  std::string reply;  // of the scripted server; the port is closed when there is no server
  bool serverRuns;
  HttpOutcome outcome;
  const char* error;
  double timeoutSeconds;  // short only where waiting out the timeout is the point
};

TEST(CurlTransportTest, UnansweredRequestsEndWithTheirOutcome) {
  // "onnect" matches the word with a small or a capital C. The oversized body is one byte above
  // the limit, the smallest that must be refused.
  const FailureCase cases[] = {
      {"silent server", "", true, HttpOutcome::kTimedOut, "no answer in time", 0.3},
      {"closed port", "", false, HttpOutcome::kFailed, "onnect", 10},
      {"oversized answer", Reply(200, std::string(kMaxHttpAnswerBytes + 1, 'x')), true, HttpOutcome::kFailed,
       "too large", 10},
      {"not HTTP at all", "garbage\r\n\r\n", true, HttpOutcome::kFailed, "", 10},
  };
  // One transport serves all the cases, so a request that failed must not spoil the next.
  auto transport = MakeCurlTransport();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url;
    {
      // A port that just closed stays closed for the moment the test needs.
      ScriptedServer closed("");
      url = closed.Url("/v1/title-data");
    }
    std::unique_ptr<ScriptedServer> server;
    if (c.serverRuns) {
      server = std::make_unique<ScriptedServer>(c.reply);
      url = server->Url("/v1/title-data");
    }
    Outcome outcome = SendAndWait(*transport, Request("GET", url, "", c.timeoutSeconds));
    EXPECT_EQ(outcome.response.outcome, c.outcome);
    EXPECT_THAT(outcome.response.error, HasSubstr(c.error));
    EXPECT_THAT(outcome.response.error, ::testing::Not(HasSubstr("secret-ticket")));
  }
}

TEST(CurlTransportTest, OnlyHttpAndHttpsAreSpoken) {
  auto transport = MakeCurlTransport();
  Outcome outcome = SendAndWait(*transport, Request("GET", "file:///etc/passwd"));
  EXPECT_EQ(outcome.response.outcome, HttpOutcome::kFailed);
  EXPECT_EQ(outcome.response.body, "");
}

TEST(CurlTransportTest, DestroyingItMidRequestDropsTheOutcome) {
  ScriptedServer silent("");
  auto transport = MakeCurlTransport();
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    transport->Send(Request("GET", silent.Url("/v1/title-data")),
                    [token, &ran](const HttpResponse&) { ++ran; });
  }
  // Waits until all five have arrived, so that the reset hits requests in flight and not ones
  // still to be sent.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (silent.Requests().size() < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(silent.Requests().size(), 5u) << "every request reached the server";
  transport.reset();
  EXPECT_EQ(ran, 0);
  // Five handlers hold a copy of token each, 6 references with the test's own; back at 1 means no
  // copy is left.
  EXPECT_EQ(token.use_count(), 1) << "every dropped handler was freed";
}

}  // namespace
}  // namespace hv::testing
