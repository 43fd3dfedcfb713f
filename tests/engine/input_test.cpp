// Input as a player gives it: buttons bound to operations, text fields, sliders.
#include <cmath>

#include "engine_fixture.h"

namespace hv::testing {

using namespace hv::engine;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// extra is merged last, so a key given there replaces the one set here.
json Button(std::string name, json ops, json extra = json::object()) {
  json b = Obj(std::move(name), {{"kind", "button"}, {"operations", std::move(ops)}});
  b.update(extra);
  return b;
}

class InputTest : public EngineTest {
 protected:
  // One screen serves all the input tests, with an object for each way a press can succeed or be
  // refused. The hook has to be in place before the first frame, as that is when Menu starts and
  // binds its operations.
  void SetUp() override {
    json shop = Probed("Shop");
    // Probe's Start reads this list and binds an operation "Open" that logs "Shop.Open".
    shop["components"][0]["ops"] = {"Open"};
    Screen(0, {shop, Button("Buy", {"Buy"}), Button("Both", {"Buy", "Shop.Open"}),
               Button("Hidden", {"Buy"}, {{"active", false}}),
               Obj("Panel", {{"active", false}, {"children", {Button("Inside", {"Buy"})}}}),
               Button("Locked", {"Buy"}, {{"interactable", false}}), Obj("Label", {{"kind", "label"}}),
               Button("Missing", {"Nope"}), Button("Ghostly", {"Ghost.Open"}),
               Button("NoSuchOp", {"Shop.Close"}),
               Obj("Name", {{"kind", "textfield"}, {"operations", {"Named"}}}),
               Obj("LockedField", {{"kind", "textfield"}, {"interactable", false}}),
               Obj("Volume", {{"kind", "slider"}, {"min", 0}, {"max", 10}, {"operations", {"Slid"}}})});
    On("Menu.Start", [this](Probe& p) {
      p.BindOperation("Buy", [&p] { p.Log("Buy"); });
      // The text is read when the operation runs, not when it is bound, so the log shows that the
      // new text was stored before the operation was called. The slider's operation does the same
      // with its value.
      p.BindOperation("Named", [this, &p] { p.Log("Named " + Get("Name").text); });
      p.BindOperation("Slid", [this, &p] { p.Log("Slid " + std::to_string(Get("Volume").value)); });
    });
    Make();
    Frames(1);
    Take();
  }
};

struct PressCase {
  const char* button;
  bool ok;
  std::vector<std::string> log;
  const char* whyNot;
};

class PressTest : public InputTest, public ::testing::WithParamInterface<PressCase> {};

// On a refusal the expected log is empty: a press that cannot go through must run nothing and say
// why in its message.
TEST_P(PressTest, RunsTheBoundOperationsOrSaysWhyNot) {
  const PressCase& c = GetParam();
  Status pressed = engine->Press(Get(c.button));
  EXPECT_EQ(pressed.ok(), c.ok);
  EXPECT_EQ(pressed.message(), c.whyNot);
  EXPECT_THAT(Take(), ElementsAreArray(c.log));
}

// A name without a dot is looked up on the controller, and "Shop.Open" on the object Shop.
// "Inside" is active itself but has a hidden parent, which is enough to refuse it. The last three
// buttons load normally, and their bad operation names show up when they are pressed.
INSTANTIATE_TEST_SUITE_P(Buttons, PressTest,
                         ::testing::Values(PressCase{"Buy", true, {"Menu.Buy"}, ""},
                                           PressCase{"Both", true, {"Menu.Buy", "Shop.Open"}, ""},
                                           PressCase{"Hidden", false, {}, "Hidden is not shown"},
                                           PressCase{"Inside", false, {}, "Inside is not shown"},
                                           PressCase{"Locked", false, {}, "Locked is not interactable"},
                                           PressCase{"Label", false, {}, "Label is not a button"},
                                           PressCase{"Missing", false, {}, "Menu has no operation Nope"},
                                           PressCase{"Ghostly", false, {}, "no object Ghost"},
                                           PressCase{"NoSuchOp", false, {}, "Shop has no operation Close"}),
                         [](const auto& info) { return std::string(info.param.button); });

// "Open" exists on Shop, yet the bare name is refused because the search does not go past the
// controller. "Controller.Buy" reaches the same operation as "Buy" through the object's name, and
// it logs as "Menu.Buy" because the probe's id setting comes before the object's name.
TEST_F(InputTest, OperationsByNameOnTheControllerOrANamedObject) {
  EXPECT_TRUE(engine->RunOperation("Buy").ok());
  EXPECT_TRUE(engine->RunOperation("Shop.Open").ok());
  EXPECT_TRUE(engine->RunOperation("Controller.Buy").ok());
  Status refused = engine->RunOperation("Open");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Menu has no operation Open");
  EXPECT_THAT(Take(), ElementsAre("Menu.Buy", "Shop.Open", "Menu.Buy"));
}

TEST_F(InputTest, ATextFieldRunsItsChangeOperationsWithTheNewText) {
  EXPECT_TRUE(engine->SetFieldText(Get("Name"), "Hilde").ok());
  EXPECT_EQ(Get("Name").text, "Hilde");
  EXPECT_THAT(Take(), ElementsAre("Menu.Named Hilde"));
  Status refused = engine->SetFieldText(Get("Label"), "x");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Label is not a text field");
  refused = engine->SetFieldText(Get("LockedField"), "x");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "LockedField is not interactable");
  EXPECT_EQ(Get("LockedField").text, "");
}

TEST_F(InputTest, ASliderClampsItsValueAndRunsItsChangeOperations) {
  struct Case {
    float given;
    float kept;
  };
  // The range is 0 to 10, so 12 is kept as 10 and -3 as 0. NaN compares false with both limits and
  // would slip through a plain clamp, so it has a case of its own and must become the minimum.
  // Each kept value differs from the one before, so the cases do not settle what setting an
  // unchanged value does.
  for (Case c : {Case{5, 5}, Case{12, 10}, Case{-3, 0}, Case{10, 10}, Case{std::nanf(""), 0}}) {
    EXPECT_TRUE(engine->SetSliderValue(Get("Volume"), c.given).ok()) << c.given;
    EXPECT_EQ(Get("Volume").value, c.kept) << c.given;
    EXPECT_THAT(Take(), ElementsAre("Menu.Slid " + std::to_string(c.kept))) << c.given;
  }
  Status refused = engine->SetSliderValue(Get("Name"), 1);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Name is not a slider");
}

TEST_F(InputTest, AButtonThatDestroysItselfFinishesItsOperations) {
  GameObject* both = &Get("Both");
  auto* menu = dynamic_cast<Probe*>(engine->Controller());
  ASSERT_NE(menu, nullptr);
  // Binding "Buy" again replaces the operation from Start, as the single "Menu.Buy" in the log
  // shows. It destroys the button while the press is still working through the button's list, and
  // "Shop.Open" must run all the same.
  menu->BindOperation("Buy", [this, both, menu] {
    engine->Destroy(both);
    menu->Log("Buy");
  });
  EXPECT_TRUE(engine->Press(*both).ok());
  EXPECT_THAT(Take(), ElementsAre("Menu.Buy", "Shop.Open"));
  EXPECT_EQ(engine->Find("Both"), nullptr);
  // The destroyed button is freed in this frame, which must get by without it.
  Frames(1);
}

// What the game stores is committed at the end of each outermost call: one press with two operations,
// or a frame that presses a button from inside, is still one whole piece.
TEST_F(InputTest, EveryOutermostCallEndsOnceAsAWhole) {
  // This makes the first case a nested one: the Press runs inside Frame, so only the end of Frame
  // may be counted.
  On("Shop.Update", [this](Probe&) { engine->Press(Get("Buy")); });
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"a frame that presses a button", [this] { engine->Frame(1.0 / 60); }},
      {"a press of two operations", [this] { engine->Press(Get("Both")); }},
      {"a refused press", [this] { engine->Press(Get("Locked")); }},
      {"an operation", [this] { engine->RunOperation("Shop.Open"); }},
      {"field text", [this] { engine->SetFieldText(Get("Name"), "Oksana"); }},
      {"a slider", [this] { engine->SetSliderValue(Get("Volume"), 4); }},
      {"a pause", [this] { engine->SetPaused(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = callsEnded;
    c.call();
    EXPECT_EQ(callsEnded, before + 1);
  }
  int before = callsEnded;
  engine->Shutdown();
  engine->Frame(1.0 / 60);
  EXPECT_EQ(callsEnded, before) << "nothing of an ended run is left to commit";
}

}  // namespace
}  // namespace hv::testing
