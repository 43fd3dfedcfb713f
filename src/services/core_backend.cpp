#include "services/core_backend.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace hv {

namespace {

// The operation names of the requests, as the error reports and the request list name them.
constexpr char kLogin[] = "LoginWithCustomID";
constexpr char kUpdateDisplayName[] = "UpdateUserTitleDisplayName";
constexpr char kGetTitleData[] = "GetTitleData";
constexpr char kGetUserData[] = "GetUserData";
constexpr char kUpdateUserData[] = "UpdateUserData";
constexpr char kUpdateStatistics[] = "UpdatePlayerStatistics";
constexpr char kGetLeaderboard[] = "GetLeaderboard";

// What every request answers while the service is made to fail.
constexpr char kUnavailable[] = "Unavailable: the service did not answer";

BackendError ErrorOf(const std::string& operation, const backend::Status& status) {
  return BackendError{operation, status.ToString(), StatusCodeName(status.code())};
}

int ClampToInt(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::vector<LeaderboardRow> RowsOf(const std::vector<backend::LeaderboardEntry>& entries) {
  std::vector<LeaderboardRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries)
    rows.push_back({entry.position, entry.displayName, ClampToInt(entry.value)});
  return rows;
}

}  // namespace

CoreBackend::CoreBackend(std::unique_ptr<backend::Storage> storage)
    : storage_(std::move(storage)), core_(*storage_) {}

CoreBackend::~CoreBackend() = default;

std::string CoreBackend::Ticket() const {
  std::lock_guard lock(mutex_);
  return ticket_;
}

void CoreBackend::Send(const std::string& operation, Execution execution, ErrorHandler onError) {
  bool failing = false;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(operation);
    failing = fail_;
  }
  if (failing) {
    execution = [operation, onError = std::move(onError)]() -> Answer {
      return [operation, onError] {
        if (onError) onError(BackendError{operation, kUnavailable, "Unavailable"});
      };
    };
  }
  Dispatch(operation, std::move(execution));
}

void CoreBackend::Deliver(std::string operation, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (hold_) {
      held_.push_back({std::move(operation), std::move(answer)});
      return;
    }
  }
  answer();
}

void CoreBackend::DropHeld() {
  std::vector<Held> dropped = TakeHeld();
  dropped.clear();  // the handlers go here, outside the lock
}

// ---- requests ----

void CoreBackend::LoginWithCustomId(const std::string& customId, bool createAccount, bool wantProfile,
                                    std::function<void(const LoginAnswer&)> onSuccess, ErrorHandler onError) {
  Send(
      kLogin,
      [this, customId, createAccount, wantProfile, onSuccess, onError]() -> Answer {
        auto result = core_.LoginWithCustomId(customId, createAccount);
        if (!result.ok())
          return [onError, error = ErrorOf(kLogin, result.status())] {
            if (onError) onError(error);
          };
        {
          std::lock_guard lock(mutex_);
          ticket_ = result->sessionTicket;
        }
        LoginAnswer answer{result->playerId, result->newlyCreated, std::nullopt};
        if (wantProfile)
          answer.profile = PlayerProfile{result->profile.playerId, result->profile.displayName};
        return [onSuccess, answer] {
          if (onSuccess) onSuccess(answer);
        };
      },
      onError);
}

void CoreBackend::UpdateDisplayName(const std::string& displayName,
                                    std::function<void(const std::string&)> onSuccess, ErrorHandler onError) {
  Send(
      kUpdateDisplayName,
      [this, displayName, onSuccess, onError]() -> Answer {
        auto result = core_.UpdateDisplayName(Ticket(), displayName);
        if (!result.ok()) {
          return [onError, error = ErrorOf(kUpdateDisplayName, result.status())] {
            if (onError) onError(error);
          };
        }
        return [onSuccess, name = result->displayName] {
          if (onSuccess) onSuccess(name);
        };
      },
      onError);
}

void CoreBackend::GetTitleData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  Send(
      kGetTitleData,
      [this, onSuccess, onError]() -> Answer {
        auto result = core_.GetTitleData(Ticket());
        if (!result.ok())
          return [onError, error = ErrorOf(kGetTitleData, result.status())] {
            if (onError) onError(error);
          };
        return [onSuccess, data = std::move(result).value()] {
          if (onSuccess) onSuccess(data);
        };
      },
      onError);
}

void CoreBackend::GetUserData(std::function<void(const KeyValues&)> onSuccess, ErrorHandler onError) {
  Send(
      kGetUserData,
      [this, onSuccess, onError]() -> Answer {
        auto result = core_.GetPlayerData(Ticket());
        if (!result.ok())
          return [onError, error = ErrorOf(kGetUserData, result.status())] {
            if (onError) onError(error);
          };
        return [onSuccess, data = std::move(result).value()] {
          if (onSuccess) onSuccess(data);
        };
      },
      onError);
}

void CoreBackend::UpdateUserData(const KeyValues& data, std::function<void()> onSuccess,
                                 ErrorHandler onError) {
  Send(
      kUpdateUserData,
      [this, data, onSuccess, onError]() -> Answer {
        backend::Status status = core_.UpdatePlayerData(Ticket(), data);
        if (!status.ok())
          return [onError, error = ErrorOf(kUpdateUserData, status)] {
            if (onError) onError(error);
          };
        return [onSuccess] {
          if (onSuccess) onSuccess();
        };
      },
      onError);
}

void CoreBackend::UpdatePlayerStatistic(const std::string& statistic, int value,
                                        std::function<void()> onSuccess, ErrorHandler onError) {
  Send(
      kUpdateStatistics,
      [this, statistic, value, onSuccess, onError]() -> Answer {
        backend::Status status = core_.UpdateStatistic(Ticket(), statistic, value);
        if (!status.ok())
          return [onError, error = ErrorOf(kUpdateStatistics, status)] {
            if (onError) onError(error);
          };
        return [onSuccess] {
          if (onSuccess) onSuccess();
        };
      },
      onError);
}

void CoreBackend::GetLeaderboard(const std::string& statistic, int startPosition, int maxResults,
                                 std::function<void(const std::vector<LeaderboardRow>&)> onSuccess,
                                 ErrorHandler onError) {
  Send(
      kGetLeaderboard,
      [this, statistic, startPosition, maxResults, onSuccess, onError]() -> Answer {
        auto result = core_.GetLeaderboard(Ticket(), statistic, startPosition, maxResults);
        if (!result.ok()) {
          return [onError, error = ErrorOf(kGetLeaderboard, result.status())] {
            if (onError) onError(error);
          };
        }
        return [onSuccess, rows = RowsOf(*result)] {
          if (onSuccess) onSuccess(rows);
        };
      },
      onError);
}

// ---- controls ----

void CoreBackend::SetHold(bool on) {
  // Answers of requests sent before go out under the setting they were sent under.
  WaitUntilIdle();
  std::lock_guard lock(mutex_);
  hold_ = on;
}

std::vector<CoreBackend::Held> CoreBackend::TakeHeld() {
  WaitUntilIdle();
  std::lock_guard lock(mutex_);
  return std::exchange(held_, {});
}

void CoreBackend::Release() {
  // Handlers run outside the lock: one may send a new request at once.
  for (auto& held : TakeHeld()) held.answer();
}

void CoreBackend::ReleaseNewestFirst() {
  std::vector<Held> held = TakeHeld();
  for (auto it = held.rbegin(); it != held.rend(); ++it) it->answer();
}

bool CoreBackend::ReleaseAt(std::size_t index) {
  WaitUntilIdle();
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    if (index >= held_.size()) return false;
    answer = std::move(held_[index].answer);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  answer();
  return true;
}

std::vector<std::string> CoreBackend::HeldOperations() {
  WaitUntilIdle();
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& held : held_) names.push_back(held.operation);
  return names;
}

void CoreBackend::SetFail(bool on) {
  std::lock_guard lock(mutex_);
  fail_ = on;
}

std::vector<std::string> CoreBackend::TakeRequests() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

backend::Status CoreBackend::SetTitleData(const std::string& key, const std::string& value) {
  WaitUntilIdle();
  return core_.SetTitleData(key, value);
}

backend::Result<std::optional<std::string>> CoreBackend::Record() {
  WaitUntilIdle();
  auto data = core_.GetPlayerData(Ticket());
  if (!data.ok()) return data.status();
  auto entry = data->find(kCloudRecordKey);
  if (entry == data->end()) return std::optional<std::string>();
  return std::optional<std::string>(entry->second);
}

backend::Status CoreBackend::PutRecord(const std::string& text) {
  WaitUntilIdle();
  return core_.UpdatePlayerData(Ticket(), {{kCloudRecordKey, text}});
}

backend::Result<std::vector<LeaderboardRow>> CoreBackend::Leaderboard() {
  WaitUntilIdle();
  // The operator's view needs no session: it reads the storage the core ranks from.
  auto rows = storage_->GetLeaderboard(kTopFarmersStatistic, 0, backend::kMaxLeaderboardResults);
  if (!rows.ok()) return rows.status();
  std::vector<LeaderboardRow> board;
  for (const auto& row : *rows) {
    board.push_back({static_cast<int>(board.size()), row.displayName, ClampToInt(row.value)});
  }
  return board;
}

}  // namespace hv
