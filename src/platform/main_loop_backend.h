#pragma once
// Hands a backend's answers to the main loop of one run of the game. The backend behind it may answer
// from any thread, or even inside the call; the game's handlers always run later, at the start of a
// frame, and never after the run that asked has ended.
#include <functional>
#include <string>
#include <vector>

#include "platform/backend_service.h"

namespace hv {

using MainLoopPoster = std::function<void(std::function<void()>)>;

class MainLoopBackend : public BackendService {
 public:
  MainLoopBackend(BackendService& inner, MainLoopPoster post) : inner_(inner), post_(std::move(post)) {}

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

 private:
  template <class... Args>
  std::function<void(Args...)> Later(std::function<void(Args...)> handler);
  ErrorHandler LaterError(ErrorHandler handler);

  BackendService& inner_;
  MainLoopPoster post_;
};

}  // namespace hv
