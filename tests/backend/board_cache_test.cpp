// The board kept in memory must never answer what the storage no longer holds once a change through
// this process is done, and must show changes made elsewhere within its age limit.
#include "backend/board_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/backend_core.h"
#include "backend/storage_kinds.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

using Rows = std::vector<std::pair<std::string, std::int64_t>>;  // display name, value

Rows Named(const std::vector<LeaderboardEntry>& entries) {
  Rows rows;
  for (const LeaderboardEntry& entry : entries) rows.emplace_back(entry.displayName, entry.value);
  return rows;
}

Rows Named(const BoardTop& top) {
  Rows rows;
  for (const StatisticRow& row : top.rows) rows.emplace_back(row.displayName, row.value);
  return rows;
}

// Forwards to another store, with hooks into its board reads and level writes.
class HookedStorage final : public Storage {
 public:
  explicit HookedStorage(Storage& inner) : inner_(inner) {}

  // Runs once, inside the next board read, after the read itself.
  std::function<void()> duringNextRead;
  bool failReads = false;
  std::atomic<int> reads{0};
  // The next level is stored, but its answer is a failure, as when a connection drops at the commit.
  bool loseNextWriteAnswer = false;

  Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                            std::string_view newPlayerId) override {
    return inner_.FindOrCreateAccount(idHash, create, newPlayerId);
  }
  Result<AccountRecord> GetAccount(std::string_view playerId) override { return inner_.GetAccount(playerId); }
  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override {
    return inner_.LinkCustomId(idHash, playerId);
  }
  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override {
    return inner_.PutTransferCode(playerId, codeHash, expiresAt, now);
  }
  Result<AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                           std::string_view idHash) override {
    return inner_.RedeemTransferCode(codeHash, now, idHash);
  }
  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override {
    return inner_.TakeAllowance(key, now, windowSeconds, limit);
  }
  Result<std::vector<AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override {
    return inner_.FindAccountsByNameKey(nameKey);
  }
  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    return inner_.AddSession(ticketHash, playerId, createdAt, dropCreatedBefore);
  }
  Result<SessionRecord> FindSession(std::string_view ticketHash) override {
    return inner_.FindSession(ticketHash);
  }
  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    return inner_.SetDisplayName(playerId, name, nameKey);
  }
  Result<KeyValues> GetTitleData() override { return inner_.GetTitleData(); }
  Status SetTitleData(std::string_view key, std::string_view value) override {
    return inner_.SetTitleData(key, value);
  }
  Result<KeyValues> GetPlayerData(std::string_view playerId) override {
    return inner_.GetPlayerData(playerId);
  }
  Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    return inner_.UpdatePlayerData(playerId, changes, historyKeys, historyDepth);
  }
  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    return inner_.GetPlayerDataHistory(playerId, key);
  }
  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override {
    return inner_.PlayerDataChangedAt(playerId, key);
  }
  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    Status stored = inner_.SetStatistic(playerId, statistic, value);
    if (stored.ok() && std::exchange(loseNextWriteAnswer, false)) return Status::Internal("connection lost");
    return stored;
  }
  Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                   int maxResults) override {
    ++reads;
    Result<std::vector<StatisticRow>> rows =
        failReads ? Status::Internal("injected failure")
                  : inner_.GetLeaderboard(statistic, startPosition, maxResults);
    if (std::function<void()> during = std::exchange(duringNextRead, nullptr)) during();
    return rows;
  }

 private:
  Storage& inner_;
};

// A core keeping boards and one reading the storage every time, over the same store; the board starts
// with 120 players, "Farmer i" at level 1000 + i, so the top 100 end at level 1020.
class KeptBoardTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    HV_SKIP_WITHOUT_STORAGE(GetParam());
    Result<std::unique_ptr<Storage>> storage = GetParam().open(home_);
    ASSERT_TRUE(storage.ok()) << storage.status().ToString();
    storage_ = std::move(storage).value();
    hooked_ = std::make_unique<HookedStorage>(*storage_);
    BackendOptions options;
    options.boardMaxAge = std::chrono::hours(1);  // only changes through the core refresh it here
    kept_ = std::make_unique<BackendCore>(*hooked_, options);
    plain_ = std::make_unique<BackendCore>(*storage_);
    for (int i = 0; i < 120; ++i) {
      tickets_.push_back(kept_->LoginWithCustomId("device-" + std::to_string(i), true)->sessionTicket);
      ASSERT_TRUE(kept_->UpdateDisplayName(tickets_.back(), "Farmer " + std::to_string(i)).ok());
      ASSERT_TRUE(kept_->UpdateStatistic(tickets_.back(), "Top Farmers", 1000 + i).ok());
    }
  }

  Rows Board(BackendCore& core, int start = 0, int max = 100) {
    Result<std::vector<LeaderboardEntry>> board = core.GetLeaderboard(tickets_[0], "Top Farmers", start, max);
    EXPECT_TRUE(board.ok()) << board.status().ToString();
    return board.ok() ? Named(*board) : Rows{};
  }

  StoreHome home_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<HookedStorage> hooked_;
  std::unique_ptr<BackendCore> kept_;
  std::unique_ptr<BackendCore> plain_;
  std::vector<std::string> tickets_;
};

TEST_P(KeptBoardTest, ChangesThroughTheCoreShowInTheNextRead) {
  struct Case {
    const char* name;
    std::function<void(BackendCore&, const std::vector<std::string>&)> change;
  };
  auto post = [](int player, std::int64_t value) {
    return [=](BackendCore& core, const std::vector<std::string>& tickets) {
      ASSERT_TRUE(core.UpdateStatistic(tickets[player], "Top Farmers", value).ok());
    };
  };
  const Case cases[] = {
      {"a player below the board rises into it", post(3, 5000)},
      {"a player on the board falls off it", post(119, 1)},
      {"a player on the board moves within it", post(60, 1110)},
      {"a player below the board reaches the last entry's level", post(5, 1020)},
      {"a player on the board renames",
       [](BackendCore& core, const std::vector<std::string>& tickets) {
         ASSERT_TRUE(core.UpdateDisplayName(tickets[100], "Hrusha").ok());
       }},
      {"a new player tops the board",
       [](BackendCore& core, const std::vector<std::string>&) {
         std::string ticket = core.LoginWithCustomId("newcomer", true)->sessionTicket;
         ASSERT_TRUE(core.UpdateStatistic(ticket, "Top Farmers", 9000).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board(*kept_);
    Board(*kept_, 90, 10);
    c.change(*kept_, tickets_);
    EXPECT_EQ(Board(*kept_), Board(*plain_));
    EXPECT_EQ(Board(*kept_, 90, 10), Board(*plain_, 90, 10));
    EXPECT_EQ(Board(*kept_, 100, 20), Board(*plain_, 100, 20)) << "pages past the top are read as ever";
  }
}

TEST_P(KeptBoardTest, ChangesThatCannotReachTheBoardKeepTheRead) {
  Result<std::shared_ptr<const BoardTop>> first = kept_->GetBoardTop(tickets_[0], "Top Farmers");
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  ASSERT_TRUE(kept_->UpdateStatistic(tickets_[4], "Top Farmers", 1010).ok());  // still below 1020
  ASSERT_TRUE(kept_->UpdateDisplayName(tickets_[2], "Hrusha").ok());           // off the board
  ASSERT_TRUE(kept_->UpdateStatistic(tickets_[119], "Other board", 1).ok());
  ASSERT_TRUE(kept_->UpdateStatistic(tickets_[60], "Top Farmers", 1060).ok());  // the level it holds
  EXPECT_EQ(kept_->CurrentBoardTop("Top Farmers"), *first);
  EXPECT_EQ(Board(*kept_), Board(*plain_));
}

TEST_P(KeptBoardTest, AFailedChangeStillRefreshesTheBoard) {
  // A write whose answer was lost may have been stored; the board is read again either way.
  Board(*kept_);
  hooked_->loseNextWriteAnswer = true;
  EXPECT_EQ(kept_->UpdateStatistic(tickets_[7], "Top Farmers", 7000).code(), StatusCode::kInternal);
  EXPECT_EQ(Board(*kept_), Board(*plain_));
  EXPECT_EQ(Board(*kept_)[0], (std::pair<std::string, std::int64_t>{"Farmer 7", 7000}));
}

INSTANTIATE_TEST_SUITE_P(AllStorages, KeptBoardTest, ::testing::ValuesIn(kStorageKinds), StorageKindName);

// The cache over a memory store, with a clock the test moves.
class BoardCacheTest : public ::testing::Test {
 protected:
  BoardCacheTest() : held_(*storage_), cache_(held_, std::chrono::seconds(1), [this] { return now_; }) {}

  void Post(const std::string& player, std::int64_t value) {
    ASSERT_TRUE(storage_->FindOrCreateAccount("id-" + player, true, player).ok());
    ASSERT_TRUE(storage_->SetDisplayName(player, player, player).ok());
    ASSERT_TRUE(storage_->SetStatistic(player, "Top Farmers", value).ok());
  }

  Rows Read() {
    Result<std::shared_ptr<const BoardTop>> top = cache_.Get("Top Farmers");
    EXPECT_TRUE(top.ok()) << top.status().ToString();
    return top.ok() ? Named(**top) : Rows{};
  }

  std::unique_ptr<Storage> storage_ = NewMemoryStorage();
  HookedStorage held_;
  std::chrono::steady_clock::time_point now_;
  BoardCache cache_;
};

TEST_F(BoardCacheTest, ChangesMadeElsewhereShowOnceTheReadIsTooOld) {
  Post("Anna", 5);
  EXPECT_EQ(Read(), (Rows{{"Anna", 5}}));
  // Another server on the same database: this cache hears nothing of it.
  Post("Boris", 9);
  now_ += std::chrono::milliseconds(999);
  EXPECT_EQ(Read(), (Rows{{"Anna", 5}})) << "a read younger than the age limit is kept";
  now_ += std::chrono::milliseconds(1);
  EXPECT_EQ(Read(), (Rows{{"Boris", 9}, {"Anna", 5}}));
  EXPECT_NE(cache_.Current("Top Farmers"), nullptr);
}

TEST_F(BoardCacheTest, PastItsAgeOneCallerReadsItAnewWhileTheOthersGetTheKeptRead) {
  Post("Anna", 5);
  Read();
  Post("Boris", 9);  // through another server
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr) << "the first caller past the age goes to read it";
  std::shared_ptr<const BoardTop> meanwhile = cache_.Current("Top Farmers");
  ASSERT_NE(meanwhile, nullptr);
  EXPECT_EQ(Named(*meanwhile), (Rows{{"Anna", 5}}));
  EXPECT_EQ(Read(), (Rows{{"Boris", 9}, {"Anna", 5}}));
  EXPECT_EQ(Named(*cache_.Current("Top Farmers")), (Rows{{"Boris", 9}, {"Anna", 5}}));

  // A read that never comes (its request was refused) holds the kept one back for one more age only.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr);
  EXPECT_NE(cache_.Current("Top Farmers"), nullptr);
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr);
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr) << "twice its age, a read is never answered";

  // A read dropped by a change made here is never answered, however young.
  Read();
  now_ += std::chrono::milliseconds(1500);
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr);
  cache_.ValueChanged("Top Farmers", "Anna", 6);
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr);
}

TEST_F(BoardCacheTest, AChangeDuringAReadIsNotLostToIt) {
  Post("Anna", 5);
  // The read has taken its rows when Boris's level lands and is announced.
  held_.duringNextRead = [this] {
    Post("Boris", 9);
    cache_.ValueChanged("Top Farmers", "Boris", 9);
  };
  EXPECT_EQ(Read(), (Rows{{"Anna", 5}})) << "the read answers what it read";
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr) << "but is not kept";
  EXPECT_EQ(Read(), (Rows{{"Boris", 9}, {"Anna", 5}}));

  // A renamed player during a read: the same.
  held_.duringNextRead = [this] {
    ASSERT_TRUE(storage_->SetDisplayName("Anna", "Hanna", "hanna").ok());
    cache_.NameChanged("Anna");
  };
  Post("Anna", 6);
  cache_.ValueChanged("Top Farmers", "Anna", 6);  // drops the kept read, so the next one reads
  Read();
  EXPECT_EQ(Read(), (Rows{{"Boris", 9}, {"Hanna", 6}}));
}

// On a busy board every player posts its level all the time: changes during a read that cannot alter
// what it read leave it kept, and one that can does not.
TEST_F(BoardCacheTest, AReadIsKeptThroughChangesThatCannotAlterIt) {
  for (int i = 0; i < BoardCache::kTopSize + 20; ++i) Post("p" + std::to_string(i), 1000 + i);
  Read();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> duringTheRead;  // posted and announced
    bool kept;
  };
  const Case cases[] = {
      {"players below the board post low levels", {{"p3", 1001}, {"p4", 1005}, {"p3", 1002}}, true},
      {"a player on the board posts the level it holds", {{"p60", 1060}, {"p119", 1119}}, true},
      {"a player below rises onto the board", {{"p3", 1002}, {"p5", 5000}}, false},
      {"a player on the board moves", {{"p60", 1061}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.NameChanged("p100");  // drops the kept read: the next one reads the board
    ASSERT_EQ(cache_.Current("Top Farmers"), nullptr);
    held_.duringNextRead = [&] {
      for (const auto& [player, value] : c.duringTheRead) {
        Post(player, value);
        cache_.ValueChanged("Top Farmers", player, value);
      }
    };
    Read();
    std::shared_ptr<const BoardTop> kept = cache_.Current("Top Farmers");
    EXPECT_EQ(kept != nullptr, c.kept);
    if (kept == nullptr) continue;
    BoardTop stored{storage_->GetLeaderboard("Top Farmers", 0, BoardCache::kTopSize).value()};
    EXPECT_EQ(Named(*kept), Named(stored)) << "what is kept is what is stored";
  }
}

// After a drop every board request finds no kept board; those that come while one read is on its way
// wait for it rather than each reading the board again, and hear its failure too.
TEST_F(BoardCacheTest, CallersThatComeDuringAReadShareIt) {
  Post("Anna", 5);
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the read fails" : "the read succeeds");
    cache_.NameChanged("Anna");  // drops whatever is kept
    held_.reads = 0;
    held_.failReads = fail;
    std::promise<void> reading;
    held_.duringNextRead = [&] {
      reading.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // while the others come
    };
    std::optional<Result<std::shared_ptr<const BoardTop>>> got[3];
    std::thread first([&] { got[0] = cache_.Get("Top Farmers"); });
    reading.get_future().wait();
    std::thread second([&] { got[1] = cache_.Get("Top Farmers"); });
    std::thread third([&] { got[2] = cache_.Get("Top Farmers"); });
    for (std::thread* caller : {&first, &second, &third}) caller->join();
    EXPECT_EQ(held_.reads, 1) << "one read for the three callers";
    for (const auto& top : got) {
      ASSERT_TRUE(top.has_value());
      EXPECT_EQ(top->ok(), !fail);
      if (top->ok()) {
        EXPECT_EQ(Named(***top), (Rows{{"Anna", 5}}));
      } else {
        EXPECT_EQ(top->status().code(), StatusCode::kInternal);
      }
    }
  }
  held_.failReads = false;
}

// A player whose level post was answered during a read, and who then asks for the board, must see its
// level: the read in flight may have missed it.
TEST_F(BoardCacheTest, ACallerAfterAChangeDuringAReadDoesNotShareIt) {
  Post("Anna", 5);
  std::promise<void> changed;
  held_.duringNextRead = [&] {
    Post("Boris", 9);
    cache_.ValueChanged("Top Farmers", "Boris", 9);
    changed.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // while Boris asks
  };
  Rows first;
  std::thread reader([&] { first = Read(); });
  changed.get_future().wait();
  EXPECT_EQ(Read(), (Rows{{"Boris", 9}, {"Anna", 5}}));
  reader.join();
  EXPECT_EQ(first, (Rows{{"Anna", 5}})) << "the first caller is answered what it read";
}

TEST_F(BoardCacheTest, AFailedReadIsNotKept) {
  Post("Anna", 5);
  held_.failReads = true;
  EXPECT_EQ(cache_.Get("Top Farmers").status().code(), StatusCode::kInternal);
  held_.failReads = false;
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr);
  EXPECT_EQ(Read(), (Rows{{"Anna", 5}}));
}

TEST_F(BoardCacheTest, BoardsOfEndlessStatisticsAreReadButNotKept) {
  Post("Anna", 5);
  for (std::size_t i = 0; i < BoardCache::kMaxBoards; ++i) {
    ASSERT_TRUE(cache_.Get("board " + std::to_string(i)).ok());
  }
  EXPECT_EQ(Read(), (Rows{{"Anna", 5}}));
  EXPECT_EQ(cache_.Current("Top Farmers"), nullptr);
  EXPECT_NE(cache_.Current("board 0"), nullptr);
}

}  // namespace
}  // namespace hv::testing
