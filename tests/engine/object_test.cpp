// Objects: lookups, copies from templates, destruction, objects kept across screens, hiding.
#include "engine_fixture.h"

namespace hv::testing {

using namespace hv::engine;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Names(const std::vector<GameObject*>& objects) {
  std::vector<std::string> names;
  for (const GameObject* o : objects) names.push_back(o->name);
  return names;
}

class ObjectTest : public EngineTest {
 protected:
  // The template is hidden and carries a child, an extra setting and its own position, so a copy
  // can be checked for each of them. Frame one ends at 1/60 s with no fixed step done, which is
  // why the single frames in the tests below show one Fixed per component.
  void SetUp() override {
    json coin = Probed("Coin", {{"tag", "coin"},
                                {"active", false},
                                {"position", {1, 2}},
                                {"size", {3, 4}},
                                {"text", "5"},
                                {"children", {Probed("Shine", {{"position", {2, 2}}})}}});
    coin["components"][0]["id"] = "Coin";
    coin["components"][0]["extra"] = 7;
    Screen(0,
           {Obj("Board",
                {{"tag", "panel"},
                 {"position", {10, 20}},
                 {"children",
                  {Obj("Hidden",
                       {{"tag", "coin"}, {"active", false}, {"children", {Obj("Deep", {{"tag", "coin"}})}}}),
                   Probed("Row", {{"tag", "coin"}})}}}),
            Probed("Later", {{"active", false}})},
           "Menu", {coin});
    // This screen has a "Board" too, so a test can tell whether the engine follows the object or
    // merely its name.
    Screen(1, {Probed("Board")}, "Farm");
    Make();
    Frames(1);
    Take();
  }
};

// Tags are searched parent first, then children, in layout order: Hidden, Deep, Row. The Coin
// template has the same tag but stays out of the results.
TEST_F(ObjectTest, FindsByNameAndTagHiddenOnesToo) {
  ASSERT_NE(engine->Find("Deep"), nullptr) << "under a hidden parent";
  EXPECT_EQ(engine->Find("Deep")->Parent(), engine->Find("Hidden"));
  EXPECT_EQ(engine->Find("Nobody"), nullptr);
  EXPECT_EQ(engine->Find("Coin"), nullptr) << "templates are not on the screen";
  EXPECT_NE(engine->FindTemplate("Coin"), nullptr);
  EXPECT_EQ(engine->FindWithTag("coin"), engine->Find("Hidden")) << "the first in layout order";
  EXPECT_THAT(Names(engine->FindAllWithTag("coin")), ElementsAre("Hidden", "Deep", "Row"));
  EXPECT_EQ(engine->FindWithTag("nothing"), nullptr);
  EXPECT_EQ(engine->FindWithTag(""), nullptr) << "untagged objects have no tag to find";
}

// The position given is on the screen, so the copy's own position is what remains after taking off
// the parent's: (100, 50) - (10, 20) = (90, 30). Shine keeps its offset of (2, 2) from the coin
// and lands on (102, 52).
TEST_F(ObjectTest, InstantiateCopiesATemplateUnderAParentAtAScreenPosition) {
  const GameObject& original = *engine->FindTemplate("Coin");
  GameObject* copy = engine->Instantiate(original, {100, 50}, &Get("Board"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Parent(), &Get("Board"));
  EXPECT_EQ(copy->WorldPosition(), (Vec2{100, 50}));
  EXPECT_EQ(copy->position, (Vec2{90, 30}));
  EXPECT_EQ(copy->size, (Vec2{3, 4}));
  EXPECT_EQ(copy->text, "5");
  EXPECT_TRUE(copy->ActiveInHierarchy()) << "a copy is shown even when its template is not";
  ASSERT_EQ(copy->Children().size(), 1u);
  EXPECT_EQ(copy->Children()[0]->name, "Shine");
  EXPECT_EQ(copy->Children()[0]->WorldPosition(), (Vec2{102, 52}));
  Probe* probe = copy->GetComponent<Probe>();
  ASSERT_NE(probe, nullptr);
  EXPECT_NE(probe, original.GetComponent<Probe>());
  EXPECT_EQ(probe->Settings()["extra"], 7);
  EXPECT_NE(copy->Children()[0]->GetComponent("Probe"), nullptr);
  // The copy comes last because it is added behind the children Board already has.
  EXPECT_THAT(Names(engine->FindAllWithTag("coin")), ElementsAre("Hidden", "Deep", "Row", "Coin"));
  EXPECT_THAT(Take(), IsEmpty()) << "nothing starts inside Instantiate";

  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("Coin.Start", "Shine.Start", "Menu.Fixed", "Row.Fixed", "Coin.Fixed",
                                  "Shine.Fixed", "Menu.Update", "Row.Update", "Coin.Update", "Shine.Update",
                                  "Menu.Late", "Row.Late", "Coin.Late", "Shine.Late"));
  Frames(3);
  EXPECT_THAT(TakeOnly("Start"), IsEmpty()) << "the template itself never starts";
}

// Without a parent the screen position is stored as it is. The copy is added behind the other
// roots and gets an id of its own, though it shares the name "Row".
TEST_F(ObjectTest, InstantiateFromALiveObjectAtTheTop) {
  GameObject* copy = engine->Instantiate(Get("Row"), {5, 6}, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Parent(), nullptr);
  EXPECT_EQ(copy->position, (Vec2{5, 6}));
  EXPECT_NE(copy->Id(), Get("Row").Id());
  EXPECT_EQ(engine->Roots().back(), copy);
}

// The copy is added to the very tree being copied. If the children were read while the copy was
// already among them, it would contain itself and the copying might not end. The second round puts
// the copy deeper, under Row, and by then Board has three children to copy.
TEST_F(ObjectTest, InstantiateUnderItselfCopiesOnlyWhatWasThere) {
  GameObject& board = Get("Board");
  GameObject* copy = engine->Instantiate(board, {0, 0}, &board);
  ASSERT_NE(copy, nullptr);
  EXPECT_THAT(Names(copy->Children()), ElementsAre("Hidden", "Row"));
  EXPECT_THAT(Names(board.Children()), ElementsAre("Hidden", "Row", "Board"));
  GameObject& row = Get("Row");
  GameObject* rowCopy = engine->Instantiate(board, {0, 0}, &row);
  ASSERT_NE(rowCopy, nullptr);
  EXPECT_THAT(Names(rowCopy->Children()), ElementsAre("Hidden", "Row", "Board"));
}

TEST_F(ObjectTest, InstantiateUnderADestroyedParentMakesNothing) {
  GameObject* board = &Get("Board");
  // Between frames a destroyed object is not freed yet, so the pointer can still be handed to
  // Instantiate on the next line. After the frames below it must not be used.
  engine->Destroy(board);
  EXPECT_EQ(engine->Instantiate(*engine->FindTemplate("Coin"), {0, 0}, board), nullptr);
  Frames(2);  // the destroyed board is freed at the end of the frame
  EXPECT_THAT(TakeOnly("Start"), IsEmpty());
}

// At 60 frames a second 0.1 s is six frames: after five, 0.083 s have passed and Row is still
// there. In the sixth it goes before the late pass, so Menu.Late is the last entry.
TEST_F(ObjectTest, DestroyAfterADelayOfPlayTime) {
  engine->Destroy(&Get("Row"), 0.1);
  Frames(5);
  EXPECT_NE(engine->Find("Row"), nullptr);
  Frames(1);
  EXPECT_EQ(engine->Find("Row"), nullptr);
  EXPECT_EQ(world.log.back(), "Menu.Late");
  // The switch comes at the end of the next frame, long before the second is up. The 120 frames
  // cover two seconds, so a leftover order that looked for "Board" by name would hit the new
  // screen's object.
  engine->Destroy(&Get("Board"), 1);
  engine->LoadScene(1);  // the screen goes first
  Frames(120);
  EXPECT_EQ(engine->CurrentScene(), 1);
  EXPECT_NE(engine->Find("Board"), nullptr) << "the new screen's Board is not touched";
}

// Row's own flag stays true while Board is hidden, which is how showing Board again brings Row
// back. Row does not get a second Start.
TEST_F(ObjectTest, HidingStopsTheStepsOfTheWholeSubtree) {
  GameObject& board = Get("Board");
  board.SetActive(false);
  EXPECT_TRUE(Get("Row").ActiveSelf());
  EXPECT_FALSE(Get("Row").ActiveInHierarchy());
  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("Menu.Fixed", "Menu.Update", "Menu.Late"));
  board.SetActive(true);
  Frames(1);
  EXPECT_THAT(Take(),
              ElementsAre("Menu.Fixed", "Row.Fixed", "Menu.Update", "Row.Update", "Menu.Late", "Row.Late"));
}

TEST_F(ObjectTest, StartOfAHiddenObjectWaitsUntilItIsShown) {
  Frames(3);
  EXPECT_THAT(TakeOnly("Start"), IsEmpty());
  On("Menu.Update", [this](Probe&) { Get("Later").SetActive(true); });
  Frames(1);
  EXPECT_THAT(Take(),
              ElementsAre("Menu.Fixed", "Row.Fixed", "Menu.Update", "Row.Update", "Menu.Late", "Row.Late"))
      << "shown during the frame: starts with the next one";
  world.hooks.clear();
  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("Later.Start", "Menu.Fixed", "Row.Fixed", "Later.Fixed", "Menu.Update",
                                  "Row.Update", "Later.Update", "Menu.Late", "Row.Late", "Later.Late"));
}

// Waiting is hidden and so still in line to start, ahead of Killer and Next. When Killer's Start
// destroys it, a loop that goes through that line by index would find the rest moved up and skip
// Next. Next.Update in the same frame shows that Next was started in time.
TEST_F(ObjectTest, AStartThatDestroysAWaitingComponentHoldsNoOtherBack) {
  json box = Obj("Box", {{"children", {Probed("Waiting", {{"active", false}})}}});
  // The templates are added to the stored layout, so the screen has to be loaded again before
  // FindTemplate can see them.
  layouts[0]["templates"].push_back(box);
  layouts[0]["templates"].push_back(Probed("Killer"));
  layouts[0]["templates"].push_back(Probed("Next"));
  engine->LoadScene(0);
  Frames(1);
  Take();
  engine->Instantiate(*engine->FindTemplate("Box"), {0, 0}, nullptr);
  engine->Instantiate(*engine->FindTemplate("Killer"), {0, 0}, nullptr);
  engine->Instantiate(*engine->FindTemplate("Next"), {0, 0}, nullptr);
  On("Killer.Start", [this](Probe&) { engine->Destroy(&Get("Waiting")); });
  Frames(1);
  EXPECT_THAT(TakeOnly("Update"), ElementsAre("Menu.Update", "Row.Update", "Killer.Update", "Next.Update"));
}

// The routine starts itself again every 0.1 s, which is six frames. The two stays of 30 frames
// must therefore give 10 runs, each six frames after the last, even across the switches.
TEST_F(ObjectTest, KeptObjectsSurviveSwitchesWithTheirRoutines) {
  GameObject* board = &Get("Board");
  std::vector<int64_t> runs;
  std::function<void()> tick = [&] {
    runs.push_back(engine->FrameCount());
    engine->StartRoutine(&Get("Row"), 0.1, tick);
  };
  engine->StartRoutine(&Get("Row"), 0.1, tick);
  engine->DontDestroyOnLoad(&Get("Row"));  // keeps the whole tree it belongs to
  EXPECT_TRUE(board->Persistent());
  for (int screen : {1, 0}) {
    engine->LoadScene(screen);
    Frames(30);
    EXPECT_EQ(engine->CurrentScene(), screen);
    EXPECT_FALSE(board->Destroyed());
    // Kept roots go behind those of the new screen, so lookups and steps in layout order meet the
    // new objects first.
    EXPECT_EQ(engine->Roots().back(), board);
  }
  // Board.Destroy comes from the Board of screen 1, as the kept Board has no probe. Later is
  // missing although its screen went away: it was never shown, so it never started and gets no
  // OnDestroy.
  EXPECT_THAT(TakeOnly("Destroy"), ElementsAre("Menu.Destroy", "Farm.Destroy", "Board.Destroy"));
  ASSERT_EQ(runs.size(), 10u);
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i] - runs[i - 1], 6) << "no gap at a switch";
  Frames(1);
  EXPECT_THAT(TakeOnly("Update"), ElementsAre("Menu.Update", "Row.Update", "Row.Update"))
      << "the new screen's Row, then the kept one";
}

// The engine keeps a pointer to the controller, which has to be cleared as soon as the object is
// destroyed. An operation by bare name is then refused with a message.
TEST_F(ObjectTest, DestroyingTheControllerLeavesNoDanglingController) {
  engine->Destroy(&Get("Controller"));
  EXPECT_EQ(engine->Controller(), nullptr);
  Frames(1);
  Status refused = engine->RunOperation("Anything");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "the screen has no controller");
}

// Destroyed objects stay readable until the end of the frame: a step may destroy another object, or
// its own, and go on; nothing of a destroyed object runs afterwards.
struct DestroyCase {
  const char* name;
  const char* when;  // the hook in which the victim is destroyed; "" between frames
};

class DestroyTest : public EngineTest, public ::testing::WithParamInterface<DestroyCase> {};

// Victim has a child and a routine that is always waiting, so each case checks that the steps, the
// child and the routine all stop together. The cases differ only in the moment of the destruction.
TEST_P(DestroyTest, GoesAtOnceAndNothingOfItRunsAfter) {
  Screen(0, {Probed("Killer"), Probed("Victim", {{"children", {Probed("Kid")}}})});
  Make();
  // The routine starts itself again with no delay, so Victim has one waiting at every moment. The
  // new one has to wait for the next frame, or the frame would never end.
  std::function<void(Probe&)> arm = [&](Probe& p) {
    p.StartRoutine(0, [&p, &arm] {
      p.Log("Routine");
      arm(p);
    });
  };
  On("Victim.Start", arm);
  On("Killer.Start", [&](Probe& p) {
    // This routine is started in every case but destroys Victim only in the "routine" one. Its
    // 0.05 s are not up in the short first frame, so it fires in the frames after that.
    p.StartRoutine(0.05, [this] {
      if (std::string(GetParam().when) == "routine") engine->Destroy(&Get("Victim"));
    });
  });
  // Everything starts in this frame, before any destroying hook is set, so Victim is hit while it
  // is fully running.
  Frames(1);
  auto kill = [this](Probe& p) {
    // The hook fires again in later steps and frames, when Victim is long gone. Find is used
    // because it returns null then, where Get would throw.
    GameObject* victim = engine->Find("Victim");
    if (victim == nullptr) return;
    engine->Destroy(victim);
    EXPECT_EQ(engine->Find("Victim"), nullptr);
    EXPECT_EQ(engine->Find("Kid"), nullptr);
    p.counter++;  // the caller may be the victim itself: still readable
    p.Log("killed");
  };
  const std::string when = GetParam().when;
  if (when.empty()) {
    engine->Destroy(&Get("Victim"));
  } else if (when != "routine") {
    On(when, kill);
  }
  Frames(6, 0.05);
  std::vector<std::string> log = Take();
  auto gone = std::find(log.begin(), log.end(), "Victim.Destroy");
  ASSERT_NE(gone, log.end()) << ::testing::PrintToString(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Victim.Destroy"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Kid.Destroy"), 1);
  // Kid's OnDestroy has to come before Victim's: a "Kid.Destroy" after this point would fail the
  // check, as would any step or routine of either.
  for (auto it = gone + 1; it != log.end(); ++it) {
    if (it->ends_with(".killed")) continue;  // the hook that destroyed it, going on
    EXPECT_FALSE(it->starts_with("Victim.") || it->starts_with("Kid.")) << *it;
  }
  EXPECT_EQ(engine->LiveRoutineCount(), 0u);
  // The two left are the controller's probe and Killer; those of Victim and Kid must have been
  // freed.
  EXPECT_EQ(world.alive, 2);
}

INSTANTIATE_TEST_SUITE_P(Moments, DestroyTest,
                         ::testing::Values(DestroyCase{"between_frames", ""},
                                           DestroyCase{"by_an_earlier_update", "Killer.Update"},
                                           DestroyCase{"in_its_own_update", "Victim.Update"},
                                           DestroyCase{"in_a_childs_update", "Kid.Update"},
                                           DestroyCase{"in_its_own_fixed_step", "Victim.Fixed"},
                                           DestroyCase{"in_a_late_step", "Killer.Late"},
                                           DestroyCase{"in_its_own_late_step", "Victim.Late"},
                                           DestroyCase{"in_a_routine", "routine"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::testing
