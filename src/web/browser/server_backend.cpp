#include "web/browser/server_backend.h"

#include "services/http_backend.h"
#include "web/browser/fetch_transport.h"

namespace hv::web {

namespace {

// The backend of a page that has no game server: no request is ever answered.
class UnansweredBackend : public BackendService {
 public:
  void LoginWithCustomId(const std::string&, bool, bool, std::function<void(const LoginAnswer&)>,
                         ErrorHandler) override {}
  void UpdateDisplayName(const std::string&, std::function<void(const std::string&)>, ErrorHandler) override {
  }
  void GetTitleData(std::function<void(const KeyValues&)>, ErrorHandler) override {}
  void GetUserData(std::function<void(const KeyValues&)>, ErrorHandler) override {}
  void UpdateUserData(const KeyValues&, std::function<void()>, ErrorHandler) override {}
  void UpdatePlayerStatistic(const std::string&, int, std::function<void()>, ErrorHandler) override {}
  void GetLeaderboard(const std::string&, int, int, std::function<void(const std::vector<LeaderboardRow>&)>,
                      ErrorHandler) override {}
  void MakeTransferCode(std::function<void(const TransferCode&)>, ErrorHandler) override {}
  void LoginWithTransferCode(const std::string&, const std::string&, std::function<void(const LoginAnswer&)>,
                             ErrorHandler) override {}
};

}  // namespace

std::unique_ptr<BackendService> MakeServerBackend(const std::string& origin, Log& log) {
  auto opened = HttpBackend::Open(origin, std::make_unique<FetchTransport>());
  if (opened.ok()) return std::move(opened).value();
  // A page served from somewhere that is no game server (a file): the game plays as offline.
  log.Write("web: no game server at " + origin + ": " + opened.status().ToString() +
            "; requests wait forever");
  return std::make_unique<UnansweredBackend>();
}

}  // namespace hv::web
