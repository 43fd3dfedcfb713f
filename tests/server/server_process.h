#pragma once
// A real haverloo-server for tests: started from HAVERLOO_SERVER in a folder of the test's own on a free
// loopback port, talked to over HTTP (or HTTPS) with keep-alive, signalled and waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_launch.h"

namespace hv::server::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A fresh folder under the temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("hv-server-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string ServerProgram() {
  const char* program = std::getenv("HAVERLOO_SERVER");
  return program ? program : "";
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the server program once with `args` in `dir` (an admin command, --help) and collects its output.
inline Output RunServerCommand(const fs::path& dir, const std::vector<std::string>& args) {
  fs::path outFile = dir / "command.out";
  fs::path errFile = dir / "command.err";
  // Everything the child needs is made before the fork: it only redirects and starts the program.
  std::vector<std::string> words = {ServerProgram()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Output output;
  int status = 0;
  waitpid(pid, &status, 0);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  output.out = slurp(outFile);
  output.err = slurp(errFile);
  return output;
}

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  bool keepAlive = false;

  Json json() const { return Json::parse(body, nullptr, false); }
  // The error answer's code, or "" when the body is not an error answer.
  std::string code() const {
    Json value = json();
    if (!value.is_object() || !value.contains("error") || !value["error"].is_object()) return "";
    return value["error"].value("code", "");
  }
};

// One client connection, kept alive between requests; HTTPS when `tls` (the certificate is not
// checked: the tests make their own).
class Client {
 public:
  Client(int port, bool tls = false) : tls_(tls) {
    namespace net = boost::asio;
    auto endpoints = net::ip::tcp::resolver(ioc_).resolve("127.0.0.1", std::to_string(port));
    if (tls_) {
      tlsContext_.set_verify_mode(net::ssl::verify_none);
      tlsStream_.emplace(ioc_, tlsContext_);
      boost::beast::get_lowest_layer(*tlsStream_).connect(endpoints);
      tlsStream_->handshake(net::ssl::stream_base::client);
    } else {
      stream_.emplace(ioc_);
      stream_->connect(endpoints);
    }
    // A server that never answers fails the test instead of hanging it.
    timeval timeout{10, 0};
    setsockopt(
        boost::beast::get_lowest_layer(tls_ ? tlsStream_->next_layer() : *stream_).socket().native_handle(),
        SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  Reply Send(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& ticket = "", const std::map<std::string, std::string>& headers = {}) {
    namespace http = boost::beast::http;
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!ticket.empty()) request.set(http::field::authorization, "Bearer " + ticket);
    for (const auto& [name, value] : headers) request.set(name, value);
    if (!body.empty() || method == "POST") {
      request.set(http::field::content_type, "application/json");
      request.body() = body;
      request.prepare_payload();
    }
    request.keep_alive(true);
    boost::system::error_code ec;
    if (tls_) {
      http::write(*tlsStream_, request, ec);
    } else {
      http::write(*stream_, request, ec);
    }
    return ReadReply(method == "HEAD");
  }

  // Sends `bytes` as they are, e.g. a request cut short.
  void SendRaw(const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(stream_->socket(), boost::asio::buffer(bytes), ec);
  }

  // The next answer on the connection; status 0 when the server closed it instead.
  Reply ReadReply(bool head = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    boost::system::error_code ec;
    if (tls_) {
      http::read(*tlsStream_, buffer_, parser, ec);
    } else {
      http::read(*stream_, buffer_, parser, ec);
    }
    Reply reply;
    if (ec) return reply;
    auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    reply.keepAlive = response.keep_alive();
    for (const auto& field : response) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(field.value());
    }
    return reply;
  }

 private:
  bool tls_;
  boost::asio::io_context ioc_;
  boost::asio::ssl::context tlsContext_{boost::asio::ssl::context::tls_client};
  std::optional<boost::beast::tcp_stream> stream_;
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tlsStream_;
  boost::beast::flat_buffer buffer_;
};

// A running server; stopped with SIGTERM when the object goes, if the test did not stop it.
class ServerProcess {
 public:
  // Starts the server in `dir` with `args` (which should name --listen 127.0.0.1:0) and waits for its
  // "listening on" line. Fails the test (port stays 0) when it does not come.
  ServerProcess(const fs::path& dir, const std::vector<std::string>& args) : errFile_(dir / "server.err") {
    std::vector<std::string> words = {ServerProgram()};
    words.insert(words.end(), args.begin(), args.end());
    hv::testing::LaunchedServer launched = hv::testing::LaunchServer(std::move(words), dir, errFile_);
    pid_ = launched.pid;
    out_ = launched.out;
    url_ = launched.url;
    if (!url_.empty()) port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }

  int port() const { return port_; }
  const std::string& url() const { return url_; }

  void Signal(int signal) { kill(pid_, signal); }

  // The exit status once the process has ended (-1 when it died of a signal).
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Whether the process is still running after waiting up to `timeout` for it to end.
  bool StillRunningAfter(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (exited_) return false;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
      }
      if (std::chrono::steady_clock::now() >= until) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int exitStatus() const { return exitStatus_; }

  // Everything the server wrote to its standard error so far.
  std::string Log() const { return hv::testing::ReadWholeFile(errFile_); }

 private:
  fs::path errFile_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int exitStatus_ = -1;
  int port_ = 0;
  std::string url_;
};

}  // namespace hv::server::testing
