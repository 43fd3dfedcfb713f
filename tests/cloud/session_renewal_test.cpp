// A screen that met a lost session logs in again, at most once every 30 s, and carries on: a game
// started while the service could not be reached plays on once it is back, without a change of
// screen; every failed request still ends in its one log line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.h"

namespace hv::testing {

// Logins go to the run's backend, are refused as by an unreachable service, or wait until released;
// the other requests always go through. Records the play time of every login sent.
class LoginGate : public ForwardingBackend {
 public:
  enum class Mode { kForward, kRefuse, kHold };

  void LoginWithCustomId(const std::string& id, bool create, bool profile,
                         std::function<void(const LoginAnswer&)> ok, ErrorHandler err) override {
    loginTimes.push_back(now());
    if (mode == Mode::kRefuse) {
      // Answered on a later frame, like any other.
      post([err] { err(BackendError{"LoginWithCustomID", "Unavailable: down", "Unavailable"}); });
    } else if (mode == Mode::kHold) {
      held.push_back(
          [this, id, create, profile, ok, err] { target->LoginWithCustomId(id, create, profile, ok, err); });
    } else {
      target->LoginWithCustomId(id, create, profile, std::move(ok), std::move(err));
    }
  }

  Mode mode = Mode::kForward;
  std::function<double()> now;
  std::function<void(std::function<void()>)> post;
  std::vector<double> loginTimes;
  std::vector<std::function<void()>> held;
};

namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::Ge;
using ::testing::Le;

constexpr int kFarmScreen = 1;
constexpr int kLeaderboardScreen = 9;

class SessionRenewalTest : public CloudGameTest {
 protected:
  // Starts a run whose logins pass through the gate.
  void StartGatedRun(int scene) {
    if (engine) engine->Shutdown();
    engine = std::make_unique<engine::Engine>(
        registry, engine::MakeFileLayoutProvider(LayoutDirectory(), LayoutFileNames()));
    run = std::make_unique<MainLoopBackend>(service, engine->Poster());
    gate.target = run.get();
    gate.now = [this] { return engine->Time(); };
    gate.post = engine->Poster();
    forward.target = &gate;
    engine->LoadScene(scene);
    Frames(1);
  }
  // A player of level 3 who has played on this device before.
  void ReturningPlayer() {
    store.SetInt("lvl", 3);
    store.SetString("nickname", "Hrusha");
  }

  LoginGate gate;
};

TEST_F(SessionRenewalTest, AStartWhileTheServiceIsDownGoesOnOnceItIsBack) {
  service.SetFail(true);
  StartRun(0);
  Wait(3);
  ASSERT_FALSE(Shown("bg"));
  service.SetFail(false);
  Wait(1);
  EXPECT_TRUE(Shown("bg")) << "the version check and the load came in: the registration panel opens";
  EXPECT_EQ(Text("consoleText"), "Пройдите регистрацию.");
  std::vector<std::string> requests = service.TakeRequests();
  EXPECT_EQ(Count(requests, "LoginWithCustomID"), 2);
  EXPECT_EQ(Count(requests, "GetTitleData"), 1);
  std::vector<std::string> lines = log.Take();
  EXPECT_EQ(Count(lines, "LoginWithCustomID failed: Unavailable: the service did not answer"), 1);
  EXPECT_THAT(lines, Contains("GetUserData failed: Unauthorized: not logged in"))
      << "the request that met no session still has its log line";
}

TEST_F(SessionRenewalTest, AFarmThatStartedWithoutASessionSavesOnceTheServiceIsBack) {
  ReturningPlayer();
  gate.mode = LoginGate::Mode::kRefuse;
  StartGatedRun(kFarmScreen);
  gate.mode = LoginGate::Mode::kForward;
  Wait(5);
  std::vector<std::string> lines = log.Take();
  EXPECT_THAT(lines, Contains("send"));
  auto record = core.Record();
  ASSERT_TRUE(record.ok()) << record.status().ToString();
  ASSERT_TRUE(record->has_value());
  EXPECT_EQ(record->value().substr(0, 2), "3;");

  // The renewed login started the screen's own 15-second saves, once.
  Wait(1);
  service.TakeRequests();
  Wait(60);
  EXPECT_EQ(Count(service.TakeRequests(), "LoginWithCustomID"), 0);
}

TEST_F(SessionRenewalTest, RenewalsComeAtMostOnceEvery30Seconds) {
  ReturningPlayer();
  gate.mode = LoginGate::Mode::kRefuse;
  StartGatedRun(kFarmScreen);
  Wait(95);
  // The farm saves every 2 s and each save meets no session; the service stays down for logins.
  ASSERT_GE(gate.loginTimes.size(), 4u) << "the screen's own login and a renewal about every 30 s";
  std::vector<double> gaps;
  for (size_t i = 2; i < gate.loginTimes.size(); ++i)
    gaps.push_back(gate.loginTimes[i] - gate.loginTimes[i - 1]);
  EXPECT_THAT(gaps, Each(Ge(kSessionRenewalSeconds)));
  EXPECT_THAT(gaps, Each(Le(kSessionRenewalSeconds + 2.1))) << "the next failure after the wait renews";
  EXPECT_EQ(Count(log.Take(), "send"), 0);
}

TEST_F(SessionRenewalTest, NoRenewalWhileALoginIsOnItsWayOrAcceptedSince) {
  gate.mode = LoginGate::Mode::kHold;
  StartGatedRun(kLeaderboardScreen);
  Wait(40);
  EXPECT_EQ(gate.loginTimes.size(), 1u) << "the screen's own login is still on its way";
  EXPECT_THAT(log.Take(), Contains("GetLeaderboard failed: Unauthorized: not logged in"));

  // Requests sent before the login was accepted fail after it: the accepted login stands.
  gate.mode = LoginGate::Mode::kForward;
  service.SetHold(true);
  store.SetString("isSaveLoading", "load");
  Frames(1);
  store.SetString("isSaveLoading", "false");
  gate.held.front()();
  ASSERT_TRUE(ReleaseFirst("LoginWithCustomID"));
  service.SetHold(false);
  service.Release();
  Frames(1);
  EXPECT_THAT(log.Take(), Contains("GetUserData failed: Unauthorized: not logged in"));
  Frames(1);
  service.TakeRequests();
  Wait(61);
  EXPECT_EQ(gate.loginTimes.size(), 1u);
  EXPECT_EQ(Count(service.TakeRequests(), "UpdateUserData"), 4) << "one save routine, every 15 s";
}

}  // namespace
}  // namespace hv::testing
