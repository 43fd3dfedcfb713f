// Moving a farm to another device with a transfer code, on every storage: the code, its one use, its
// lifetime, the limits on making and trying codes, and the links it leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_core.h"
#include "backend/storage_kinds.h"

namespace hv::testing {

using namespace hv::backend;

namespace {

constexpr char kOldPhone[] = "old-phone-2f9d4c1a-77e0-4b8e-a1c3-5d6e7f809a1b";
constexpr char kNewPhone[] = "new-phone-9c0b1a2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr char kAddress[] = "203.0.113.7";

class TransferCodeTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    HV_SKIP_WITHOUT_STORAGE(GetParam());
    storage_ = Open();
    ASSERT_NE(storage_, nullptr);
    core_ = MakeCore(*storage_);
    Result<LoginResult> login = core_->LoginWithCustomId(kOldPhone, true);
    ASSERT_TRUE(login.ok()) << login.status().ToString();
    old_ = *login;
    ASSERT_TRUE(core_->UpdateDisplayName(old_.sessionTicket, "Hamhock").ok());
  }

  std::unique_ptr<Storage> Open() {
    Result<std::unique_ptr<Storage>> storage = GetParam().open(home_);
    EXPECT_TRUE(storage.ok()) << storage.status().ToString();
    return storage.ok() ? std::move(storage).value() : nullptr;
  }

  std::unique_ptr<BackendCore> MakeCore(Storage& storage) {
    BackendOptions options;
    options.nowSeconds = [this] { return now_.load(); };
    return std::make_unique<BackendCore>(storage, options);
  }

  std::string MakeCode() {
    Result<TransferCode> code = core_->MakeTransferCode(old_.sessionTicket);
    EXPECT_TRUE(code.ok()) << code.status().ToString();
    return code.ok() ? code->code : std::string();
  }

  StatusCode TryCode(const std::string& code, const std::string& source = kAddress) {
    return core_->LoginWithTransferCode(kNewPhone, code, source).status().code();
  }

  // The player id a plain login with `device` reaches.
  std::string PlayerOf(const std::string& device) {
    Result<LoginResult> login = core_->LoginWithCustomId(device, false);
    return login.ok() ? login->playerId : login.status().ToString();
  }

  StoreHome home_;
  std::atomic<std::int64_t> now_{1'700'000'000};
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<BackendCore> core_;
  LoginResult old_;
};

TEST_P(TransferCodeTest, ACodeBringsTheAccountToANewDeviceOnceAndTheOldOneKeepsIt) {
  Result<TransferCode> made = core_->MakeTransferCode(old_.sessionTicket);
  ASSERT_TRUE(made.ok()) << made.status().ToString();
  ASSERT_EQ(made->code.size(), 12u);
  EXPECT_EQ(made->code.find_first_not_of(kTransferCodeAlphabet), std::string::npos) << made->code;
  EXPECT_EQ(made->validSeconds, 24 * 60 * 60);
  EXPECT_EQ(made->expiresAt, now_ + 24 * 60 * 60);

  Result<LoginResult> moved = core_->LoginWithTransferCode(kNewPhone, made->code, kAddress);
  ASSERT_TRUE(moved.ok()) << moved.status().ToString();
  EXPECT_EQ(moved->playerId, old_.playerId);
  EXPECT_FALSE(moved->newlyCreated);
  EXPECT_EQ(moved->profile.displayName, "Hamhock");
  ASSERT_TRUE(core_->UpdatePlayerData(moved->sessionTicket, {{"data", "level 3"}}).ok());

  EXPECT_EQ(PlayerOf(kNewPhone), old_.playerId);
  EXPECT_EQ(PlayerOf(kOldPhone), old_.playerId);
  Result<KeyValues> data = core_->GetPlayerData(old_.sessionTicket);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->at("data"), "level 3");
  EXPECT_EQ(core_->LoginWithTransferCode("third phone", made->code, kAddress).status().code(),
            StatusCode::kNotFound);
}

// A fresh install logs in (and so gets an account) before the player can enter a code.
TEST_P(TransferCodeTest, ADeviceThatHadAnAccountOfItsOwnReachesTheCodesAccountFromThenOn) {
  Result<LoginResult> fresh = core_->LoginWithCustomId(kNewPhone, true);
  ASSERT_TRUE(fresh.ok());
  ASSERT_NE(fresh->playerId, old_.playerId);
  ASSERT_EQ(TryCode(MakeCode()), StatusCode::kOk);
  Result<LoginResult> again = core_->LoginWithCustomId(kNewPhone, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->playerId, old_.playerId);
  EXPECT_FALSE(again->newlyCreated);
}

TEST_P(TransferCodeTest, ACodeIsReadInEitherCaseWithOrWithoutSeparators) {
  const struct {
    const char* name;
    std::string (*typed)(const std::string& code);
  } forms[] = {
      {"as shown in groups",
       [](const std::string& c) { return c.substr(0, 4) + " " + c.substr(4, 4) + " " + c.substr(8); }},
      {"lower case",
       [](const std::string& c) {
         std::string lower;
         for (char ch : c) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return lower;
       }},
      {"with dashes",
       [](const std::string& c) { return c.substr(0, 4) + "-" + c.substr(4, 4) + "-" + c.substr(8); }},
  };
  for (const auto& form : forms) {
    EXPECT_EQ(TryCode(form.typed(MakeCode()), std::string(kAddress) + form.name), StatusCode::kOk)
        << form.name;
  }
}

TEST_P(TransferCodeTest, ANewCodeReplacesTheOldOne) {
  std::string first = MakeCode();
  std::string second = MakeCode();
  EXPECT_EQ(TryCode(first), StatusCode::kNotFound);
  EXPECT_EQ(TryCode(second), StatusCode::kOk);
}

TEST_P(TransferCodeTest, ACodeIsValidForTwentyFourHours) {
  std::string code = MakeCode();
  now_ += 24 * 60 * 60 - 1;
  EXPECT_EQ(TryCode(code), StatusCode::kOk);

  code = MakeCode();
  now_ += 24 * 60 * 60;
  EXPECT_EQ(TryCode(code), StatusCode::kNotFound);
  EXPECT_EQ(PlayerOf(kNewPhone), old_.playerId);  // from the first code
}

TEST_P(TransferCodeTest, WrongCodesAreNotFoundAndChangeNothing) {
  std::string code = MakeCode();
  std::string wrong = code;
  wrong[11] = wrong[11] == '2' ? '3' : '2';
  const struct {
    const char* name;
    std::string typed;
  } guesses[] = {
      {"one character off", wrong},
      {"too short", code.substr(0, 11)},
      {"too long", code + "2"},
      {"a look-alike letter", code.substr(0, 11) + "O"},
      {"empty", ""},
  };
  for (const auto& guess : guesses) {
    Status tried =
        core_->LoginWithTransferCode(kNewPhone, guess.typed, std::string(kAddress) + guess.name).status();
    EXPECT_EQ(tried.code(), StatusCode::kNotFound) << guess.name;
    EXPECT_EQ(tried.message().find(code), std::string::npos);
  }
  EXPECT_EQ(core_->LoginWithCustomId(kNewPhone, false).status().code(), StatusCode::kNotFound);
  EXPECT_EQ(core_->LoginWithTransferCode("", code, kAddress).status().code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(TryCode(code), StatusCode::kOk);
}

TEST_P(TransferCodeTest, AnAddressMayTryFiveCodesAMinute) {
  std::string code = MakeCode();
  now_ = (now_ / 60 + 1) * 60;  // the start of a minute
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TryCode("2222 2222 2222"), StatusCode::kNotFound) << i;
  // Refused before the code is looked at: even the right one, and it stays usable.
  EXPECT_EQ(TryCode(code), StatusCode::kRateLimited);
  EXPECT_EQ(core_->LoginWithCustomId(kNewPhone, false).status().code(), StatusCode::kNotFound);
  EXPECT_EQ(TryCode(code, "198.51.100.1"), StatusCode::kOk);

  code = MakeCode();
  now_ += 59;
  EXPECT_EQ(TryCode(code), StatusCode::kRateLimited);
  now_ += 1;
  EXPECT_EQ(TryCode(code), StatusCode::kOk);
}

// Guesses sent all at once to several servers on one database get no more tries than one by one.
TEST_P(TransferCodeTest, TriesAtOnceFromOneAddressOnTwoServersStayWithinTheLimit) {
  std::unique_ptr<Storage> second = GetParam().sharesData ? Open() : nullptr;
  std::unique_ptr<BackendCore> otherCore = second ? MakeCore(*second) : nullptr;
  now_ = (now_ / 60 + 1) * 60;
  std::atomic<int> notFound{0};
  std::atomic<int> limited{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 16; ++i) {
    BackendCore* core = otherCore && i % 2 == 1 ? otherCore.get() : core_.get();
    guessers.emplace_back([&, core] {
      StatusCode tried = core->LoginWithTransferCode(kNewPhone, "2222 2222 2222", kAddress).status().code();
      if (tried == StatusCode::kNotFound) ++notFound;
      if (tried == StatusCode::kRateLimited) ++limited;
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  EXPECT_EQ(notFound, 5);
  EXPECT_EQ(limited, 11);
}

TEST_P(TransferCodeTest, TwoDevicesRacingOnOneCodeGetOneAccountBetweenThem) {
  std::unique_ptr<Storage> second = GetParam().sharesData ? Open() : nullptr;
  std::unique_ptr<BackendCore> otherCore = second ? MakeCore(*second) : nullptr;
  for (int round = 0; round < 3; ++round) {
    std::string code = MakeCode();
    std::atomic<int> moved{0};
    std::vector<std::thread> devices;
    for (int i = 0; i < 4; ++i) {
      BackendCore* core = otherCore && i % 2 == 1 ? otherCore.get() : core_.get();
      std::string device = "racing-" + std::to_string(round) + "-" + std::to_string(i);
      devices.emplace_back([&, core, device] {
        if (core->LoginWithTransferCode(device, code, device).ok()) ++moved;
      });
    }
    for (std::thread& device : devices) device.join();
    EXPECT_EQ(moved, 1) << "round " << round;
  }
}

TEST_P(TransferCodeTest, AnAccountMayMakeFiveCodesAnHour) {
  now_ = (now_ / 3600 + 1) * 3600;  // the start of an hour
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(core_->MakeTransferCode(old_.sessionTicket).ok()) << i;
  std::string fifth = MakeCode();
  EXPECT_EQ(core_->MakeTransferCode(old_.sessionTicket).status().code(), StatusCode::kRateLimited);
  EXPECT_EQ(core_->MakeTransferCode("forged").status().code(), StatusCode::kUnauthorized);
  EXPECT_EQ(TryCode(fifth), StatusCode::kOk);  // the refused one replaced nothing
  now_ += 3600;
  EXPECT_TRUE(core_->MakeTransferCode(old_.sessionTicket).ok());
}

TEST_P(TransferCodeTest, SupportLinksAnIdentifierToAnAccount) {
  EXPECT_EQ(core_->LinkCustomId("NOSUCHPLAYER0000", kNewPhone).code(), StatusCode::kNotFound);
  EXPECT_EQ(core_->LinkCustomId(old_.playerId, "").code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(core_->LoginWithCustomId(kNewPhone, false).status().code(), StatusCode::kNotFound);
  ASSERT_TRUE(core_->LinkCustomId(old_.playerId, kNewPhone).ok());
  EXPECT_EQ(PlayerOf(kNewPhone), old_.playerId);
  EXPECT_EQ(PlayerOf(kOldPhone), old_.playerId);
  // Linked again elsewhere, it follows the newest link.
  Result<LoginResult> other = core_->LoginWithCustomId("another phone", true);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(core_->LinkCustomId(other->playerId, kNewPhone).ok());
  EXPECT_EQ(PlayerOf(kNewPhone), other->playerId);
}

TEST_P(TransferCodeTest, NeitherTheCodeNorTheIdentifiersAreStoredInTheClear) {
  if (std::string(GetParam().name).rfind("Sqlite", 0) != 0) GTEST_SKIP() << "reads the database's files";
  std::string code = MakeCode();
  ASSERT_EQ(TryCode(code), StatusCode::kOk);
  std::string unused = MakeCode();
  ASSERT_TRUE(core_->LinkCustomId(old_.playerId, "support-linked-phone").ok());
  storage_.reset();
  for (const auto& file : std::filesystem::directory_iterator(home_.dir())) {
    std::ifstream in(file.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& secret :
         {code, unused, std::string(kNewPhone), std::string("support-linked-phone"), std::string(kAddress)}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << file.path() << " holds " << secret;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllStorages, TransferCodeTest, ::testing::ValuesIn(kStorageKinds), StorageKindName);

}  // namespace
}  // namespace hv::testing
