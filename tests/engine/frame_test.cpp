// The frame: the order of its passes, fixed steps, pause, the first screen and the end of a run.
#include "engine_fixture.h"

namespace hv::testing {

using namespace hv::engine;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The first frame loads screen 0, and its log is thrown away. It leaves play time at 0.05 with the
// steps for 0.02 and 0.04 done, so the second frame owes three. Each piece of work below is queued
// before that frame, and the expected log fixes where in the frame it comes out.
TEST_F(EngineTest, OneFrameRunsItsPassesInOrderAndSwitchesLast) {
  Screen(0, {Probed("A")}, "Menu", {Probed("T")});
  Screen(1, {Probed("B")}, "Farm");
  Make();
  Frames(1, 0.05);
  Take();

  engine->Post([this] {
    world.log.push_back("task1");
    engine->Post([this] { world.log.push_back("task3"); });  // queued for a later frame
  });
  engine->Post([this] { world.log.push_back("task2"); });
  // The copy is made before the frame, so its Start comes right after the posted tasks and it
  // already takes part in all three fixed steps.
  engine->Instantiate(*engine->FindTemplate("T"), {0, 0}, nullptr);
  engine->StartRoutine(nullptr, 0, [this] { world.log.push_back("routine"); });
  // LoadScene only asks for the switch here: T.Late still runs after A.Late, and then the old
  // screen is destroyed. The new screen starts in the same frame, but its first Update waits for
  // the next one.
  On("A.Late", [this](Probe&) { engine->LoadScene(1); });
  EXPECT_THAT(world.log, IsEmpty()) << "nothing runs between frames";

  Frames(1, 0.05);  // play time 0.10: three fixed steps are due (0.06, 0.08, 0.10)
  EXPECT_THAT(Take(), ElementsAre("task1", "task2", "T.Start",                       //
                                  "Menu.Fixed", "A.Fixed", "T.Fixed",                //
                                  "Menu.Fixed", "A.Fixed", "T.Fixed",                //
                                  "Menu.Fixed", "A.Fixed", "T.Fixed",                //
                                  "Menu.Update", "A.Update", "T.Update", "routine",  //
                                  "Menu.Late", "A.Late", "T.Late",                   //
                                  "Menu.Destroy", "A.Destroy", "T.Destroy", "Farm.Start", "B.Start"));
  EXPECT_EQ(engine->CurrentScene(), 1);

  Frames(1, 0.05);
  std::vector<std::string> next = Take();
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.front(), "task3");
}

struct FixedCase {
  const char* name;
  double dt;
  int frames;
  // Filled in where the rhythm matters: at 0.05 s a frame, play time 0.05, 0.10, 0.15, 0.20 makes
  // 2, 5, 7, 10 steps in all, so 2, 3, 2, 3 per frame.
  std::vector<int> perFrame;  // empty: only the total is checked
  int total;
};

class FixedStepTest : public EngineTest, public ::testing::WithParamInterface<FixedCase> {};

// The screen holds just the controller, so each fixed step leaves exactly one "Fixed" entry.
// TakeOnly empties the whole log, which makes every count that of one frame.
TEST_P(FixedStepTest, StepsEvery20MillisecondsWithAnAccumulator) {
  const FixedCase& c = GetParam();
  Screen(0, json::array());
  Make();
  std::vector<int> perFrame;
  int total = 0;
  for (int i = 0; i < c.frames; ++i) {
    engine->Frame(c.dt);
    int n = static_cast<int>(TakeOnly("Fixed").size());
    perFrame.push_back(n);
    total += n;
  }
  if (!c.perFrame.empty()) {
    EXPECT_THAT(perFrame, ElementsAreArray(c.perFrame));
  }
  EXPECT_EQ(total, c.total);
}

INSTANTIATE_TEST_SUITE_P(Rates, FixedStepTest,
                         ::testing::Values(FixedCase{"fps60_one_second", 1.0 / 60, 60, {}, 50},
                                           FixedCase{"fps144_one_second", 1.0 / 144, 144, {}, 50},
                                           FixedCase{"fps50_one_a_frame", 0.02, 5, {1, 1, 1, 1, 1}, 5},
                                           FixedCase{"fps20_two_or_three", 0.05, 4, {2, 3, 2, 3}, 10},
                                           FixedCase{"fps100_every_other_frame", 0.01, 4, {0, 1, 0, 1}, 2},
                                           FixedCase{"one_long_frame_catches_up", 0.5, 1, {25}, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// Adding 1/60 again and again drifts in floating point, and a sum a hair under a whole second
// would give 50 * second - 1 steps. Three hours are 648,000 frames and must give 540,000 steps.
// The hook counts them, so the log can be cleared each second and does not grow.
TEST_F(EngineTest, FixedStepsKeepFiftyASecondOverHoursOfPlay) {
  Screen(0, json::array());
  Make();
  int steps = 0;
  On("Menu.Fixed", [&steps](Probe&) { ++steps; });
  for (int second = 1; second <= 3 * 3600; ++second) {
    Frames(60);
    world.log.clear();
    ASSERT_EQ(steps, 50 * second) << "after " << second << " s of play";
  }
}

// LoadScene inside Make only records the wish, so the current screen stays -1 until a frame runs.
// No Fixed entry is expected because 1/60 s is still short of the first step at 0.02.
TEST_F(EngineTest, FirstScreenStartsInTheFirstFrame) {
  Screen(0, {Probed("A")});
  Make();
  EXPECT_EQ(engine->CurrentScene(), -1);
  EXPECT_THAT(world.log, IsEmpty());
  Frames(1);
  EXPECT_EQ(engine->CurrentScene(), 0);
  EXPECT_THAT(Take(), ElementsAre("Menu.Start", "A.Start", "Menu.Update", "A.Update", "Menu.Late", "A.Late"));
}

TEST_F(EngineTest, PauseReachesEveryShownStartedComponent) {
  Screen(0, {Probed("A"), Probed("Hidden", {{"active", false}})});
  Make();
  Frames(1);
  Take();
  engine->SetPaused(true);
  engine->SetPaused(false);
  EXPECT_THAT(Take(), ElementsAre("Menu.Pause(1)", "A.Pause(1)", "Menu.Pause(0)", "A.Pause(0)"));
}

TEST_F(EngineTest, AfterShutdownNothingRuns) {
  Screen(0, {Probed("A")});
  Make();
  bool ran = false;
  Frames(1);
  // Both this routine and the task below are due in the next frame, so a Shutdown that left either
  // queue alive would set ran.
  engine->StartRoutine(&Get("A"), 0, [&ran] { ran = true; });
  engine->Post([&ran] { ran = true; });
  Take();

  engine->Shutdown();
  EXPECT_THAT(Take(), IsEmpty()) << "no OnDestroy at the end of a run";
  EXPECT_EQ(world.alive, 0);
  engine->Post([&ran] { ran = true; });
  Frames(3);
  engine->SetPaused(true);
  engine->LoadScene(0);
  Frames(1);
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_FALSE(ran);
  EXPECT_EQ(engine->Find("A"), nullptr);
  EXPECT_EQ(engine->Controller(), nullptr);
  EXPECT_EQ(engine->LiveRoutineCount(), 0u);
}

// The run may be ended from inside a callback (a quit operation): the component that asked is not
// freed under its own feet, and nothing else of the frame runs.
TEST_F(EngineTest, ShutdownFromInsideAStepEndsTheFrameThere) {
  Screen(0, {Probed("A"), Probed("B")});
  Make();
  Frames(1);
  Take();
  // The hook uses the probe after Shutdown, so the engine has to put off freeing it until the
  // callback has returned. B.Update and the late pass are missing from the expected log because
  // the frame stops at this point.
  On("A.Update", [this](Probe& p) {
    engine->Shutdown();
    p.counter = 1;  // still alive until its callback returns
    p.Log("after");
  });
  Frames(2);
  EXPECT_THAT(Take(), ElementsAre("Menu.Fixed", "A.Fixed", "B.Fixed", "Menu.Update", "A.Update", "A.after"));
  EXPECT_EQ(world.alive, 0);
}

TEST_F(EngineTest, ShutdownFromAButtonOperation) {
  Screen(0, {Probed("A"), Obj("Quit", {{"kind", "button"}, {"operations", {"A.Quit"}}})});
  Make();
  // The operation is bound in Start, so the hook must be set before the first frame. It logs
  // through p after Shutdown, outside any frame, so here the components may be freed only once the
  // press has finished its operation.
  On("A.Start", [this](Probe& p) {
    p.BindOperation("Quit", [this, &p] {
      engine->Shutdown();
      p.Log("Quit");
    });
  });
  Frames(1);
  Take();
  EXPECT_TRUE(engine->Press(Get("Quit")).ok());
  EXPECT_THAT(Take(), ElementsAre("A.Quit"));
  EXPECT_EQ(world.alive, 0);
}

}  // namespace
}  // namespace hv::testing
