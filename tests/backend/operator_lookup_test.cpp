// What operators look up in every storage: the accounts of a display name, and when a player's value
// last changed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "backend/storage_kinds.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

// Whole seconds since the epoch, rounded down, to compare with the times the store gives.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class OperatorLookupTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  // Each test starts with three accounts that have no name and no data. A failed assertion here
  // keeps the test body from running, so the tests can use storage_ without checking it.
  void SetUp() override {
    HV_SKIP_WITHOUT_STORAGE(GetParam());
    Result<std::unique_ptr<Storage>> opened = GetParam().open(home_);
    ASSERT_TRUE(opened.ok()) << opened.status().ToString();
    storage_ = std::move(opened).value();
    for (const char* player : {"P1", "P2", "P3"}) {
      ASSERT_TRUE(storage_->FindOrCreateAccount(std::string("id-") + player, true, player).ok());
    }
  }

  // Declared before storage_ and so destroyed after it: the store closes before its home goes.
  StoreHome home_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(OperatorLookupTest, FindsTheAccountsOfANameKey) {
  // The key is handed over next to the name and stored as given, so the tests choose it freely and
  // no folding is involved.
  ASSERT_TRUE(storage_->SetDisplayName("P1", "Hrusha", "hrusha").ok());
  ASSERT_TRUE(storage_->SetDisplayName("P2", "Pyatachok", "pyatachok").ok());

  Result<std::vector<AccountRecord>> found = storage_->FindAccountsByNameKey("hrusha");
  ASSERT_TRUE(found.ok()) << found.status().ToString();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].playerId, "P1");
  EXPECT_EQ((*found)[0].displayName, "Hrusha");
  EXPECT_TRUE(storage_->FindAccountsByNameKey("Hrusha")->empty()) << "keys are compared as they are";
  EXPECT_TRUE(storage_->FindAccountsByNameKey("nobody")->empty());

  // An account has one key at a time: the new name replaces the old key instead of adding a
  // second.
  ASSERT_TRUE(storage_->SetDisplayName("P1", "Boris", "boris").ok());
  EXPECT_TRUE(storage_->FindAccountsByNameKey("hrusha")->empty()) << "a name given up is found no more";
}

TEST_P(OperatorLookupTest, TellsWhenAValueLastChanged) {
  EXPECT_EQ(*storage_->PlayerDataChangedAt("P1", "data"), 0) << "never saved";
  std::int64_t before = NowSeconds();
  // Two different values, so the second save is a real change and the time must fall between the
  // two clock readings.
  ASSERT_TRUE(storage_->UpdatePlayerData("P1", {{"data", "2;5"}}, {"data"}, 10).ok());
  ASSERT_TRUE(storage_->UpdatePlayerData("P1", {{"data", "3;7"}}, {"data"}, 10).ok());
  std::int64_t after = NowSeconds();
  Result<std::int64_t> changed = storage_->PlayerDataChangedAt("P1", "data");
  ASSERT_TRUE(changed.ok()) << changed.status().ToString();
  // The database's clock may be another machine's: a little leeway either side.
  EXPECT_GE(*changed, before - 5);
  // With readings of 1000 and 1001, times from 995 to 1006 pass.
  EXPECT_LE(*changed, after + 5);
  EXPECT_EQ(*storage_->PlayerDataChangedAt("P2", "data"), 0) << "another player's save is not this one's";
  // Times are kept per key as well as per player, and zero stands for a value never saved.
  EXPECT_EQ(*storage_->PlayerDataChangedAt("P1", "other"), 0);
}

INSTANTIATE_TEST_SUITE_P(AllStorages, OperatorLookupTest, ::testing::ValuesIn(kStorageKinds),
                         StorageKindName);

}  // namespace
}  // namespace hv::testing
