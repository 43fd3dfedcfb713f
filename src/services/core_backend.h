#pragma once
// The backend core of src/backend/ offered as the game's BackendService, with the operator's controls
// that tests and the driver use: set title data, read and write the logged-in player's cloud record,
// read the leaderboard. (Holding, failing and listing requests is ControlledBackend's, in front.)
//
// Each request is carried out by the service when it is sent (in the call for the memory backend, on
// a worker thread for the embedded one); its answer is then delivered into the handler at once. Like
// a service client, the backend keeps the session of the last accepted login for every later request,
// for as long as it lives (across runs of the game).
//
// Error reports carry the core's status text, which never contains the custom identifier or a
// session ticket. All members are safe to call from any thread (see WaitUntilIdle for the one limit).
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_core.h"
#include "backend/storage.h"
#include "platform/backend_service.h"

namespace hv {

// The statistic of the farm level leaderboard.
inline constexpr char kTopFarmersStatistic[] = "Top Farmers";
// The player data key of the cloud record.
inline constexpr char kCloudRecordKey[] = "data";

class CoreBackend : public BackendService {
 public:
  CoreBackend(const CoreBackend&) = delete;
  CoreBackend& operator=(const CoreBackend&) = delete;
  ~CoreBackend() override;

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

  // Waits until every request sent so far has been carried out and answered. The operator's controls
  // below wait so as well, so they act on every request sent before them; none of them may be called
  // from a handler that runs on the embedded backend's worker.
  virtual void WaitUntilIdle() {}

  // The operator's controls below act on the service's data as it stands after every request sent so
  // far. The record ones fail Unauthorized while no login has been accepted.
  backend::Status SetTitleData(const std::string& key, const std::string& value);
  // The logged-in player's cloud record; nullopt when the player has none.
  backend::Result<std::optional<std::string>> Record();
  backend::Status PutRecord(const std::string& text);
  // The top 100 of the farm level leaderboard, first place first.
  backend::Result<std::vector<LeaderboardRow>> Leaderboard();

  // The core itself, for tests that add other players.
  backend::BackendCore& Core() { return core_; }

 protected:
  using Answer = std::function<void()>;
  // Carries out the request and makes its answer; run once, by Dispatch.
  using Execution = std::function<Answer()>;

  explicit CoreBackend(std::unique_ptr<backend::Storage> storage);

  // Carries the request out now or later, then runs its answer.
  virtual void Dispatch(std::string operation, Execution execution) = 0;

 private:
  std::string Ticket() const;
  // Keeps the session of an accepted login and answers it, with the profile.
  LoginAnswer Accept(const backend::LoginResult& login);

  std::unique_ptr<backend::Storage> storage_;
  backend::BackendCore core_;

  mutable std::mutex mutex_;
  std::string ticket_;  // the session of the last accepted login; a credential, never logged
};

}  // namespace hv
