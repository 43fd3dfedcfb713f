// The timing pieces the play screens share, on fields of both widths.
#include "state/screen_timing.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace hv::testing {
namespace {

class ScreenTimingTest : public ::testing::Test {
 protected:
  // Stores a last session `seconds` before the clock's now. A negative argument puts it in the
  // future, as after the wall clock was set back.
  void AwayFor(int64_t seconds) {
    store->SetString("LastSession", FormatDateTime(AddSeconds(clock.Now(), -static_cast<double>(seconds))));
  }
  // Held by pointer so that a test can swap in an empty store halfway through.
  std::unique_ptr<PreferenceStore> store = MakeMemoryPreferenceStore();
  VirtualClock clock{MakeLocalDateTime(2026, 1, 10, 8, 30, 0)};
  RecordingLog log;
};

// Nothing stored is the normal first start and must not log, while text that does not parse gives
// the same empty result plus one log entry. A last session 30 seconds ahead of the clock comes
// back as -30, not clamped to 0, so callers have to expect negative absences.
TEST_F(ScreenTimingTest, AbsenceIsAbsentSilentlyAndUnreadableWithOneLogLine) {
  EXPECT_EQ(ReadAbsenceSeconds(*store, clock, log), std::nullopt);
  EXPECT_TRUE(log.Take().empty());
  store->SetString("LastSession", "10/01/2026 08:00:00");
  EXPECT_EQ(ReadAbsenceSeconds(*store, clock, log), std::nullopt);
  EXPECT_EQ(log.Take().size(), 1u);
  AwayFor(-30);
  EXPECT_EQ(ReadAbsenceSeconds(*store, clock, log), -30);
}

// A shop's copy holds 32-bit fields: the credit is added in 32-bit floats.
TEST_F(ScreenTimingTest, ShopWidthOfflineStepAddsIn32Bits) {
  // Above 2^24 neighbouring floats are 2 apart, so adding 0.5 to 16777216 changes nothing; a sum
  // kept in double would show the half. The same credit does land in maxProfit, which starts at 0.
  // One second away moves both timers by ten: premiumTime from 1000 to 990, rewardedVideoTimer
  // from 0 to 10.
  float pigs = 16777216, maxProfit = 0, premiumTime = 1000, rewardedVideoTimer = 0;
  OfflineFields fields{&pigs, &maxProfit, &premiumTime, &rewardedVideoTimer, {}, {}};
  AwayFor(1);
  OfflineResult r = OfflineTime(2, 0.5f, fields, *store, clock, log);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.credit, 0.5f);
  EXPECT_EQ(pigs, 16777216.0f) << "2^24 + 0.5 rounds back in 32 bits";
  EXPECT_EQ(maxProfit, 0.5f);
  EXPECT_EQ(premiumTime, 990);
  EXPECT_EQ(rewardedVideoTimer, 10);
}

// With a premium of 0 the step still reports that it ran, yet of the fields passed only the video
// counter moves: 60 seconds at ten a second make 600. The empty entry stands for a field this
// caller does not have.
TEST_F(ScreenTimingTest, UnknownPremiumCreditsNothingButStillMovesTheCounter) {
  double pigs = 10, premiumTime = 500, rewardedVideoTimer = 0;
  float blockTime = 100;
  OfflineFields fields{&pigs, {}, &premiumTime, &rewardedVideoTimer, &blockTime, {}};
  AwayFor(60);
  OfflineResult r = OfflineTime(0, 3, fields, *store, clock, log);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(pigs, 10);
  EXPECT_EQ(premiumTime, 500);
  EXPECT_EQ(blockTime, 100);
  EXPECT_EQ(rewardedVideoTimer, 600);
}

// Without a usable last session there is no absence to apply, so `ran` is false and each field
// passed in keeps its starting value, in both the full step and the block-only one.
TEST_F(ScreenTimingTest, NoOrUnreadableLastSessionMovesNothing) {
  for (const char* stored : {"", "garbage"}) {
    SCOPED_TRACE(stored);
    // A new store for each pass keeps the text of one case from reaching the next.
    store = MakeMemoryPreferenceStore();
    if (*stored) store->SetString("LastSession", stored);
    double pigs = 10, rewardedVideoTimer = 5, offlineMoney = 7;
    OfflineFields fields{&pigs, {}, {}, &rewardedVideoTimer, {}, &offlineMoney};
    EXPECT_FALSE(OfflineTime(1, 3, fields, *store, clock, log).ran);
    EXPECT_EQ(pigs, 10);
    EXPECT_EQ(rewardedVideoTimer, 5);
    EXPECT_EQ(offlineMoney, 7);
    float blockTime = 50;
    EXPECT_FALSE(OfflineTimeBlock(&blockTime, *store, clock, log).ran);
    EXPECT_EQ(blockTime, 50);
  }
}

// The block falls by ten for each second away: 600 seconds take 6000 off 36000.
TEST_F(ScreenTimingTest, BlockScreenCopyOnlyLowersTheBlock) {
  float blockTime = 36000;
  AwayFor(600);
  EXPECT_TRUE(OfflineTimeBlock(&blockTime, *store, clock, log).ran);
  EXPECT_EQ(blockTime, 30000);
}

// The exact comparisons pin the arithmetic to the argument's type: 0.3 / 10 * 2 differs in its
// last bits between float and double. The premium factor depends only on the sign of the remaining
// time: 0 and -5 give 1, while 0.5 already gives 2.
TEST_F(ScreenTimingTest, IdleIncomeKeepsItsWidth) {
  EXPECT_EQ(IdleIncome(0.3, 2), 0.3 / 10 * 2);
  EXPECT_EQ(IdleIncome(0.3f, 2), 0.3f / 10 * 2.0f);
  EXPECT_EQ(PremiumFactor(0), 1);
  EXPECT_EQ(PremiumFactor(-5), 1);
  EXPECT_EQ(PremiumFactor(0.5), 2);
}

// A bare component to own routines on a real engine.
class Probe : public engine::Component {};

// Runs the routines on an engine where only scene 2 has a layout, with a Probe as its controller.
// Other scene numbers load empty, which is enough to test leaving a screen.
class ScreenRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.Register("Probe", [](const nlohmann::json&) { return std::make_unique<Probe>(); });
    engine = std::make_unique<engine::Engine>(registry, [](int scene) -> std::optional<nlohmann::json> {
      if (scene != 2) return std::nullopt;
      return nlohmann::json::parse(R"({"controller": "Probe", "objects": [
        {"name": "root", "components": [{"type": "Probe"}]},
        {"name": "snow", "active": false}, {"name": "tree", "active": false}]})");
    });
    engine->LoadScene(2);
    engine->Frame(0.02);
  }
  // Plays `s` seconds at 50 frames a second. Adding 0.5 rounds the frame count to the nearest
  // whole, so a product just under 49 does not lose a frame.
  void Seconds(double s) {
    for (int i = 0; i < static_cast<int>(s * 50 + 0.5); ++i) engine->Frame(0.02);
  }
  // The controller of the scene now loaded. Call it again after a scene change instead of keeping
  // the reference.
  engine::Component& Owner() { return *engine->Controller(); }

  engine::ComponentRegistry registry;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<PreferenceStore> store = MakeMemoryPreferenceStore();
};

// The checks sit one frame either side of the period, at 0.98 and 1.02 seconds, so they do not
// depend on how sums of 0.02 round at exactly 1. By then premiumTime has had ten 0.1 s steps, 3 -
// 10 = -7. Loading another scene ends the routines along with their owner, which matters because
// they hold pointers and references to the owner's data.
TEST_F(ScreenRoutinesTest, RepeatingStepsRunOncePerPeriodAndEndWithTheScreen) {
  int saves = 0;
  float premiumTime = 3;
  StartSaveDataRoutine(Owner(), 1, [&saves] { ++saves; });
  StartPremiumTime(Owner(), &premiumTime);
  Seconds(0.98);
  EXPECT_EQ(saves, 0);
  Seconds(0.04);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(premiumTime, -7) << "keeps counting below 0";
  Seconds(2);
  EXPECT_EQ(saves, 3);
  engine->LoadScene(3);
  engine->Frame(0.02);
  Seconds(2);
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(engine->LiveRoutineCount(), 0u);
}

// A device that renders every 0.2 s: a 0.1 s step runs once a frame, so half its periods are lost.
TEST_F(ScreenRoutinesTest, SlowFramesRunAStepOncePerFrameWithoutCatchingUp) {
  int steps = 0;
  StartRepeating(Owner(), 0.1, [&steps] { ++steps; });
  for (int i = 0; i < 10; ++i) engine->Frame(0.2);
  EXPECT_EQ(steps, 10) << "two seconds at 0.2 s a frame";
}

// The stored text must match "true" exactly; "True" leaves the objects hidden. The null entry
// checks that an object absent from a layout is skipped.
TEST_F(ScreenRoutinesTest, WinterShowsTheGivenObjectsOnlyWhenTrue) {
  std::vector<engine::GameObject*> winter{engine->Find("snow"), nullptr, engine->Find("tree")};
  store->SetString("isWinter", "True");
  EXPECT_FALSE(CheckWinter(*store, winter));
  EXPECT_FALSE(engine->Find("snow")->ActiveSelf());
  store->SetString("isWinter", "true");
  EXPECT_TRUE(CheckWinter(*store, winter));
  EXPECT_TRUE(engine->Find("snow")->ActiveSelf());
  EXPECT_TRUE(engine->Find("tree")->ActiveSelf());
}

// Both offers lead to scene 5, but only PigsOffer sets "isOffer". It does so at once, before the
// frame that changes the scene, so the flag is already stored when the shop starts.
TEST_F(ScreenRoutinesTest, OffersLeadToThePremiumShop) {
  MoneyPigsOffer(Owner());
  EXPECT_EQ(store->GetString("isOffer"), "");
  engine->Frame(0.02);
  EXPECT_EQ(engine->CurrentScene(), 5);
  engine->LoadScene(2);
  engine->Frame(0.02);
  PigsOffer(Owner(), *store);
  EXPECT_EQ(store->GetString("isOffer"), "true");
  engine->Frame(0.02);
  EXPECT_EQ(engine->CurrentScene(), 5);
}

}  // namespace
}  // namespace hv::testing
