#pragma once
// The game backend as the game sees it. Every call returns at once; exactly one of its two handlers
// is later run on the main loop (never inside the call), and answers of several outstanding requests
// may come in any order.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv {

// The error code of a request refused for want of a valid session.
inline constexpr char kSessionLost[] = "Unauthorized";
// The error code of a transfer code that is wrong, expired or already used.
inline constexpr char kTransferCodeUnknown[] = "NotFound";
// The error code of a request refused for coming too often (too many codes made, too many wrong codes
// tried); it is worth trying again later.
inline constexpr char kRateLimited[] = "RateLimited";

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

// A transfer code: a one-time secret that brings an account to another device.
struct TransferCode {
  // 12 characters of "23456789ABCDEFGHJKLMNPQRSTUVWXYZ" (no 0/O, 1/I/l to mix up), without separators;
  // shown to the player in three groups of four, e.g. "ABCD EFGH JKLM". A credential: never log it.
  std::string code;
  // How long from the answer on the code is valid: 24 hours for a new code.
  std::int64_t validSeconds = 0;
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

  // Makes a transfer code for the logged-in player's account, valid for 24 hours. It replaces the
  // account's earlier code, which stops working. Errors: kSessionLost without a valid session;
  // kRateLimited when the account made too many codes within the hour (a few are allowed).
  virtual void MakeTransferCode(std::function<void(const TransferCode&)> onSuccess, ErrorHandler onError) = 0;
  // Logs in to the account of a transfer code from this device: `customId` (the device's identifier)
  // is linked to that account, so later logins with it reach the account too, and the code is used up.
  // Identifiers linked before stay linked (the old device keeps playing on the account); an identifier
  // that led to another account before leads to the code's account from now on. The code may be typed
  // in either letter case, with or without spaces or dashes between the groups. The answer is that of
  // a login (newlyCreated false, the profile always present) and its session serves later requests.
  // Errors: kTransferCodeUnknown for a wrong, expired or used-up code; kRateLimited after too many wrong
  // codes from this device's address within a minute. A refused request changes nothing.
  virtual void LoginWithTransferCode(const std::string& customId, const std::string& code,
                                     std::function<void(const LoginAnswer&)> onSuccess,
                                     ErrorHandler onError) = 0;
};

}  // namespace hv
