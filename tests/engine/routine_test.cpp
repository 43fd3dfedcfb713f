// Timed routines: when they run, that they never drift or catch up, stopping them, and many of them.
#include <cmath>
#include <limits>

#include "engine_fixture.h"

namespace hv::testing {

using namespace hv::engine;

namespace {

using ::testing::ElementsAre;

class RoutineTest : public EngineTest {
 protected:
  // Plays frame 1 and empties the log, so each test starts between frames on a running screen. The
  // first frame a test plays is frame 2.
  void SetUp() override {
    Screen(0, {Probed("A"), Probed("B")});
    Make();
    Frames(1);
    Take();
  }
  // Runs frames until `ran` is set, at most `limit`; the number of frames it took, or -1.
  int FramesUntil(const bool& ran, double dt, int limit = 200) {
    // The flag is read after the frame, so 1 means the routine ran in the first frame played here.
    for (int i = 1; i <= limit; ++i) {
      engine->Frame(dt);
      if (ran) return i;
    }
    return -1;
  }
};

struct FirstRunCase {
  const char* name;
  double dt;
  double wait;
  const char* startedIn;  // "between" frames, in "A.Update", or in a "routine"
  int frames;             // frames from the start until it runs; -1: not within 200 frames
};

class FirstRunTest : public RoutineTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRunTest, RunsOnTheFirstFrameAfterAtLeastItsWait) {
  const FirstRunCase& c = GetParam();
  bool ran = false;
  int64_t startedAt = -1;
  // Notes the frame count at the moment of the start, because the start may happen inside a frame.
  // In tenth_from_an_update the hook starts the routine in frame 2 and it runs in frame 8.
  // FramesUntil returns 7, but the wait took 8 - 2 = 6 frames.
  auto start = [&] {
    startedAt = engine->FrameCount();
    engine->StartRoutine(&Get("A"), c.wait, [&ran] { ran = true; });
  };
  const std::string in = c.startedIn;
  if (in == "between") {
    start();
  } else if (in == "routine") {
    // This outer routine runs in the next frame and calls `start` in the middle of a pass. The
    // inner zero wait must then hold until the frame after, which gives 1 and not 0.
    engine->StartRoutine(nullptr, 0, start);
  } else {
    On(in, [&](Probe&) {
      // The hook must fire once: left in place, it would start another routine in every frame and
      // move `startedAt` along with it.
      world.hooks.clear();
      start();
    });
  }
  int took = FramesUntil(ran, c.dt);
  if (c.frames < 0) {
    EXPECT_EQ(took, -1);
  } else {
    ASSERT_NE(took, -1);
    EXPECT_EQ(engine->FrameCount() - startedAt, c.frames);
  }
}

// The expected count is the first whole number of frames that covers the wait. At 0.05 s a frame,
// a wait of 0.12 s is not over after 2 frames (0.10) but is after 3 (0.15). At 60 fps six frames
// make exactly 0.1 s, and rounding in the summed clock must not push the run to a seventh.
INSTANTIATE_TEST_SUITE_P(
    Waits, FirstRunTest,
    ::testing::Values(FirstRunCase{"tenth_at_60fps", 1.0 / 60, 0.1, "between", 6},
                      FirstRunCase{"tenth_from_an_update", 1.0 / 60, 0.1, "A.Update", 6},
                      FirstRunCase{"tenth_from_a_late_step", 1.0 / 60, 0.1, "A.Late", 6},
                      FirstRunCase{"one_frame_at_60fps", 1.0 / 60, 1.0 / 60, "between", 1},
                      FirstRunCase{"zero_between_frames", 1.0 / 60, 0, "between", 1},
                      FirstRunCase{"zero_from_a_routine_waits_a_frame", 1.0 / 60, 0, "routine", 1},
                      FirstRunCase{"not_before_the_wait_at_20fps", 0.05, 0.12, "between", 3},
                      FirstRunCase{"shorter_than_a_frame_at_5fps", 0.2, 0.1, "between", 1},
                      FirstRunCase{"negative_is_zero", 1.0 / 60, -3, "between", 1},
                      FirstRunCase{"nan_is_zero", 1.0 / 60, std::nan(""), "between", 1},
                      FirstRunCase{"infinite_never", 1.0 / 60, std::numeric_limits<double>::infinity(),
                                   "between", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A routine that starts a fresh instance of itself each time it runs.
struct Repeater {
  Engine* engine;
  GameObject* owner;
  double every;
  std::vector<int64_t> frames;
  // The next wait is counted from the frame in which this run happens, not from the moment it was
  // due. The step keeps `this`, so a Repeater must stay at its address while frames are played.
  void Arm() {
    engine->StartRoutine(owner, every, [this] {
      frames.push_back(engine->FrameCount());
      Arm();
    });
  }
};

TEST_F(RoutineTest, RepeatsEverySixFramesAt60FpsWithoutDriftFor10Minutes) {
  Repeater r{engine.get(), &Get("A"), 0.1, {}};
  r.Arm();
  // 36,000 frames at six frames a run make the 6000 runs expected below. A single wait stretched
  // to seven frames would fail the check on gaps. The log is emptied in each frame so that it does
  // not grow through the whole run.
  for (int i = 0; i < 60 * 600; ++i) {
    engine->Frame(1.0 / 60);
    world.log.clear();
  }
  ASSERT_EQ(r.frames.size(), 6000u);
  for (size_t i = 1; i < r.frames.size(); ++i) ASSERT_EQ(r.frames[i] - r.frames[i - 1], 6) << "run " << i;
}

// Only one instance is waiting at a time, and the one armed during a pass cannot run in that same
// pass. Each frame therefore gives one run however many periods it spans: ten frames of 0.2 s give
// 10, and the 3 s stall, 30 periods long, adds just one.
TEST_F(RoutineTest, LostPeriodsAreNotCaughtUp) {
  Repeater r{engine.get(), &Get("A"), 0.1, {}};
  r.Arm();
  Frames(10, 0.2);  // 5 fps: two periods pass in every frame
  EXPECT_EQ(r.frames.size(), 10u);
  Frames(1, 3.0);  // a long stall
  EXPECT_EQ(r.frames.size(), 11u);
}

TEST_F(RoutineTest, ZeroWaitRepeaterRunsOncePerFrame) {
  Repeater r{engine.get(), &Get("A"), 0, {}};
  r.Arm();
  Frames(5);
  // Frame 1 was played in SetUp. Each new instance is armed inside a pass and waits for the next
  // one, so a zero wait does not loop within a frame.
  EXPECT_THAT(r.frames, ElementsAre(2, 3, 4, 5, 6));
}

TEST_F(RoutineTest, DueTogetherRunInDueThenStartOrder) {
  std::vector<std::string> order;
  const std::vector<std::pair<std::string, double>> waits = {
      {"late", 0.2}, {"first", 0.1}, {"second", 0.1}, {"early", 0.05}};
  for (const auto& [name, wait] : waits) {
    engine->StartRoutine(nullptr, wait, [&order, name = name] { order.push_back(name); });
  }
  // One frame of 0.5 s makes all four due in the same pass. The due time decides first, and the
  // two waits of 0.1 s then keep the order of their starts.
  Frames(1, 0.5);
  EXPECT_THAT(order, ElementsAre("early", "first", "second", "late"));
}

TEST_F(RoutineTest, StoppedRoutinesNeverRun) {
  std::vector<std::string> ran;
  auto mark = [&ran](const std::string& name) { return [&ran, name] { ran.push_back(name); }; };
  RoutineId early = engine->StartRoutine(nullptr, 0.05, mark("early"));
  // Both ids are captured by reference because they are not known yet when the steps are made.
  // `sameFrame` is set by a later start, `startedInPass` by the stopper as it runs.
  RoutineId sameFrame = 0;
  RoutineId startedInPass = 0;
  engine->StartRoutine(nullptr, 0.1, [&] {
    ran.push_back("stopper");
    engine->StopRoutine(sameFrame);  // due in this same frame, later in order
    startedInPass = engine->StartRoutine(nullptr, 0, mark("started in the pass"));
  });
  sameFrame = engine->StartRoutine(nullptr, 0.1, mark("same frame"));
  engine->StartRoutine(nullptr, 0.1, [&] {
    ran.push_back("second stopper");
    engine->StopRoutine(startedInPass);  // waiting for the next frame
  });
  engine->StopRoutine(early);
  engine->StopRoutine(early);   // twice
  engine->StopRoutine(987654);  // never started
  // The two stoppers and "same frame" are left. Stopping an id twice, or one that was never given
  // out, takes nothing else away.
  EXPECT_EQ(engine->LiveRoutineCount(), 3u);
  // The second frame reaches 0.1 s. The stopper runs first, removes "same frame" from the pass
  // under way and starts a routine that has to wait a frame. The second stopper, still in that
  // pass, ends it before it can run.
  Frames(10, 0.05);
  EXPECT_THAT(ran, ElementsAre("stopper", "second stopper"));
  EXPECT_EQ(engine->LiveRoutineCount(), 0u);
}

TEST_F(RoutineTest, RoutinesOfADestroyedOwnerEnd) {
  bool ran = false;
  GameObject& a = Get("A");
  for (int i = 0; i < 3; ++i) engine->StartRoutine(&a, 0.1 * i, [&ran] { ran = true; });
  RoutineId kept = engine->StartRoutine(&Get("B"), 0.1, [] {});
  EXPECT_NE(kept, 0u);
  engine->Destroy(&a);
  // The count falls as soon as Destroy returns, with no frame in between; only B's routine is
  // left.
  EXPECT_EQ(engine->LiveRoutineCount(), 1u);
  EXPECT_EQ(engine->StartRoutine(&a, 0, [&ran] { ran = true; }), 0u) << "a destroyed owner takes none";
  Frames(30);
  EXPECT_FALSE(ran);
}

TEST_F(RoutineTest, FiftyThousandLiveRoutines) {
  constexpr int kCount = 50'000;
  std::vector<GameObject*> owners = {&Get("A"), &Get("B")};
  std::vector<RoutineId> ids;
  int ran = 0;
  for (int i = 0; i < kCount; ++i) {
    // Waits run from 0 to 0.99 s. As 100 is even, `i` and `i % 100` are both even or both odd, so
    // A holds the even hundredths and B the odd ones.
    ids.push_back(engine->StartRoutine(owners[i % 2], 0.01 * (i % 100), [&ran] { ++ran; }));
  }
  EXPECT_EQ(engine->LiveRoutineCount(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; i += 3) engine->StopRoutine(ids[i]);

  int inHalfASecond = 0;
  int inAll = 0;  // B's owner goes after half a second
  for (int i = 0; i < kCount; ++i) {
    if (i % 3 == 0) continue;
    // Thirty frames at 60 fps reach exactly 0.5 s, so a wait of 0.50 s still counts as early.
    // Routine 52 (A, 0.52 s) is counted only in `inAll`. Routine 53 (B, 0.53 s) is counted in
    // neither, as its owner is destroyed first.
    bool early = i % 100 <= 50;
    inHalfASecond += early;
    inAll += early || owners[i % 2] == owners[0];
  }
  Frames(30);
  EXPECT_EQ(ran, inHalfASecond);
  engine->Destroy(&Get("B"));
  Frames(60);
  EXPECT_EQ(ran, inAll);
  EXPECT_EQ(engine->LiveRoutineCount(), 0u);
}

}  // namespace
}  // namespace hv::testing
