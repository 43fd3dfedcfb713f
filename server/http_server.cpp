#include "server/http_server.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "server/log.h"

namespace hv::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// A request the parser could not read: malformed, as opposed to a connection that went away.
bool IsMalformed(boost::system::error_code ec) {
  static const boost::system::error_category& kHttp =
      boost::system::error_code(http::error::bad_target).category();
  return ec.category() == kHttp && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The client's address: the peer's, unless the peer is a trusted proxy, in which case the nearest
// address in X-Forwarded-For that is not itself a trusted proxy.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trusted) {
  auto isTrusted = [&trusted](const std::string& address) {
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
  };
  if (!isTrusted(peer) || forwardedFor.empty()) return peer;
  std::string client = peer;
  while (!forwardedFor.empty()) {
    std::size_t comma = forwardedFor.rfind(',');
    std::string entry = Trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
    if (entry.empty()) continue;
    client = entry;
    if (!isTrusted(entry)) break;
  }
  return client;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

namespace {

// Writes the head of ResponseHead into `out`, replacing what it held.
void WriteResponseHead(const HttpResponse& answer, bool keepAlive, std::string& out);

// A thread's own buffer for the heads of the answers it sends at once: a head the socket takes whole
// (nearly every one) is then never copied into an allocation of its own.
std::string& HeadScratch(const HttpResponse& answer, bool keepAlive) {
  thread_local std::string scratch;
  WriteResponseHead(answer, keepAlive, scratch);
  return scratch;
}

}  // namespace

std::string ResponseHead(const HttpResponse& answer, bool keepAlive) {
  std::string out;
  WriteResponseHead(answer, keepAlive, out);
  return out;
}

namespace {

void WriteResponseHead(const HttpResponse& answer, bool keepAlive, std::string& out) {
  // The fields in the order they are set; a later one of a name replaces the earlier and goes last.
  constexpr std::size_t kOwnFront = 3;
  std::string length = std::to_string(answer.Body().size());
  bool json = answer.contentType.rfind("application/json", 0) == 0;
  std::pair<std::string_view, std::string_view> front[kOwnFront] = {
      {"Server", "haverloo-server"}, {"Content-Type", answer.contentType}, {"Cache-Control", "no-store"}};
  std::pair<std::string_view, std::string_view> back[2] = {{"Connection", "close"},
                                                           {"Content-Length", length}};
  std::size_t fieldCount = kOwnFront + answer.headers.size() + 2;
  auto field = [&](std::size_t i) -> std::pair<std::string_view, std::string_view> {
    if (i < kOwnFront) return front[i];
    if (i < kOwnFront + answer.headers.size()) return answer.headers[i - kOwnFront];
    return back[i - kOwnFront - answer.headers.size()];
  };
  auto present = [&](std::size_t i) {
    if (i == 2) return json;
    if (i == fieldCount - 2) return !keepAlive;
    return true;
  };
  out.clear();
  out.reserve(192);
  out += "HTTP/1.1 ";
  out += std::to_string(answer.status);
  out += ' ';
  beast::string_view reason = http::obsolete_reason(static_cast<http::status>(answer.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (std::size_t i = 0; i < fieldCount; ++i) {
    if (!present(i)) continue;
    auto [name, value] = field(i);
    bool replaced = false;
    for (std::size_t j = i + 1; j < fieldCount && !replaced; ++j) {
      replaced = present(j) && SameName(name, field(j).first);
    }
    if (replaced) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

// Reads a request into the few parts of it the server uses, without the others: Beast's own parser
// keeps every header field in an allocation of its own, which a request then copies out of and frees.
// Of a field sent more than once the first counts, as Beast's fields give it. The reader holds the
// request it reads until the request is answered, so that an idle connection holds neither.
class RequestReader final : public http::basic_parser<true> {
 public:
  // Filled as the request arrives.
  HttpRequest& Request() { return request_; }
  http::verb Verb() const { return verb_; }
  // The X-Forwarded-For header's value, empty when there was none.
  const std::string& ForwardedFor() const { return forwardedFor_; }

 private:
  void on_request_impl(http::verb method, beast::string_view methodText, beast::string_view target, int,
                       boost::system::error_code&) override {
    verb_ = method;
    request_.method.assign(methodText.data(), methodText.size());
    request_.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, boost::system::error_code&) override {}
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     boost::system::error_code&) override {
    if (name == http::field::authorization) {
      Keep(seenAuthorization_, request_.authorization, value);
    } else if (name == http::field::accept_encoding) {
      Keep(seenAcceptEncoding_, request_.acceptEncoding, value);
    } else if (beast::iequals(nameText, "X-Forwarded-For")) {
      Keep(seenForwardedFor_, forwardedFor_, value);
    }
  }
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code&) override {
    // No larger than the body limit, which the parser checked before.
    if (length) request_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, boost::system::error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 boost::system::error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}

  static void Keep(bool& seen, std::string& out, beast::string_view value) {
    if (std::exchange(seen, true)) return;
    out.assign(value.data(), value.size());
  }

  HttpRequest request_;
  http::verb verb_ = http::verb::unknown;
  std::string forwardedFor_;
  bool seenAuthorization_ = false;
  bool seenAcceptEncoding_ = false;
  bool seenForwardedFor_ = false;
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the connection when it is idle; otherwise once its answer is out. With `force`, now.
  virtual void Shutdown(bool force) = 0;
};

class HttpServer::Impl {
 public:
  // One I/O thread with an event loop of its own, so that a connection's steps never need a lock or a
  // wake of another thread; answers made on other threads (a group's commit) wait in its inbox.
  struct IoThread {
    net::io_context context{1};
    std::mutex mutex;
    std::vector<std::function<void()>> inbox;

    // Runs `step` on this thread: at once when called on it, else after the steps handed in before it.
    // The steps handed in while the thread has not yet come to them cost it one wake together.
    bool OnThisThread() { return context.get_executor().running_in_this_thread(); }

    void Hand(std::function<void()> step) {
      if (OnThisThread()) return step();
      bool first = false;
      {
        std::lock_guard lock(mutex);
        first = inbox.empty();
        inbox.push_back(std::move(step));
      }
      if (first) net::post(context, [this] { Drain(); });
    }

   private:
    void Drain() {
      std::vector<std::function<void()>> steps;
      {
        std::lock_guard lock(mutex);
        steps.swap(inbox);
      }
      for (std::function<void()>& step : steps) step();
    }
  };

  Impl(const HttpServerOptions& options, Handler handler, Metrics& metrics, QuickHandler quick)
      : options_(options),
        handler_(std::move(handler)),
        quick_(std::move(quick)),
        metrics_(metrics),
        io_(MakeIoThreads(options.ioThreads)),
        strand_(net::make_strand(io_.front()->context)),
        acceptor_(strand_),
        signals_(strand_),
        stopTimer_(strand_),
        retryTimer_(strand_),
        connections_(WithExempt(options.connectionLimits, options.trustedProxies)),
        storagePool_(static_cast<std::size_t>(std::max(1, options.storageThreads))) {}

  Status Open() {
    try {
      if (!options_.tlsCertFile.empty() || !options_.tlsKeyFile.empty()) {
        if (options_.tlsCertFile.empty() || options_.tlsKeyFile.empty()) {
          return Status::InvalidArgument("TLS needs both a certificate (--tls-cert) and its key (--tls-key)");
        }
        tls_.emplace(ssl::context::tls_server);
        tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                          ssl::context::single_dh_use);
        tls_->use_certificate_chain_file(options_.tlsCertFile);
        tls_->use_private_key_file(options_.tlsKeyFile, ssl::context::pem);
      }
    } catch (const boost::system::system_error& e) {
      return Status::InvalidArgument("cannot use the TLS certificate or key: " + e.code().message());
    }

    boost::system::error_code ec;
    tcp::resolver resolver(io_.front()->context);
    auto endpoints = resolver.resolve(options_.host, std::to_string(options_.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) return Status::InvalidArgument("cannot resolve " + options_.host);
    tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      return Status::Internal("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                              ": " + ec.message());
    }
    bound_ = acceptor_.local_endpoint(ec);
    return Status::Ok();
  }

  std::string Url() const {
    std::string host = bound_.address().to_string();
    if (bound_.address().is_v6()) host = "[" + host + "]";
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(bound_.port());
  }

  void Run(bool stopOnSignals) {
    if (stopOnSignals) {
      signals_.add(SIGINT);
      signals_.add(SIGTERM);
      signals_.async_wait([this](boost::system::error_code ec, int) {
        if (!ec) Stop();
      });
    }
    net::dispatch(strand_, [this] { Accept(); });
    // The other threads run until the stop, then until their last connection is gone.
    for (std::size_t i = 1; i < io_.size(); ++i) idle_.push_back(net::make_work_guard(io_[i]->context));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < io_.size(); ++i) threads.emplace_back([this, i] { io_[i]->context.run(); });
    io_.front()->context.run();
    for (std::thread& thread : threads) thread.join();
    storagePool_.join();
  }

  void Stop() {
    if (stopping_.exchange(true)) return;
    net::post(strand_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      retryTimer_.cancel();
      signals_.cancel();
      for (auto& guard : idle_) guard.reset();
      std::vector<std::shared_ptr<SessionBase>> open = OpenSessions();
      for (const auto& session : open) session->Shutdown(false);
      if (!open.empty()) {
        stopTimer_.expires_after(options_.stopTimeout);
        stopTimer_.async_wait([this](boost::system::error_code ec) {
          if (ec) return;
          for (const auto& session : OpenSessions()) session->Shutdown(true);
        });
      }
    });
  }

  // ---- what the sessions use ----

  bool Stopping() const { return stopping_.load(); }
  const HttpServerOptions& Options() const { return options_; }
  Metrics& GetMetrics() { return metrics_; }
  const Handler& GetHandler() const { return handler_; }
  const QuickHandler& GetQuickHandler() const { return quick_; }
  net::thread_pool& StoragePool() { return storagePool_; }
  ConnectionCounter& Connections() { return connections_; }

  void Register(SessionBase* session, std::weak_ptr<SessionBase> weak) {
    std::lock_guard lock(sessionsMutex_);
    sessions_[session] = std::move(weak);
  }

  void Unregister(SessionBase* session) {
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(session);
    // The last connection of a stop is closed: nothing is left for the cut-off to do.
    if (sessions_.empty() && stopping_.load()) net::post(strand_, [this] { stopTimer_.cancel(); });
  }

 private:
  std::vector<std::shared_ptr<SessionBase>> OpenSessions() {
    std::lock_guard lock(sessionsMutex_);
    std::vector<std::shared_ptr<SessionBase>> open;
    for (auto& [raw, weak] : sessions_) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
    return open;
  }

  void Accept() {
    // New connections go to the I/O threads in turn.
    IoThread& io = *io_[nextIo_++ % io_.size()];
    acceptor_.async_accept(io.context, [this, &io](boost::system::error_code ec, tcp::socket socket) {
      if (stopping_.load() || ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of file descriptors, most likely: say so once and try again shortly, without spinning.
        LogLine("error: cannot accept a connection: " + ec.message());
        retryTimer_.expires_after(std::chrono::milliseconds(100));
        retryTimer_.async_wait([this](boost::system::error_code waited) {
          if (!waited) Accept();
        });
        return;
      }
      StartSession(std::move(socket), io);
      Accept();
    });
  }

  void StartSession(tcp::socket socket, IoThread& io);

  static std::vector<std::unique_ptr<IoThread>> MakeIoThreads(int count) {
    std::vector<std::unique_ptr<IoThread>> threads;
    for (int i = 0; i < std::max(count, 1); ++i) threads.push_back(std::make_unique<IoThread>());
    return threads;
  }

  static ConnectionLimitOptions WithExempt(ConnectionLimitOptions limits,
                                           const std::vector<std::string>& proxies) {
    limits.exempt.insert(limits.exempt.end(), proxies.begin(), proxies.end());
    return limits;
  }

  const HttpServerOptions options_;
  const Handler handler_;
  const QuickHandler quick_;
  Metrics& metrics_;
  std::vector<std::unique_ptr<IoThread>> io_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> idle_;
  std::size_t nextIo_ = 0;                              // on the strand
  net::strand<net::io_context::executor_type> strand_;  // the acceptor's, the signals' and the timers'
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  net::steady_timer stopTimer_;
  net::steady_timer retryTimer_;
  std::optional<ssl::context> tls_;
  tcp::endpoint bound_;
  std::atomic<bool> stopping_{false};
  std::mutex sessionsMutex_;
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions_;
  ConnectionCounter connections_;
  net::thread_pool storagePool_;  // last: joined before the rest goes
};

namespace {

// One client connection over `Stream` (plain TCP or TLS over TCP). Every step runs on the
// connection's I/O thread; a request that may wait is handled on the storage pool.
template <typename Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `peer` has a place among its address's connections, given back when the session goes.
  Session(HttpServer::Impl& server, HttpServer::Impl::IoThread& io, Stream stream, std::string peer)
      : keepsThread_(net::prefer(io.context.get_executor(), net::execution::outstanding_work.tracked)),
        server_(server),
        io_(io),
        stream_(std::move(stream)),
        deadlineTimer_(stream_.get_executor()),
        peer_(std::move(peer)) {
    server_.GetMetrics().ConnectionOpened();
  }
  ~Session() override {
    server_.Connections().Close(peer_);
    server_.GetMetrics().ConnectionClosed();
    server_.Unregister(this);
  }

  void Start() {
    server_.Register(this, this->weak_from_this());
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        beast::get_lowest_layer(self->stream_).expires_after(std::chrono::seconds(30));
        self->stream_.async_handshake(ssl::stream_base::server, [self](boost::system::error_code ec) {
          if (ec) return self->Close();
          self->Read();
        });
      } else {
        // The connection's reads and sends are tried at once and wait only when the socket is not
        // ready, so the socket must never block the thread.
        boost::system::error_code ignored;
        self->stream_.socket().non_blocking(true, ignored);
        self->ArmDeadlineTimer(std::chrono::steady_clock::now() + self->server_.Options().idleTimeout);
        self->Read();
      }
    });
  }

  void Shutdown(bool force) override {
    net::post(stream_.get_executor(), [self = this->shared_from_this(), force] {
      std::lock_guard lock(self->answering_);
      self->stopping_ = true;
      // A request that has begun to arrive is in flight too: it is read to its end and answered.
      bool started = self->busy_ || self->buffer_.size() > 0 || (self->parser_ && self->parser_->got_some());
      if (!started || force) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      }
    });
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // May run on a thread other than the connection's (see AnswerHere); a plain connection's deadline
  // timer is then left alone, and only the deadline it checks is moved.
  void Read() {
    if (stopping_) return Close();
    ForgetLastRequest();
    if constexpr (!kTls) {
      SetDeadline(std::chrono::steady_clock::now() + server_.Options().idleTimeout);
      if (buffer_.size() > 0) {
        // The client sent its next request with the last one. It is read from the connection's event
        // loop, so that a long pipeline of requests does not nest its answers on the stack.
        net::post(io_.context, [self = this->shared_from_this()] { self->ReadRequest(); });
        return;
      }
      // Idle until the next request begins; from its first byte it has the request timeout to arrive.
      // A phone's connection is idle between its requests nearly all the time, so it waits without a
      // read buffer: one is made when the next request is there to read. (A TLS stream may hold what
      // it has decrypted already, so it waits in a read.)
      buffer_.shrink_to_fit();
      // The wait is a peek at the first byte, which stays in the socket: the event loop tries a peek at
      // once and then waits for the socket it watches already, where a wait for readiness would
      // register the socket with the loop anew (an epoll_ctl) for every request. A peek that finds the
      // connection closed ends with an error, as the wait did.
      // Last: from here the connection's thread may already be reading the request.
      stream_.socket().async_receive(
          net::buffer(&peeked_, 1), tcp::socket::message_peek,
          [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec) return self->Close();  // went away, idle too long, or stopping
            self->ReadRequest();
          });
      return;
    }
    if (buffer_.size() > 0) return ReadRequest();
    beast::get_lowest_layer(stream_).expires_after(server_.Options().idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](boost::system::error_code ec, std::size_t got) {
                              self->buffer_.commit(got);
                              if (ec) return self->Close();  // went away, idle too long, or the server stops
                              self->ReadRequest();
                            });
  }

  // Between requests a connection keeps nothing of the last one: a phone's connection is idle nearly
  // all the time, and tens of thousands of them each holding their last request, answer and parser
  // would outweigh everything else the server holds for them.
  void ForgetLastRequest() {
    parser_.reset();
    std::string().swap(outHead_);
    std::string().swap(outBody_);
    outKept_.reset();
    outRest_ = {};
  }

  void ReadRequest() {
    parser_ = std::make_unique<RequestReader>();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    if constexpr (!kTls) {
      // A request nearly always comes whole in one segment: read and parse what is there, and wait
      // (with the request timeout) only for the rest of a request that has not all come.
      boost::system::error_code ec;
      http::read(stream_, buffer_, *parser_, ec);
      if (ec != net::error::would_block) return OnRead(ec);
      SetDeadline(std::chrono::steady_clock::now() + server_.Options().connectionLimits.requestTimeout);
      http::async_read(
          stream_, buffer_, *parser_,
          [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) { self->OnRead(ec); });
      return;
    }
    beast::get_lowest_layer(stream_).expires_after(server_.Options().connectionLimits.requestTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(boost::system::error_code ec) {
    if (ec == http::error::body_limit) {
      return Refuse(ErrorResponse(413, "PayloadTooLarge", "request body is over 64 KiB"));
    }
    if (ec == http::error::header_limit) {
      return Refuse(ErrorResponse(431, "HeadersTooLarge", "request headers are too large"));
    }
    if (IsMalformed(ec)) return Refuse(ErrorResponse(400, "InvalidArgument", "malformed HTTP request"));
    // The client went away, the request took longer than its timeout (the stream is closed by then),
    // or the server stops.
    if (ec) return Close();

    busy_ = true;
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_never();
    } else {
      SetDeadline(kNoDeadline);
    }
    started_ = std::chrono::steady_clock::now();
    // The reader has filled the method, target, authorization, accept-encoding and body in.
    HttpRequest& request = parser_->Request();
    request.clientAddress = ClientAddress(peer_, parser_->ForwardedFor(), server_.Options().trustedProxies);
    request.memo = &memo_;
    head_ = parser_->Verb() == http::verb::head;
    if (head_) request.method = "GET";
    keepAlive_ = parser_->keep_alive();
    Handle();
  }

  // The request is answered on this thread when that needs no wait, else on the storage pool. Until it
  // is answered the connection reads nothing, so the request stays as it is for whichever thread has it.
  void Handle() {
    auto self = this->shared_from_this();
    if (const HttpServer::QuickHandler& quick = server_.GetQuickHandler()) {
      // The tracked executor keeps the server running until the storage has answered. The storage
      // may keep the reply a while after calling it, and a closure's captures go in no set order: the
      // connection is let go as the answer is made, so that it never outlives the work that keeps the
      // server (its threads, its metrics) from being torn down under it.
      Api::Reply reply =
          [self, work = net::prefer(io_.context.get_executor(), net::execution::outstanding_work.tracked)](
              HttpResponse response) mutable { std::exchange(self, nullptr)->Answered(std::move(response)); };
      try {
        if (quick(parser_->Request(), reply)) return;
      } catch (...) {
        // Taken, and may still be answered: this connection can no longer tell, so it goes. Not taken:
        // the storage pool tries it again and answers its failure.
        if (!reply) return Close();
      }
    }
    net::post(server_.StoragePool(), [self, work = net::make_work_guard(io_.context)] {
      HttpResponse response;
      try {
        response = self->server_.GetHandler()(self->parser_->Request());
      } catch (...) {
        response = ErrorResponse(500, "Internal", "the request could not be handled");
      }
      self->Answered(std::move(response));
    });
  }

  // From any thread: counts the request, and sends its answer from the connection's thread.
  void Answered(HttpResponse response) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    server_.GetMetrics().RequestDone(response.endpoint, response.status, took.count());
    if (response.status >= 500) {
      const HttpRequest& request = parser_->Request();
      std::string_view path = request.target;
      path = path.substr(0, path.find('?'));
      LogLine("error: " + request.method + " " + std::string(path) + " answered " +
              std::to_string(response.status) + " " + response.error);
    }
    bool keepAlive = KeepAliveAfter(response.status, keepAlive_);
    // Answered on the connection's own thread (a kept board page, a level read): sent from here, with
    // no step made for the inbox.
    if (io_.OnThisThread()) return Reply(std::move(response), keepAlive, head_);
    if constexpr (!kTls) {
      if (!InBurst() && AnswerHere(response, keepAlive)) return;
    }
    io_.Hand([self = this->shared_from_this(), response = std::move(response), keepAlive]() mutable {
      self->Reply(std::move(response), keepAlive, self->head_);
    });
  }

  // Whether the connection stays open after an answer of `status`: an address refused more than its
  // budget loses it. Counts the refusal, so once per answer.
  bool KeepAliveAfter(int status, bool keepAlive) {
    if (IsRefusal(status) && server_.Connections().Refused(peer_, SteadySeconds())) return false;
    return keepAlive;
  }

  // A request the connection could not read: answered, then the connection is closed.
  void Refuse(HttpResponse answer) {
    KeepAliveAfter(answer.status, false);
    Reply(std::move(answer), false, false);
  }

  // Whether the calling thread answers many requests one after another (a large group's commit): past
  // the first few, handing the answers to their I/O threads sends them in parallel and costs this
  // thread one wake per I/O thread, where sending them all from here would delay the last of them and
  // the thread's next work.
  static bool InBurst() {
    constexpr auto kApart = std::chrono::microseconds(100);
    constexpr int kSentInABurst = 4;
    thread_local std::chrono::steady_clock::time_point last;
    thread_local int inARow = 0;
    auto now = std::chrono::steady_clock::now();
    inARow = now - last < kApart ? inARow + 1 : 0;
    last = now;
    return inARow >= kSentInABurst;
  }

  // On a thread other than the connection's (the storage's, once a write is durable): sends the
  // answer and starts reading the next request from here, so that the connection's thread is not woken
  // only to do that; the read's end wakes it as any request does. While a request is in flight the
  // connection's thread touches nothing of it but in Shutdown, which takes the same lock. False, and
  // nothing done, when the connection closes after this answer or is closing: then its thread answers.
  bool AnswerHere(HttpResponse& answer, bool keepAlive) {
    std::lock_guard lock(answering_);
    if (!keepAlive || stopping_ || closed_) return false;
    busy_ = true;
    std::string& head = HeadScratch(answer, true);  // before the body leaves the answer
    TakeBody(answer, head_);
    if (SendNow(head)) {
      busy_ = false;
      Read();
      return true;
    }
    // The socket is full (a client that does not read) or failed: the connection's thread writes the
    // rest, or finds the failure, as it writes any answer.
    io_.Hand([self = this->shared_from_this()] { self->WriteOut(true, self->outHead_); });
    return true;
  }

  // Takes the body of `answer` (none for a HEAD request) as the one to send: a kept page is sent from
  // where it is kept, held alive until it has gone.
  void TakeBody(HttpResponse& answer, bool head) {
    if (head) {
      outBody_.clear();
      outKept_.reset();
    } else if (answer.keptBody) {
      outBody_.clear();
      outKept_ = std::move(answer.keptBody);
    } else {
      outBody_ = std::move(answer.body);
      outKept_.reset();
    }
    outRest_ = outKept_ ? std::string_view(*outKept_) : std::string_view(outBody_);
  }

  // Sends what the socket takes at once of `head` and the answer's body, without waiting, and keeps the
  // rest in outHead_ and outRest_; true when all of it went. `head` may be outHead_ itself.
  bool SendNow(std::string& head) {
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(outRest_.data()), outRest_.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent = ::sendmsg(beast::get_lowest_layer(stream_).socket().native_handle(), &message,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    if (done == head.size() + outRest_.size()) return true;
    std::size_t fromHead = std::min(done, head.size());
    if (&head == &outHead_) {
      outHead_.erase(0, fromHead);
    } else {
      outHead_.assign(head, fromHead);
    }
    outRest_.remove_prefix(done - fromHead);
    return false;
  }

  void Reply(HttpResponse answer, bool keepAlive, bool head) {
    busy_ = true;
    keepAlive = keepAlive && !stopping_;
    // The head first, while the answer still has its body.
    if constexpr (kTls) {
      outHead_ = ResponseHead(answer, keepAlive);
      TakeBody(answer, head);
      WriteOut(keepAlive, outHead_);
    } else {
      std::string& scratch = HeadScratch(answer, keepAlive);
      TakeBody(answer, head);
      WriteOut(keepAlive, scratch);
    }
  }

  // Sends the answer's head (`head`: outHead_, or a plain connection's head not yet sent) and body, then
  // reads the next request or closes.
  void WriteOut(bool keepAlive, std::string& head) {
    constexpr auto kSendTimeout = std::chrono::seconds(30);
    if constexpr (!kTls) {
      // Most answers fit the socket's buffer whole: then the next request is waited for at once.
      if (SendNow(head)) {
        busy_ = false;
        if (!keepAlive) return Close();
        return Read();
      }
      SetDeadline(std::chrono::steady_clock::now() + kSendTimeout);
    } else {
      beast::get_lowest_layer(stream_).expires_after(kSendTimeout);
    }
    std::array<net::const_buffer, 2> parts = {net::buffer(outHead_), net::buffer(outRest_)};
    net::async_write(stream_, parts,
                     [self = this->shared_from_this(), keepAlive](boost::system::error_code ec, std::size_t) {
                       self->busy_ = false;
                       if (ec || !keepAlive) return self->Close();
                       self->Read();
                     });
  }

  static constexpr std::chrono::steady_clock::time_point kNoDeadline =
      std::chrono::steady_clock::time_point::max();

  // Until `when`, the connection waits for what it is doing (the next request, the rest of one, the
  // client taking an answer); past it, it is closed. kNoDeadline while a request is handled. From the
  // connection's thread, a deadline nearer than the timer's moves the timer; from another thread only
  // the idle deadline is set, which is never nearer than the timer (see OnDeadlineTimer).
  void SetDeadline(std::chrono::steady_clock::time_point when) {
    deadline_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
    if (io_.OnThisThread() && when < deadlineArmed_) ArmDeadlineTimer(when);
  }

  void ArmDeadlineTimer(std::chrono::steady_clock::time_point when) {
    deadlineArmed_ = when;
    deadlineTimer_.expires_at(when);
    deadlineTimer_.async_wait(
        [self = this->shared_from_this()](boost::system::error_code ec) { self->OnDeadlineTimer(ec); });
  }

  // The timer is armed again for the deadline, or for an idle timeout from now while a request is
  // handled, which is never later than an idle deadline set meanwhile.
  void OnDeadlineTimer(boost::system::error_code ec) {
    if (ec || closed_) return;  // moved, or the connection is gone
    auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline{
        std::chrono::steady_clock::duration(deadline_.load(std::memory_order_relaxed))};
    if (deadline <= now) {
      // Idle too long, a request too slow or an answer not taken: the wait in progress ends with it.
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream_).socket().close(ignored);
      return;
    }
    ArmDeadlineTimer(std::min(deadline, now + server_.Options().idleTimeout));
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    deadlineTimer_.cancel();  // lets the session go
    boost::system::error_code ignored;
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](boost::system::error_code) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      });
    } else {
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
      beast::get_lowest_layer(stream_).socket().close(ignored);
    }
  }

  // First, so that it goes last: until the connection is gone its thread's event loop has work, so it
  // runs the steps handed to the connection from other threads (a stop's close among them) and is not
  // torn down under the connection's socket and timer, wherever the connection's last owner lets go.
  decltype(net::prefer(std::declval<net::io_context::executor_type>(),
                       net::execution::outstanding_work.tracked)) keepsThread_;
  HttpServer::Impl& server_;
  HttpServer::Impl::IoThread& io_;  // the thread every step of this connection runs on
  Stream stream_;
  // A plain connection's one timer, for all its deadlines: it stays armed while the connection is open
  // and is moved only when a deadline comes nearer than the time it is armed for, so that a request
  // and its answer touch no timer. The deadline is written by whichever thread has the connection.
  net::steady_timer deadlineTimer_;
  std::chrono::steady_clock::time_point deadlineArmed_;  // on the connection's thread
  std::atomic<std::chrono::steady_clock::rep> deadline_{0};
  std::string peer_;
  beast::flat_buffer buffer_;
  char peeked_ = 0;  // the idle wait's peek at the next request
  // From the first byte of a request until it is answered, with the request.
  std::unique_ptr<RequestReader> parser_;
  std::string outHead_;                         // the answer being sent
  std::string outBody_;                         // the answer's own body, when it has one
  std::shared_ptr<const std::string> outKept_;  // or the kept page it sends
  std::string_view outRest_;                    // what of either is still to send
  ConnectionMemo memo_;                         // what the requests of this connection leave for the next
  std::chrono::steady_clock::time_point started_;
  bool head_ = false;
  bool keepAlive_ = false;
  std::mutex answering_;   // held by a thread other than the connection's while it answers; see AnswerHere
  bool busy_ = false;      // a request is being handled or answered
  bool stopping_ = false;  // the server stops: no request after the one in flight
  bool closed_ = false;
};

}  // namespace

void HttpServer::Impl::StartSession(tcp::socket socket, IoThread& io) {
  boost::system::error_code ec;
  std::string peer = socket.remote_endpoint(ec).address().to_string();
  if (ec) return;  // gone already
  if (ConnectionRefusal why = connections_.Open(peer, SteadySeconds()); why != ConnectionRefusal::kNone) {
    // Beyond its address's limits: closed at once over TLS (a handshake is what it would cost), told so
    // over plain HTTP and closed once the answer is out, or after a second at most.
    if (tls_) return;
    auto refused = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto answer = std::make_shared<const std::string>(RefusedConnectionAnswer(why));
    refused->expires_after(std::chrono::seconds(1));
    net::async_write(*refused, net::buffer(*answer),
                     [refused, answer](boost::system::error_code, std::size_t) {
                       boost::system::error_code ignored;
                       refused->socket().shutdown(tcp::socket::shutdown_send, ignored);
                       refused->socket().close(ignored);
                     });
    return;
  }
  if (tls_) {
    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
        *this, io, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls_),
        std::move(peer))
        ->Start();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(*this, io, beast::tcp_stream(std::move(socket)),
                                                 std::move(peer))
        ->Start();
  }
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(const HttpServerOptions& options, Handler handler,
                                                       Metrics& metrics, QuickHandler quick) {
  auto impl = std::make_unique<Impl>(options, std::move(handler), metrics, std::move(quick));
  if (Status s = impl->Open(); !s.ok()) return s;
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;
std::string HttpServer::Url() const { return impl_->Url(); }
void HttpServer::Run(bool stopOnSignals) { impl_->Run(stopOnSignals); }
void HttpServer::Stop() { impl_->Stop(); }

}  // namespace hv::server
