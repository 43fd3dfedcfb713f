#pragma once
// The game backend as the game sees it. Every call returns at once; exactly one of its two handlers
// is later run on the main loop (never inside the call), and answers of several outstanding requests
// may come in any order.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv {

// The error code of a request refused for want of a valid session.
inline constexpr char kSessionLost[] = "Unauthorized";

struct BackendError {
  std::string operation;  // the request that failed, e.g. "LoginWithCustomID"
  std::string message;    // the service's report, safe to log: it never carries a credential
  // The service's name for the failure, e.g. "NameTaken" or "Unavailable"; kSessionLost when the
  // request carried no session or one the service no longer accepts (expired, forgotten, forged).
  std::string code = {};
  bool SessionLost() const { return code == kSessionLost; }
  // The one-line report written to the application log.
  std::string Report() const { return operation + " failed: " + message; }
};

struct PlayerProfile {
  std::string playerId;
  std::string displayName;  // empty when no name was ever set
};

struct LoginAnswer {
  std::string playerId;
  bool newlyCreated = false;
  std::optional<PlayerProfile> profile;  // present when the profile was asked for
};

struct LeaderboardRow {
  int position = 0;  // counted from 0, as the service counts
  std::string displayName;
  int value = 0;
};

using KeyValues = std::map<std::string, std::string>;
using ErrorHandler = std::function<void(const BackendError&)>;

class BackendService {
 public:
  virtual ~BackendService() = default;

  // Logs in with a custom identifier, creating the account on first use when asked to.
  virtual void LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                                 std::function<void(const LoginAnswer&)> onSuccess, ErrorHandler onError) = 0;
  virtual void UpdateDisplayName(const std::string& displayName,
                                 std::function<void(const std::string&)> onSuccess, ErrorHandler onError) = 0;
  virtual void GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) = 0;
  virtual void GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) = 0;
  virtual void UpdateUserData(const KeyValues& data, std::function<void()> onSuccess,
                              ErrorHandler onError) = 0;
  virtual void UpdatePlayerStatistic(const std::string& statistic, int value, std::function<void()> onSuccess,
                                     ErrorHandler onError) = 0;
  virtual void GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                              std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                              ErrorHandler onError) = 0;
};

}  // namespace hv
