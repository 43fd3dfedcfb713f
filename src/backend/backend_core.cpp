#include "backend/backend_core.h"

#include <cctype>
#include <chrono>

#include "backend/crypto.h"
#include "backend/display_name.h"
#include "backend/utf8.h"

namespace hv::backend {
namespace {

// Distinct prefixes keep a ticket's digest from ever matching an identifier's.
Result<std::string> CustomIdDigest(std::string_view customId) {
  return Sha256Hex(std::string("hv-custom-id:").append(customId));
}

Result<std::string> TicketDigest(std::string_view ticket) {
  return Sha256Hex(std::string("hv-session:").append(ticket));
}

Status CheckKey(std::string_view key, const char* what) {
  if (key.empty() || key.size() > kMaxKeyBytes || !IsValidUtf8(key)) {
    return Status::InvalidArgument(std::string(what) + " must be 1 to 128 bytes of UTF-8");
  }
  return Status::Ok();
}

Status CheckValue(std::string_view value, const char* what) {
  if (value.size() > kMaxValueBytes || !IsValidUtf8(value)) {
    return Status::InvalidArgument(std::string(what) + " must be at most 100000 bytes of UTF-8");
  }
  return Status::Ok();
}

}  // namespace

BackendCore::BackendCore(Storage& storage, BackendOptions options)
    : storage_(storage), options_(std::move(options)) {
  if (options_.boardMaxAge.count() > 0)
    boards_ = std::make_unique<BoardCache>(storage_, options_.boardMaxAge);
}

Result<LoginResult> BackendCore::LoginWithCustomId(std::string_view customId, bool createAccount) {
  if (customId.empty() || customId.size() > kMaxCustomIdBytes) {
    return Status::InvalidArgument("custom identifier must be 1 to 256 bytes");
  }
  Result<std::string> idDigest = CustomIdDigest(customId);
  if (!idDigest.ok()) return idDigest.status();
  Result<std::string> playerId = RandomHex(8);
  if (!playerId.ok()) return playerId.status();
  for (char& c : *playerId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Result<AccountLookup> lookup = storage_.FindOrCreateAccount(*idDigest, createAccount, *playerId);
  if (!lookup.ok()) {
    if (lookup.status().code() == StatusCode::kNotFound) {
      return Status::NotFound("no account for this custom identifier");
    }
    return lookup.status();
  }

  LoginResult result;
  result.playerId = lookup->account.playerId;
  result.newlyCreated = lookup->created;
  result.profile = PlayerProfile{lookup->account.playerId, lookup->account.displayName};
  std::int64_t now = Now();
  if (options_.signedTickets) {
    result.sessionTicket = options_.signedTickets->Issue(result.playerId, now);
    return result;
  }
  Result<std::string> ticket = RandomHex(32);
  if (!ticket.ok()) return ticket.status();
  result.sessionTicket = std::move(*ticket);
  Result<std::string> ticketDigest = TicketDigest(result.sessionTicket);
  if (!ticketDigest.ok()) return ticketDigest.status();
  if (Status s =
          storage_.AddSession(*ticketDigest, result.playerId, now, now - options_.sessionLifetimeSeconds);
      !s.ok()) {
    return s;
  }
  return result;
}

Result<PlayerProfile> BackendCore::GetProfile(std::string_view ticket) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  Result<AccountRecord> account = storage_.GetAccount(*player);
  if (!account.ok()) return account.status();
  return PlayerProfile{account->playerId, account->displayName};
}

Result<PlayerProfile> BackendCore::UpdateDisplayName(std::string_view ticket, std::string_view displayName) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = ValidateDisplayName(displayName); !s.ok()) return s;
  Result<std::string> key = DisplayNameKey(displayName);
  if (!key.ok()) return key.status();
  Status stored = storage_.SetDisplayName(*player, displayName, *key);
  // A failure may still have stored the name (a commit whose answer was lost).
  if (boards_ && stored.code() != StatusCode::kNameTaken) boards_->NameChanged(*player);
  if (!stored.ok()) return stored;
  return PlayerProfile{*player, std::string(displayName)};
}

Result<KeyValues> BackendCore::GetTitleData(std::string_view ticket) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  return storage_.GetTitleData();
}

Status BackendCore::SetTitleData(std::string_view key, std::string_view value) {
  if (Status s = CheckKey(key, "title data key"); !s.ok()) return s;
  if (Status s = CheckValue(value, "title data value"); !s.ok()) return s;
  return storage_.SetTitleData(key, value);
}

Result<KeyValues> BackendCore::GetPlayerData(std::string_view ticket) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  return storage_.GetPlayerData(*player);
}

Result<std::string> BackendCore::CheckPlayerDataUpdate(std::string_view ticket, const KeyValues& changes) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (changes.size() > kMaxKeysPerUpdate) {
    return Status::InvalidArgument("at most 10 player data keys per update");
  }
  for (const auto& [key, value] : changes) {
    if (Status s = CheckKey(key, "player data key"); !s.ok()) return s;
    if (Status s = CheckValue(value, "player data value"); !s.ok()) return s;
  }
  return player;
}

Status BackendCore::UpdatePlayerData(std::string_view ticket, const KeyValues& changes) {
  Result<std::string> player = CheckPlayerDataUpdate(ticket, changes);
  if (!player.ok()) return player.status();
  if (changes.empty()) return Status::Ok();
  return storage_.UpdatePlayerData(*player, changes, options_.historyKeys, options_.historyDepth);
}

void BackendCore::UpdatePlayerDataLater(std::string_view ticket, const KeyValues& changes,
                                        Storage::WriteDone done) {
  Result<std::string> player = CheckPlayerDataUpdate(ticket, changes);
  if (!player.ok()) return done(player.status());
  if (changes.empty()) return done(Status::Ok());
  storage_.UpdatePlayerDataLater(*player, changes, options_.historyKeys, options_.historyDepth,
                                 std::move(done));
}

Result<std::vector<std::string>> BackendCore::GetPlayerDataHistory(std::string_view ticket,
                                                                   std::string_view key) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = CheckKey(key, "player data key"); !s.ok()) return s;
  return storage_.GetPlayerDataHistory(*player, key);
}

Status BackendCore::UpdateStatistic(std::string_view ticket, std::string_view statistic, std::int64_t value) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = CheckKey(statistic, "statistic name"); !s.ok()) return s;
  Status stored = storage_.SetStatistic(*player, statistic, value);
  // A failure may still have stored the value (a commit whose answer was lost).
  if (boards_) boards_->ValueChanged(statistic, *player, value);
  return stored;
}

void BackendCore::UpdateStatisticLater(std::string_view ticket, std::string_view statistic,
                                       std::int64_t value, Storage::WriteDone done) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return done(player.status());
  if (Status s = CheckKey(statistic, "statistic name"); !s.ok()) return done(s);
  if (!boards_) return storage_.SetStatisticLater(*player, statistic, value, std::move(done));
  // As above, the kept board hears of the value once it is stored, failed or not.
  storage_.SetStatisticLater(
      *player, statistic, value,
      [this, player = *player, name = std::string(statistic), value, done = std::move(done)](Status stored) {
        boards_->ValueChanged(name, player, value);
        done(std::move(stored));
      });
}

bool BackendCore::AnswersLater() const {
  return options_.signedTickets.has_value() && storage_.AnswersLater();
}

Result<std::vector<LeaderboardEntry>> BackendCore::GetLeaderboard(std::string_view ticket,
                                                                  std::string_view statistic,
                                                                  int startPosition, int maxResults) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = CheckKey(statistic, "statistic name"); !s.ok()) return s;
  if (startPosition < 0) return Status::InvalidArgument("start position must not be negative");
  if (maxResults < 1 || maxResults > kMaxLeaderboardResults) {
    return Status::InvalidArgument("leaderboard results must be 1 to 100");
  }
  std::vector<LeaderboardEntry> entries;
  if (boards_ && startPosition <= BoardCache::kTopSize - maxResults) {
    Result<std::shared_ptr<const BoardTop>> top = boards_->Get(statistic);
    if (!top.ok()) return top.status();
    const std::vector<StatisticRow>& rows = (*top)->rows;
    for (int i = startPosition; i < startPosition + maxResults && i < static_cast<int>(rows.size()); ++i) {
      const StatisticRow& row = rows[static_cast<std::size_t>(i)];
      entries.push_back(LeaderboardEntry{i, row.playerId, row.displayName, row.value});
    }
    return entries;
  }
  Result<std::vector<StatisticRow>> rows = storage_.GetLeaderboard(statistic, startPosition, maxResults);
  if (!rows.ok()) return rows.status();
  entries.reserve(rows->size());
  for (StatisticRow& row : *rows) {
    entries.push_back(LeaderboardEntry{startPosition + static_cast<int>(entries.size()),
                                       std::move(row.playerId), std::move(row.displayName), row.value});
  }
  return entries;
}

Result<std::shared_ptr<const BoardTop>> BackendCore::GetBoardTop(std::string_view ticket,
                                                                 std::string_view statistic) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = CheckKey(statistic, "statistic name"); !s.ok()) return s;
  if (boards_) return boards_->Get(statistic);
  Result<std::vector<StatisticRow>> rows = storage_.GetLeaderboard(statistic, 0, BoardCache::kTopSize);
  if (!rows.ok()) return rows.status();
  auto top = std::make_shared<BoardTop>();
  top->rows = std::move(rows).value();
  return std::shared_ptr<const BoardTop>(std::move(top));
}

std::shared_ptr<const BoardTop> BackendCore::CurrentBoardTop(std::string_view statistic) {
  return boards_ ? boards_->Current(statistic) : nullptr;
}

Result<std::string> BackendCore::SessionPlayer(std::string_view ticket) {
  if (ticket.empty()) return Status::Unauthorized("not logged in");
  Result<SessionRecord> session = Status::Unauthorized("unknown or expired session");
  if (options_.signedTickets) {
    session = options_.signedTickets->Read(ticket);
  } else {
    Result<std::string> digest = TicketDigest(ticket);
    if (!digest.ok()) return digest.status();
    session = storage_.FindSession(*digest);
  }
  if (!session.ok()) {
    if (session.status().code() == StatusCode::kNotFound) {
      return Status::Unauthorized("unknown or expired session");
    }
    return session.status();
  }
  // A ticket dated ahead of the clock by more than servers' clocks differ is refused as well, so that
  // no ticket outlives its lifetime.
  std::int64_t now = Now();
  if (session->createdAt < now - options_.sessionLifetimeSeconds || session->createdAt > now + 300) {
    return Status::Unauthorized("unknown or expired session");
  }
  return std::move(session->playerId);
}

std::int64_t BackendCore::Now() const {
  if (options_.nowSeconds) return options_.nowSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace hv::backend
