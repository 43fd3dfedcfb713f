/*
 * Answers the game's requests over a Storage: logins, transfer codes, profiles, title and player
 * data, statistics and leaderboards. A login hashes its identifier or code, lets the storage find
 * the account and ends in OpenSession, which hands out the ticket. A request that carries a ticket
 * has it resolved to a player first, then its input checked, and only then reaches the storage.
 * Failures travel as Status values; the Later forms pass them to a callback instead. When boards_
 * exists, leaderboard reads go through it, so changes of names and statistics must be reported to
 * it.
 */
#include "backend/backend_core.h"

#include <openssl/crypto.h>

#include <cctype>
#include <chrono>
#include <optional>

#include "backend/crypto.h"
#include "backend/display_name.h"
#include "backend/utf8.h"

namespace hv::backend {
namespace {

// Distinct prefixes keep a ticket's digest from ever matching an identifier's.
Result<std::string> CustomIdDigest(std::string_view customId) {
  // The prefix is part of what the storage looks accounts up by: with another one, identifiers
  // already linked would no longer be found.
  return Sha256Hex(std::string("hv-custom-id:").append(customId));
}

// The same ticket gives the same digest, so a stored session is found by digest and the ticket
// itself is not handed to the storage.
Result<std::string> TicketDigest(std::string_view ticket) {
  return Sha256Hex(std::string("hv-session:").append(ticket));
}

// Expects the code in its normal form. MakeTransferCode hashes the text as drawn and
// LoginWithTransferCode hashes the text as normalised, and the two digests meet only if those
// texts are identical.
Result<std::string> TransferCodeDigest(std::string_view code) {
  return Sha256Hex(std::string("hv-transfer-code:").append(code));
}

// Counts bytes, not characters, and does not ask for UTF-8, since the identifier is only hashed
// from here on.
Status CheckCustomId(std::string_view customId) {
  if (customId.empty() || customId.size() > kMaxCustomIdBytes) {
    return Status::InvalidArgument("custom identifier must be 1 to 256 bytes");
  }
  return Status::Ok();
}

// `code` as it was made: upper case, without the spaces and dashes a player types between the groups;
// nullopt when it cannot be a code at all.
std::optional<std::string> NormalizedTransferCode(std::string_view code) {
  std::string_view alphabet = kTransferCodeAlphabet;
  std::string normal;
  for (char c : code) {
    if (c == ' ' || c == '-') continue;
    // Raised before the lookup so that lower-case typing matches. The cast to unsigned char is
    // needed because toupper is undefined for negative char values.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The length is tested before the character is added, so an overlong input stops at the first
    // character too many and the string never grows past kTransferCodeLength.
    if (alphabet.find(c) == std::string_view::npos || normal.size() == kTransferCodeLength)
      return std::nullopt;
    normal.push_back(c);
  }
  // Catches input that is too short, including an empty one or one of nothing but spaces and
  // dashes.
  if (normal.size() != kTransferCodeLength) return std::nullopt;
  return normal;
}

// The allowance keys of the two limits; an address is a digest, as it is the player's.
std::string CodesMadeKey(std::string_view playerId) { return std::string("codes-made:").append(playerId); }

// Returns a Result because hashing the source can fail; the text before the digest keeps this
// counter apart from the one for codes made.
Result<std::string> TransferTriesKey(std::string_view source) {
  Result<std::string> digest = Sha256Hex(std::string("hv-source:").append(source));
  if (!digest.ok()) return digest.status();
  return "transfer-tries:" + *digest;
}

// `what` opens the message, so one check serves several kinds of key. The message spells the limit
// out in digits and has to be changed together with kMaxKeyBytes.
Status CheckKey(std::string_view key, const char* what) {
  if (key.empty() || key.size() > kMaxKeyBytes || !IsValidUtf8(key)) {
    return Status::InvalidArgument(std::string(what) + " must be 1 to 128 bytes of UTF-8");
  }
  return Status::Ok();
}

// Has no test for emptiness, unlike CheckKey. Here too the number in the message has to follow the
// constant, kMaxValueBytes.
Status CheckValue(std::string_view value, const char* what) {
  if (value.size() > kMaxValueBytes || !IsValidUtf8(value)) {
    return Status::InvalidArgument(std::string(what) + " must be at most 100000 bytes of UTF-8");
  }
  return Status::Ok();
}

// A failed account lookup as a login's answer.
Status LookupFailure(const Status& status) {
  // Only "not found" is reworded; other failures keep their code, so a storage that is down does
  // not look like a missing account.
  if (status.code() == StatusCode::kNotFound)
    return Status::NotFound("no account for this custom identifier");
  return status;
}

}  // namespace

// Gives the first 12 characters of the identifier's digest: enough to tell identifiers apart for a
// reader, without showing the identifier, but too short to look an account up by.
Result<std::string> CustomIdFingerprint(std::string_view customId) {
  Result<std::string> digest = CustomIdDigest(customId);
  if (!digest.ok()) return digest.status();
  return digest->substr(0, 12);
}

BackendCore::BackendCore(Storage& storage, BackendOptions options)
    : storage_(storage), options_(std::move(options)) {
  // Reads options_, not the parameter, which has been moved from by now. With an age of zero or
  // less boards_ stays null, and the methods that use it test for that.
  if (options_.boardMaxAge.count() > 0)
    boards_ = std::make_unique<BoardCache>(storage_, options_.boardMaxAge);
}

// Does the part of a login that needs no storage, shared by the waiting and the later form. The
// player id is drawn before anyone knows whether the account exists, so that finding and creating
// fit in one storage call.
Result<BackendCore::LoginStart> BackendCore::StartLogin(std::string_view customId) {
  if (Status s = CheckCustomId(customId); !s.ok()) return s;
  Result<std::string> idDigest = CustomIdDigest(customId);
  if (!idDigest.ok()) return idDigest.status();
  Result<std::string> playerId = RandomHex(8);
  if (!playerId.ok()) return playerId.status();
  for (char& c : *playerId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return LoginStart{std::move(idDigest).value(), std::move(playerId).value()};
}

// Waits for the storage. With createAccount false an unknown identifier comes back as NotFound, by
// way of LookupFailure.
Result<LoginResult> BackendCore::LoginWithCustomId(std::string_view customId, bool createAccount) {
  Result<LoginStart> start = StartLogin(customId);
  if (!start.ok()) return start.status();
  Result<AccountLookup> lookup =
      storage_.FindOrCreateAccount(start->idDigest, createAccount, start->newPlayerId);
  if (!lookup.ok()) return LookupFailure(lookup.status());
  return OpenSession(lookup->account, lookup->created);
}

void BackendCore::LoginWithCustomIdLater(std::string_view customId, bool createAccount, LoginDone done) {
  // Without signed tickets the session is stored as well, by a waiting write, which the storage's
  // writer (where `done` may run) must not be asked for.
  if (!options_.signedTickets) return done(LoginWithCustomId(customId, createAccount));
  Result<LoginStart> start = StartLogin(customId);
  // A failure this early calls `done` on the caller's own thread, before the method returns.
  if (!start.ok()) return done(start.status());
  // The callback holds `this`, so the core must live until the storage has answered.
  storage_.FindOrCreateAccountLater(start->idDigest, createAccount, start->newPlayerId,
                                    [this, done = std::move(done)](Result<AccountLookup> lookup) {
                                      if (!lookup.ok()) return done(LookupFailure(lookup.status()));
                                      // Fit to run on the storage's writer only because signed
                                      // tickets are on here: OpenSession then issues the ticket
                                      // without touching the storage.
                                      done(OpenSession(lookup->account, lookup->created));
                                    });
}

// The last step of each login. A signed ticket is issued and nothing is stored; otherwise a random
// ticket is drawn, its digest is stored, and the ticket itself goes only into the result.
Result<LoginResult> BackendCore::OpenSession(const AccountRecord& account, bool created) {
  LoginResult result;
  result.playerId = account.playerId;
  result.newlyCreated = created;
  result.profile = PlayerProfile{account.playerId, account.displayName};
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
  // The last argument is the oldest creation time that Current still accepts: at now 10000 with a
  // lifetime of 3600 it is 6400.
  if (Status s =
          storage_.AddSession(*ticketDigest, result.playerId, now, now - options_.sessionLifetimeSeconds);
      !s.ok()) {
    return s;
  }
  return result;
}

Result<TransferCode> BackendCore::MakeTransferCode(std::string_view ticket) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  std::int64_t now = Now();
  // Taken before a code is drawn, so an attempt that fails further on still counts towards the
  // hour.
  Result<bool> allowed =
      storage_.TakeAllowance(CodesMadeKey(*player), now, 60 * 60, options_.transferCodesPerHour);
  if (!allowed.ok()) return allowed.status();
  if (!*allowed) return Status::RateLimited("too many transfer codes made within the hour; try again later");
  TransferCode made;
  made.validSeconds = options_.transferCodeLifetimeSeconds;
  // At now 5000 with a lifetime of 600 seconds the code expires at 5600. All the draws below share
  // this one expiry.
  made.expiresAt = now + made.validSeconds;
  // Two accounts drawing one code is too rare to plan for beyond drawing again.
  Status put = Status::Internal("no transfer code could be made");
  // The starting status is kInternal, which is what lets the first pass run. After that only
  // another kInternal leads to a new draw, up to three in all; success or a different failure ends
  // the loop.
  for (int attempt = 0; attempt < 3 && !put.ok() && put.code() == StatusCode::kInternal; ++attempt) {
    Result<std::string> code = RandomText(kTransferCodeAlphabet, kTransferCodeLength);
    if (!code.ok()) return code.status();
    Result<std::string> digest = TransferCodeDigest(*code);
    if (!digest.ok()) return digest.status();
    put = storage_.PutTransferCode(*player, *digest, made.expiresAt, now);
    // The caller's answer is the only place the plain code goes, as the storage was given its
    // digest. After a failed pass the text is overwritten or dropped with `made`.
    made.code = std::move(*code);
  }
  if (!put.ok()) return put;
  return made;
}

Result<LoginResult> BackendCore::LoginWithTransferCode(std::string_view customId, std::string_view code,
                                                       std::string_view source) {
  // The identifier is checked and hashed before the allowance is taken, so a malformed identifier
  // uses up no try, whereas a malformed code does.
  if (Status s = CheckCustomId(customId); !s.ok()) return s;
  Result<std::string> idDigest = CustomIdDigest(customId);
  if (!idDigest.ok()) return idDigest.status();
  Result<std::string> triesKey = TransferTriesKey(source);
  if (!triesKey.ok()) return triesKey.status();
  // Every try counts, taken before the code is looked at: tries sent all at once cannot slip past.
  Result<bool> allowed = storage_.TakeAllowance(*triesKey, Now(), 60, options_.transferTriesPerMinute);
  if (!allowed.ok()) return allowed.status();
  if (!*allowed) return Status::RateLimited("too many transfer codes tried; try again in a minute");
  // One answer serves a code of the wrong shape, an unknown one and an expired one, so the reply
  // does not tell which it was.
  const Status unknown = Status::NotFound("no such transfer code, or it has expired");
  std::optional<std::string> normal = NormalizedTransferCode(code);
  if (!normal) return unknown;
  Result<std::string> codeDigest = TransferCodeDigest(*normal);
  if (!codeDigest.ok()) return codeDigest.status();
  // The identifier's digest goes along with the code's in this single call; no separate
  // LinkCustomId follows it.
  Result<AccountRecord> account = storage_.RedeemTransferCode(*codeDigest, Now(), *idDigest);
  if (!account.ok()) return account.status().code() == StatusCode::kNotFound ? unknown : account.status();
  return OpenSession(*account, false);
}

// Hashes the identifier just as the login does, so that a later login with it leads to the same
// digest.
Status BackendCore::LinkCustomId(std::string_view playerId, std::string_view customId) {
  if (Status s = CheckCustomId(customId); !s.ok()) return s;
  Result<std::string> idDigest = CustomIdDigest(customId);
  if (!idDigest.ok()) return idDigest.status();
  Status linked = storage_.LinkCustomId(*idDigest, playerId);
  if (linked.code() == StatusCode::kNotFound) return Status::NotFound("no such player");
  return linked;
}

Result<PlayerProfile> BackendCore::GetProfile(std::string_view ticket) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  // Read from the storage each time, because the ticket yields only the player id and the display
  // name can change during a session.
  Result<AccountRecord> account = storage_.GetAccount(*player);
  if (!account.ok()) return account.status();
  return PlayerProfile{account->playerId, account->displayName};
}

Result<PlayerProfile> BackendCore::UpdateDisplayName(std::string_view ticket, std::string_view displayName) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = ValidateDisplayName(displayName); !s.ok()) return s;
  // The storage gets both the name as typed and this key derived from it.
  Result<std::string> key = DisplayNameKey(displayName);
  if (!key.ok()) return key.status();
  Status stored = storage_.SetDisplayName(*player, displayName, *key);
  // A failure may still have stored the name (a commit whose answer was lost).
  if (boards_ && stored.code() != StatusCode::kNameTaken) boards_->NameChanged(*player);
  if (!stored.ok()) return stored;
  return PlayerProfile{*player, std::string(displayName)};
}

// The ticket only proves that someone is logged in; the data returned is the same whoever asks.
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

// Looks at the whole update before the storage sees any of it, so one bad key or value refuses all
// the changes together.
Status BackendCore::CheckPlayerDataUpdate(const KeyValues& changes) {
  if (changes.size() > kMaxKeysPerUpdate) {
    return Status::InvalidArgument("at most 10 player data keys per update");
  }
  for (const auto& [key, value] : changes) {
    if (Status s = CheckKey(key, "player data key"); !s.ok()) return s;
    if (Status s = CheckValue(value, "player data value"); !s.ok()) return s;
  }
  return Status::Ok();
}

Status BackendCore::UpdatePlayerData(std::string_view ticket, const KeyValues& changes) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  if (Status s = CheckPlayerDataUpdate(changes); !s.ok()) return s;
  // An empty update succeeds without a write, but only after the session has been checked.
  if (changes.empty()) return Status::Ok();
  return storage_.UpdatePlayerData(*player, changes, options_.historyKeys, options_.historyDepth);
}

void BackendCore::UpdatePlayerDataLater(std::string_view ticket, const KeyValues& changes,
                                        Storage::WriteDone done) {
  // A refused ticket is reported through `done` at once. Callers that already hold a
  // CheckedSession use the other overload and skip this step.
  Result<CheckedSession> session = SessionOf(ticket);
  if (!session.ok()) return done(session.status());
  UpdatePlayerDataLater(*session, changes, std::move(done));
}

void BackendCore::UpdatePlayerDataLater(const CheckedSession& session, const KeyValues& changes,
                                        Storage::WriteDone done) {
  if (Status s = CheckPlayerDataUpdate(changes); !s.ok()) return done(s);
  if (changes.empty()) return done(Status::Ok());
  storage_.UpdatePlayerDataLater(session.playerId(), changes, options_.historyKeys, options_.historyDepth,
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
  Result<CheckedSession> session = SessionOf(ticket);
  if (!session.ok()) return done(session.status());
  UpdateStatisticLater(*session, statistic, value, std::move(done));
}

void BackendCore::UpdateStatisticLater(const CheckedSession& session, std::string_view statistic,
                                       std::int64_t value, Storage::WriteDone done) {
  const std::string& player = session.playerId();
  if (Status s = CheckKey(statistic, "statistic name"); !s.ok()) return done(s);
  if (!boards_) return storage_.SetStatisticLater(player, statistic, value, std::move(done));
  // As above, the kept board hears of the value once it is stored, failed or not.
  storage_.SetStatisticLater(
      player, statistic, value,
      [this, player, name = std::string(statistic), value, done = std::move(done)](Status stored) {
        boards_->ValueChanged(name, player, value);
        done(std::move(stored));
      });
}

// Both conditions are needed: without signed tickets LoginWithCustomIdLater falls back to the
// waiting login, whatever the storage can do.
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
  // The kept board serves a page only if it lies wholly within its top rows: for 10 results the
  // start may be at most kTopSize - 10. Written as a subtraction, the test cannot overflow for a
  // huge start position.
  if (boards_ && startPosition <= BoardCache::kTopSize - maxResults) {
    Result<std::shared_ptr<const BoardTop>> top = boards_->Get(statistic);
    if (!top.ok()) return top.status();
    const std::vector<StatisticRow>& rows = (*top)->rows;
    // Stops at the end of the board, so a start beyond the last row gives an empty list rather
    // than an error.
    for (int i = startPosition; i < startPosition + maxResults && i < static_cast<int>(rows.size()); ++i) {
      const StatisticRow& row = rows[static_cast<std::size_t>(i)];
      // Names are copied here because the rows are shared with other readers; the rows read
      // directly below belong to this call and are moved.
      entries.push_back(LeaderboardEntry{i, row.playerId, row.displayName, row.value});
    }
    return entries;
  }
  Result<std::vector<StatisticRow>> rows = storage_.GetLeaderboard(statistic, startPosition, maxResults);
  if (!rows.ok()) return rows.status();
  entries.reserve(rows->size());
  for (StatisticRow& row : *rows) {
    // The position comes from the entries gathered so far: with a start of 20 the first row gets
    // 20 and the next 21. Positions count from zero, as on the kept board.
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
  // Without kept boards a fresh top is built for this call alone, so callers get the same type
  // either way.
  auto top = std::make_shared<BoardTop>();
  top->rows = std::move(rows).value();
  return std::shared_ptr<const BoardTop>(std::move(top));
}

// Unlike GetBoardTop this checks no ticket and does not fall back to reading the storage; without
// kept boards the answer is null.
std::shared_ptr<const BoardTop> BackendCore::CurrentBoardTop(std::string_view statistic) {
  return boards_ ? boards_->Current(statistic) : nullptr;
}

Result<CheckedSession> BackendCore::SessionOf(std::string_view ticket) {
  Result<std::string> player = SessionPlayer(ticket);
  if (!player.ok()) return player.status();
  return CheckedSession(std::move(player).value());
}

Result<CheckedSession> BackendCore::SessionOf(std::string_view ticket, SessionMemo& memo) {
  // Only a signed ticket is remembered: its proof is its bytes alone, where a stored session may be
  // ended in the storage at any time.
  if (!options_.signedTickets) return SessionOf(ticket);
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. The test for emptiness keeps an empty ticket from matching a blank memo.
  if (!ticket.empty() && ticket.size() == memo.ticket.size() &&
      CRYPTO_memcmp(ticket.data(), memo.ticket.data(), ticket.size()) == 0) {
    // A remembered ticket still ages, so its date is checked on each use and the memo is cleared
    // once it has run out.
    if (!Current(memo.createdAt)) {
      memo = SessionMemo{};
      return Status::Unauthorized("unknown or expired session");
    }
    return CheckedSession(memo.playerId);
  }
  // Cleared before the new ticket is read, so a refused ticket leaves nothing remembered.
  memo = SessionMemo{};
  Result<SessionRecord> session = CurrentSession(ticket);
  if (!session.ok()) return session.status();
  memo.ticket.assign(ticket.data(), ticket.size());
  memo.playerId = session->playerId;
  memo.createdAt = session->createdAt;
  // Moved only now, after the memo has taken its copy of the player id.
  return CheckedSession(std::move(session->playerId));
}

Result<std::string> BackendCore::SessionPlayer(std::string_view ticket) {
  Result<SessionRecord> session = CurrentSession(ticket);
  if (!session.ok()) return session.status();
  return std::move(session->playerId);
}

Result<SessionRecord> BackendCore::CurrentSession(std::string_view ticket) {
  if (ticket.empty()) return Status::Unauthorized("not logged in");
  // A placeholder that one of the two branches below replaces.
  Result<SessionRecord> session = Status::Unauthorized("unknown or expired session");
  if (options_.signedTickets) {
    session = options_.signedTickets->Read(ticket);
  } else {
    Result<std::string> digest = TicketDigest(ticket);
    if (!digest.ok()) return digest.status();
    session = storage_.FindSession(*digest);
  }
  if (!session.ok()) {
    // An unknown session gets the same answer as an expired one. Other failures pass through
    // unchanged, so trouble in the storage is not reported as being logged out.
    if (session.status().code() == StatusCode::kNotFound) {
      return Status::Unauthorized("unknown or expired session");
    }
    return session.status();
  }
  if (!Current(session->createdAt)) return Status::Unauthorized("unknown or expired session");
  return session;
}

bool BackendCore::Current(std::int64_t createdAt) const {
  // A ticket dated ahead of the clock by more than servers' clocks differ is refused as well, so that
  // no ticket outlives its lifetime.
  std::int64_t now = Now();
  // Both ends count as current: at now 100000 with a lifetime of 3600, creation times from 96400
  // to 100300 are accepted.
  return createdAt >= now - options_.sessionLifetimeSeconds && createdAt <= now + 300;
}

// Whole seconds since the epoch, from the clock in the options when one is set. Session ages, code
// expiry and allowances all take their time from here.
std::int64_t BackendCore::Now() const {
  if (options_.nowSeconds) return options_.nowSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace hv::backend
