// One suite for the backend core, run against every storage implementation, so that memory and SQLite
// (and later PostgreSQL) are held to the same behaviour.
#include "backend/backend_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/storage_kinds.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

namespace fs = std::filesystem;

// The storages themselves, and the folder or database each test keeps its store in.

constexpr char kDevice[] = "device-7f3a9c0e-5b1d-4e2a-9c77-0d1e2f3a4b5c";

// Runs one set of checks on logins, sessions, names, saved data and leaderboards for each storage
// in kStorageKinds. SetUp opens a store in home_ and builds a BackendCore over it whose clock
// reads now_, so a test moves time by changing that number. Most tests log in a device and pass
// the returned ticket to the other calls. Where a store can share its data, a second Open on the
// same home_ plays the part of another server; a few tests also write to storage_ directly to set
// up what the core must then find.
class BackendCoreTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    HV_SKIP_WITHOUT_STORAGE(GetParam());
    storage_ = Open();
    ASSERT_NE(storage_, nullptr);
    BackendOptions options;
    // Each call reads the clock afresh, so a change to now_ takes effect on a core that is already
    // built. It is atomic because the tests with several threads read it from all of them.
    options.nowSeconds = [this] { return now_.load(); };
    core_ = std::make_unique<BackendCore>(*storage_, options);
  }

  // The core was built over a reference to the store, so it goes first. This also runs after a
  // skipped or failed SetUp, when the pointers may be empty and reset does nothing.
  void TearDown() override {
    core_.reset();
    storage_.reset();
  }

  // May be called again on the same home_ for a second handle. A failure is recorded without
  // ending the test and gives null, so callers check the pointer before using it.
  std::unique_ptr<Storage> Open() {
    Result<std::unique_ptr<Storage>> storage = GetParam().open(home_);
    EXPECT_TRUE(storage.ok()) << storage.status().ToString();
    return storage.ok() ? std::move(storage).value() : nullptr;
  }

  // Logs in a new player with `device` and answers the session ticket.
  std::string Login(const std::string& device) {
    // With creation allowed the call also serves a device that already has an account: it finds
    // that account and returns a new ticket. Tests rely on this to log the same player in again.
    Result<LoginResult> login = core_->LoginWithCustomId(device, true);
    EXPECT_TRUE(login.ok()) << login.status().ToString();
    return login.ok() ? login->sessionTicket : std::string();
  }

  std::vector<LeaderboardEntry> Board(const std::string& ticket, int start = 0, int max = 100) {
    Result<std::vector<LeaderboardEntry>> board = core_->GetLeaderboard(ticket, "Top Farmers", start, max);
    EXPECT_TRUE(board.ok()) << board.status().ToString();
    return board.ok() ? *board : std::vector<LeaderboardEntry>{};
  }

  // Members are destroyed in reverse order, so the home declared first outlives the store and the
  // core that use it.
  StoreHome home_;
  std::atomic<std::int64_t> now_{1'700'000'000};
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<BackendCore> core_;
};

TEST_P(BackendCoreTest, FirstLoginCreatesTheAccountAndLaterLoginsFindIt) {
  Result<LoginResult> first = core_->LoginWithCustomId(kDevice, true);
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_TRUE(first->newlyCreated);
  EXPECT_FALSE(first->playerId.empty());
  EXPECT_EQ(first->profile.playerId, first->playerId);
  EXPECT_EQ(first->profile.displayName, "");
  EXPECT_GE(first->sessionTicket.size(), 32u);  // at least 128 bits as hex

  // The create flag must make no difference once the account exists: both values find it, and both
  // open a session with a ticket of its own.
  for (bool create : {true, false}) {
    Result<LoginResult> again = core_->LoginWithCustomId(kDevice, create);
    ASSERT_TRUE(again.ok()) << again.status().ToString();
    EXPECT_FALSE(again->newlyCreated);
    EXPECT_EQ(again->playerId, first->playerId);
    EXPECT_NE(again->sessionTicket, first->sessionTicket);
  }
  // Every session of the account stays usable.
  EXPECT_TRUE(core_->GetProfile(first->sessionTicket).ok());

  Result<LoginResult> other = core_->LoginWithCustomId("another-device", true);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->playerId, first->playerId);
}

TEST_P(BackendCoreTest, LoginWithoutCreationOfAnUnknownIdentifierIsNotFound) {
  Result<LoginResult> login = core_->LoginWithCustomId(kDevice, false);
  EXPECT_EQ(login.status().code(), StatusCode::kNotFound);
  // The identifier is all that a login asks for, so whoever reads it in an error message could log
  // in with it.
  EXPECT_EQ(login.status().message().find(kDevice), std::string::npos);
  // ...and it created nothing.
  EXPECT_TRUE(core_->LoginWithCustomId(kDevice, true)->newlyCreated);
}

// Databases written by earlier builds hold these digests: a change in how credentials are digested
// would lock every existing player out of their account.
TEST_P(BackendCoreTest, CredentialsStoredByEarlierBuildsStillWork) {
  // The account is planted under a digest, past the core. The login below has creation switched
  // off, so it succeeds only if the core still turns kDevice into these same 64 hex digits.
  Result<AccountLookup> old = storage_->FindOrCreateAccount(
      "0d85db40c313b5d1fcc4733b1e7370d245b02a816b4a75843d12a585b5fa7ccd", true, "0123456789ABCDEF");
  ASSERT_TRUE(old.ok()) << old.status().ToString();
  Result<LoginResult> login = core_->LoginWithCustomId(kDevice, false);
  ASSERT_TRUE(login.ok()) << login.status().ToString();
  EXPECT_EQ(login->playerId, "0123456789ABCDEF");

  // The same check for tickets: the session is stored under a digest, and GetProfile is then given
  // the plain ticket.
  ASSERT_TRUE(storage_
                  ->AddSession("e9fe13620b85775cd0e768c825884ee368641dba2eba3bcd6819d0b327411765",
                               "0123456789ABCDEF", now_.load(), 0)
                  .ok());
  Result<PlayerProfile> profile = core_->GetProfile("ticket-written-by-an-earlier-build");
  ASSERT_TRUE(profile.ok()) << profile.status().ToString();
  EXPECT_EQ(profile->playerId, "0123456789ABCDEF");
}

TEST_P(BackendCoreTest, LoginRefusesAnEmptyOrOversizedIdentifier) {
  // The limit itself is allowed: an identifier of kMaxCustomIdBytes logs in, and one byte more is
  // refused.
  for (const std::string& id : {std::string(), std::string(kMaxCustomIdBytes + 1, 'x')}) {
    EXPECT_EQ(core_->LoginWithCustomId(id, true).status().code(), StatusCode::kInvalidArgument);
  }
  EXPECT_TRUE(core_->LoginWithCustomId(std::string(kMaxCustomIdBytes, 'x'), true).ok());
}

// Runs `login` on several threads at once, released together, and checks they all got one account that
// exactly one of them created.
void ExpectRacingLoginsShareOneAccount(const std::vector<std::function<Result<LoginResult>()>>& logins) {
  // Threads that have started wait on this flag, so that the calls overlap instead of running one
  // after another as the threads come up.
  std::atomic<bool> go{false};
  // One slot for each thread, made before any of them starts, so they write without a lock. A slot
  // that was never filled would hold an error and fail the check below.
  std::vector<Result<LoginResult>> results(logins.size(), Status::Internal("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    // The index is copied because the loop goes on changing it. The rest is taken by reference,
    // which holds because the threads are joined before this function returns.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = logins[i]();
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();

  std::set<std::string> players;
  int created = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    players.insert(r->playerId);
    created += r->newlyCreated ? 1 : 0;
  }
  EXPECT_EQ(players.size(), 1u);
  EXPECT_EQ(created, 1);
}

TEST_P(BackendCoreTest, RacingFirstLoginsOnOneStoreGetOneAccount) {
  for (int round = 0; round < 5; ++round) {
    // A new device for each round: only the first login of a device can race to create its
    // account.
    std::string device = kDevice + std::to_string(round);
    std::vector<std::function<Result<LoginResult>()>> logins(
        8, [&] { return core_->LoginWithCustomId(device, true); });
    ExpectRacingLoginsShareOneAccount(logins);
  }
}

TEST_P(BackendCoreTest, RacingFirstLoginsOnTwoHandlesOfOneDatabaseGetOneAccount) {
  if (!GetParam().sharesData) GTEST_SKIP() << "this store cannot be opened twice";
  std::unique_ptr<Storage> second = Open();
  ASSERT_NE(second, nullptr);
  BackendCore otherCore(*second);
  for (int round = 0; round < 5; ++round) {
    std::string device = kDevice + std::to_string(round);
    std::vector<std::function<Result<LoginResult>()>> logins;
    for (int i = 0; i < 8; ++i) {
      // Even logins go through the first handle and odd ones through the second, four each, so a
      // lock held inside one handle would not be enough to keep the account single.
      BackendCore* core = i % 2 == 0 ? core_.get() : &otherCore;
      logins.push_back([core, device] { return core->LoginWithCustomId(device, true); });
    }
    ExpectRacingLoginsShareOneAccount(logins);
  }
}

// The login a server makes without a thread waiting for the commit: the waiting login's answers, each
// given only once its account is committed.
TEST_P(BackendCoreTest, LoginsAnsweredLaterGiveTheWaitingAnswersOnceCommitted) {
  // A second handle opened as a server opens it (PostgreSQL with writers of its own); the memory store
  // cannot be opened twice and answers through its waiting forms.
  std::unique_ptr<Storage> second;
  if (GetParam().needsPostgres) {
    PostgresOptions server;
    server.poolSize = 2;
    server.writers = 2;
    Result<std::unique_ptr<Storage>> opened = OpenPostgresStorage(home_.database().url(), server);
    ASSERT_TRUE(opened.ok()) << opened.status().ToString();
    second = std::move(opened).value();
  } else if (GetParam().sharesData) {
    second = Open();
    ASSERT_NE(second, nullptr);
  }
  BackendOptions options;
  options.nowSeconds = [this] { return now_.load(); };
  options.signedTickets = SignedTickets::Make(std::string(32, 'k')).value();
  // Without a second handle this core works on the same store object as core_, so both still see
  // the same accounts.
  BackendCore core(second ? *second : *storage_, options);
  // Makes the callback form wait: get blocks until the answer has been set, which also keeps the
  // promise alive for as long as the callback refers to it.
  auto loginLater = [&core](const std::string& device, bool create) {
    std::promise<Result<LoginResult>> answer;
    core.LoginWithCustomIdLater(device, create,
                                [&answer](Result<LoginResult> login) { answer.set_value(std::move(login)); });
    return answer.get_future().get();
  };

  EXPECT_EQ(loginLater(kDevice, false).status().code(), StatusCode::kNotFound);
  bool refusedAtOnce = false;
  core.LoginWithCustomIdLater("", true, [&](const Result<LoginResult>& login) {
    refusedAtOnce = login.status().code() == StatusCode::kInvalidArgument;
  });
  // Read straight after the call with no waiting, so the refusal has to be given before
  // LoginWithCustomIdLater returns.
  EXPECT_TRUE(refusedAtOnce);

  // The first handle, another server as it were, finds the account the moment the login is answered.
  std::promise<Result<LoginResult>> first;
  Result<LoginResult> seenThen = Status::Internal("not answered");
  core.LoginWithCustomIdLater(kDevice, true, [&](Result<LoginResult> login) {
    // Asked from inside the callback and with creation off, so it succeeds only if the account can
    // already be found through the other core when the answer is given. It is stored before
    // set_value, which lets the test read it once get has returned.
    seenThen = core_->LoginWithCustomId(kDevice, false);
    first.set_value(std::move(login));
  });
  Result<LoginResult> made = first.get_future().get();
  ASSERT_TRUE(made.ok()) << made.status().ToString();
  EXPECT_TRUE(made->newlyCreated);
  ASSERT_TRUE(seenThen.ok()) << seenThen.status().ToString();
  EXPECT_EQ(seenThen->playerId, made->playerId);
  // Asked of the core that issued the ticket: core_ was built without signedTickets.
  EXPECT_EQ(*core.SessionPlayer(made->sessionTicket), made->playerId);

  Result<LoginResult> again = loginLater(kDevice, false);
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  EXPECT_FALSE(again->newlyCreated);
  EXPECT_EQ(again->playerId, made->playerId);
  // A second identifier for the same account. The login after it allows creation, yet must find
  // the linked account and not make a new one.
  ASSERT_TRUE(core_->LinkCustomId(made->playerId, "moved-to-this-phone").ok());
  Result<LoginResult> linked = loginLater("moved-to-this-phone", true);
  ASSERT_TRUE(linked.ok()) << linked.status().ToString();
  EXPECT_FALSE(linked->newlyCreated);
  EXPECT_EQ(linked->playerId, made->playerId);

  // Racing first logins of one device, in one group or in several: one account, made once.
  std::vector<std::promise<Result<LoginResult>>> racing(12);
  // All twelve logins are sent before the first answer is awaited; waiting inside this loop would
  // run them one by one. The vector does not grow, so the references held by the callbacks stay
  // valid.
  for (auto& answer : racing) {
    core.LoginWithCustomIdLater("racing-device", true,
                                [&answer](Result<LoginResult> login) { answer.set_value(std::move(login)); });
  }
  std::set<std::string> players;
  int created = 0;
  for (auto& answer : racing) {
    Result<LoginResult> login = answer.get_future().get();
    ASSERT_TRUE(login.ok()) << login.status().ToString();
    players.insert(login->playerId);
    created += login->newlyCreated ? 1 : 0;
  }
  EXPECT_EQ(players.size(), 1u);
  EXPECT_EQ(created, 1);
}

TEST_P(BackendCoreTest, EveryPlayerOperationRefusesAnUnknownOrExpiredTicket) {
  std::string ticket = Login(kDevice);
  // Each operation is reduced to its Status, so one loop can put the same tickets to all of them
  // whatever they return.
  const struct {
    const char* operation;
    std::function<Status(const std::string&)> call;
  } operations[] = {
      {"GetProfile", [&](const std::string& t) { return core_->GetProfile(t).status(); }},
      {"UpdateDisplayName",
       [&](const std::string& t) { return core_->UpdateDisplayName(t, "Farmer").status(); }},
      {"GetTitleData", [&](const std::string& t) { return core_->GetTitleData(t).status(); }},
      {"GetPlayerData", [&](const std::string& t) { return core_->GetPlayerData(t).status(); }},
      {"UpdatePlayerData",
       [&](const std::string& t) {
         return core_->UpdatePlayerData(t, {{"data", "x"}});
       }},
      {"GetPlayerDataHistory",
       [&](const std::string& t) { return core_->GetPlayerDataHistory(t, "data").status(); }},
      {"UpdateStatistic", [&](const std::string& t) { return core_->UpdateStatistic(t, "Top Farmers", 3); }},
      {"GetLeaderboard",
       [&](const std::string& t) { return core_->GetLeaderboard(t, "Top Farmers", 0, 10).status(); }},
  };
  // Differs from the real ticket in its last character alone, so it keeps the length and form of a
  // good one and must be refused for not matching a session.
  std::string forged = ticket;
  forged.back() = forged.back() == '0' ? '1' : '0';
  for (const auto& op : operations) {
    for (const std::string& bad : {std::string(), forged, std::string("not a ticket")}) {
      Status s = op.call(bad);
      EXPECT_EQ(s.code(), StatusCode::kUnauthorized) << op.operation << ": " << s.ToString();
      // An empty string is found in any text, so the search for a leaked ticket would fail on it
      // without cause.
      if (!bad.empty()) {
        EXPECT_EQ(s.ToString().find(bad), std::string::npos) << op.operation;
      }
    }
    // The same call with the real ticket succeeds, which shows that the refusals above came from
    // the ticket and not from the other arguments.
    EXPECT_TRUE(op.call(ticket).ok()) << op.operation;
  }

  // A week later the session is over, and a new login opens a fresh one.
  now_ += BackendOptions{}.sessionLifetimeSeconds + 1;
  for (const auto& op : operations)
    EXPECT_EQ(op.call(ticket).code(), StatusCode::kUnauthorized) << op.operation;
  EXPECT_TRUE(core_->GetProfile(Login(kDevice)).ok());
}

// A session lasts its lifetime to the second: it is good at its last second, refused one second later,
// and another player's login at that last second (which drops older sessions) leaves it alone.
TEST_P(BackendCoreTest, ASessionEndsOneSecondAfterItsLifetime) {
  const std::int64_t lifetime = BackendOptions{}.sessionLifetimeSeconds;
  const std::int64_t start = now_;
  std::string ticket = Login(kDevice);
  const struct {
    const char* name;
    std::int64_t age;
    bool good;
  } ages[] = {
      {"a second before the end", lifetime - 1, true},
      {"the last second", lifetime, true},
      {"one second past the end", lifetime + 1, false},
  };
  for (const auto& at : ages) {
    // The age is counted from the login, made while the clock stood at start. The ages rise, so
    // the clock moves only forward, and the refused case comes last.
    now_ = start + at.age;
    if (at.good) Login("device-of-another-player-" + std::to_string(at.age));
    Status status = core_->GetTitleData(ticket).status();
    EXPECT_EQ(status.ok(), at.good) << at.name << ": " << status.ToString();
    if (!at.good) {
      EXPECT_EQ(status.code(), StatusCode::kUnauthorized) << at.name;
    }
  }
}

TEST_P(BackendCoreTest, DisplayNameIsSetAndShownInLaterLogins) {
  std::string ticket = Login(kDevice);
  Result<PlayerProfile> profile = core_->UpdateDisplayName(ticket, "Хрюша");
  ASSERT_TRUE(profile.ok()) << profile.status().ToString();
  EXPECT_EQ(profile->displayName, "Хрюша");
  // The name is read back in two ways, through a new login and through the old ticket, since both
  // answers carry the profile.
  EXPECT_EQ(core_->LoginWithCustomId(kDevice, false)->profile.displayName, "Хрюша");
  EXPECT_EQ(core_->GetProfile(ticket)->displayName, "Хрюша");
}

TEST_P(BackendCoreTest, DisplayNameRulesAreEnforced) {
  std::string ticket = Login(kDevice);
  // Accepted lengths run from 4 to 25 UTF-16 units: "abc" is too short, and two emoji of two units
  // each make 4. The literals with \x01 and \xC3 are split because a hex escape would otherwise
  // swallow the b of "boss" as another digit.
  const struct {
    std::string name;
    StatusCode code;
  } cases[] = {
      {"abc", StatusCode::kInvalidArgument},
      {"abcd", StatusCode::kOk},
      // Four UTF-16 units, as the game counts them before it sends a name.
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", StatusCode::kOk},
      {std::string(25, 'p'), StatusCode::kOk},
      {std::string(26, 'p'), StatusCode::kInvalidArgument},
      {"Свинарка-25", StatusCode::kOk},
      {"pig;1;2", StatusCode::kInvalidArgument},
      {"pig\x01"
       "boss",
       StatusCode::kInvalidArgument},
      {"pig\r\nboss", StatusCode::kInvalidArgument},
      {"pig\xC3"
       "boss",
       StatusCode::kInvalidArgument},
  };
  // One player takes all the names in turn, so the order of the table matters: "Свинарка-25" is
  // the last accepted name, and the refused ones after it must not replace it.
  for (const auto& c : cases) {
    EXPECT_EQ(core_->UpdateDisplayName(ticket, c.name).status().code(), c.code) << c.name.size() << " bytes";
  }
  // A refused name leaves the last accepted one in place.
  EXPECT_EQ(core_->GetProfile(ticket)->displayName, "Свинарка-25");
}

TEST_P(BackendCoreTest, DisplayNamesAreUniqueWhateverTheLetterCaseOrLookAlikeLetters) {
  std::string first = Login("device-1");
  std::string second = Login("device-2");
  const struct {
    const char* held;
    const char* attempt;
  } clashes[] = {
      {"PigBoss", "pigboss"},          {"Хрюша", "хРЮША"},          {"Ґазда Їжак", "ґазда їЖАК"},
      {"Єва і Ірина", "єВА І ІРИНА"},  {"Hrusha", "Hrush\xD0\xB0"},  // a Cyrillic а
      {"Pig boss", "P\xD1\x96G BOSS"},                               // a Ukrainian і
      {"Ｆａｒｍｅｒ", "farmer"},                                    // full-width letters
  };
  // In each round the first player moves to a new name and the second tries a variant of it. The
  // second gets no name inside the loop, so a clash can only be with the first player.
  for (const auto& c : clashes) {
    ASSERT_TRUE(core_->UpdateDisplayName(first, c.held).ok()) << c.held;
    Result<PlayerProfile> taken = core_->UpdateDisplayName(second, c.attempt);
    EXPECT_EQ(taken.status().code(), StatusCode::kNameTaken) << c.attempt;
    // The holder may set the same name again, in any case.
    EXPECT_TRUE(core_->UpdateDisplayName(first, c.held).ok()) << c.held;
    EXPECT_TRUE(core_->UpdateDisplayName(first, c.attempt).ok()) << c.attempt;
  }
  // A rename frees the old name for others.
  ASSERT_TRUE(core_->UpdateDisplayName(first, "NewFarmer").ok());
  // The first player held this name during the loop. Now the second takes it, and the first is
  // refused it in another letter case and keeps "NewFarmer".
  EXPECT_TRUE(core_->UpdateDisplayName(second, "Єва і Ірина").ok());
  EXPECT_EQ(core_->UpdateDisplayName(first, "єва і ірина").status().code(), StatusCode::kNameTaken);
  EXPECT_EQ(core_->GetProfile(first)->displayName, "NewFarmer");
}

TEST_P(BackendCoreTest, TitleDataStartsWithTheVersionAndCanBeSet) {
  std::string ticket = Login(kDevice);
  // The whole map is compared, so a new store must hold this one entry and nothing else.
  EXPECT_EQ(*core_->GetTitleData(ticket), (KeyValues{{"Version", "66"}}));
  ASSERT_TRUE(core_->SetTitleData("Version", "67").ok());
  ASSERT_TRUE(core_->SetTitleData("Motd", "Зимовий фестиваль").ok());
  EXPECT_EQ(*core_->GetTitleData(ticket), (KeyValues{{"Motd", "Зимовий фестиваль"}, {"Version", "67"}}));
  EXPECT_EQ(core_->SetTitleData("", "1").code(), StatusCode::kInvalidArgument);
  // The byte 0xFF cannot occur in UTF-8 text.
  EXPECT_EQ(core_->SetTitleData("Version", "\xFF").code(), StatusCode::kInvalidArgument);
}

TEST_P(BackendCoreTest, PlayerDataMergesAndBelongsToItsPlayer) {
  std::string ticket = Login(kDevice);
  std::string other = Login("another-device");
  EXPECT_TRUE(core_->GetPlayerData(ticket)->empty());
  ASSERT_TRUE(core_->UpdatePlayerData(ticket, {{"data", "2;10;0"}, {"note", "a"}}).ok());
  // This update names one key; "note" is not mentioned and so keeps its value.
  ASSERT_TRUE(core_->UpdatePlayerData(ticket, {{"data", "3;20;0"}}).ok());
  EXPECT_EQ(*core_->GetPlayerData(ticket), (KeyValues{{"data", "3;20;0"}, {"note", "a"}}));
  EXPECT_TRUE(core_->GetPlayerData(other)->empty());
  // A later login of the same device finds the data.
  EXPECT_EQ(core_->GetPlayerData(Login(kDevice))->at("data"), "3;20;0");
}

TEST_P(BackendCoreTest, BadPlayerDataUpdatesWriteNothing) {
  std::string ticket = Login(kDevice);
  ASSERT_TRUE(core_->UpdatePlayerData(ticket, {{"data", "good"}}).ok());
  KeyValues eleven;
  // The loop runs up to and including the limit, which makes one key more than an update may
  // carry.
  for (int i = 0; i <= static_cast<int>(kMaxKeysPerUpdate); ++i) eleven["k" + std::to_string(i)] = "v";
  // The first two updates pair a good change to "data" with a bad entry. If entries were written
  // as they were checked, "bad" would be left in the record; the comparison at the end shows that
  // an update is refused as a whole.
  const KeyValues bad[] = {
      {{"data", "bad"}, {"", "v"}},
      {{"data", "bad"}, {"other", "\xC3"}},
      {{"data", std::string(kMaxValueBytes + 1, 'x')}},
      eleven,
  };
  for (const KeyValues& changes : bad) {
    EXPECT_EQ(core_->UpdatePlayerData(ticket, changes).code(), StatusCode::kInvalidArgument);
  }
  EXPECT_EQ(*core_->GetPlayerData(ticket), (KeyValues{{"data", "good"}}));
}

TEST_P(BackendCoreTest, RecordHistoryKeepsTheTenPreviousValues) {
  std::string ticket = Login(kDevice);
  std::string other = Login("another-device");
  EXPECT_TRUE(core_->GetPlayerDataHistory(ticket, "data")->empty());
  // Twelve saves replace eleven values, records 1 to 11. The ten latest stay, newest first, so the
  // history runs from record 11 down to record 2 and record 1 is gone.
  for (int i = 1; i <= 12; ++i) {
    ASSERT_TRUE(
        core_->UpdatePlayerData(ticket, {{"data", "record " + std::to_string(i)}, {"note", "n"}}).ok());
  }
  // The same record uploaded again, as the 15-second save does, pushes nothing out.
  ASSERT_TRUE(core_->UpdatePlayerData(ticket, {{"data", "record 12"}}).ok());

  std::vector<std::string> expected;
  for (int i = 11; i >= 2; --i) expected.push_back("record " + std::to_string(i));
  EXPECT_EQ(*core_->GetPlayerDataHistory(ticket, "data"), expected);
  EXPECT_EQ(core_->GetPlayerData(ticket)->at("data"), "record 12");
  // This key was sent with the same value twelve times, so there is no earlier value to keep.
  EXPECT_TRUE(core_->GetPlayerDataHistory(ticket, "note")->empty());
  EXPECT_TRUE(core_->GetPlayerDataHistory(other, "data")->empty());
}

TEST_P(BackendCoreTest, StatisticKeepsTheLastValuePosted) {
  std::string ticket = Login(kDevice);
  ASSERT_TRUE(core_->UpdateDisplayName(ticket, "Farmer").ok());
  // The last value, 3, must stand although 9 was higher: the board shows the latest post and not
  // the best one.
  for (int level : {5, 9, 3}) ASSERT_TRUE(core_->UpdateStatistic(ticket, "Top Farmers", level).ok());
  std::vector<LeaderboardEntry> board = Board(ticket);
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].position, 0);
  EXPECT_EQ(board[0].displayName, "Farmer");
  EXPECT_EQ(board[0].value, 3);
  EXPECT_EQ(board[0].playerId, core_->GetProfile(ticket)->playerId);
  // Statistics are separate boards.
  ASSERT_TRUE(core_->UpdateStatistic(ticket, "Other", 1).ok());
  EXPECT_EQ(Board(ticket).size(), 1u);
  EXPECT_EQ(core_->UpdateStatistic(ticket, "", 1).code(), StatusCode::kInvalidArgument);
}

TEST_P(BackendCoreTest, LeaderboardShowsTheTopHundredInRankOrder) {
  std::vector<std::string> tickets;
  // 37 and 150 have no common factor, so the 150 players post each value from 0 to 149 exactly
  // once: player 1 posts 37, player 5 posts 185 % 150 = 35. With no ties, position i must hold 149
  // - i.
  for (int i = 0; i < 150; ++i) {
    tickets.push_back(Login("device-" + std::to_string(i)));
    ASSERT_TRUE(core_->UpdateDisplayName(tickets.back(), "Farmer " + std::to_string(i)).ok());
    // Levels spread out of posting order: player i posts (i * 37) % 150.
    ASSERT_TRUE(core_->UpdateStatistic(tickets.back(), "Top Farmers", (i * 37) % 150).ok());
  }
  std::vector<LeaderboardEntry> top = Board(tickets[0]);
  ASSERT_EQ(top.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(top[i].position, i);
    EXPECT_EQ(top[i].value, 149 - i);
  }
  // Asks for 100 entries from position 100 and gets the 50 that are left. Positions count from the
  // top of the whole board, not from the start of the answer.
  std::vector<LeaderboardEntry> rest = Board(tickets[0], 100, 100);
  ASSERT_EQ(rest.size(), 50u);
  EXPECT_EQ(rest.front().position, 100);
  EXPECT_EQ(rest.front().value, 49);
  EXPECT_EQ(rest.back().value, 0);

  // A count of 0, a count above 100 and a negative start are refused rather than adjusted; the
  // count of 100 used above is the largest accepted.
  for (auto [start, max] : {std::pair{0, 0}, {0, 101}, {-1, 10}}) {
    EXPECT_EQ(core_->GetLeaderboard(tickets[0], "Top Farmers", start, max).status().code(),
              StatusCode::kInvalidArgument)
        << start << " " << max;
  }
}

TEST_P(BackendCoreTest, TiesAreOrderedByWhoReachedTheValueFirst) {
  std::string anna = Login("anna"), boris = Login("boris"), cyril = Login("cyril"), dana = Login("dana");
  ASSERT_TRUE(core_->UpdateDisplayName(anna, "Anna").ok());
  ASSERT_TRUE(core_->UpdateDisplayName(boris, "Boris").ok());
  ASSERT_TRUE(core_->UpdateDisplayName(cyril, "Cyril").ok());
  // Dana never sets a name.
  auto post = [&](const std::string& ticket, int level) {
    ASSERT_TRUE(core_->UpdateStatistic(ticket, "Top Farmers", level).ok());
  };
  auto names = [&] {
    std::vector<std::string> order;
    for (const auto& e : Board(anna)) order.push_back(e.displayName);
    return order;
  };
  // The test's clock stands still throughout, so the order among equal values cannot be taken from
  // now_. It has to follow the order of the posts: Boris, Anna, then Dana, who appears with an
  // empty name.
  post(boris, 5);
  post(anna, 5);
  post(dana, 5);
  post(cyril, 7);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyril", "Boris", "Anna", ""}));
  // Posting the level one already holds keeps one's place...
  post(boris, 5);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyril", "Boris", "Anna", ""}));
  // ...but leaving it and coming back counts as reaching it anew.
  post(boris, 6);
  // Boris left 5 for 6 and returned, so he now stands behind Anna and Dana, who held 5 all along.
  post(boris, 5);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyril", "Anna", "", "Boris"}));
}

TEST_P(BackendCoreTest, SavesOfOnePlayerOnTwoServersAtOnceAllLandInTheHistory) {
  if (!GetParam().sharesData) GTEST_SKIP() << "this store cannot be opened twice";
  std::unique_ptr<Storage> secondStorage = Open();
  ASSERT_NE(secondStorage, nullptr);
  BackendOptions options;
  // Both cores read the same clock, so the second judges the age of a session opened through the
  // first by the same time.
  options.nowSeconds = [this] { return now_.load(); };
  BackendCore second(*secondStorage, options);
  const std::string ticket = Login(kDevice);

  // The record does not exist yet, so the first saves also race to create it.
  constexpr int kThreads = 4;
  constexpr int kSaves = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One ticket is used on both cores; its session is in the data the two handles share.
      BackendCore& core = t % 2 == 0 ? *core_ : second;
      for (int i = 0; i < kSaves; ++i) {
        // Thread and round together make each of the 60 values unique, which is what lets the
        // checks below spot a value that was kept twice.
        if (!core.UpdatePlayerData(ticket, {{"data", std::to_string(t) + ";" + std::to_string(i)}}).ok()) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string current = core_->GetPlayerData(ticket)->at("data");
  std::vector<std::string> history = core_->GetPlayerDataHistory(ticket, "data").value();
  // 60 saves replace 59 values, of which the history keeps ten.
  ASSERT_EQ(history.size(), 10u);
  // If two saves both read the same current value before either wrote, that value would enter the
  // history twice and another would be missing from it.
  std::set<std::string> distinct(history.begin(), history.end());
  EXPECT_EQ(distinct.size(), history.size()) << "a replaced value kept twice";
  // Each value is written once, so the current one cannot also be among the replaced.
  EXPECT_EQ(distinct.count(current), 0u);
}

TEST_P(BackendCoreTest, ManyPlayersAtOnceKeepTheirOwnData) {
  constexpr int kPlayers = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int p = 0; p < kPlayers; ++p) {
    threads.emplace_back([&, p] {
      std::string name = "Player " + std::to_string(p);
      Result<LoginResult> login = core_->LoginWithCustomId("device-" + std::to_string(p), true);
      // The cast to void lets the thread count the failure and leave in one statement; without a
      // session the remaining calls could not work.
      if (!login.ok()) return void(++failures);
      const std::string& t = login->sessionTicket;
      if (!core_->UpdateDisplayName(t, name).ok()) ++failures;
      for (int level = 1; level <= 20; ++level) {
        // Player p ends on 20 * 10 + p, so the final values run from 200 to 207 with no ties. The
        // board is read in the same loop while other players are writing to it.
        if (!core_->UpdateStatistic(t, "Top Farmers", level * 10 + p).ok()) ++failures;
        if (!core_->UpdatePlayerData(t, {{"data", name + " " + std::to_string(level)}}).ok()) ++failures;
        if (!core_->GetLeaderboard(t, "Top Farmers", 0, 100).ok()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Logs in a device that already has an account, so no ninth player is added before the board is
  // read.
  std::vector<LeaderboardEntry> board = Board(Login("device-0"));
  ASSERT_EQ(board.size(), static_cast<std::size_t>(kPlayers));
  for (int i = 0; i < kPlayers; ++i) {
    // The highest value belongs to the last player: position 0 is Player 7 with 207, and position
    // 7 is Player 0 with 200.
    EXPECT_EQ(board[i].displayName, "Player " + std::to_string(kPlayers - 1 - i));
    EXPECT_EQ(board[i].value, 200 + kPlayers - 1 - i);
  }
  std::string ticket = Login("device-3");
  EXPECT_EQ(core_->GetPlayerData(ticket)->at("data"), "Player 3 20");
  // Twenty saves replaced nineteen values, and the last ten of them are kept.
  EXPECT_EQ(core_->GetPlayerDataHistory(ticket, "data")->size(), 10u);
}

// A storage added to kStorageKinds comes under all the tests above without a change here.
INSTANTIATE_TEST_SUITE_P(AllStorages, BackendCoreTest, ::testing::ValuesIn(kStorageKinds), StorageKindName);

}  // namespace
}  // namespace hv::testing
