/*
 * Stands between the callers and a real storage, passing arguments and answers through unchanged
 * while it reports how long each operation took and whether it failed. Calls that wait for their
 * answer run inside one template, which reads the clock on both sides of them. Calls answered
 * through a callback may return before the answer is there, so the callback is wrapped instead and
 * reports when it is run. Both kinds give the metrics the same operation name for the same work,
 * and both judge failure by the same rule.
 */
#include "server/timed_storage.h"

#include <chrono>

namespace hv::server {
namespace {

// This overload and the one for Result below let Timed read the status of either return type in
// the same way.
const Status& StatusOf(const Status& status) { return status; }
template <typename T>
const Status& StatusOf(const Result<T>& result) {
  return result.status();
}

// A missing account or a taken name is an answer of the storage, not a failure of it.
bool Failed(const Status& status) {
  return !status.ok() && status.code() != StatusCode::kNotFound && status.code() != StatusCode::kNameTaken;
}

}  // namespace

// The return type is deduced from the body, so this definition has to stay above the methods that
// use it. The call is run exactly once, and its result is handed back whatever its status; should
// it throw, nothing is reported.
template <typename Call>
auto TimedStorage::Timed(const char* operation, Call call) {
  // The steady clock keeps a change of the wall clock from bending the measured time.
  auto start = std::chrono::steady_clock::now();
  auto result = call();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // The result is only looked at here, before it is returned, so the caller still gets it whole.
  metrics_.StorageDone(operation, took.count(), !Failed(StatusOf(result)));
  return result;
}

Result<backend::AccountLookup> TimedStorage::FindOrCreateAccount(std::string_view idHash, bool create,
                                                                 std::string_view newPlayerId) {
  // Capturing by reference is enough, here and in the other waiting methods: Timed runs the lambda
  // before it returns, while the arguments are still alive.
  return Timed("FindOrCreateAccount",
               [&] { return inner_.FindOrCreateAccount(idHash, create, newPlayerId); });
}

Status TimedStorage::LinkCustomId(std::string_view idHash, std::string_view playerId) {
  return Timed("LinkCustomId", [&] { return inner_.LinkCustomId(idHash, playerId); });
}

Status TimedStorage::PutTransferCode(std::string_view playerId, std::string_view codeHash,
                                     std::int64_t expiresAt, std::int64_t now) {
  return Timed("PutTransferCode", [&] { return inner_.PutTransferCode(playerId, codeHash, expiresAt, now); });
}

Result<backend::AccountRecord> TimedStorage::RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                                                std::string_view idHash) {
  return Timed("RedeemTransferCode", [&] { return inner_.RedeemTransferCode(codeHash, now, idHash); });
}

Result<bool> TimedStorage::TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                                         int limit) {
  // Only the status is judged, not the value: an ok result that holds false counts as a success.
  return Timed("TakeAllowance", [&] { return inner_.TakeAllowance(key, now, windowSeconds, limit); });
}

Result<backend::AccountRecord> TimedStorage::GetAccount(std::string_view playerId) {
  // An answer of kNotFound reaches the caller as it is, yet goes to the metrics as a success,
  // since Failed leaves that code out.
  return Timed("GetAccount", [&] { return inner_.GetAccount(playerId); });
}

Result<std::vector<backend::AccountRecord>> TimedStorage::FindAccountsByNameKey(std::string_view nameKey) {
  return Timed("FindAccountsByNameKey", [&] { return inner_.FindAccountsByNameKey(nameKey); });
}

Status TimedStorage::AddSession(std::string_view ticketHash, std::string_view playerId,
                                std::int64_t createdAt, std::int64_t dropCreatedBefore) {
  return Timed("AddSession",
               [&] { return inner_.AddSession(ticketHash, playerId, createdAt, dropCreatedBefore); });
}

Result<backend::SessionRecord> TimedStorage::FindSession(std::string_view ticketHash) {
  return Timed("FindSession", [&] { return inner_.FindSession(ticketHash); });
}

Status TimedStorage::SetDisplayName(std::string_view playerId, std::string_view name,
                                    std::string_view nameKey) {
  return Timed("SetDisplayName", [&] { return inner_.SetDisplayName(playerId, name, nameKey); });
}

Result<backend::KeyValues> TimedStorage::GetTitleData() {
  return Timed("GetTitleData", [&] { return inner_.GetTitleData(); });
}

Status TimedStorage::SetTitleData(std::string_view key, std::string_view value) {
  return Timed("SetTitleData", [&] { return inner_.SetTitleData(key, value); });
}

Result<backend::KeyValues> TimedStorage::GetPlayerData(std::string_view playerId) {
  return Timed("GetPlayerData", [&] { return inner_.GetPlayerData(playerId); });
}

Status TimedStorage::UpdatePlayerData(std::string_view playerId, const backend::KeyValues& changes,
                                      const std::vector<std::string>& historyKeys, int historyDepth) {
  return Timed("UpdatePlayerData",
               [&] { return inner_.UpdatePlayerData(playerId, changes, historyKeys, historyDepth); });
}

Result<std::vector<std::string>> TimedStorage::GetPlayerDataHistory(std::string_view playerId,
                                                                    std::string_view key) {
  return Timed("GetPlayerDataHistory", [&] { return inner_.GetPlayerDataHistory(playerId, key); });
}

Result<std::int64_t> TimedStorage::PlayerDataChangedAt(std::string_view playerId, std::string_view key) {
  return Timed("PlayerDataChangedAt", [&] { return inner_.PlayerDataChangedAt(playerId, key); });
}

Status TimedStorage::SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) {
  return Timed("SetStatistic", [&] { return inner_.SetStatistic(playerId, statistic, value); });
}

// The time of a write answered later runs from its start to its answer, as a waiting one's does.
backend::Storage::WriteDone TimedStorage::TimedDone(const char* operation, WriteDone done) {
  // The start is captured when the callback is wrapped, which is before the inner storage is
  // called, as arguments are evaluated first. The lambda keeps `this` and the bare `operation`
  // pointer, so this storage and the name's text must still exist when the answer comes; the
  // string literals passed below do.
  return [this, operation, done = std::move(done), start = std::chrono::steady_clock::now()](Status status) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Reported before `done` runs, so that the callback's own work is not counted, and before the
    // status is moved away.
    metrics_.StorageDone(operation, took.count(), !Failed(status));
    done(std::move(status));
  };
}

void TimedStorage::UpdatePlayerDataLater(std::string_view playerId, const backend::KeyValues& changes,
                                         const std::vector<std::string>& historyKeys, int historyDepth,
                                         WriteDone done) {
  // The name is that of the waiting UpdatePlayerData, so both forms of the write are counted as
  // one operation. Nothing is reported until the inner storage runs the callback.
  inner_.UpdatePlayerDataLater(playerId, changes, historyKeys, historyDepth,
                               TimedDone("UpdatePlayerData", std::move(done)));
}

void TimedStorage::SetStatisticLater(std::string_view playerId, std::string_view statistic,
                                     std::int64_t value, WriteDone done) {
  // Shares its name with the waiting SetStatistic for the same reason.
  inner_.SetStatisticLater(playerId, statistic, value, TimedDone("SetStatistic", std::move(done)));
}

void TimedStorage::FindOrCreateAccountLater(std::string_view idHash, bool create,
                                            std::string_view newPlayerId, AccountDone done) {
  // Wrapped by hand because this callback receives a Result with the account, where the one
  // TimedDone makes takes a bare Status. The timing follows the same pattern: started before the
  // inner call, stopped on the answer.
  inner_.FindOrCreateAccountLater(
      idHash, create, newPlayerId,
      [this, done = std::move(done),
       start = std::chrono::steady_clock::now()](Result<backend::AccountLookup> found) {
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        metrics_.StorageDone("FindOrCreateAccount", took.count(), !Failed(found.status()));
        // Moved on last, since the line above still reads the status from it.
        done(std::move(found));
      });
}

Result<std::vector<backend::StatisticRow>> TimedStorage::GetLeaderboard(std::string_view statistic,
                                                                        int startPosition, int maxResults) {
  return Timed("GetLeaderboard", [&] { return inner_.GetLeaderboard(statistic, startPosition, maxResults); });
}

}  // namespace hv::server
