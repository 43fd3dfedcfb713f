// The memory backend as the game meets it: through the run's main loop, answers held, released in any
// order or failed, the login kept across runs, and the operator's controls of the driver.
#include "services/memory_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/backend_fixture.h"
#include "services/controlled_backend.h"

namespace hv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kDevice[] = "device-7f3a9c11-secret";

class MemoryBackendTest : public ::testing::Test {
 protected:
  MemoryBackend core;
  ControlledBackend service{core};
  BackendRun run{service};
};

TEST_F(MemoryBackendTest, AnswersComeOnALaterFrameNeverInsideTheCall) {
  run.Login(kDevice);
  run.Title();
  run.Data();
  EXPECT_THAT(run.Take(), IsEmpty());
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login new name=", "title Version=66", "data"));
  EXPECT_THAT(service.TakeRequests(), ElementsAre("LoginWithCustomID", "GetTitleData", "GetUserData"));
  EXPECT_THAT(service.TakeRequests(), IsEmpty());
}

TEST_F(MemoryBackendTest, OnlyTheNewestRequestNamesAreKeptUntilAskedFor) {
  for (size_t i = 0; i < ControlledBackend::kKeptRequestNames + 2; ++i) run.Title();
  run.Data();
  run.Frames(1);
  std::vector<std::string> kept = service.TakeRequests();
  EXPECT_EQ(kept.size(), ControlledBackend::kKeptRequestNames);
  EXPECT_EQ(kept.back(), "GetUserData");
}

TEST_F(MemoryBackendTest, OneAccountPerDeviceAndProfileOnlyWhenAsked) {
  run.Login(kDevice);
  run.Frames(1);
  std::string first = run.playerId;
  run.Name("Hrumpel");
  run.Login(kDevice, /*wantProfile=*/false);
  run.Login(kDevice);
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login new name=", "name Hrumpel", "login known no-profile",
                                      "login known name=Hrumpel"));
  EXPECT_EQ(run.playerId, first);
}

TEST_F(MemoryBackendTest, RequestsBeforeAnyLoginFailAndLoginIsKeptAcrossRuns) {
  run.Data();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("error GetUserData failed: Unauthorized: not logged in"));

  run.Login(kDevice);
  run.Save("2;5");
  run.Score(2);
  run.Frames(1);
  run.Take();
  run.End();

  // The game is restarted; the service and its client's login are still there.
  BackendRun next(service);
  next.Data();
  next.Board();
  next.Frames(1);
  EXPECT_THAT(next.Take(), ElementsAre("data data=2;5", "board 0:=2"));
}

TEST_F(MemoryBackendTest, HeldAnswersWaitAndAreReleasedInAnyOrder) {
  run.Login(kDevice);
  run.Frames(1);
  run.Take();

  service.SetHold(true);
  run.Title();
  run.Data();
  run.Save("3;x");
  run.Board();
  run.Frames(3);
  EXPECT_THAT(run.Take(), IsEmpty());
  EXPECT_THAT(service.HeldOperations(),
              ElementsAre("GetTitleData", "GetUserData", "UpdateUserData", "GetLeaderboard"));

  EXPECT_TRUE(service.ReleaseAt(1));  // the data request answered first, before the save it preceded
  EXPECT_FALSE(service.ReleaseAt(3));
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("data"));

  service.ReleaseNewestFirst();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("board", "saved 3;x", "title Version=66"));

  // Turning the hold off lets new answers through; those held before wait for a release.
  run.Title();
  service.SetHold(false);
  run.Data();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("data data=3;x"));
  service.Release();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("title Version=66"));
  EXPECT_THAT(service.HeldOperations(), IsEmpty());
}

TEST_F(MemoryBackendTest, ReleaseDeliversOldestFirstAndAnswersAfterTheRunAreDropped) {
  service.SetHold(true);
  run.Login(kDevice);
  run.Data();
  run.Title();
  service.Release();
  EXPECT_THAT(run.Take(), IsEmpty()) << "released answers still wait for the next frame";
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login new name=", "data", "title Version=66"));

  run.Data();
  run.End();
  service.Release();
  run.Frames(1);
  EXPECT_THAT(run.Take(), IsEmpty());
}

TEST_F(MemoryBackendTest, FailingRequestsReportAndChangeNothing) {
  run.Login(kDevice);
  run.Save("2;keep");
  run.Score(4);
  run.Frames(1);
  run.Take();

  service.SetFail(true);
  run.Login(kDevice);
  run.Name("Hrumpel");
  run.Title();
  run.Data();
  run.Save("2;lost");
  run.Score(9);
  run.Board();
  EXPECT_THAT(run.Take(), IsEmpty());
  run.Frames(1);
  EXPECT_THAT(run.Take(),
              ElementsAre("error LoginWithCustomID failed: Unavailable: the service did not answer",
                          "error UpdateUserTitleDisplayName failed: Unavailable: the service did not answer",
                          "error GetTitleData failed: Unavailable: the service did not answer",
                          "error GetUserData failed: Unavailable: the service did not answer",
                          "error UpdateUserData failed: Unavailable: the service did not answer",
                          "error UpdatePlayerStatistics failed: Unavailable: the service did not answer",
                          "error GetLeaderboard failed: Unavailable: the service did not answer"));

  service.SetFail(false);
  EXPECT_EQ(*core.Record(), "2;keep");
  run.Board();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("board 0:=4"));
}

TEST_F(MemoryBackendTest, RefusedRequestsAreErrorAnswersWithoutCredentials) {
  run.Login(kDevice);
  run.Frames(1);
  BackendRun other(service);  // shares the service; the client's login is now the other device's
  other.Login("another-device");
  other.Name("Hrumpel");
  other.Frames(1);
  other.Take();
  run.Login(kDevice);
  run.Frames(1);
  run.Take();

  struct Case {
    const char* what;
    std::function<void()> send;
    const char* report;
  };
  const Case cases[] = {
      {"name taken in another case", [&] { run.Name("hRUMPEL"); },
       "UpdateUserTitleDisplayName failed: NameTaken"},
      {"name too short", [&] { run.Name("ab"); }, "UpdateUserTitleDisplayName failed: InvalidArgument"},
      {"name with a separator", [&] { run.Name("Pig;gy"); },
       "UpdateUserTitleDisplayName failed: InvalidArgument"},
      {"oversized device id", [&] { run.Login(std::string(300, 'k') + kDevice); },
       "LoginWithCustomID failed: InvalidArgument"},
  };
  for (const auto& c : cases) {
    c.send();
    run.Frames(1);
    auto answers = run.Take();
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_THAT(answers[0], HasSubstr(c.report)) << c.what;
    EXPECT_THAT(answers[0], Not(HasSubstr(kDevice))) << c.what;
    EXPECT_THAT(answers[0], Not(HasSubstr("kkkk"))) << c.what;
  }
}

TEST_F(MemoryBackendTest, OperatorControls) {
  EXPECT_EQ(core.Record().status().code(), backend::StatusCode::kUnauthorized);
  EXPECT_EQ(core.PutRecord("2;x").code(), backend::StatusCode::kUnauthorized);

  ASSERT_TRUE(core.SetTitleData("Version", "67").ok());
  run.Login(kDevice);
  run.Title();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login new name=", "title Version=67"));

  EXPECT_EQ(*core.Record(), std::nullopt);
  ASSERT_TRUE(core.PutRecord("5;1;2").ok());
  run.Data();
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("data data=5;1;2"));
  EXPECT_EQ(*core.Record(), "5;1;2");
}

TEST_F(MemoryBackendTest, LeaderboardTopHundredWithPlacesFromOne) {
  auto& players = core.Core();
  for (int i = 0; i < 150; ++i) {
    auto login = players.LoginWithCustomId("farm-" + std::to_string(i), true);
    ASSERT_TRUE(login.ok());
    if (i % 2) {
      ASSERT_TRUE(players.UpdateDisplayName(login->sessionTicket, "Farmer" + std::to_string(i)).ok());
    }
    ASSERT_TRUE(players.UpdateStatistic(login->sessionTicket, kTopFarmersStatistic, i).ok());
  }
  auto board = core.Leaderboard();
  ASSERT_TRUE(board.ok());
  ASSERT_EQ(board->size(), 100u);
  EXPECT_EQ((*board)[0].position, 0);
  EXPECT_EQ((*board)[0].displayName, "Farmer149");
  EXPECT_EQ((*board)[0].value, 149);
  EXPECT_EQ((*board)[1].displayName, "") << "a player who never set a name";
  EXPECT_EQ((*board)[99].value, 50);

  run.Login(kDevice);
  run.Board(3);
  run.Frames(1);
  EXPECT_THAT(run.Take(), ElementsAre("login new name=", "board 0:Farmer149=149 1:=148 2:Farmer147=147"));
}

}  // namespace
}  // namespace hv::testing
