#pragma once
// The game backend on a game server (haverloo-server), reached over its HTTP API with JSON bodies, so
// that the leaderboard holds every player and a cloud save follows the player's account.
//
// Every request goes out through the transport and returns at once; the handlers run on the
// transport's thread when the answer (or a failure) comes, or inside the call for a request refused
// before it is sent (no session yet, a text that is not UTF-8). Wrap the backend in a MainLoopBackend
// to have them on the main loop. Every failure reaches the error handler, with the server's own code
// and message when it sent them. Destroying the backend drops what is in flight: no handler runs once
// the destructor has returned.
//
// The session ticket of the last accepted login is kept in memory only, for the requests that follow;
// it never appears in an error report, a log or a file. A request the server refuses for its session
// forgets that ticket, so that later requests fail at once, without traffic, until the next login.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/backend_service.h"
#include "services/http_transport.h"

namespace hv {

struct HttpBackendOptions {
  // How long a request may take before it fails as unanswered.
  double timeoutSeconds = 10;
};

// Checks a server address: http:// or https://, a host, an optional port and an optional path prefix,
// without a user name, a password, a query or spaces. Answers the address without a trailing "/";
// InvalidArgument with the reason otherwise.
Result<std::string> CheckServerUrl(const std::string& url);

class HttpBackend : public BackendService {
 public:
  // A client of the server at `serverUrl` (see CheckServerUrl), sending through `transport`.
  static Result<std::unique_ptr<HttpBackend>> Open(const std::string& serverUrl,
                                                   std::unique_ptr<HttpTransport> transport,
                                                   HttpBackendOptions options = {});
  HttpBackend(const HttpBackend&) = delete;
  HttpBackend& operator=(const HttpBackend&) = delete;
  ~HttpBackend() override;

  void LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                         std::function<void(const LoginAnswer&)> onSuccess, ErrorHandler onError) override;
  void UpdateDisplayName(const std::string& displayName, std::function<void(const std::string&)> onSuccess,
                         ErrorHandler onError) override;
  void GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) override;
  void GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) override;
  void UpdateUserData(const KeyValues& data, std::function<void()> onSuccess, ErrorHandler onError) override;
  void UpdatePlayerStatistic(const std::string& statistic, int value, std::function<void()> onSuccess,
                             ErrorHandler onError) override;
  void GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                      std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                      ErrorHandler onError) override;
  void MakeTransferCode(std::function<void(const TransferCode&)> onSuccess, ErrorHandler onError) override;
  void LoginWithTransferCode(const std::string& customId, const std::string& code,
                             std::function<void(const LoginAnswer&)> onSuccess,
                             ErrorHandler onError) override;

  // The server's address, as checked.
  const std::string& ServerUrl() const { return serverUrl_; }
  // Whether a session is held: a login was accepted and no request was refused for it since.
  bool HasSession() const;
  // Waits until every request sent so far has had its outcome handed to its handler (at most the
  // timeout each), for the driver, which plays the same however fast the server answers. Never call
  // it from a handler that runs on the transport's thread.
  void WaitUntilIdle();

 private:
  // Reads a successful answer's JSON and runs the success handler; a text saying what is wrong with
  // the answer when it does not have the expected shape.
  using Reader = std::function<std::optional<std::string>(const nlohmann::json& answer)>;

  struct Call {
    std::string operation;  // the request's name in error reports, e.g. "GetUserData"
    std::string method;
    std::string path;  // from "/v1/", with the query
    std::optional<nlohmann::json> body;
    bool withSession = true;
    Reader read;
    ErrorHandler onError;
  };

  HttpBackend(std::string serverUrl, std::unique_ptr<HttpTransport> transport, HttpBackendOptions options);
  void Send(Call call);
  void Finish(const Call& call, const std::string& ticketSent, const HttpResponse& response);
  void SetTicket(std::string ticket);
  std::optional<std::string> AcceptLogin(const nlohmann::json& answer, bool wantProfile,
                                         const std::function<void(const LoginAnswer&)>& onSuccess);

  const std::string serverUrl_;
  const HttpBackendOptions options_;
  mutable std::mutex mutex_;
  std::string ticket_;  // a credential: memory only, never logged
  int inFlight_ = 0;    // requests handed to the transport whose outcome is not yet handled
  std::condition_variable idle_;
  std::unique_ptr<HttpTransport> transport_;
};

}  // namespace hv
