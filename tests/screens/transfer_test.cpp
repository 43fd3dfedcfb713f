// Moving a farm to another phone, played like a player would against the memory backend: the settings
// screen's code panel on the old phone, the start-up screen's code entry on the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.h"
#include "screens/transfer_code.h"

namespace hv::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

constexpr const char* kOldPhone = "fedcba9876543210fedcba9876543210";

class TransferTest : public CloudGameTest {
 protected:
  // A farm at `level` named "Boar", in Russian, played on the old phone.
  void PlayOnTheOldPhone(int level = 3) {
    auto login = core.Core().LoginWithCustomId(kOldPhone, true);
    ASSERT_TRUE(login.ok());
    oldTicket = login->sessionTicket;
    oldPlayer = login->playerId;
    ASSERT_TRUE(core.Core().UpdateDisplayName(oldTicket, "Boar").ok());
    std::vector<std::string> fields(46, "0");
    fields[0] = std::to_string(level);
    fields[1] = "12345";
    fields[8] = "Boar";
    fields[10] = "ru";
    std::string record;
    for (const std::string& field : fields) record += (record.empty() ? "" : ";") + field;
    ASSERT_TRUE(core.Core().UpdatePlayerData(oldTicket, {{"data", record}}).ok());
  }
  std::string OldPhoneCode() {
    auto code = core.Core().MakeTransferCode(oldTicket);
    EXPECT_TRUE(code.ok()) << code.status().ToString();
    return code.ok() ? code->code : std::string();
  }
  int OldLevel() {
    auto data = core.Core().GetPlayerData(oldTicket);
    if (!data.ok() || !data->count("data")) return -1;
    return std::stoi(data->at("data"));
  }

  // A fresh install on this phone, at its code entry.
  void ToCodeEntry() {
    StartRun(0);
    Frames(2);
    ASSERT_TRUE(Shown("bg"));
    Tap("transferButton");
    ASSERT_TRUE(Shown("codeBg"));
    service.TakeRequests();
  }
  void TypeCode(const std::string& code) {
    for (char c : code) {
      if (c != ' ') Tap(std::string("codeKey") + c);
    }
  }

  std::string oldTicket;
  std::string oldPlayer;
};

TEST_F(TransferTest, AGoodCodeBringsTheFarmAndTheOldPhoneKeepsIt) {
  PlayOnTheOldPhone(3);
  ToCodeEntry();
  TypeCode(OldPhoneCode());
  Tap("codeOkButton");
  EXPECT_EQ(Text("codeMessageText"), "Checking the code...");
  Frames(1);
  EXPECT_FALSE(Shown("codeBg"));
  EXPECT_FALSE(Shown("bg"));
  EXPECT_EQ(Text("consoleText"), "Moving your farm...");
  Frames(3);
  EXPECT_EQ(Screen(), 1) << "on to the farm, as for a returning player";
  EXPECT_EQ(store.GetInt("lvl"), 3);
  EXPECT_EQ(store.GetString("nickname"), "Boar");
  EXPECT_EQ(store.GetString("language"), "ru");
  EXPECT_EQ(OldLevel(), 3);

  // Both phones log in to the one account from now on.
  for (const char* phone : {kDeviceId, kOldPhone}) {
    auto login = core.Core().LoginWithCustomId(phone, false);
    ASSERT_TRUE(login.ok()) << phone;
    EXPECT_EQ(login->playerId, oldPlayer) << phone;
  }
}

TEST_F(TransferTest, ABadCodeIsSaidAndThePlayerStaysWhereTheyWere) {
  PlayOnTheOldPhone(3);
  const std::string used = OldPhoneCode();
  ASSERT_TRUE(core.Core().LoginWithTransferCode("a third phone's identifier", used, "").ok());
  struct Case {
    const char* name;
    std::string code;
    bool serviceDown;
    const char* message;
  } cases[] = {
      {"never made", "ABCDEFGHJKLM", false,
       "This code is wrong or has expired. Check it, or make a new one on the old phone."},
      {"used up", used, false,
       "This code is wrong or has expired. Check it, or make a new one on the old phone."},
      {"no service", OldPhoneCode(), true, "No connection to the game server. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToCodeEntry();
    TypeCode(c.code);
    service.SetFail(c.serviceDown);
    Tap("codeOkButton");
    Frames(3);
    service.SetFail(false);
    EXPECT_EQ(Text("codeMessageText"), c.message);
    EXPECT_EQ(Screen(), 0);
    EXPECT_TRUE(Shown("codeBg"));
    EXPECT_TRUE(Shown("bg")) << "the registration is still behind it";
    EXPECT_EQ(Text("codeText"), ShowTransferCode(c.code)) << "the code stays, to be mended";
    EXPECT_TRUE(Object("codeOkButton").interactable);
    EXPECT_EQ(store.GetString("isSaveLoading"), "false");
    EXPECT_EQ(store.GetInt("lvl"), 0);
  }
  EXPECT_EQ(OldLevel(), 3);
  auto login = core.Core().LoginWithCustomId(kDeviceId, false);
  ASSERT_TRUE(login.ok());
  EXPECT_NE(login->playerId, oldPlayer) << "this phone is still on its own account";
}

TEST_F(TransferTest, TheKeyboardTypesTwelveAtMostAndAShortCodeIsNotSent) {
  PlayOnTheOldPhone(3);
  ToCodeEntry();
  Tap("codeOkButton");
  EXPECT_EQ(Text("codeMessageText"), "The code has 12 letters and digits.");
  TypeCode("ABCD EFGH JKL");
  EXPECT_EQ(Text("codeText"), "ABCD EFGH JKL·");
  Tap("codeOkButton");
  EXPECT_EQ(Text("codeMessageText"), "The code has 12 letters and digits.");
  TypeCode("MN");
  EXPECT_EQ(Text("codeText"), "ABCD EFGH JKLM") << "a thirteenth key does nothing";
  Tap("codeDeleteButton");
  Tap("codeDeleteButton");
  EXPECT_EQ(Text("codeText"), "ABCD EFGH JK··");
  EXPECT_THAT(service.TakeRequests(), Not(Contains("LoginWithTransferCode")));
  for (const char* absent : {"codeKey0", "codeKeyO", "codeKey1", "codeKeyI"}) {
    EXPECT_EQ(engine->Find(absent), nullptr) << absent << " has no key";
  }

  // The entry speaks the screen's language, its message too; closing it goes back to registration.
  Tap("RuButton");
  EXPECT_EQ(Text("codeMessageText"), "В коде 12 букв и цифр.");
  EXPECT_EQ(Text("transferText"), "Я уже играю на другом телефоне");
  Tap("codeCloseButton");
  EXPECT_FALSE(Shown("codeBg"));
  EXPECT_TRUE(Shown("bg"));
}

TEST_F(TransferTest, NothingOfThisPhoneReachesTheFarmBeforeItIsLoaded) {
  PlayOnTheOldPhone(3);
  ToCodeEntry();
  service.SetHold(true);
  TypeCode(OldPhoneCode());
  Tap("codeOkButton");
  // The service has taken the code: its account is the session's. The screen's 15-second save comes
  // round while the answer is on its way, and again before the record is in.
  Wait(16);
  EXPECT_THAT(service.TakeRequests(), Not(Contains("UpdateUserData")));
  ASSERT_TRUE(ReleaseFirst("LoginWithTransferCode"));
  Frames(1);
  Wait(16);
  EXPECT_THAT(service.TakeRequests(), Not(Contains("UpdateUserData")));
  EXPECT_EQ(OldLevel(), 3);
  service.SetHold(false);
  ReleaseAll();
  Frames(2);
  EXPECT_EQ(Screen(), 1);
  EXPECT_EQ(store.GetInt("lvl"), 3);
}

TEST_F(TransferTest, PlayerDataAskedForBeforeTheCodeIsNotTheFarmsRecord) {
  PlayOnTheOldPhone(3);
  ToCodeEntry();
  service.SetHold(true);
  Cloud().LoadData();  // this phone's own, empty account answers
  TypeCode(OldPhoneCode());
  Tap("codeOkButton");
  ASSERT_TRUE(ReleaseFirst("LoginWithTransferCode"));
  Frames(1);
  ASSERT_TRUE(ReleaseFirst("GetUserData"));
  Frames(2);
  EXPECT_EQ(store.GetString("isSaveLoading"), "load") << "the answer of the earlier account is not the load";
  EXPECT_FALSE(Shown("bg"));
  service.SetHold(false);
  ReleaseAll();
  Frames(2);
  EXPECT_EQ(Screen(), 1);
  EXPECT_EQ(store.GetInt("lvl"), 3);
}

// ---- the code panel of the settings screen ----

class CodePanelTest : public TransferTest {
 protected:
  void ToSettings(const char* language = "en") {
    store.SetString("language", language);
    LoginDirectly();
    StartRun(6);
    Frames(2);
    service.TakeRequests();
  }
  // The shown code as the service takes it.
  std::string ShownCode() {
    std::optional<std::string> code = ReadTransferCode(Text("transferCodeText"));
    return code ? *code : std::string();
  }
};

TEST_F(CodePanelTest, ShowsACodeGroupedAndTheTimeItHasLeft) {
  ToSettings();
  EXPECT_EQ(Text("moveText"), "Move to another phone");
  Tap("MoveButton");
  EXPECT_TRUE(Shown("transferBg"));
  EXPECT_EQ(Text("transferCodeText"), "···· ···· ····");
  EXPECT_EQ(Text("transferValidText"), "Making a code...");
  EXPECT_FALSE(Object("NewCodeButton").interactable) << "one code on its way at a time";
  Frames(1);
  const std::string shown = Text("transferCodeText");
  EXPECT_TRUE(ReadTransferCode(shown) && shown.size() == 14 && shown[4] == ' ' && shown[9] == ' ') << shown;
  EXPECT_EQ(Text("transferValidText"), "Valid for 24 h 0 min");
  clock.Advance(90 * 60);
  Frames(1);
  EXPECT_EQ(Text("transferValidText"), "Valid for 22 h 30 min");
  Tap("RuButton");
  EXPECT_EQ(Text("transferValidText"), "Действует ещё 22 ч 30 мин");
  Tap("UaButton");
  EXPECT_EQ(Text("transferValidText"), "Діє ще 22 год 30 хв");

  // Closed and opened again, the panel shows the same code without asking for another.
  EXPECT_EQ(Count(service.TakeRequests(), "MakeTransferCode"), 1);
  Tap("CloseTransferButton");
  EXPECT_FALSE(Shown("transferBg"));
  Tap("MoveButton");
  Frames(1);
  EXPECT_EQ(Text("transferCodeText"), shown);
  EXPECT_THAT(service.TakeRequests(), Not(Contains("MakeTransferCode")));

  // A new code replaces it: the old one no longer works, the new one brings this account.
  const std::string first = ShownCode();
  Tap("NewCodeButton");
  Frames(1);
  const std::string second = ShownCode();
  ASSERT_EQ(second.size(), kTransferCodeLength);
  EXPECT_NE(second, first);
  EXPECT_FALSE(core.Core().LoginWithTransferCode("another phone", first, "").ok());
  auto moved = core.Core().LoginWithTransferCode("another phone", second, "");
  ASSERT_TRUE(moved.ok());
  auto self = core.Core().LoginWithCustomId(kDeviceId, false);
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(moved->playerId, self->playerId);
}

TEST_F(CodePanelTest, AnExpiredCodeAndRefusalsAreSaid) {
  ToSettings();
  Tap("MoveButton");
  Frames(1);
  clock.Advance(24 * 3600 + 1);
  Frames(1);
  EXPECT_EQ(Text("transferValidText"), "This code has expired. Make a new one.");
  EXPECT_EQ(Text("transferCodeText"), "···· ···· ····");

  service.SetFail(true);
  Tap("NewCodeButton");
  Frames(1);
  EXPECT_EQ(Text("transferValidText"), "Could not make a code. Check the connection and try again.");
  EXPECT_TRUE(Object("NewCodeButton").interactable);
  service.SetFail(false);

  // A few codes an hour: then the service says no, and so does the panel.
  for (int i = 0; i < 10 && Text("transferValidText") != "Too many new codes. Try again in an hour."; ++i) {
    Tap("NewCodeButton");
    Frames(1);
  }
  EXPECT_EQ(Text("transferValidText"), "Too many new codes. Try again in an hour.");
  EXPECT_EQ(Text("transferCodeText"), "···· ···· ····");
}

}  // namespace
}  // namespace hv::testing
