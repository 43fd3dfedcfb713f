// The window's frames keep to 60 a second of real time whatever the display's refresh rate, and the
// farm's income and the premium's run-down with them.
#include "app/frame_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"

namespace hv::testing {

using namespace hv::app;

namespace {

constexpr uint64_t kNanos = 1000000000;

// The clock tick of the display's k-th refresh at `hertz`.
uint64_t Refresh(uint64_t k, uint64_t hertz) { return k * kNanos / hertz; }

TEST(FramePacer, RunsSixtyFramesASecondAtEveryRefreshRate) {
  for (uint64_t hertz : {24u, 30u, 50u, 59u, 60u, 75u, 90u, 120u, 144u, 165u, 240u, 360u}) {
    SCOPED_TRACE(std::to_string(hertz) + " Hz");
    FramePacer pacer(kNanos, 0);
    int64_t frames = 0;
    int most = 0;
    for (uint64_t k = 1; k <= hertz * 10; ++k) {
      const int due = pacer.Due(Refresh(k, hertz));
      frames += due;
      most = std::max(most, due);
    }
    EXPECT_EQ(frames, 600) << "ten seconds";
    EXPECT_EQ(pacer.FramesRun(), 600);
    EXPECT_LE(most, static_cast<int>((60 + hertz - 1) / hertz)) << "no bunching beyond the rate's share";
  }
}

TEST(FramePacer, TheNextFrameFallsDueAtItsSixtiethAndAStallIsNotPlayedBack) {
  FramePacer pacer(600, 1000);  // a clock of 600 ticks a second: a frame every 10 ticks
  EXPECT_EQ(pacer.Due(999), 0) << "before the start";
  // A frame may run two ticks (a quarter of a frame) early.
  EXPECT_EQ(pacer.NextDueTicks(), 1008u);
  EXPECT_EQ(pacer.Due(1007), 0);
  EXPECT_EQ(pacer.Due(1008), 1);
  EXPECT_EQ(pacer.Due(1010), 0) << "a frame runs once";
  EXPECT_EQ(pacer.NextDueTicks(), 1018u);
  EXPECT_EQ(pacer.Due(1045), 3);
  EXPECT_EQ(pacer.NextDueTicks(), 1048u);
  // Ten seconds asleep: a quarter of a second is played back, and the frames go on from now.
  EXPECT_EQ(pacer.Due(1045 + 6000), FramePacer::kMaxCatchUp);
  EXPECT_EQ(pacer.Due(1045 + 6000 + 10), 1);
  EXPECT_EQ(pacer.FramesRun(), 1 + 3 + FramePacer::kMaxCatchUp + 1);

  // A clock whose rate 60 does not divide still gives sixty frames a second, each waited for.
  FramePacer odd(1000, 0);
  int frames = 0;
  for (uint64_t t = 0; t <= 1000; ++t) {
    const uint64_t next = odd.NextDueTicks();
    const int due = odd.Due(t);
    EXPECT_EQ(due > 0, t >= next) << "tick " << t;
    frames += due;
  }
  EXPECT_EQ(frames, 60);
}

struct Earned {
  float pigs;
  float premiumTime;
};

// Two minutes on the idle farm with the display refreshing at `hertz`, paced as the window paces it.
Earned IdleFarm(uint64_t hertz) {
  RecordingLog log;
  AppKeyboard keyboard;
  RecordingAudioPlayer audio;
  RecordingStorePage storePage;
  GameRunSettings settings;
  settings.culture = "en-US";
  settings.now = MakeLocalDateTime(2026, 6, 15, 12, 0, 0);
  settings.firstScreen = 1;
  settings.logToStderr = false;
  GameRun run(settings, FrontEndServices{storePage, keyboard, audio});
  PreferenceStore& store = run.Store();
  store.SetString("language", "en");
  store.SetInt("lvl", 12);
  store.SetFloat("pigs", 0.0f);
  store.SetFloat("moneyTime", 17.0f);  // a tick's income whose sum differs with every missed tick
  store.SetFloat("premiumTime", 100000.0f);
  run.Frame(0);
  FramePacer pacer(kNanos, 0);
  for (uint64_t k = 1; k <= hertz * 120; ++k) {
    const int due = pacer.Due(Refresh(k, hertz));
    for (int i = 0; i < due; ++i) run.Frame(FramePacer::kFrameSeconds);
  }
  run.SetPaused(true);
  return {store.GetFloat("pigs"), store.GetFloat("premiumTime")};
}

TEST(FramePacer, TheFarmEarnsAndThePremiumRunsDownAlikeAtEveryRefreshRate) {
  const Earned at60 = IdleFarm(60);
  EXPECT_NEAR(at60.pigs, 17.0f * 2 * 120, 17.0f * 2) << "twice the income a second, with premium";
  EXPECT_LT(at60.premiumTime, 100000.0f);
  for (uint64_t hertz : {30u, 75u, 144u, 165u, 240u}) {
    SCOPED_TRACE(std::to_string(hertz) + " Hz");
    const Earned earned = IdleFarm(hertz);
    EXPECT_EQ(earned.pigs, at60.pigs);
    EXPECT_EQ(earned.premiumTime, at60.premiumTime);
  }
}

// A gap the loop spent ready without a core (the machine busy with other work) counts on the wall
// clock and not as the game's own; the ready time counts only inside the gap it fell in.
TEST(FrameTimes, TheLongestGapIsToldWithAndWithoutTheWaitsForACore) {
  struct Run {
    double at, ready;  // seconds
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    int64_t wallMs, ownMs;
  };
  const Case cases[] = {
      {"steady frames", {{1.000, 0}, {1.017, 0}, {1.034, 0}}, 17, 17},
      {"a long gap waiting for a core", {{1.000, 0}, {1.017, 0}, {1.067, 0.040}, {1.084, 0.040}}, 50, 17},
      {"a long gap of the game's own", {{1.000, 0.5}, {1.040, 0.5}, {1.057, 0.5}}, 40, 40},
      {"ready time before the first run", {{1.000, 3}, {1.030, 3.001}}, 30, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameTimes times;
    for (const Run& r : c.runs) times.Ran(r.at, 1, true, r.ready);
    const std::string text = times.Text();
    EXPECT_NE(text.find("longest_gap_ms " + std::to_string(c.wallMs) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("longest_gap_less_core_waits_ms " + std::to_string(c.ownMs) + "\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace hv::testing
