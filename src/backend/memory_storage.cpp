/*
 * Keeps accounts, sessions, transfer codes, request limits, title data, player data and statistics
 * in maps inside the process. Each storage operation holds the one mutex from start to end and
 * returns copies, so it is atomic to other threads and no caller keeps a reference into the maps.
 * Identifier digests, name keys, codes and sessions lead to a player id, and the account under
 * that id holds the display name. There is no timer: expired codes, ended limits and old sessions
 * go when a later PutTransferCode, TakeAllowance or AddSession sweeps them.
 */
#include "backend/memory_storage.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace hv::backend {
namespace {

struct Account {
  std::string displayName;
  std::string nameKey;  // empty while no name is set
};

struct TransferCodeEntry {
  std::string playerId;
  // The code is refused from this moment on, not only after it.
  std::int64_t expiresAt = 0;
};

// The uses counted in one window; TakeAllowance starts the entry again when the window is another
// one.
struct Allowance {
  std::int64_t windowEnd = 0;
  int used = 0;
};

struct StatisticEntry {
  std::int64_t value = 0;
  // Orders players with equal values, the lower number first. 0 marks an entry that SetStatistic
  // has only just made.
  std::uint64_t reachedSeq = 0;
};

class MemoryStorage final : public Storage {
 public:
  MemoryStorage() { titleData_[kVersionKey] = kInitialVersion; }

  Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                            std::string_view newPlayerId) override {
    std::lock_guard lock(mutex_);
    // A known identifier gets its account whatever `create` says, and `newPlayerId` is then
    // ignored.
    if (auto it = byIdHash_.find(std::string(idHash)); it != byIdHash_.end()) {
      return AccountLookup{Record(it->second), false};
    }
    if (!create) return Status::NotFound("no account for this identifier");
    std::string playerId(newPlayerId);
    // Checked before anything is stored, so a clash of ids changes neither map and cannot hand one
    // player's account to another identifier.
    if (accounts_.count(playerId) != 0) return Status::Internal("player id already in use");
    accounts_[playerId] = Account{};
    byIdHash_[std::string(idHash)] = playerId;
    return AccountLookup{Record(playerId), true};
  }

  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override {
    std::lock_guard lock(mutex_);
    return Link(idHash, playerId);
  }

  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override {
    std::lock_guard lock(mutex_);
    // Expired codes go first, so that one of another player with the same digest does not cause
    // the refusal below.
    std::erase_if(transferCodes_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
    auto holder = transferCodes_.find(std::string(codeHash));
    if (holder != transferCodes_.end() && holder->second.playerId != playerId) {
      return Status::Internal("transfer code already in use");
    }
    // Each player has at most one code, so a new one ends the last. This comes after the refusal
    // above, which therefore leaves the player's earlier code working.
    std::erase_if(transferCodes_, [&](const auto& entry) { return entry.second.playerId == playerId; });
    transferCodes_[std::string(codeHash)] = TransferCodeEntry{std::string(playerId), expiresAt};
    return Status::Ok();
  }

  Result<AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                           std::string_view idHash) override {
    std::lock_guard lock(mutex_);
    auto code = transferCodes_.find(std::string(codeHash));
    // Expiry is checked here too, since an expired code stays in the map until the next
    // PutTransferCode.
    if (code == transferCodes_.end() || code->second.expiresAt <= now) {
      return Status::NotFound("no such transfer code");
    }
    // A copy, because erasing the code below destroys the entry it comes from while the id is
    // still needed for the answer.
    std::string playerId = code->second.playerId;
    // The code is used up only once the link is made; a failed link leaves it in place.
    if (Status s = Link(idHash, playerId); !s.ok()) return s;
    transferCodes_.erase(code);
    return Record(playerId);
  }

  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override {
    std::lock_guard lock(mutex_);
    std::erase_if(allowances_, [now](const auto& entry) { return entry.second.windowEnd <= now; });
    // Windows start at multiples of their length, not at the first use: with now = 125 and
    // windowSeconds = 60 the window ends at (2 + 1) * 60 = 180. The length must be above zero.
    std::int64_t windowEnd = (now / windowSeconds + 1) * windowSeconds;
    Allowance& allowance = allowances_[std::string(key)];
    // True for an entry just made (its windowEnd is 0) and for a key counted before with another
    // window length.
    if (allowance.windowEnd != windowEnd) allowance = Allowance{windowEnd, 0};
    // A refused request is not counted, so `used` stays at the limit until the window ends.
    if (allowance.used >= limit) return false;
    ++allowance.used;
    return true;
  }

  Result<AccountRecord> GetAccount(std::string_view playerId) override {
    std::lock_guard lock(mutex_);
    // Checked first because Record would add an empty account for an unknown id.
    if (accounts_.count(std::string(playerId)) == 0) return Status::NotFound("no such player");
    return Record(std::string(playerId));
  }

  Result<std::vector<AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override {
    std::lock_guard lock(mutex_);
    std::vector<AccountRecord> found;
    // At most one account is found, as byNameKey_ holds a single player for each key.
    if (auto it = byNameKey_.find(std::string(nameKey)); it != byNameKey_.end())
      found.push_back(Record(it->second));
    return found;
  }

  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    std::lock_guard lock(mutex_);
    // The age index makes dropping old sessions cost only the sessions dropped.
    auto oldEnd = sessionsByAge_.lower_bound(dropCreatedBefore);
    // Takes sessions created strictly before the limit: with 100, one made at 99 goes and one made
    // at 100 stays. They leave sessions_ first, while the age index still holds their digests.
    for (auto it = sessionsByAge_.begin(); it != oldEnd; ++it) sessions_.erase(it->second);
    sessionsByAge_.erase(sessionsByAge_.begin(), oldEnd);
    std::string key(ticketHash);
    if (sessions_.count(key) == 0) sessionsByAge_.emplace(createdAt, key);
    sessions_[key] = SessionRecord{std::string(playerId), createdAt};
    return Status::Ok();
  }

  Result<SessionRecord> FindSession(std::string_view ticketHash) override {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(ticketHash));
    // Age is not judged here: a session is found until some AddSession drops it.
    if (it == sessions_.end()) return Status::NotFound("no such session");
    return it->second;
  }

  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    std::lock_guard lock(mutex_);
    auto account = accounts_.find(std::string(playerId));
    if (account == accounts_.end()) return Status::NotFound("no such player");
    auto holder = byNameKey_.find(std::string(nameKey));
    // A player may claim the key it already holds, for example to change "Pig" into "PIG".
    if (holder != byNameKey_.end() && holder->second != account->first) {
      return Status::NameTaken("display name is taken");
    }
    // The old key is freed before the new one is entered. When both are the same, the other order
    // would erase the entry just made and leave the name open to others.
    if (!account->second.nameKey.empty()) byNameKey_.erase(account->second.nameKey);
    account->second.displayName = std::string(name);
    account->second.nameKey = std::string(nameKey);
    byNameKey_[account->second.nameKey] = account->first;
    return Status::Ok();
  }

  Result<KeyValues> GetTitleData() override {
    std::lock_guard lock(mutex_);
    return titleData_;
  }

  Status SetTitleData(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    titleData_[std::string(key)] = std::string(value);
    return Status::Ok();
  }

  Result<KeyValues> GetPlayerData(std::string_view playerId) override {
    std::lock_guard lock(mutex_);
    auto it = playerData_.find(std::string(playerId));
    if (it == playerData_.end()) return KeyValues{};
    return it->second;
  }

  Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    std::lock_guard lock(mutex_);
    KeyValues& data = playerData_[std::string(playerId)];
    for (const auto& [key, value] : changes) {
      auto old = data.find(key);
      bool keepsHistory = std::find(historyKeys.begin(), historyKeys.end(), key) != historyKeys.end();
      // Only a real change moves the old value into the history, so saving the same record again
      // does not push out older ones.
      if (keepsHistory && old != data.end() && old->second != value) {
        auto& history = history_[std::string(playerId)][key];
        // Newest first, trimmed from the back. With depth 2, saving A, B, C, D in turn leaves C,
        // B. A depth of 0 or less empties the history.
        history.push_front(old->second);
        while (history.size() > static_cast<std::size_t>(std::max(historyDepth, 0))) history.pop_back();
      }
      // Has to run before the assignment below, which overwrites the value that `old` points at
      // and would hide the change.
      if (old == data.end() || old->second != value) changedAt_[std::string(playerId)][key] = Now();
      data[key] = value;
    }
    return Status::Ok();
  }

  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto player = changedAt_.find(std::string(playerId));
    // 0 means that the value was never written.
    if (player == changedAt_.end()) return std::int64_t{0};
    auto entry = player->second.find(std::string(key));
    return entry == player->second.end() ? std::int64_t{0} : entry->second;
  }

  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto player = history_.find(std::string(playerId));
    if (player == history_.end()) return std::vector<std::string>{};
    auto entry = player->second.find(std::string(key));
    if (entry == player->second.end()) return std::vector<std::string>{};
    return std::vector<std::string>(entry->second.begin(), entry->second.end());
  }

  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    std::lock_guard lock(mutex_);
    StatisticEntry& entry = statistics_[std::string(statistic)][std::string(playerId)];
    // The test for 0 gives a first post its number even when the posted value is 0, which equals
    // the default. A repeated value keeps its number: if A and then B reach 7, A stays ahead of B
    // after posting 7 again.
    if (entry.reachedSeq == 0 || entry.value != value) {
      entry.value = value;
      entry.reachedSeq = ++sequence_;
    }
    return Status::Ok();
  }

  Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                   int maxResults) override {
    std::lock_guard lock(mutex_);
    auto board = statistics_.find(std::string(statistic));
    if (board == statistics_.end()) return std::vector<StatisticRow>{};
    // Pointers into the map avoid copying every entry to sort it; they stay valid because the
    // mutex is held until the rows are built.
    std::vector<std::pair<const std::string*, const StatisticEntry*>> ranked;
    ranked.reserve(board->second.size());
    for (const auto& [playerId, entry] : board->second) ranked.emplace_back(&playerId, &entry);
    // Only the ranks up to the end of the asked page need ordering.
    std::size_t start = std::min(static_cast<std::size_t>(std::max(startPosition, 0)), ranked.size());
    // Both ends are clamped to the board: of 5 entries, start 3 with 10 results gives rows 3 and
    // 4, and start 9 gives none. Negative arguments count as 0.
    std::size_t end = std::min(start + static_cast<std::size_t>(std::max(maxResults, 0)), ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(end), ranked.end(),
                      [](const auto& a, const auto& b) {
                        if (a.second->value != b.second->value) return a.second->value > b.second->value;
                        // No two entries share a number, so the order is total and pages of an
                        // unchanged board neither overlap nor skip a player.
                        return a.second->reachedSeq < b.second->reachedSeq;
                      });
    std::vector<StatisticRow> rows;
    for (std::size_t i = start; i < end; ++i) {
      // The name is looked up at each read, so a renamed player shows under the new name at once.
      rows.push_back(
          StatisticRow{*ranked[i].first, accounts_[*ranked[i].first].displayName, ranked[i].second->value});
    }
    return rows;
  }

 private:
  // Wall-clock seconds since the epoch, for changedAt_ alone; codes, limits and sessions use the
  // times their callers pass in.
  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Call with mutex_ held: it is not recursive, so locking it again here would hang. An identifier
  // already linked moves to `playerId`, and its former account stays but is no longer reached by
  // it.
  Status Link(std::string_view idHash, std::string_view playerId) {
    if (accounts_.count(std::string(playerId)) == 0) return Status::NotFound("no such player");
    byIdHash_[std::string(idHash)] = std::string(playerId);
    return Status::Ok();
  }

  // Call with mutex_ held and only for an existing account, since the lookup by [] adds a missing
  // one.
  AccountRecord Record(const std::string& playerId) {
    return AccountRecord{playerId, accounts_[playerId].displayName};
  }

  // Guards every member below.
  std::mutex mutex_;
  std::unordered_map<std::string, Account> accounts_;                 // by player id
  // Several digests may lead to one player, one for each linked device.
  std::unordered_map<std::string, std::string> byIdHash_;             // identifier digest -> player id
  std::unordered_map<std::string, std::string> byNameKey_;            // folded display name -> player id
  std::unordered_map<std::string, SessionRecord> sessions_;           // ticket digest -> session
  std::multimap<std::int64_t, std::string> sessionsByAge_;            // created at -> ticket digest
  std::unordered_map<std::string, TransferCodeEntry> transferCodes_;  // code digest -> code
  std::unordered_map<std::string, Allowance> allowances_;
  KeyValues titleData_;
  std::unordered_map<std::string, KeyValues> playerData_;
  // Player id, then data key, to the replaced values, newest first.
  std::unordered_map<std::string, std::unordered_map<std::string, std::deque<std::string>>> history_;
  // Player id, then data key, to the second in which the value last changed.
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> changedAt_;
  // Statistic name, then player id, to the player's entry.
  std::unordered_map<std::string, std::unordered_map<std::string, StatisticEntry>> statistics_;
  // The last number given out, shared by all statistics. It is raised before use, so the first is
  // 1 and 0 stays free to mean "none yet".
  std::uint64_t sequence_ = 0;
};

}  // namespace

std::unique_ptr<Storage> NewMemoryStorage() { return std::make_unique<MemoryStorage>(); }

}  // namespace hv::backend
