// The core over a store that fails on demand: a storage failure must come back as that failure, never
// as a success, a wrong code or a ticket for a session that was not recorded.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "backend/backend_core.h"
#include "backend/storage_kinds.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

// Forwards to another store, except that the operations named in `failing` fail Internal.
class FaultyStorage final : public Storage {
 public:
  // Takes over the inner store, which lives as long as this wrapper.
  explicit FaultyStorage(std::unique_ptr<Storage> inner) : inner_(std::move(inner)) {}

  // Method names as the overrides below spell them. Public, so that a test can change it between
  // two calls of the core; it starts empty, when every operation is forwarded.
  std::set<std::string> failing;

  // Like every override here, this looks for an injected failure before it forwards, so a failed
  // operation leaves the inner store untouched. It stands for a store that did nothing, not for
  // one that wrote and then lost the answer.
  Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                            std::string_view newPlayerId) override {
    if (Fails("FindOrCreateAccount")) return Injected();
    return inner_->FindOrCreateAccount(idHash, create, newPlayerId);
  }
  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override {
    if (Fails("LinkCustomId")) return Injected();
    return inner_->LinkCustomId(idHash, playerId);
  }
  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override {
    if (Fails("PutTransferCode")) return Injected();
    return inner_->PutTransferCode(playerId, codeHash, expiresAt, now);
  }
  Result<AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                           std::string_view idHash) override {
    if (Fails("RedeemTransferCode")) return Injected();
    return inner_->RedeemTransferCode(codeHash, now, idHash);
  }
  // An injected failure is an error status, not a false: the core has to tell a store that could
  // not answer from an allowance that is used up.
  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override {
    if (Fails("TakeAllowance")) return Injected();
    return inner_->TakeAllowance(key, now, windowSeconds, limit);
  }
  Result<AccountRecord> GetAccount(std::string_view playerId) override {
    if (Fails("GetAccount")) return Injected();
    return inner_->GetAccount(playerId);
  }
  Result<std::vector<AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override {
    if (Fails("FindAccountsByNameKey")) return Injected();
    return inner_->FindAccountsByNameKey(nameKey);
  }
  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    if (Fails("AddSession")) return Injected();
    return inner_->AddSession(ticketHash, playerId, createdAt, dropCreatedBefore);
  }
  Result<SessionRecord> FindSession(std::string_view ticketHash) override {
    if (Fails("FindSession")) return Injected();
    return inner_->FindSession(ticketHash);
  }
  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    if (Fails("SetDisplayName")) return Injected();
    return inner_->SetDisplayName(playerId, name, nameKey);
  }
  Result<KeyValues> GetTitleData() override {
    if (Fails("GetTitleData")) return Injected();
    return inner_->GetTitleData();
  }
  Status SetTitleData(std::string_view key, std::string_view value) override {
    if (Fails("SetTitleData")) return Injected();
    return inner_->SetTitleData(key, value);
  }
  Result<KeyValues> GetPlayerData(std::string_view playerId) override {
    if (Fails("GetPlayerData")) return Injected();
    return inner_->GetPlayerData(playerId);
  }
  Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    if (Fails("UpdatePlayerData")) return Injected();
    return inner_->UpdatePlayerData(playerId, changes, historyKeys, historyDepth);
  }
  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    if (Fails("GetPlayerDataHistory")) return Injected();
    return inner_->GetPlayerDataHistory(playerId, key);
  }
  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override {
    if (Fails("PlayerDataChangedAt")) return Injected();
    return inner_->PlayerDataChangedAt(playerId, key);
  }
  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    if (Fails("SetStatistic")) return Injected();
    return inner_->SetStatistic(playerId, statistic, value);
  }
  Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                   int maxResults) override {
    if (Fails("GetLeaderboard")) return Injected();
    return inner_->GetLeaderboard(statistic, startPosition, maxResults);
  }

 private:
  bool Fails(const char* operation) const { return failing.count(operation) != 0; }
  // Returns a plain Status, which the overrides with a Result return type convert into a failed
  // Result.
  static Status Injected() { return Status::Internal("injected failure"); }

  std::unique_ptr<Storage> inner_;
};

class FaultyStorageTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  // Belongs to the fixture, so it outlives the store that a test body opens in it.
  StoreHome home_;
};

TEST_P(FaultyStorageTest, StorageFailuresComeBackAsInternal) {
  HV_SKIP_WITHOUT_STORAGE(GetParam());
  Result<std::unique_ptr<Storage>> inner = GetParam().open(home_);
  ASSERT_TRUE(inner.ok()) << inner.status().ToString();
  FaultyStorage storage(std::move(inner).value());
  BackendOptions options;
  // Both limits are raised well above what the cases use, so that a refusal can only come from the
  // injected failure. The loop below calls MakeTransferCode six times: twice each for the
  // TakeAllowance, PutTransferCode and RedeemTransferCode rows.
  options.transferCodesPerHour = 100;
  options.transferTriesPerMinute = 100;
  // The core works on this very object, which cannot be copied because it owns the inner store, so
  // later changes to the failing set reach it. Declared after the storage, it is also destroyed
  // before it.
  BackendCore core(storage, options);
  // Made while nothing fails: the cases need an existing account and a working ticket to get as
  // far as the operation they test.
  Result<LoginResult> login = core.LoginWithCustomId("device", true);
  ASSERT_TRUE(login.ok());
  const std::string ticket = login->sessionTicket;
  // A code made beforehand, so that only the transfer itself meets the failure.
  auto transfer = [&] {
    // Sets the failures aside while the code is made. In the RedeemTransferCode row the set holds
    // that one name, is emptied here and is put back before the login that has to meet it.
    std::set<std::string> failing = std::exchange(storage.failing, {});
    Result<TransferCode> code = core.MakeTransferCode(ticket);
    // Restored before the early return below, so the set is as the loop left it on either path.
    storage.failing = failing;
    if (!code.ok()) return code.status();
    return core.LoginWithTransferCode("new device", code->code, "").status();
  };

  // Each row pairs a storage operation with a call of the core that depends on it. The same call
  // can serve two rows: GetPlayerData needs FindSession to resolve the ticket and then
  // GetPlayerData to read the values, and each step is failed on its own. Rows share one store, so
  // what an earlier row wrote is still there for later ones.
  const struct {
    const char* storageOperation;
    std::function<Status()> call;
  } cases[] = {
      {"FindOrCreateAccount", [&] { return core.LoginWithCustomId("device", false).status(); }},
      {"AddSession", [&] { return core.LoginWithCustomId("device", true).status(); }},
      {"FindSession", [&] { return core.GetPlayerData(ticket).status(); }},
      {"GetAccount", [&] { return core.GetProfile(ticket).status(); }},
      {"SetDisplayName", [&] { return core.UpdateDisplayName(ticket, "Farmer").status(); }},
      {"GetTitleData", [&] { return core.GetTitleData(ticket).status(); }},
      {"SetTitleData", [&] { return core.SetTitleData("Version", "67"); }},
      {"GetPlayerData", [&] { return core.GetPlayerData(ticket).status(); }},
      {"UpdatePlayerData",
       [&] {
         return core.UpdatePlayerData(ticket, {{"data", "x"}});
       }},
      {"GetPlayerDataHistory", [&] { return core.GetPlayerDataHistory(ticket, "data").status(); }},
      {"SetStatistic", [&] { return core.UpdateStatistic(ticket, "Top Farmers", 1); }},
      {"GetLeaderboard", [&] { return core.GetLeaderboard(ticket, "Top Farmers", 0, 100).status(); }},
      {"TakeAllowance", [&] { return core.MakeTransferCode(ticket).status(); }},
      {"PutTransferCode", [&] { return core.MakeTransferCode(ticket).status(); }},
      {"RedeemTransferCode", transfer},
      {"LinkCustomId", [&] { return core.LinkCustomId(login->playerId, "support device"); }},
  };
  for (const auto& c : cases) {
    // Assignment replaces the whole set, so exactly one operation fails at a time.
    storage.failing = {c.storageOperation};
    // Also guards the table itself: a misspelt name, or an operation the call does not use, would
    // fail nothing and the call would succeed.
    EXPECT_EQ(c.call().code(), StatusCode::kInternal) << c.storageOperation;
    storage.failing.clear();
    // The same call must succeed once the store is well again. That shows the error came from the
    // injection, and that the core keeps nothing broken from the failed attempt.
    EXPECT_TRUE(c.call().ok()) << c.storageOperation;
  }
}

// With signed tickets a login stores no session and a request reads none: the session operations of
// the storage may fail for good and the players notice nothing.
TEST_P(FaultyStorageTest, SignedSessionsNeverTouchTheSessionStore) {
  HV_SKIP_WITHOUT_STORAGE(GetParam());
  Result<std::unique_ptr<Storage>> inner = GetParam().open(home_);
  ASSERT_TRUE(inner.ok()) << inner.status().ToString();
  FaultyStorage storage(std::move(inner).value());
  // Set before the core exists and never cleared, so the login and both requests below run with
  // the session operations failing.
  storage.failing = {"AddSession", "FindSession"};
  BackendOptions options;
  options.signedTickets = SignedTickets::Make(std::string(32, 'k')).value();
  BackendCore core(storage, options);
  Result<LoginResult> login = core.LoginWithCustomId("device", true);
  ASSERT_TRUE(login.ok()) << login.status().ToString();
  EXPECT_TRUE(core.UpdatePlayerData(login->sessionTicket, {{"data", "x"}}).ok());
  Result<PlayerProfile> profile = core.GetProfile(login->sessionTicket);
  ASSERT_TRUE(profile.ok()) << profile.status().ToString();
  // The ticket alone must lead back to the account that logged in, as no session lookup could have
  // supplied the player.
  EXPECT_EQ(profile->playerId, login->playerId);

  // A login answered later answers its account's failure as its own, with no ticket.
  storage.failing.insert("FindOrCreateAccount");
  // Empty until the callback runs, which tells an answer that never came from one that failed. The
  // callback writes to this local, so the check for a value straight after the call matters: a
  // later answer would find the variable gone.
  std::optional<Result<LoginResult>> later;
  core.LoginWithCustomIdLater("device", true,
                              [&later](Result<LoginResult> answer) { later = std::move(answer); });
  ASSERT_TRUE(later.has_value()) << "a store that waits answers within the call";
  EXPECT_EQ(later->status().code(), StatusCode::kInternal) << later->status().ToString();
}

INSTANTIATE_TEST_SUITE_P(AllStorages, FaultyStorageTest, ::testing::ValuesIn(kStorageKinds), StorageKindName);

}  // namespace
}  // namespace hv::testing
