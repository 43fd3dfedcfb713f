// The start-up screen played like a player would, against the memory backend with answers held,
// reordered and failed: registration, a restored record, the version check, names, time-outs, winter.
#include "screens/startup/loading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.h"
#include "cloud/cloud_record.h"

namespace hv::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the start-up screen from login to the farm (screen 1), the tutorial (screen 10) or a stop
// at the error panel. A test prepares the store, the cloud record, the "Version" title data and
// the clock, then calls StartRun(0) and steps frames. Where order or timing matters, the service
// holds its answers and the test releases them one by one or all together. The store and the
// backend outlive a StartRun, so looping tests put back the values that an earlier round may have
// changed.
constexpr const char* kRegister = "Пройдите регистрацию.";

class LoadingTest : public CloudGameTest {
 protected:
  // Looks the controller up at each call because a restart replaces it; throwing gives a readable
  // failure when another screen is on show.
  Loading& Screen0() {
    auto* loading = dynamic_cast<Loading*>(engine->Controller());
    if (!loading) throw std::runtime_error("the start-up screen is not shown");
    return *loading;
  }
  // From a fresh start to the open registration panel.
  void ToRegistration() {
    StartRun(0);
    Frames(2);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(Shown("bg"));
    // Throws away the requests and log lines of the start itself, so later counts cover only what
    // the registration does.
    service.TakeRequests();
    log.Take();
  }
};

TEST_F(LoadingTest, FreshInstallOpensRegistrationInEveryLanguage) {
  for (const char* language : {"", "en", "ru", "ua", "de"}) {
    SCOPED_TRACE(std::string("language ") + language);
    store.SetString("language", language);
    // Holding the answers keeps the screen in its loading state long enough to check it before the
    // panel opens.
    service.SetHold(true);
    StartRun(0);
    EXPECT_EQ(store.GetString("isSaveLoading"), "load");
    EXPECT_FALSE(Shown("bg"));
    // Holding is switched off before the release, so that requests made in reply to the released
    // answers are answered too.
    service.SetHold(false);
    service.Release();
    Frames(2);
    EXPECT_TRUE(Shown("bg"));
    EXPECT_FALSE(Shown("snakeLoading"));
    EXPECT_EQ(Text("consoleText"), kRegister);
    EXPECT_EQ(store.GetString("dataIsLoaded"), "false");
    EXPECT_EQ(Screen(), 0);
  }
  // The loop ended with "de", so these checks read the screen started with that code.
  EXPECT_EQ(Text("languageText"), "Select game language") << "another code falls back to English";
  EXPECT_EQ(Text("buttonText"), "Begin");
  Tap("RuButton");
  EXPECT_EQ(Text("languageText"), "Выберите язык приложения");
  Tap("UaButton");
  EXPECT_EQ(Text("buttonText"), "почати");
  EXPECT_EQ(store.GetString("language"), "de") << "the choice is stored only by a valid Begin";
}

TEST_F(LoadingTest, Level2RecordIsRestoredWholeWhenTheVersionComesLate) {
  // Every field differs from a fresh store's; 2^24 + 1 pig coins are uploaded with seven digits.
  PutRecord(
      "2;1.677722E+07;2.5;3.5;4.5;5.5;6.5;7.5;Boar;9.5;ua;111;112;13;14;15;16;17;18;19;20;21;22;23.5;24.5;25."
      "5;"
      "26.5;27.5;28.5;29.5;30.5;31.5;32.5;33.5;34.5;35.5;36.5;37.5;38.5;39.5;40.5;41.5;42.5;43.5;144;1200");

  // With everything held, the test picks the order itself: login, then the record, and the version
  // last.
  service.SetHold(true);
  StartRun(0);
  ASSERT_TRUE(ReleaseFirst("LoginWithCustomID"));
  Frames(1);
  ASSERT_TRUE(ReleaseFirst("GetUserData"));
  Frames(3);
  EXPECT_THAT(log.Take(), ElementsAre("Recieved data!", "hohoho", "hehehe"));
  EXPECT_EQ(store.GetString("dataIsLoaded"), "true");
  EXPECT_EQ(Screen(), 0) << "waits for the version";
  const std::pair<const char*, int32_t> ints[] = {
      {"lvl", 2},       {"lvlClickIsMax", 111}, {"lvlTimeIsMax", 112}, {"up1Click", 13}, {"up2Click", 14},
      {"up3Click", 15}, {"up4Click", 16},       {"up5Click", 17},      {"up1Time", 18},  {"up2Time", 19},
      {"up3Time", 20},  {"up4Time", 21},        {"up5Time", 22},       {"admob", 144},
  };
  // The values differ from key to key, so two fields swapped while reading the record would be
  // noticed.
  for (const auto& [key, value] : ints) EXPECT_EQ(store.GetInt(key), value) << key;
  const std::pair<const char*, float> floats[] = {
      {"moneyPigs", 2.5f},           {"basicMoney", 3.5f},    {"maxProfit", 4.5f},
      {"maxSpentMoney", 5.5f},       {"pigsPerClick", 6.5f},  {"moneyTime", 7.5f},
      {"premiumTime", 9.5f},         {"costClick1", 23.5f},   {"costClick2", 24.5f},
      {"costClick3", 25.5f},         {"costClick4", 26.5f},   {"costClick5", 27.5f},
      {"costTime1", 28.5f},          {"costTime2", 29.5f},    {"costTime3", 30.5f},
      {"costTime4", 31.5f},          {"costTime5", 32.5f},    {"profitClick1", 33.5f},
      {"profitClick2", 34.5f},       {"profitClick3", 35.5f}, {"profitClick4", 36.5f},
      {"profitClick5", 37.5f},       {"profitTime1", 38.5f},  {"profitTime2", 39.5f},
      {"profitTime3", 40.5f},        {"profitTime4", 41.5f},  {"profitTime5", 42.5f},
      {"rewardedVideoTimer", 43.5f}, {"blockTime", 1200.0f},
  };
  for (const auto& [key, value] : floats) EXPECT_EQ(store.GetFloat(key), value) << key;
  EXPECT_EQ(store.GetString("nickname"), "Boar");
  EXPECT_EQ(store.GetString("language"), "ua");
  // Seven digits turn 16777217 into 1.677722E+07, so the count comes back 3 higher. 16777220
  // itself fits a 32-bit float exactly.
  EXPECT_EQ(store.GetFloat("pigs"), 16777220.0f);

  // More frames alone must not open the farm: the record is in, but the version is still held.
  Frames(3);
  EXPECT_EQ(Screen(), 0);
  ASSERT_TRUE(ReleaseFirst("GetTitleData"));
  Frames(1);
  EXPECT_EQ(Screen(), 1) << "the farm, in the frame the version passed";
  // Moving on to the farm uses up the flag. When the version check stops the screen, it stays
  // "true" instead.
  EXPECT_EQ(store.GetString("dataIsLoaded"), "false");
}

TEST_F(LoadingTest, Version67StopsTheBuildAndKeepsTheLoadedRecord) {
  CloudRecord level5;
  level5.lvl = 5;
  PutRecord(FormatCloudRecord(level5, culture).value());
  // 66 is the highest version this build accepts as its own, so 67 is the smallest that stops it.
  ASSERT_TRUE(core.SetTitleData("Version", "67").ok());
  store.SetString("language", "ua");
  StartRun(0);
  // Far longer than a normal start needs, to show that the loaded record does not carry the player
  // past the panel.
  Wait(3);
  EXPECT_EQ(Screen(), 0);
  EXPECT_TRUE(Shown("errorObj"));
  EXPECT_EQ(Text("errorText"),
            "Вийшла нова версія гри. Будь ласка, перейдіть за посиланням та оновіть програму.");
  EXPECT_EQ(Text("buttonErrorText"), "Oновіть");
  EXPECT_EQ(store.GetString("dataIsLoaded"), "true");
  EXPECT_FALSE(Shown("bg"));
  Tap("errorButton");
  Frames(1);
  // For an outdated build the button opens the store page and the screen stays; with a current
  // build the same button restarts the screen.
  EXPECT_EQ(storePage.openCount, 1);
  EXPECT_EQ(Screen(), 0);

  ASSERT_TRUE(core.SetTitleData("Version", "66").ok());
  StartRun(0);  // the next start, after the update: the kept "true" leads on at once
  EXPECT_EQ(store.GetString("dataIsLoaded"), "true");
  Frames(3);
  EXPECT_EQ(Screen(), 1);
}

TEST_F(LoadingTest, LowerVersionsAreCurrentAndUnreadableOnesAnswerNothing) {
  struct Case {
    const char* version;
    bool current;
    bool panel;
  };
  // Whole numbers up to 66 count as current, also with spaces around them or a minus sign. "66.5"
  // and "soon" are not whole numbers, so they neither mark the build as current nor open the
  // panel.
  for (Case c : {Case{"66", true, false}, Case{" 12 ", true, false}, Case{"-1", true, false},
                 Case{"67", false, true}, Case{"66.5", false, false}, Case{"soon", false, false}}) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(core.SetTitleData("Version", c.version).ok());
    StartRun(0);
    Frames(2);
    EXPECT_EQ(Screen0().isCurrentVersion, c.current);
    EXPECT_EQ(Shown("errorObj"), c.panel);
  }
}

TEST_F(LoadingTest, BeginSendsNamesOfFourUnitsOrMore) {
  struct Case {
    const char* name;
    bool sent;
    bool accepted;  // by the service, which counts UTF-16 units as the game does
  };
  // UTF-16 units: Cyrillic letters count one each, a pig face two.
  for (Case c : {Case{"Bob", false, false}, Case{"Боб", false, false}, Case{"\xF0\x9F\x90\xB7", false, false},
                 Case{"Bobi", true, true}, Case{"Хрюн", true, true},
                 Case{"\xF0\x9F\x90\xB7\xF0\x9F\x90\xB7", true, true}}) {
    SCOPED_TRACE(c.name);
    // The store is shared by all rounds, so the name and language saved by an accepted case are
    // reset here.
    store.SetString("nickname", "before");
    store.SetString("language", "");
    ToRegistration();
    // Held only once the panel is open, so that everything checked up to the release happens
    // without any answer from the service.
    service.SetHold(true);
    Tap("RuButton");
    Type("nameField", c.name);
    Tap("BeginButton");
    EXPECT_TRUE(Shown("consoleTextGo"));
    EXPECT_EQ(Text("consoleText"),
              c.sent ? "Регистрация..." : "Ошибка. Ваше имя должно состоять более чем из 3-х символов.");
    EXPECT_EQ(store.GetString("language"), c.sent ? "ru" : "") << "stored at once, before any answer";
    EXPECT_EQ(store.GetString("nickname"), c.sent ? c.name : "before");
    std::vector<std::string> requests = service.TakeRequests();
    EXPECT_EQ(Count(requests, "UpdateUserTitleDisplayName"), c.sent ? 1 : 0);
    EXPECT_EQ(Count(requests, "UpdateUserData"), c.sent ? 1 : 0) << "the record with the new name";
    service.SetHold(false);
    service.Release();
    Frames(2);
    EXPECT_EQ(Screen(), c.accepted ? 10 : 0) << "a new player goes to the tutorial";
  }
}

TEST_F(LoadingTest, AcceptedNameReachesRecordAndBoardAndLevel2GoesToTheFarm) {
  store.SetInt("lvl", 4);  // stored locally, no cloud record
  ToRegistration();
  Type("nameField", "Piggy");
  Tap("BeginButton");
  Frames(2);
  // The locally stored level 4 leads to the farm; a new player would get the tutorial.
  EXPECT_EQ(Screen(), 1);
  EXPECT_THAT(log.Take(), Contains("send"));
  auto record = core.Record();
  // Two checks: the call succeeded, and a record exists at all. Only then may the inner value be
  // read.
  ASSERT_TRUE(record.ok() && record.value());
  // Counting from 0, field 8 of the record is the nickname, the same place "Boar" has in the level
  // 2 record above.
  EXPECT_EQ(SplitCloudRecord(*record.value())[8], "Piggy");
  auto board = core.Leaderboard();
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board.value().size(), 1u);
  EXPECT_EQ(board.value()[0].displayName, "Piggy");
  EXPECT_EQ(board.value()[0].value, 4);
}

TEST_F(LoadingTest, RefusedNamesStayOnTheScreen) {
  // The name belongs to another player, so the service refuses it even though it passes the length
  // check.
  AddPlayer("someone-else", "Piggy", 9);
  ToRegistration();
  Type("nameField", "PIGGY");  // taken, in another letter case
  Tap("BeginButton");
  Frames(2);
  EXPECT_EQ(Screen(), 0);
  std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "send");
  EXPECT_THAT(lines[1], HasSubstr("failed"));
  EXPECT_EQ(store.GetString("nickname"), "PIGGY") << "the refused name stays, as uploaded";
  // The hint about a taken name comes 7 s after Begin, not with the refusal itself.
  Wait(7);
  EXPECT_EQ(Text("consoleText"),
            "Perhaps your name is already taken, or you have a bad Internet connection.");

  // A name with the record's separator never reaches the store, the record or the service.
  Type("nameField", "Pig;gy");
  Tap("BeginButton");
  Frames(2);
  EXPECT_EQ(store.GetString("nickname"), "PIGGY");
  // Requests were last emptied in ToRegistration, so this count covers both presses of Begin: one
  // for "PIGGY" and none for "Pig;gy".
  EXPECT_EQ(Count(service.TakeRequests(), "UpdateUserTitleDisplayName"), 1) << "only the first name";
  EXPECT_THAT(log.Take(), ElementsAre("nickname not sent: it holds \";\""));
  auto record = core.Record();
  ASSERT_TRUE(record.ok() && record.value());
  // A ";" inside the name would split it in two and shift every later field of the record by one
  // place.
  EXPECT_THAT(*record.value(), Not(HasSubstr("Pig;gy")));

  Type("nameField", "Porky");
  Tap("BeginButton");
  Frames(2);
  EXPECT_EQ(Screen(), 10) << "another Begin with a free name goes on";
}

TEST_F(LoadingTest, TimeOutsAndTaps) {
  service.SetHold(true);
  store.SetString("language", "en");
  StartRun(0);
  EXPECT_EQ(Text("consoleText"), "Loading resources ...");
  EXPECT_FALSE(Shown("consoleTextGo"));
  Tap("loadingArea");
  EXPECT_TRUE(Shown("consoleTextGo"));
  Wait(19.9);
  EXPECT_EQ(Text("consoleText"), "Loading resources ...");
  // Brings the total to 20.1 s, just past the 20 s limit that the 19.9 s above stayed under.
  Wait(0.2);
  EXPECT_EQ(
      Text("consoleText"),
      "Load time exceeded. Perhaps you have a time failure, or problems with connecting to the Internet.");
  // More than 1000 requests in 20.1 s is about 50 a second or more, so the screen does not wait
  // for one answer before asking again.
  EXPECT_GT(Count(service.HeldOperations(), "GetUserData"), 1000) << "still asking every frame";

  // Registering shortly before the 20 s pass: the load time-out replaces the registering text.
  service.SetHold(false);
  service.Release();
  StartRun(0);
  Frames(2);
  // The panel is already open; holding from here leaves the registration unanswered, so only the
  // timers can change the text.
  service.SetHold(true);
  Wait(15);
  Type("nameField", "x");
  Tap("nameFieldClearButton");
  EXPECT_EQ(Text("nameField"), "");
  Type("nameField", "Hamm");
  Tap("BeginButton");
  EXPECT_EQ(Text("consoleText"), "Registration...");
  // Begin came about 15 s after the start, so this wait passes the 20 s mark but is only 5.1 s
  // into the registration. The next 2 s make it 7.1 s, enough for the registration's own message
  // to replace the load one.
  Wait(5.1);
  EXPECT_THAT(Text("consoleText"), HasSubstr("Load time exceeded."));
  Wait(2);
  EXPECT_THAT(Text("consoleText"), HasSubstr("Perhaps your name is already taken")) << "the 7-s routine";
}

TEST_F(LoadingTest, ErrorButtonRestartsWithACurrentBuild) {
  StartRun(0);
  Frames(2);
  ASSERT_TRUE(Screen0().isCurrentVersion);
  // With a current version the panel does not open by itself, so the test shows it by hand to
  // press its button.
  Object("errorObj").SetActive(true);
  Tap("errorButton");
  Frames(1);
  EXPECT_EQ(Screen(), 0);
  // It was true before the tap, and the new controller has not handled a version answer yet, so
  // false shows that the screen really began again.
  EXPECT_FALSE(Screen0().isCurrentVersion) << "a fresh start of the screen";
  EXPECT_EQ(storePage.openCount, 0);
}

TEST_F(LoadingTest, SignInIsStartedAndAFailurePreparesThePanelOnly) {
  signIn.answer = false;
  store.SetString("language", "ru");
  StartRun(0);
  // ElementsAre also checks the order: debug output is set and the platform activated before the
  // sign-in is attempted.
  EXPECT_THAT(signIn.calls, ElementsAre("debug off", "activate", "authenticate"));
  EXPECT_EQ(Text("errorText"), "Ошибка подключения к Google Play сервисам. Пожалуйста, повторите попытку");
  EXPECT_EQ(Text("buttonErrorText"), "Повторить");
  // The failure only fills in the panel's texts; showing the panel is left to other checks, such
  // as the one for the version.
  EXPECT_FALSE(Shown("errorObj"));
  Frames(2);
  EXPECT_TRUE(Shown("bg")) << "the sign-in gates nothing";
}

TEST_F(LoadingTest, WinterIsDecemberToFebruary) {
  struct Case {
    LocalDateTime now;
    bool winter;
  };
  // The edges are the point here. December 1 counts from its first moment, and the end is
  // inclusive: March 1 is still winter at midnight but not at noon. February 29 covers the leap
  // year.
  const Case cases[] = {
      {MakeLocalDateTime(2024, 2, 29, 12), true},   {MakeLocalDateTime(2025, 12, 1), true},
      {MakeLocalDateTime(2025, 3, 1, 12), false},   {MakeLocalDateTime(2025, 3, 1), true},
      {MakeLocalDateTime(2020, 6, 1), false},       {MakeLocalDateTime(2020, 12, 31), true},
      {MakeLocalDateTime(2026, 6, 10, 12), false},  {MakeLocalDateTime(2027, 1, 15), true},
      {MakeLocalDateTime(2028, 11, 29, 12), false}, {MakeLocalDateTime(2028, 12, 1, 12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatDateTime(c.now));
    // The season is worked out while the screen starts, so the clock has to be set before
    // StartRun.
    clock.Set(c.now);
    StartRun(0);
    EXPECT_EQ(store.GetString("isWinter"), c.winter ? "true" : "false");
    // Comparing images checks both directions: the background takes the winter picture in season
    // and must differ from it otherwise.
    EXPECT_EQ(Object("_background").image == Object("_winterBg").image, c.winter);
  }
}

}  // namespace
}  // namespace hv::testing
