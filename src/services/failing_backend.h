#pragma once
// The backend of a game that has no service to talk to (its database could not be opened, the server's
// address is unusable): every request fails at once with the report of a service that did not answer,
// and changes nothing. Like any backend it is wrapped in a MainLoopBackend per run, so the game still
// hears each failure on a later frame.
#include <string>
#include <vector>

#include "platform/backend_service.h"

namespace hv {

// The report every request of an unreachable service answers.
inline constexpr char kUnavailableCode[] = "Unavailable";
inline constexpr char kUnavailableMessage[] = "Unavailable: the service did not answer";

// The error answer of `operation` on a service that did not answer.
BackendError UnavailableError(const std::string& operation);

class FailingBackend : public BackendService {
 public:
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
};

}  // namespace hv
