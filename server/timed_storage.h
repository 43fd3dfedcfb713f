/*
 * Lets a program measure its storage without the callers knowing: they hold the general storage
 * interface, and this class reports to the metrics on the way through. It keeps no data of its
 * own, only references to the storage it wraps and to the metrics. Waiting calls and calls
 * answered later take different private helpers, because the first end when they return and the
 * second when their callback runs.
 */
#pragma once
// A storage that forwards every call to another and counts its time and failures in the metrics.
#include "backend/storage.h"
#include "server/metrics.h"

namespace hv::server {

// A new operation of the interface needs an override here that goes through Timed or a wrapped
// callback, or its time will not be counted.
class TimedStorage final : public backend::Storage {
 public:
  // `inner` and `metrics` must outlive this storage.
  TimedStorage(backend::Storage& inner, Metrics& metrics) : inner_(inner), metrics_(metrics) {}

  Result<backend::AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                                     std::string_view newPlayerId) override;
  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override;
  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override;
  Result<backend::AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                                    std::string_view idHash) override;
  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override;
  Result<backend::AccountRecord> GetAccount(std::string_view playerId) override;
  Result<std::vector<backend::AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override;
  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override;
  Result<backend::SessionRecord> FindSession(std::string_view ticketHash) override;
  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override;
  Result<backend::KeyValues> GetTitleData() override;
  Status SetTitleData(std::string_view key, std::string_view value) override;
  Result<backend::KeyValues> GetPlayerData(std::string_view playerId) override;
  Status UpdatePlayerData(std::string_view playerId, const backend::KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override;
  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override;
  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override;
  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override;
  Result<std::vector<backend::StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                            int maxResults) override;
  // Passed on untimed: it tells how the inner storage answers, and the wrapper must give the same
  // answer for callers to choose as they would without it.
  bool AnswersLater() const override { return inner_.AnswersLater(); }
  // The inner storage receives a wrapped `done`, so the caller's callback runs after the metrics
  // have been told.
  void UpdatePlayerDataLater(std::string_view playerId, const backend::KeyValues& changes,
                             const std::vector<std::string>& historyKeys, int historyDepth,
                             WriteDone done) override;
  void SetStatisticLater(std::string_view playerId, std::string_view statistic, std::int64_t value,
                         WriteDone done) override;
  // Its callback carries the found account or an error, not a plain status, and so is wrapped
  // apart from TimedDone.
  void FindOrCreateAccountLater(std::string_view idHash, bool create, std::string_view newPlayerId,
                                AccountDone done) override;

 private:
  // Defined in the .cpp file, which suffices because only the members there use it. `operation` is
  // the name the metrics get.
  template <typename Call>
  auto Timed(const char* operation, Call call);
  // Returns a callback that reports the time since this call and then runs `done`; it must
  // therefore be made right when the write starts. The callback points back to this storage, which
  // must live until the answer has come.
  WriteDone TimedDone(const char* operation, WriteDone done);

  // Not owned, and fixed for the life of the object, as references cannot be pointed elsewhere.
  backend::Storage& inner_;
  Metrics& metrics_;
};

}  // namespace hv::server
