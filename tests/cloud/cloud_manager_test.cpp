// The cloud manager on the real screens against the memory backend: login and its follow-ups, the
// 15-second saves, the cloud load handshake, failures, names, and answers that arrive late.
#include "cloud/cloud_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.h"
#include "cloud/cloud_record.h"

namespace hv::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr int kLeaderboardScreen = 9;
constexpr int kBlockScreen = 8;

// A level-`lvl` record whose every field differs from a fresh store's.
std::string RecordOfLevel(int lvl) {
  // The literal starts with the separator, so level 3 gives "3;2.5;3.5;" and so on. Fields 11 to
  // 13 are 18, 19 and 20, which LoadOutcomes relies on when it splices in a bad purchase count.
  return std::to_string(lvl) +
         ";2.5;3.5;4.5;5.5;6.5;7.5;8.5;Boar;10.5;ru;18;19;20;21;22;23;24;25;26;27;28;29;24.5;25.5;26.5;27.5;"
         "28.5;29.5;30.5;31.5;32.5;33.5;34.5;35.5;36.5;37.5;38.5;39.5;40.5;41.5;42.5;43.5;44.5;51;46.5";
}

using CloudManagerTest = CloudGameTest;

// With answers held, the login's alone is let through by name, which shows what it sets off: the
// title data, a second data request and the name status. The save clock is then bracketed: nothing
// by 14.9 s, one upload by 15.1 s, another after 15 s more.
TEST_F(CloudManagerTest, LoginBringsTitleAndDataThenSavesEvery15Seconds) {
  service.SetHold(true);
  StartRun(kLeaderboardScreen);
  EXPECT_THAT(service.TakeRequests(),
              UnorderedElementsAre("LoginWithCustomID", "GetUserData", "GetLeaderboard"))
      << "the data is asked for at once, without waiting for the login";
  ASSERT_TRUE(ReleaseFirst("LoginWithCustomID"));
  service.SetHold(false);
  Frames(1);
  EXPECT_THAT(service.TakeRequests(), ElementsAre("GetTitleData", "GetUserData"));
  EXPECT_EQ(store.GetString("nameStatus"), "true");
  log.Take();

  Wait(14.9);
  EXPECT_THAT(service.TakeRequests(), IsEmpty());
  Wait(0.2);
  EXPECT_THAT(service.TakeRequests(), ElementsAre("UpdateUserData"));
  Frames(1);
  EXPECT_THAT(log.Take(), ElementsAre("send"));
  Wait(15);
  EXPECT_THAT(service.TakeRequests(), ElementsAre("UpdateUserData")) << "and again 15 s later";
}

// The name is set in the account before the run starts and is not put in the store here, so the
// nickname has to come from the login's answer.
TEST_F(CloudManagerTest, LoginAnswerKeepsTheProfileName) {
  LoginDirectly();
  ASSERT_TRUE(
      core.Core()
          .UpdateDisplayName(core.Core().LoginWithCustomId(kDeviceId, false).value().sessionTicket, "Oinker")
          .ok());
  StartRun(kLeaderboardScreen);
  Frames(1);
  EXPECT_EQ(Cloud().Fields().nickname, "Oinker");
  EXPECT_EQ(Cloud().Fields().nameStatus, "true");
}

// Two answers are outstanding at once: the login's, carrying the old name, and the acceptance of
// the new one. Handled in that order, the new name must stand in the store and in the uploaded
// record.
TEST_F(CloudManagerTest, ANewNameOutlivesALoginAnswerHandledBeforeIt) {
  LoginDirectly();
  ASSERT_TRUE(
      core.Core()
          .UpdateDisplayName(core.Core().LoginWithCustomId(kDeviceId, false).value().sessionTicket, "Oinker")
          .ok());
  store.SetInt("lvl", 3);
  service.SetHold(true);
  StartRun(static_cast<int>(SceneId::ChangeLaguage));
  Object("nameInput").text = "Trotter";
  ASSERT_TRUE(engine->RunOperation("CloudManager.SubmitNameButton").ok());
  // Oldest first: the login answer brings the old profile name, then the new name is accepted.
  service.SetHold(false);
  ReleaseAll();
  Frames(2);
  EXPECT_EQ(store.GetString("nickname"), "Trotter");
  auto record = core.Record();
  ASSERT_TRUE(record.ok() && record.value().has_value());
  EXPECT_NE(record.value()->find(";Trotter;"), std::string::npos) << *record.value();
}

// The flag isSaveLoading drives the handshake: while it is "load" each frame sends another
// GetUserData, and the first answer handled turns it to "false", so the remaining answers are
// dropped without a log line.
TEST_F(CloudManagerTest, WhileLoadingEveryFrameAsksAndOnlyTheFirstAnswerCounts) {
  PutRecord(RecordOfLevel(3));
  store.SetString("isSaveLoading", "load");
  service.SetHold(true);
  StartRun(kLeaderboardScreen);
  Frames(3);
  std::vector<std::string> requests = service.TakeRequests();
  EXPECT_GE(Count(requests, "GetUserData"), 4) << "once at start, then every frame";
  service.ReleaseNewestFirst();
  Frames(1);
  std::vector<std::string> lines = log.Take();
  EXPECT_EQ(Count(lines, "Recieved data!"), 1);
  EXPECT_THAT(lines, Contains("hohoho"));
  EXPECT_EQ(store.GetString("isSaveLoading"), "false");
  EXPECT_EQ(store.GetString("dataIsLoaded"), "true");
  EXPECT_EQ(store.GetInt("lvl"), 3);
  service.SetHold(false);
  Frames(1);
  // The login's answer sends a GetUserData of its own, so what has been sent up to here is
  // discarded before the count.
  service.TakeRequests();
  Frames(3);
  EXPECT_EQ(Count(service.TakeRequests(), "GetUserData"), 0) << "no more asking once handled";
}

// The record that loads in the test above is ignored here because the flag is not "load".
TEST_F(CloudManagerTest, RecordOutsideTheStartUpChangesNothing) {
  PutRecord(RecordOfLevel(3));
  store.SetString("isSaveLoading", "false");
  StartRun(kLeaderboardScreen);
  Frames(2);
  EXPECT_EQ(store.GetInt("lvl"), 0);
  EXPECT_FALSE(store.HasKey("dataIsLoaded"));
  EXPECT_THAT(log.Take(), Not(Contains("Recieved data!")));
}

// A record of level 1 is well formed yet treated like none: dataIsLoaded becomes "non" and nothing
// is written. Rejected records end the same way, with the reason logged before "hahahahi".
TEST_F(CloudManagerTest, LoadOutcomes) {
  struct Case {
    const char* what;
    std::string record;
    std::vector<std::string> lines;
    const char* dataIsLoaded;
    int lvl;
  };
  const std::string good = RecordOfLevel(2);
  // The spliced records are cut from the good one at a separator. For NaN, the search from
  // position 2 in "2;2.5;3.5" finds the separator at 5, giving "2;NaN;3.5"; for the count,
  // skipping 9 characters drops ";18;19;20" and puts 51 in field 13.
  const Case cases[] = {
      {"tutorial level", RecordOfLevel(1), {"Recieved data!", "hahahahi", "hehehe"}, "non", 0},
      {"level 2", good, {"Recieved data!", "hohoho", "hehehe"}, "true", 2},
      {"45 fields",
       good.substr(0, good.rfind(';')),
       {"Recieved data!", "cloud record rejected: 45 fields instead of 46", "hahahahi", "hehehe"},
       "non",
       0},
      {"NaN in a balance",
       "2;NaN" + good.substr(good.find(';', 2)),
       {"Recieved data!", "cloud record rejected: field 1 (pigs) is not a number (NaN)", "hahahahi",
        "hehehe"},
       "non",
       0},
      {"a purchase count above 50",
       good.substr(0, good.find(";18;19;")) + ";18;19;51" + good.substr(good.find(";18;19;") + 9),
       {"Recieved data!", "cloud record rejected: field 13 (up1Click) is outside 0 to 50", "hahahahi",
        "hehehe"},
       "non",
       0},
      {"a level no farm reaches",
       RecordOfLevel(2147483647),
       {"Recieved data!", "cloud record rejected: field 0 (lvl) is outside 0 to 16777216", "hahahahi",
        "hehehe"},
       "non",
       0},
      {"a number that does not read",
       good.substr(0, good.rfind(';')) + ";lots",
       {"Recieved data!", "cloud record rejected: field 45 (blockTime) does not read as a number", "hahahahi",
        "hehehe"},
       "non",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutRecord(c.record);
    // The store outlives each run, so the level 2 case would otherwise leave its values behind for
    // the cases after it.
    store.SetInt("lvl", 0);
    store.SetString("dataIsLoaded", "");
    store.SetString("isSaveLoading", "load");
    store.SetString("pigs", "untouched");
    service.SetHold(true);
    StartRun(kLeaderboardScreen);
    log.Take();
    // The data answer goes first, while the login's is still held; the rest follow and must add no
    // lines, since the log is compared whole.
    ASSERT_TRUE(ReleaseFirst("GetUserData"));
    service.SetHold(false);
    service.Release();
    Frames(1);
    EXPECT_EQ(log.Take(), c.lines);
    EXPECT_EQ(store.GetString("dataIsLoaded"), c.dataIsLoaded);
    EXPECT_EQ(store.GetInt("lvl"), c.lvl);
    if (c.lvl < 2) {
      EXPECT_EQ(store.GetString("pigs"), "untouched") << "nothing of the record is written";
    }
    engine->Shutdown();
  }
}

// No record is put here. The answer still logs "Recieved data!" and settles the flag, with no
// rejection line.
TEST_F(CloudManagerTest, NewAccountHasNoRecord) {
  store.SetString("isSaveLoading", "load");
  service.SetHold(true);
  StartRun(kLeaderboardScreen);
  ASSERT_TRUE(ReleaseFirst("GetUserData"));
  Frames(1);
  EXPECT_THAT(log.Take(), ElementsAre("Recieved data!", "hahahahi", "hehehe"));
  EXPECT_EQ(store.GetString("dataIsLoaded"), "non");
  EXPECT_EQ(store.GetString("isSaveLoading"), "false");
}

TEST_F(CloudManagerTest, FailedRequestsLogOneLineEachWithoutTheDeviceId) {
  service.SetFail(true);
  store.SetString("isSaveLoading", "load");
  StartRun(kLeaderboardScreen);
  Frames(4);
  store.SetString("isSaveLoading", "false");  // lets the last answers in without new requests
  Frames(1);
  std::vector<std::string> requests = service.TakeRequests();
  std::vector<std::string> lines = log.Take();
  // The flag was turned off before the last frame, so no request is left unanswered; equal counts
  // mean one line per failure, none lost or doubled.
  EXPECT_EQ(lines.size(), requests.size());
  for (const std::string& line : lines) {
    EXPECT_THAT(line, HasSubstr("failed")) << line;
    EXPECT_THAT(line, Not(HasSubstr(kDeviceId)));
  }
  Wait(20);
  EXPECT_EQ(Count(service.TakeRequests(), "UpdateUserData"), 0) << "a failed login starts no saves";
}

// The screen that sent the requests is gone when their answers arrive. 31 s covers two save
// periods, so a save routine started by the late login would show.
TEST_F(CloudManagerTest, LateLoginAnswerStartsNoSavesAndLateBoardAddsNoRows) {
  service.SetHold(true);
  store.SetFloat("blockTime", 36000);  // the block screen stays for the hour instead of leading to the farm
  StartRun(kLeaderboardScreen);
  engine->LoadScene(kBlockScreen);  // a screen without a cloud manager
  Frames(1);
  ASSERT_EQ(Screen(), kBlockScreen);
  service.SetHold(false);
  ReleaseAll();
  service.TakeRequests();
  EXPECT_EQ(engine->Find("leaderboardRow"), nullptr);
  Wait(31);
  EXPECT_EQ(Count(service.TakeRequests(), "UpdateUserData"), 0);
}

// The name is sent from screen 0 and its answer held until another screen is showing. Unlike the
// late login and board answers above, this one still takes effect.
TEST_F(CloudManagerTest, LateNameAnswerStillSwitchesToTheFarm) {
  store.SetInt("lvl", 3);
  StartRun(0);
  Frames(2);
  service.SetHold(true);
  Object("nameField").text = "Trotter";
  Tap("BeginButton");
  engine->LoadScene(kBlockScreen);
  Frames(2);
  ASSERT_EQ(Screen(), kBlockScreen);
  service.SetHold(false);
  ReleaseAll();
  Frames(1);
  EXPECT_EQ(Screen(), 1) << "whichever screen shows when the answer comes";
}

}  // namespace
}  // namespace hv::testing
