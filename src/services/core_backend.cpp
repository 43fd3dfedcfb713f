/*
 * Each request becomes a closure that calls the core, converts the result to the game's types and
 * binds it to the right handler as an answer taking no arguments. Dispatch, supplied by a derived
 * class, decides when and on which thread that closure and its answer run. The two logins store a
 * session ticket that the other requests read when they execute, not when they are sent, so a
 * request carried out after a login uses its session. The operator's controls skip Dispatch: they
 * wait for idleness, then work on the caller's thread.
 */
#include "services/core_backend.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "services/backend_operations.h"

namespace hv {

namespace {

using operations::kGetLeaderboard;
using operations::kGetTitleData;
using operations::kGetUserData;
using operations::kLogin;
using operations::kLoginWithTransferCode;
using operations::kMakeTransferCode;
using operations::kUpdateDisplayName;
using operations::kUpdateStatistics;
using operations::kUpdateUserData;

BackendError ErrorOf(const std::string& operation, const backend::Status& status) {
  return BackendError{operation, status.ToString(), StatusCodeName(status.code())};
}

// Out-of-range values stick at the nearest limit: with a 32-bit int, 3,000,000,000 becomes
// 2,147,483,647 where a plain cast would turn negative.
int ClampToInt(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Positions are passed on as the core numbered them, unlike in Leaderboard(), which counts its
// own.
std::vector<LeaderboardRow> RowsOf(const std::vector<backend::LeaderboardEntry>& entries) {
  std::vector<LeaderboardRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries)
    rows.push_back({entry.position, entry.displayName, ClampToInt(entry.value)});
  return rows;
}

using Answer = std::function<void()>;

// The answer of a request that came out as `result`: `onSuccess` with its value, or `onError` with
// its failure.
template <class T>
Answer Reply(const char* operation, backend::Result<T> result,
             std::type_identity_t<std::function<void(const T&)>> onSuccess, ErrorHandler onError) {
  if (!result.ok()) {
    // The error is built now and owned by the closure, so the answer can run long after `result`
    // is gone. An empty handler is allowed and simply drops the answer.
    return [onError = std::move(onError), error = ErrorOf(operation, result.status())] {
      if (onError) onError(error);
    };
  }
  // The value is moved out of `result` into the closure. The handler gets a reference to that
  // copy, so it must copy whatever it keeps beyond the call.
  return [onSuccess = std::move(onSuccess), value = std::move(result).value()] {
    if (onSuccess) onSuccess(value);
  };
}

Answer Reply(const char* operation, const backend::Status& status, std::function<void()> onSuccess,
             ErrorHandler onError) {
  if (!status.ok()) {
    return [onError = std::move(onError), error = ErrorOf(operation, status)] {
      if (onError) onError(error);
    };
  }
  return [onSuccess = std::move(onSuccess)] {
    if (onSuccess) onSuccess();
  };
}

// `result` with its value made into another by `convert`.
template <class T, class Convert>
auto Map(backend::Result<T> result, Convert convert) -> backend::Result<decltype(convert(*result))> {
  // A failure passes through with its status and `convert` is not called, which is why a refused
  // login leaves the stored ticket as it was.
  if (!result.ok()) return result.status();
  return convert(*result);
}

}  // namespace

// `storage_` must stay declared before `core_`: members are built in declaration order, and the
// core is given `*storage_`. Destruction runs the other way, so the core goes before its storage.
CoreBackend::CoreBackend(std::unique_ptr<backend::Storage> storage)
    : storage_(std::move(storage)), core_(*storage_) {}

CoreBackend::~CoreBackend() = default;

// Returns a copy, so the lock is not held during the core call that uses it. Empty until a login
// has been accepted.
std::string CoreBackend::Ticket() const {
  std::lock_guard lock(mutex_);
  return ticket_;
}

LoginAnswer CoreBackend::Accept(const backend::LoginResult& login) {
  {
    // The ticket is stored while the request executes, before its answer is delivered: a request
    // sent from the login's own handler already uses the new session, even if that answer was held
    // back for a while.
    std::lock_guard lock(mutex_);
    ticket_ = login.sessionTicket;
  }
  return LoginAnswer{login.playerId, login.newlyCreated,
                     PlayerProfile{login.profile.playerId, login.profile.displayName}};
}

// ---- requests ----

void CoreBackend::LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                                    std::function<void(const LoginAnswer&)> onSuccess, ErrorHandler onError) {
  // The arguments are captured by value because the caller's references may be gone when a worker
  // runs this. `this` is captured as a bare pointer, so no execution may still be pending when the
  // object is destroyed.
  Dispatch(kLogin, [=, this] {
    // Capturing by reference is enough here, since Map calls the lambda before it returns.
    auto login = Map(core_.LoginWithCustomId(customId, createAccount), [&](const backend::LoginResult& r) {
      LoginAnswer answer = Accept(r);
      if (!wantProfile) answer.profile.reset();
      return answer;
    });
    return Reply(kLogin, std::move(login), onSuccess, onError);
  });
}

void CoreBackend::UpdateDisplayName(const std::string& displayName,
                                    std::function<void(const std::string&)> onSuccess, ErrorHandler onError) {
  // Success reports the name the core returned, which need not be the text that was asked for.
  Dispatch(kUpdateDisplayName, [=, this] {
    auto name = Map(core_.UpdateDisplayName(Ticket(), displayName),
                    [](const backend::PlayerProfile& r) { return r.displayName; });
    return Reply(kUpdateDisplayName, std::move(name), onSuccess, onError);
  });
}

void CoreBackend::GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  Dispatch(kGetTitleData,
           [=, this] { return Reply(kGetTitleData, core_.GetTitleData(Ticket()), onSuccess, onError); });
}

void CoreBackend::GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  Dispatch(kGetUserData,
           [=, this] { return Reply(kGetUserData, core_.GetPlayerData(Ticket()), onSuccess, onError); });
}

void CoreBackend::UpdateUserData(const KeyValues& data, std::function<void()> onSuccess,
                                 ErrorHandler onError) {
  Dispatch(kUpdateUserData, [=, this] {
    return Reply(kUpdateUserData, core_.UpdatePlayerData(Ticket(), data), onSuccess, onError);
  });
}

void CoreBackend::UpdatePlayerStatistic(const std::string& statistic, int value,
                                        std::function<void()> onSuccess, ErrorHandler onError) {
  Dispatch(kUpdateStatistics, [=, this] {
    return Reply(kUpdateStatistics, core_.UpdateStatistic(Ticket(), statistic, value), onSuccess, onError);
  });
}

void CoreBackend::GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                                 std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                                 ErrorHandler onError) {
  Dispatch(kGetLeaderboard, [=, this] {
    auto rows = Map(core_.GetLeaderboard(Ticket(), statistic, startPosition, maxResults), RowsOf);
    return Reply(kGetLeaderboard, std::move(rows), onSuccess, onError);
  });
}

void CoreBackend::MakeTransferCode(std::function<void(const TransferCode&)> onSuccess, ErrorHandler onError) {
  Dispatch(kMakeTransferCode, [=, this] {
    auto code = Map(core_.MakeTransferCode(Ticket()), [](const backend::TransferCode& made) {
      return TransferCode{made.code, made.validSeconds};
    });
    return Reply(kMakeTransferCode, std::move(code), onSuccess, onError);
  });
}

void CoreBackend::LoginWithTransferCode(const std::string& customId, const std::string& code,
                                        std::function<void(const LoginAnswer&)> onSuccess,
                                        ErrorHandler onError) {
  // Success replaces the stored ticket just as the other login does, so later requests act for the
  // player this login returned. The profile is always included.
  Dispatch(kLoginWithTransferCode, [=, this] {
    // In-process there is no address: every try of this game counts against one allowance.
    auto login = Map(core_.LoginWithTransferCode(customId, code, ""),
                     [&](const backend::LoginResult& r) { return Accept(r); });
    return Reply(kLoginWithTransferCode, std::move(login), onSuccess, onError);
  });
}

// ---- controls ----

backend::Status CoreBackend::SetTitleData(const std::string& key, const std::string& value) {
  WaitUntilIdle();
  return core_.SetTitleData(key, value);
}

backend::Result<std::optional<std::string>> CoreBackend::Record() {
  WaitUntilIdle();
  auto data = core_.GetPlayerData(Ticket());
  // A failed read stays distinct from a missing record: the first returns the status, the second
  // an ok result holding nullopt.
  if (!data.ok()) return data.status();
  auto entry = data->find(kCloudRecordKey);
  if (entry == data->end()) return std::optional<std::string>();
  return std::optional<std::string>(entry->second);
}

backend::Status CoreBackend::PutRecord(const std::string& text) {
  WaitUntilIdle();
  // Takes the same core call as UpdateUserData, with the current ticket, and names only the
  // record's key.
  return core_.UpdatePlayerData(Ticket(), {{kCloudRecordKey, text}});
}

backend::Result<std::vector<LeaderboardRow>> CoreBackend::Leaderboard() {
  WaitUntilIdle();
  // The operator's view needs no session: it reads the storage the core ranks from.
  auto rows = storage_->GetLeaderboard(kTopFarmersStatistic, 0, backend::kMaxLeaderboardResults);
  if (!rows.ok()) return rows.status();
  std::vector<LeaderboardRow> board;
  for (const auto& row : *rows) {
    // The size before the push is the row's position, so rows count 0, 1, 2 and tied values still
    // get different positions.
    board.push_back({static_cast<int>(board.size()), row.displayName, ClampToInt(row.value)});
  }
  return board;
}

}  // namespace hv
