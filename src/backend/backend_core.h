#pragma once
// The game backend's operations: accounts and sessions, display names, title data, player data,
// statistics and leaderboards. It knows nothing of screens; the embedded backend calls it in-process
// and the network server calls it per request. Safe to call from many threads at once.
//
// A custom identifier is the credential of an account and a session ticket the credential of a login:
// both reach the storage only as SHA-256 digests, or not at all, and appear in no status message.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/board_cache.h"
#include "backend/signed_tickets.h"
#include "backend/storage.h"
#include "base/status.h"

namespace hv::backend {

inline constexpr int kMaxLeaderboardResults = 100;
inline constexpr std::size_t kMaxCustomIdBytes = 256;
inline constexpr std::size_t kMaxKeyBytes = 128;       // title data, player data and statistic names
inline constexpr std::size_t kMaxValueBytes = 100000;  // a title or player data value
inline constexpr std::size_t kMaxKeysPerUpdate = 10;

// A transfer code's characters: no 0/O or 1/I/l to mix up, 5 bits each.
inline constexpr char kTransferCodeAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t kTransferCodeLength = 12;

struct BackendOptions {
  // Player data keys whose earlier values are kept, and how many of them: the cloud record, so that a
  // bad upload never destroys the last good one.
  std::vector<std::string> historyKeys = {"data"};
  int historyDepth = 10;
  // A session older than this is refused; the game logs in again on every screen it enters.
  std::int64_t sessionLifetimeSeconds = 7 * 24 * 60 * 60;
  // Seconds since the epoch; the system clock when empty. Must be safe to call from many threads.
  std::function<std::int64_t()> nowSeconds;
  // When set, tickets are signed with this key and no session is stored: a login writes nothing and
  // checking a ticket reads nothing, so servers sharing the key accept each other's tickets. When
  // empty, every login stores a random ticket's digest (the game's own embedded backend).
  std::optional<SignedTickets> signedTickets;
  // When above zero, the top 100 of each board is kept in memory (board_cache.h) and pages within it
  // are answered from there: current with every change made through this core, and at most this old
  // for changes made elsewhere (another server on the same database, operators).
  std::chrono::milliseconds boardMaxAge{0};
  // How long a transfer code is valid, how many codes an account may make within an hour, and how many
  // transfer codes one address may try within a minute.
  std::int64_t transferCodeLifetimeSeconds = 24 * 60 * 60;
  int transferCodesPerHour = 5;
  int transferTriesPerMinute = 5;
};

struct PlayerProfile {
  std::string playerId;
  std::string displayName;  // empty when never set
};

struct LoginResult {
  std::string playerId;
  bool newlyCreated = false;
  PlayerProfile profile;
  std::string sessionTicket;  // a credential, never log it
};

struct TransferCode {
  std::string code;  // kTransferCodeLength characters of kTransferCodeAlphabet; a credential, never log it
  std::int64_t expiresAt = 0;     // seconds since the epoch
  std::int64_t validSeconds = 0;  // from now until then
};

struct LeaderboardEntry {
  int position = 0;  // rank counted from 0
  std::string playerId;
  std::string displayName;  // empty when never set
  std::int64_t value = 0;
};

// A session whose ticket BackendCore::SessionOf accepted. The operations given one check no ticket
// again, for a caller that checks the ticket once for limits of its own (the server's rate limit per
// account); only the core makes one.
class CheckedSession {
 public:
  const std::string& playerId() const { return playerId_; }

 private:
  friend class BackendCore;
  explicit CheckedSession(std::string playerId) : playerId_(std::move(playerId)) {}
  std::string playerId_;
};

// The last signed ticket that requests over one connection proved, so that the same bytes sent again
// need not be signed anew: a phone sends its one ticket with every request. Kept by that connection
// alone, never shared with another, and used by one request at a time.
struct SessionMemo {
  std::string ticket;  // the exact bytes proved; a credential, never log it
  std::string playerId;
  std::int64_t createdAt = 0;  // the ticket's moment of issue, for its expiry
};

// A short name of a custom identifier for operators' logs: the first 12 hex digits of the digest the
// storage keeps of it, which tells identifiers apart without showing one.
Result<std::string> CustomIdFingerprint(std::string_view customId);

class BackendCore {
 public:
  // `storage` must outlive the core.
  explicit BackendCore(Storage& storage, BackendOptions options = {});
  BackendCore(const BackendCore&) = delete;
  BackendCore& operator=(const BackendCore&) = delete;

  // Logs in with `customId` and opens a session. An unknown identifier creates an account when
  // `createAccount`, else fails NotFound; racing first logins with one identifier get one account.
  // InvalidArgument for an empty identifier or one above 256 bytes.
  Result<LoginResult> LoginWithCustomId(std::string_view customId, bool createAccount);

  // LoginWithCustomId answered through `done`, for callers that must not wait: with signed tickets and
  // a storage that answers later, a new account is answered once its commit is on the disk, without a
  // thread waiting for it, and a known one from a read. Otherwise it waits, then answers. `done` runs
  // once, as a Storage::WriteDone does; a refused login is answered before the call returns.
  using LoginDone = std::function<void(Result<LoginResult>)>;
  void LoginWithCustomIdLater(std::string_view customId, bool createAccount, LoginDone done);

  // Makes a transfer code for the session's player, valid for the code lifetime from now, in place of
  // the player's earlier code. RateLimited when the player made the hourly number of codes already.
  Result<TransferCode> MakeTransferCode(std::string_view ticket);

  // Logs in to the account of a transfer code with `customId`, which is linked to that account (see
  // Storage::LinkCustomId), and uses the code up. `code` may be in any letter case, with spaces and
  // dashes anywhere. `source` names where the try comes from (the client's address; empty in-process):
  // each source may try a few codes a minute, right or wrong, and is refused RateLimited after that,
  // before the code is looked at. NotFound for a wrong, expired or used-up code; InvalidArgument for a
  // custom identifier as LoginWithCustomId refuses it. A refused try changes nothing but the count.
  Result<LoginResult> LoginWithTransferCode(std::string_view customId, std::string_view code,
                                            std::string_view source);

  // Links `customId` to the account `playerId`, for support staff: later logins with it reach that
  // account. NotFound when there is no such account, InvalidArgument for an unusable identifier.
  Status LinkCustomId(std::string_view playerId, std::string_view customId);

  // The player id of the session of `ticket`. Every operation taking a ticket fails Unauthorized for an
  // unknown, forged or expired one; a signed ticket is checked without the storage.
  Result<std::string> SessionPlayer(std::string_view ticket);
  // The same, as a session the operations below may be given in place of the ticket.
  Result<CheckedSession> SessionOf(std::string_view ticket);
  // The same for a request over a connection that keeps `memo`: a signed ticket byte for byte the one
  // the memo proved (compared in constant time) is not signed again, but its expiry is checked as
  // every ticket's is. A ticket proved anew replaces what the memo held; a refused one empties it.
  Result<CheckedSession> SessionOf(std::string_view ticket, SessionMemo& memo);

  // The profile of the session's player.
  Result<PlayerProfile> GetProfile(std::string_view ticket);

  // Sets the session player's display name and answers the profile. InvalidArgument for a name outside
  // the rules of display_name.h, NameTaken when another player holds it or a look-alike of it (in any
  // letter case or script); setting the player's own name again (in any case) succeeds.
  Result<PlayerProfile> UpdateDisplayName(std::string_view ticket, std::string_view displayName);

  // Every title data entry; a new database holds "Version" = "66".
  Result<KeyValues> GetTitleData(std::string_view ticket);

  // Sets one title data entry; for operators, so it takes no session. InvalidArgument for an empty or
  // oversized key or value, or one that is not UTF-8.
  Status SetTitleData(std::string_view key, std::string_view value);

  // Every player data entry of the session's player.
  Result<KeyValues> GetPlayerData(std::string_view ticket);

  // Merges `changes` into the session player's data, keeping the replaced value of each history key.
  // InvalidArgument for more than 10 keys, an empty or oversized key or value, or one that is not UTF-8;
  // then nothing is written.
  Status UpdatePlayerData(std::string_view ticket, const KeyValues& changes);

  // The earlier values of the session player's `key`, newest first: at most 10, and only for a history
  // key (empty otherwise).
  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view ticket, std::string_view key);

  // Sets the session player's value of `statistic`; the last value posted is the one kept.
  Status UpdateStatistic(std::string_view ticket, std::string_view statistic, std::int64_t value);

  // UpdatePlayerData and UpdateStatistic answered through `done` (see Storage::WriteDone) once the
  // write is durable, for callers that must not wait; a refused request is answered before the call
  // returns.
  void UpdatePlayerDataLater(std::string_view ticket, const KeyValues& changes, Storage::WriteDone done);
  void UpdateStatisticLater(std::string_view ticket, std::string_view statistic, std::int64_t value,
                            Storage::WriteDone done);
  // The same for a session already checked.
  void UpdatePlayerDataLater(const CheckedSession& session, const KeyValues& changes,
                             Storage::WriteDone done);
  void UpdateStatisticLater(const CheckedSession& session, std::string_view statistic, std::int64_t value,
                            Storage::WriteDone done);

  // True when the two operations above and LoginWithCustomIdLater never wait for a commit: tickets are
  // checked and signed without the storage, and the storage answers its writes later.
  bool AnswersLater() const;

  // Up to `maxResults` (1 to 100) entries of `statistic` from rank `startPosition` (0 or more) on, by
  // value descending and, between equal values, by who reached the value first. InvalidArgument for
  // counts out of range.
  Result<std::vector<LeaderboardEntry>> GetLeaderboard(std::string_view ticket, std::string_view statistic,
                                                       int startPosition, int maxResults);

  // The top 100 of `statistic` as one shared read (rank i is row i), for callers that answer many
  // readers from one read; kept boards are used as in GetLeaderboard. InvalidArgument for a bad name.
  Result<std::shared_ptr<const BoardTop>> GetBoardTop(std::string_view ticket, std::string_view statistic);

  // The kept top 100 of `statistic` while it is current, else nullptr (always without a kept board):
  // never touches the storage and checks no session, so the caller must have checked one.
  std::shared_ptr<const BoardTop> CurrentBoardTop(std::string_view statistic);

 private:
  std::int64_t Now() const;
  // The session of `ticket` while it is current; Unauthorized as SessionPlayer says.
  Result<SessionRecord> CurrentSession(std::string_view ticket);
  // Whether a session begun at `createdAt` is within its lifetime now.
  bool Current(std::int64_t createdAt) const;
  // The session's player, once `changes` pass the checks of UpdatePlayerData.
  Status CheckPlayerDataUpdate(const KeyValues& changes);
  // The checked identifier's digest and a new player id for it, the first steps of a login.
  struct LoginStart {
    std::string idDigest;
    std::string newPlayerId;
  };
  static Result<LoginStart> StartLogin(std::string_view customId);
  // A new session of `account` (a login's answer), for the identifier that logged in.
  Result<LoginResult> OpenSession(const AccountRecord& account, bool created);

  Storage& storage_;
  const BackendOptions options_;
  std::unique_ptr<BoardCache> boards_;  // null when boards are not kept
};

}  // namespace hv::backend
