// Screen switching: when it takes effect, what ends with the old screen and what the new one starts.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"

namespace hv::testing {

using namespace hv::engine;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// LoadScene only notes the request. The frame finishes on the old screen, through its late steps,
// and only then is that screen destroyed and the new one built and started, all within the same
// Frame call.
TEST_F(EngineTest, SwitchAskedInStartWaitsForTheEndOfTheFrame) {
  Screen(0, {Probed("A"), Probed("B")});
  Screen(1, {Probed("C")}, "Farm");
  On("A.Start", [this](Probe& p) {
    EXPECT_TRUE(engine->LoadScene(1));
    p.Log("asked");
  });
  On("B.Update", [this](Probe&) { EXPECT_EQ(engine->CurrentScene(), 0); });
  Make();
  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("Menu.Start", "A.Start", "A.asked", "B.Start",  // later starts still run
                                  "Menu.Update", "A.Update", "B.Update", "Menu.Late", "A.Late", "B.Late",
                                  "Menu.Destroy", "A.Destroy", "B.Destroy", "Farm.Start", "C.Start"));
  EXPECT_EQ(engine->CurrentScene(), 1);
  EXPECT_EQ(engine->ControllerName(), "Farm");
  EXPECT_EQ(engine->Find("A"), nullptr);
  // The new screen's starts are not in this log: they ran at the end of the frame before, so its
  // first full frame begins with the fixed steps.
  Frames(1);
  EXPECT_THAT(Take(), ElementsAre("Farm.Fixed", "C.Fixed", "Farm.Update", "C.Update", "Farm.Late", "C.Late"));
}

TEST_F(EngineTest, SwitchAskedByAButtonTakesEffectAfterTheNextFrame) {
  // The layout names the operation and the controller binds code to the same name in its Start, so
  // a frame has to pass before the button can be pressed.
  Screen(0, {Obj("Go", {{"kind", "button"}, {"operations", {"Go"}}})});
  Screen(2, json::array(), "Farm");
  On("Menu.Start", [this](Probe& p) {
    p.BindOperation("Go", [this, &p] {
      engine->LoadScene(2);
      p.Log("Go");  // the operation runs to its end
    });
  });
  Make();
  Frames(1);
  Take();
  ASSERT_TRUE(engine->Press(Get("Go")).ok());
  // A successful press leaves the screen as it was. The old screen still gets one whole frame,
  // from Fixed to Late, before it is destroyed.
  EXPECT_EQ(engine->CurrentScene(), 0);
  Frames(1);
  EXPECT_THAT(Take(),
              ElementsAre("Menu.Go", "Menu.Fixed", "Menu.Update", "Menu.Late", "Menu.Destroy", "Farm.Start"));
  EXPECT_EQ(engine->CurrentScene(), 2);
}

TEST_F(EngineTest, LastRequestOfAFrameWins) {
  Screen(0, json::array());
  Screen(1, {Probed("One")}, "Farm");
  Screen(2, {Probed("Two")}, "Farm");
  Make();
  Frames(1);
  Take();
  On("Menu.Update", [this](Probe&) { engine->LoadScene(1); });
  // Late runs after Update in the same frame, so this request replaces the one for screen 1. Had
  // both been carried out, the log would hold a second Farm.Start and a One.Start.
  On("Menu.Late", [this](Probe&) { engine->LoadScene(2); });
  Frames(1);
  EXPECT_EQ(engine->CurrentScene(), 2);
  EXPECT_EQ(engine->Find("One"), nullptr);
  EXPECT_THAT(TakeOnly("Start"), ElementsAre("Farm.Start", "Two.Start")) << "screen 1 is never built";
}

TEST_F(EngineTest, OldScreenEndsWithItsObjectsAndRoutines) {
  Screen(0, {Probed("A", {{"children", {Probed("Child")}}})}, "Menu", {Probed("Template")});
  Screen(1, json::array(), "Farm");
  Make();
  Frames(1);
  int ran = 0;
  Probe* child = Get("Child").GetComponent<Probe>();
  // The two routines are started by different ways, through a component and through the engine
  // with an object as owner. Both must end with the screen.
  child->StartRoutine(0.5, [&ran] { ++ran; });
  engine->StartRoutine(&Get("A"), 0.5, [&ran] { ++ran; });
  engine->Instantiate(*engine->FindTemplate("Template"), {0, 0}, &Get("A"));
  // One frame lets the new copy of the template start, and leaves both routines of 0.5 s still
  // waiting when the switch is asked for.
  Frames(1);
  Take();
  engine->LoadScene(1);
  Frames(1);
  // The controller goes first, and children go before their parent. The copy was made under A
  // after Child was already there, so it is destroyed between Child and A.
  EXPECT_THAT(TakeOnly("Destroy"),
              ElementsAre("Menu.Destroy", "Child.Destroy", "Template.Destroy", "A.Destroy"));
  EXPECT_EQ(engine->LiveRoutineCount(), 0u);
  EXPECT_EQ(engine->FindTemplate("Template"), nullptr);
  ASSERT_EQ(engine->Roots().size(), 1u);
  EXPECT_EQ(engine->Roots()[0]->name, "Controller");
  // Sixty frames are a full second, well past the 0.5 s at which the routines would have run.
  Frames(60);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(world.alive, 1);  // the new controller only
}

// A component that leaves something behind when it goes (an effect made in OnDestroy) must not
// leave it on the next screen.
TEST_F(EngineTest, ObjectsMadeWhileTheOldScreenGoesEndWithIt) {
  Screen(0, {Probed("A")}, "Menu", {Probed("Puff")});
  Screen(1, json::array(), "Farm");
  Make();
  // The copy has no parent, so it becomes a root of its own while the old roots are going, and
  // destroying A's children would not reach it. The old screen's templates must still be found at
  // this point.
  On("A.Destroy", [this](Probe&) { engine->Instantiate(*engine->FindTemplate("Puff"), {0, 0}, nullptr); });
  Frames(1);
  Take();
  engine->LoadScene(1);
  // The first frame makes the switch. The second would give a leftover Puff its Start, which the
  // log check below would catch.
  Frames(2);
  EXPECT_THAT(TakeOnly("Start"), ElementsAre("Farm.Start"));
  EXPECT_EQ(engine->Find("Puff"), nullptr);
  EXPECT_EQ(engine->Roots().size(), 1u);
  EXPECT_EQ(world.alive, 1);
}

TEST_F(EngineTest, ScreenWithoutALayoutIsEmpty) {
  Screen(0, {Probed("A")});
  Make();
  Frames(1);
  ASSERT_TRUE(engine->LoadScene(7));
  Frames(1);
  EXPECT_EQ(engine->CurrentScene(), 7);
  EXPECT_EQ(engine->Controller(), nullptr);
  EXPECT_EQ(engine->ControllerName(), "");
  EXPECT_THAT(engine->Roots(), IsEmpty());
  // A screen with no layout at all is a valid empty screen, unlike a layout with faults in it,
  // which is built as far as possible and warned about.
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(EngineTest, LoadSceneAcceptsOnlyTheElevenScreens) {
  Make();
  struct Case {
    int id;
    bool ok;
  };
  for (Case c : {Case{-1, false}, Case{0, true}, Case{10, true}, Case{11, false}, Case{1000, false}}) {
    // The refused 11 and 1000 come after the accepted 10 and must not replace it as the waiting
    // request.
    EXPECT_EQ(engine->LoadScene(c.id), c.ok) << c.id;
  }
  Frames(1);
  EXPECT_EQ(engine->CurrentScene(), 10) << "the refused numbers change nothing";
}

TEST_F(EngineTest, LayoutFaultsAreReported) {
  // Four faults for four warnings: an unknown controller, an unknown kind, an unknown component
  // type, and a 5 where an object should be. Object A is still built without the parts that
  // failed.
  layouts[0] = {{"controller", "Missing"},
                {"objects", {Obj("A", {{"kind", "gadget"}, {"components", {{{"type", "Nobody"}}}}}), 5}}};
  Make();
  Frames(1);
  EXPECT_EQ(warnings.size(), 4u) << ::testing::PrintToString(warnings);
  EXPECT_NE(engine->Find("A"), nullptr);
  EXPECT_EQ(engine->Controller(), nullptr);
}

TEST(LayoutFileTest, AScreenWhoseLayoutCannotBeOpenedSaysSo) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  std::string folder = ::testing::TempDir() + "haverloo-layouts-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the engine reads it. Only the first of the two listed screens gets a file.
  std::ofstream(folder + "/menu.json") << R"({"objects": [{"name": "Title"}]})";
  ComponentRegistry registry;
  std::vector<std::string> warnings;
  EngineOptions options;
  // The list of warnings is declared before the engine, so it outlives the engine that writes to
  // it.
  options.warn = [&warnings](std::string_view w) { warnings.emplace_back(w); };
  Engine engine(registry, MakeFileLayoutProvider(folder, {"menu", "shop"}), options);
  engine.LoadScene(0);
  engine.Frame(1.0 / 60);
  EXPECT_NE(engine.Find("Title"), nullptr);
  EXPECT_THAT(warnings, IsEmpty());
  engine.LoadScene(1);
  engine.Frame(1.0 / 60);
  // Stops the test here if there is no warning, as the next line reads the first one.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("cannot open the layout " + folder + "/shop.json"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace hv::testing
