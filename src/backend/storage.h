#pragma once
// Where the backend keeps its accounts, sessions, title data, player data and statistics. Each
// operation is atomic on its own, so the core needs no transactions of its own and two servers on one
// database stay consistent. Implementations: memory (memory_storage.h) and SQLite (sqlite_storage.h).
//
// Credentials reach the storage only as digests: `idHash`, `ticketHash` and `codeHash` are never the
// clear values.
// Every implementation is safe to call from many threads at once.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace hv::backend {

using KeyValues = std::map<std::string, std::string>;

struct AccountRecord {
  std::string playerId;
  std::string displayName;  // empty when never set
};

struct AccountLookup {
  AccountRecord account;
  bool created = false;  // true when this call created the account
};

struct SessionRecord {
  std::string playerId;
  std::int64_t createdAt = 0;  // seconds since the epoch
};

struct StatisticRow {
  std::string playerId;
  std::string displayName;
  std::int64_t value = 0;
};

// The title's version number seeded into every new database; the build of the game is current while
// the stored number is not above its own.
inline constexpr char kVersionKey[] = "Version";
inline constexpr char kInitialVersion[] = "66";

class Storage {
 public:
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  virtual ~Storage() = default;

  // The account of `idHash`: the one it was last linked to (LinkCustomId), else the one made with it.
  // When there is none: creates it under `newPlayerId` if `create`, else
  // NotFound. Callers racing on one new `idHash` all get the one account, and exactly one sees created.
  virtual Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                                    std::string_view newPlayerId) = 0;

  // Makes `idHash` lead to the account `playerId` from now on, whether it led to another account, to
  // this one or to none before; identifiers already leading to `playerId` keep doing so. NotFound when
  // there is no such account (then nothing changes).
  virtual Status LinkCustomId(std::string_view idHash, std::string_view playerId) = 0;

  // The account `playerId`, or NotFound.
  virtual Result<AccountRecord> GetAccount(std::string_view playerId) = 0;

  // The accounts whose display name has the key `nameKey` (display_name.h), for operators: one, or
  // several whose names came to count as one when the name rules changed; empty when none.
  virtual Result<std::vector<AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) = 0;

  // Records a session of `playerId` and drops every session created before `dropCreatedBefore`.
  virtual Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                            std::int64_t dropCreatedBefore) = 0;

  // The session of `ticketHash`, or NotFound.
  virtual Result<SessionRecord> FindSession(std::string_view ticketHash) = 0;

  // Makes `codeHash` the one transfer code of `playerId`, valid while the clock is before `expiresAt`,
  // in place of any earlier code of that account, and drops every code that expired at `now` or
  // before. Internal (and nothing changes) when another account holds `codeHash`.
  virtual Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                                 std::int64_t now) = 0;

  // Uses up the transfer code `codeHash` if it is valid at `now` and links `idHash` to its account (as
  // LinkCustomId does), both in one step: of two callers racing on one code, one gets the account and
  // the other NotFound. NotFound, changing nothing, for an unknown or expired code.
  virtual Result<AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                                   std::string_view idHash) = 0;

  // Counts one use of `key` in the current window of `windowSeconds` (windows start at multiples of it
  // since the epoch, `now` in seconds) and answers true, unless `limit` uses of `key` are counted in
  // that window already: then it counts nothing and answers false. Drops the counts of windows that
  // have ended. Servers sharing the storage share the counts.
  virtual Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                                     int limit) = 0;

  // Gives `playerId` the display name `name`, unique by `nameKey` (display_name.h): NameTaken when
  // another account holds `nameKey` and this one does not already (two names that came to count as one
  // when the name rules changed both stay), NotFound when there is no such account.
  virtual Status SetDisplayName(std::string_view playerId, std::string_view name,
                                std::string_view nameKey) = 0;

  // Every title data entry.
  virtual Result<KeyValues> GetTitleData() = 0;

  // Sets one title data entry.
  virtual Status SetTitleData(std::string_view key, std::string_view value) = 0;

  // Every player data entry of `playerId` (empty for a player without any).
  virtual Result<KeyValues> GetPlayerData(std::string_view playerId) = 0;

  // Sets the entries of `changes`, leaving other keys alone. For each changed key listed in
  // `historyKeys` whose value actually changes, the value it replaces is kept as history, of which the
  // newest `historyDepth` are kept.
  virtual Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                                  const std::vector<std::string>& historyKeys, int historyDepth) = 0;

  // The earlier values of `key` of `playerId`, newest first (empty when there are none).
  virtual Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                                std::string_view key) = 0;

  // When `key` of `playerId` last took a new value (seconds since the epoch, by the database's clock),
  // for operators; 0 when it never had one.
  virtual Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) = 0;

  // Sets the player's one value of `statistic`. A changed value counts as reached now; posting the same
  // value again keeps the moment it was first reached, which orders ties.
  virtual Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) = 0;

  // Up to `maxResults` players of `statistic` from rank `startPosition` on (0-based), ranked by value
  // descending, then by who reached that value first.
  virtual Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                           int maxResults) = 0;

  // ---- the two writes of every save, answered once durable instead of waited for ----
  // A server must not hold a thread through each commit: these queue the write and call `done` once it
  // is on the disk (or has failed), with what the waiting form would have returned. `done` runs once,
  // on a thread of the storage's or, when the write needs no commit, on the caller's before the call
  // returns; it must be quick and must not call the storage's waiting operations.
  using WriteDone = std::function<void(Status)>;

  // True when the two operations below and FindOrCreateAccountLater return without waiting for a
  // commit (at most for a read of a local file). Otherwise (the defaults) they wait and then answer,
  // and callers that must not wait keep them off their thread.
  virtual bool AnswersLater() const { return false; }

  // UpdatePlayerData, answered through `done`.
  virtual void UpdatePlayerDataLater(
      std::string_view playerId, const KeyValues& changes, const std::vector<std::string>& historyKeys,
      int historyDepth,
      WriteDone done) {  // NOLINT(performance-unnecessary-value-param): overrides keep it
    done(UpdatePlayerData(playerId, changes, historyKeys, historyDepth));
  }

  // SetStatistic, answered through `done`.
  virtual void SetStatisticLater(
      std::string_view playerId, std::string_view statistic, std::int64_t value,
      WriteDone done) {  // NOLINT(performance-unnecessary-value-param): overrides keep it
    done(SetStatistic(playerId, statistic, value));
  }

  // ---- a login's account, answered without a thread waiting through a commit ----
  using AccountDone = std::function<void(Result<AccountLookup>)>;

  // FindOrCreateAccount answered through `done`, as the two writes above are: while AnswersLater(), a
  // known identifier is read without waiting for any write, and a new account is created with the
  // writes of the next commit and answered once that is on the disk (a failed commit answers each
  // account its own failure). `done` runs once, as a WriteDone does. Otherwise (the default) it waits.
  virtual void FindOrCreateAccountLater(
      std::string_view idHash, bool create, std::string_view newPlayerId,
      AccountDone done) {  // NOLINT(performance-unnecessary-value-param): overrides keep it
    done(FindOrCreateAccount(idHash, create, newPlayerId));
  }

  // Writes a copy of the whole database, as it stood at one moment, to the new file `path` while others
  // go on reading and writing it; for operators. Only a database in one file can; the others answer
  // InvalidArgument naming the tool that backs them up.
  virtual Status BackupTo(const std::string& path) {
    (void)path;
    return Status::InvalidArgument("this database is backed up with its own tools (pg_dump for PostgreSQL)");
  }
};

}  // namespace hv::backend
