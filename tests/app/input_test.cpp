// Input pushed into the window reaches the operations a player means: the farm's pig tap, and the
// text fields, number pad and slider of a small screen of our own.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "engine/component.h"

namespace hv::testing {

using namespace hv::app;
using namespace hv::engine;

namespace {

// Drives the window with SDL events and checks what they do, on the real farm, on a small form
// built from a JSON layout, and on a fresh install. Pushed events wait in SDL's queue until a
// frame handles them; the engine's frame, AfterFrame and drawing follow in the same round, so a
// test pushes input, runs frames and only then looks. Positions are canvas points, which
// InputPusher turns into window points. The farm tests read the store, the form tests the field,
// focus and slider values.
class FarmInput : public ::testing::Test {
 protected:
  void SetUp() override {
    game.Start(1, [](PreferenceStore& store) {
      store.SetInt("lvl", 2);
      store.SetString("language", "en");
    });
    ASSERT_EQ(game.run->Engine().ControllerName(), "MainMenu");
    // The farm starts behind its loading overlay, which takes every tap until it goes.
    SDL_FPoint pig = game.Centre("_pigButton");
    EXPECT_EQ(game.window.TargetAt(pig.x, pig.y), &game.Object("loading"));
    // Waits at most 600 frames, ten seconds of play, so an overlay that never goes fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 600 && game.Object("loading").ActiveSelf(); ++i) game.Frames(1);
    ASSERT_FALSE(game.Object("loading").ActiveSelf());
  }
  float Pigs() { return game.run->Store().GetFloat("pigs"); }

  GameWindow game;
  InputPusher input{game.window};
};

TEST_F(FarmInput, ClickAndTouchOnThePigEarnPigCoinsClicksElsewhereDoNothing) {
  // Counts from what is there now, so coins the farm already holds do not matter.
  const float before = Pigs();
  SDL_FPoint pig = game.Centre("_pigButton");
  input.Click(pig.x, pig.y);
  game.Frames(1);
  EXPECT_EQ(Pigs(), before + 1) << "a click on the pig";

  // Still on the button, though off its centre.
  input.Touch(pig.x + 100, pig.y + 100);
  game.Frames(1);
  EXPECT_EQ(Pigs(), before + 2) << "a touch on the pig";

  // A touch also arrives as a mouse event marked as coming from touch: it must not count twice.
  input.Mouse(SDL_MOUSEBUTTONDOWN, pig.x, pig.y, SDL_TOUCH_MOUSEID);
  input.Mouse(SDL_MOUSEBUTTONUP, pig.x, pig.y, SDL_TOUCH_MOUSEID);
  game.Frames(1);
  EXPECT_EQ(Pigs(), before + 2);

  for (SDL_FPoint outside : {SDL_FPoint{540, 1300}, SDL_FPoint{20, 600}, SDL_FPoint{1070, 1200}}) {
    // All three clicks are queued first and handled in the one frame below.
    input.Click(outside.x, outside.y);
  }
  game.Frames(1);
  EXPECT_EQ(Pigs(), before + 2) << "clicks beside the pig";
  EXPECT_EQ(game.run->Engine().ControllerName(), "MainMenu");
}

TEST_F(FarmInput, APressCountsOnlyWhenLetGoOverTheSameButton) {
  const float before = Pigs();
  SDL_FPoint pig = game.Centre("_pigButton");
  input.Mouse(SDL_MOUSEBUTTONDOWN, pig.x, pig.y);
  // Press and release arrive in the same frame, so the window has to remember which object was
  // pressed and compare it with the one under the release.
  input.Mouse(SDL_MOUSEBUTTONUP, 540, 1300);
  game.Frames(1);
  EXPECT_EQ(Pigs(), before);
}

TEST_F(FarmInput, AnOpenPanelShieldsThePigBelowIt) {
  SDL_FPoint info = game.Centre("infoButton");
  input.Click(info.x, info.y);
  game.Frames(1);
  ASSERT_TRUE(game.Object("bgInfo").ActiveInHierarchy());
  // Read only after the panel is open, so the comparison covers just the click on the covered pig.
  const float before = Pigs();
  SDL_FPoint pig = game.Centre("_pigButton");
  input.Click(pig.x, pig.y);
  game.Frames(1);
  EXPECT_EQ(Pigs(), before);
}

TEST_F(FarmInput, ANavigationButtonSwitchesTheScreen) {
  SDL_FPoint shop = game.Centre("ToClickButton");
  input.Touch(shop.x, shop.y);
  game.Frames(2);
  EXPECT_EQ(game.run->Engine().CurrentScene(), 3);
}

TEST_F(FarmInput, ThePressedPigPulsesBriefly) {
  SDL_FPoint pig = game.Centre("_pigButton");
  engine::GameObject& button = game.Object("_pigButton");
  // Gives the button's rectangle as last drawn; its width is 0 when the button was not drawn.
  auto drawnRect = [&]() -> CanvasRect {
    for (const auto& piece : game.window.GetRenderer().Pieces()) {
      if (piece.object == &button && piece.what == "button") return piece.rect;
    }
    return {};
  };
  double now = 0;
  // The clock reads the local variable, so the animation moves only when the test changes it: 60
  // ms after the press the pig is still small, and 240 ms after the release it has its full size
  // again.
  game.window.animationClock = [&now] { return now; };
  input.Mouse(SDL_MOUSEBUTTONDOWN, pig.x, pig.y);
  game.Frames(1);
  now = 0.06;
  game.Frames(1);
  EXPECT_LT(drawnRect().w, button.size.x) << "pressed: drawn a little smaller";
  input.Mouse(SDL_MOUSEBUTTONUP, pig.x, pig.y);
  now = 0.3;
  game.Frames(1);
  EXPECT_FLOAT_EQ(drawnRect().w, button.size.x) << "back to its size";
}

// ---- a screen of our own: text fields, the number pad, a slider ----

class Probe : public engine::Component {
 public:
  // The names bound here are those the layout lists under "operations". OpenPad asks the keyboard
  // for a pad without naming a field, so the window has to choose one.
  explicit Probe(Keyboard& keyboard) : keyboard_(keyboard) {
    BindOperation("NameChanged", [this] { ++nameChanges; });
    BindOperation("OpenPad", [this] { keyboard_.Open(KeyboardKind::NumberPad, ""); });
  }
  int nameChanges = 0;

 private:
  Keyboard& keyboard_;
};

// One object for each kind of input. Only amountField asks for the number pad, which makes it the
// field a pad request without a name must land on; shortField carries the length limit. Several
// tests use these positions as plain numbers, so moving an object means changing them too.
const char* kFormLayout = R"({
  "controller": "Probe",
  "objects": [
    {"name": "Form", "kind": "object", "size": [1080, 1920], "components": [{"type": "Probe"}], "children": [
      {"name": "nameField", "kind": "textfield", "position": [140, 200], "size": [800, 120],
       "operations": ["NameChanged"]},
      {"name": "shortField", "kind": "textfield", "position": [140, 400], "size": [800, 120],
       "style": {"maxLength": 5}},
      {"name": "amountField", "kind": "textfield", "position": [140, 600], "size": [800, 120],
       "style": {"keyboard": "numberpad"}},
      {"name": "volumeSlider", "kind": "slider", "position": [140, 800], "size": [800, 100], "value": 0.5},
      {"name": "padButton", "kind": "button", "position": [140, 950], "size": [400, 120],
       "operations": ["OpenPad"]}
    ]}
  ]
})";

class FormInput : public ::testing::Test {
 protected:
  // The Russian culture makes the comma the decimal separator. The loader knows screen 0 alone and
  // answers any other with nothing.
  explicit FormInput(int width = 540, int height = 960)
      : window(WindowSettings{"test", width, height, ArtDir()}, log),
        culture(Culture::ForName("ru-RU")),
        engine(registry, [](int id) -> std::optional<nlohmann::json> {
          if (id != 0) return std::nullopt;
          return nlohmann::json::parse(kFormLayout);
        }) {
    // Must come before LoadScene, which builds the form and needs to know how to make its Probe.
    registry.Register("Probe", [this](const nlohmann::json&) { return std::make_unique<Probe>(keyboard); });
    engine.LoadScene(0);
    window.Attach(&engine, &keyboard, &culture);
    Frames(1);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      // Input comes before the engine's frame, so a click's effect can be seen after a single
      // round.
      window.HandleEvents();
      engine.Frame(1.0 / 60);
      window.AfterFrame();
      window.Render();
    }
  }
  // The name must exist in the form: the result of Find is dereferenced unchecked.
  engine::GameObject& Obj(const char* name) { return *engine.Find(name); }
  SDL_FPoint Centre(const char* name) {
    auto& o = Obj(name);
    return {o.WorldPosition().x + o.size.x / 2, o.WorldPosition().y + o.size.y / 2};
  }
  void ClickOn(const char* name) {
    SDL_FPoint p = Centre(name);
    input.Click(p.x, p.y);
    Frames(1);
  }
  // Finds the key by its label and clicks its centre. A label the pad does not have clicks
  // nothing, though the frame still runs.
  void PadKey(const std::string& label) {
    for (const auto& key : NumberPadKeys(culture.DecimalSeparator())) {
      if (key.label == label) input.Click(key.rect.x + key.rect.w / 2, key.rect.y + key.rect.h / 2);
    }
    Frames(1);
  }

  // The order of the members matters: the window takes the log, the engine the registry and
  // `input` the window, so each must be declared after what it uses.
  RecordingLog log;
  AppWindow window;
  AppKeyboard keyboard;
  Culture culture;
  engine::ComponentRegistry registry;
  engine::Engine engine;
  InputPusher input{window};
};

TEST_F(FormInput, TypingGoesIntoTheFocusedFieldCyrillicIncluded) {
  input.Text("ignored");  // no field has the focus yet
  Frames(1);
  ClickOn("nameField");
  ASSERT_EQ(window.FocusedField(), &Obj("nameField"));
  input.Text("Свинка ");
  // The control character and the line break go; the rest joins the first text.
  input.Text("ґїє\x01\n!");
  Frames(1);
  EXPECT_EQ(Obj("nameField").text, "Свинка ґїє!") << "control characters are dropped";
  // The two presses remove "!" and "є". That letter takes two bytes in UTF-8, so removing a single
  // byte would leave a broken character.
  input.Key(SDLK_BACKSPACE);
  input.Key(SDLK_BACKSPACE);
  Frames(1);
  EXPECT_EQ(Obj("nameField").text, "Свинка ґї") << "backspace removes whole letters";
  EXPECT_GE(dynamic_cast<Probe*>(engine.Controller())->nameChanges, 3);

  ClickOn("shortField");
  // Seven letters against a limit of five: the limit counts letters, for the five that stay take
  // ten bytes.
  input.Text("абвгдеж");
  Frames(1);
  EXPECT_EQ(Obj("shortField").text, "абвгд") << "the field's length limit";
  EXPECT_EQ(Obj("nameField").text, "Свинка ґї");

  input.Click(540, 1700);  // beside every field
  Frames(1);
  EXPECT_EQ(window.FocusedField(), nullptr);
  input.Text("x");
  Frames(1);
  EXPECT_EQ(Obj("shortField").text, "абвгд");
}

TEST_F(FormInput, TheNumberPadEditsItsFieldInTheCulturesNumbers) {
  ClickOn("amountField");
  ASSERT_TRUE(window.NumberPadOpen());
  // Step by step: "," gives "0,", then "1" and "2" give "0,12"; the next two separators are
  // ignored, "5" gives "0,125", the erase key takes it back to "0,12", and "7" makes "0,127".
  for (const char* key : {",", "1", "2", ",", ",", "5", "\u232b", "7"}) PadKey(key);
  EXPECT_EQ(Obj("amountField").text, "0,127") << "one separator, a leading one reads as 0";
  input.Text("8a.");  // a desktop keyboard types into the pad's field: digits only
  Frames(1);
  EXPECT_EQ(Obj("amountField").text, "0,1278");
  PadKey("OK");
  EXPECT_FALSE(window.NumberPadOpen());
  EXPECT_EQ(window.FocusedField(), nullptr);
}

TEST_F(FormInput, TheGamesNumberPadRequestOpensThePadOnTheAmountField) {
  ClickOn("padButton");
  Frames(1);
  ASSERT_TRUE(window.NumberPadOpen());
  EXPECT_EQ(window.FocusedField(), &Obj("amountField"));
  // A tap beside the pad closes it and reaches nothing below.
  input.Click(540, 300);
  Frames(1);
  EXPECT_FALSE(window.NumberPadOpen());
  // The tap at (540, 300) lies on nameField, which spans 200 to 320 in height, so an empty focus
  // shows that it did not get through.
  EXPECT_EQ(window.FocusedField(), nullptr);
}

TEST_F(FormInput, DraggingTheSliderSetsItsValue) {
  engine::GameObject& slider = Obj("volumeSlider");
  // The knob's centre stays 50 from each end, half the slider's height of 100, so it runs from 190
  // to 890. Three quarters of the way is 190 + 525 = 715.
  const float left = 140 + 50, width = 800 - 100;  // the knob's centre travels inside the slider
  input.Mouse(SDL_MOUSEBUTTONDOWN, left, 850);
  Frames(1);
  EXPECT_NEAR(slider.value, 0.0f, 0.01f);
  input.Mouse(SDL_MOUSEMOTION, left + width * 0.75f, 1000);  // the drag may leave the slider's height
  Frames(1);
  EXPECT_NEAR(slider.value, 0.75f, 0.01f);
  // Far past the right end, where the value must stop at 1.
  input.Mouse(SDL_MOUSEMOTION, 2000, 850);
  input.Mouse(SDL_MOUSEBUTTONUP, 2000, 850);
  Frames(1);
  EXPECT_FLOAT_EQ(slider.value, 1.0f);
  input.Mouse(SDL_MOUSEMOTION, left, 850);  // released: no more drag
  Frames(1);
  EXPECT_FLOAT_EQ(slider.value, 1.0f);
}

// A landscape window: the portrait canvas sits in the middle with bars beside it, and taps still
// land on what is drawn under them.
class WideFormInput : public FormInput {
 protected:
  WideFormInput() : FormInput(1000, 700) {}
};

TEST_F(WideFormInput, TapsMapThroughTheLetterbox) {
  SDL_FPoint left = window.WindowPoint(0, 0), right = window.WindowPoint(kCanvasWidth, kCanvasHeight);
  EXPECT_NEAR(right.y - left.y, 700, 1) << "the canvas fills the height";
  // The canvas is 700 * 1080 / 1920 = 393.75 wide in a window of 1000, which leaves about 303 on
  // each side.
  EXPECT_NEAR(left.x, (1000 - 700 * kCanvasWidth / kCanvasHeight) / 2, 1) << "centred between two bars";
  ClickOn("nameField");
  EXPECT_EQ(window.FocusedField(), &Obj("nameField"));
  // A click in the bar beside the field reaches nothing.
  SDL_Event e{};
  // Built by hand because the position is meant in window points: x = 10 lies in the left bar, at
  // the height of nameField's middle (canvas 260).
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = SDL_GetWindowID(window.Handle());
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 10;
  e.button.y = static_cast<int>(window.WindowPoint(0, 260).y);
  SDL_PushEvent(&e);
  // SDL_PushEvent copies the event, so the same one can be sent again as the release.
  e.type = SDL_MOUSEBUTTONUP;
  SDL_PushEvent(&e);
  Frames(1);
  // The field had the focus from the click above, so this also shows that a click in the bar takes
  // the focus away.
  EXPECT_EQ(window.FocusedField(), nullptr);
}

// A new player on a fresh machine, with no server anywhere: the start-up screen opens registration,
// the nickname is typed into its field and "Begin" leads to the tutorial.
TEST(FreshInstall, ANicknameTypedInTheWindowLeadsToTheTutorial) {
  GameWindow game;
  game.Start(0, [](PreferenceStore& store) { store.SetString("language", "ru"); });
  InputPusher input{game.window};
  // Up to two seconds of play for the start-up screen to open the panel; the loop ends as soon as
  // it shows.
  for (int i = 0; i < 120 && !game.Object("bg").ActiveInHierarchy(); ++i) game.Frames(1);
  ASSERT_TRUE(game.Object("bg").ActiveInHierarchy()) << "the registration panel";
  SDL_FPoint field = game.Centre("nameField");
  input.Touch(field.x, field.y);
  game.Frames(1);
  ASSERT_EQ(game.window.FocusedField(), &game.Object("nameField"));
  input.Text("Хрюша");
  game.Frames(1);
  EXPECT_EQ(game.Object("nameField").text, "Хрюша");
  SDL_FPoint begin = game.Centre("BeginButton");
  input.Touch(begin.x, begin.y);
  // The tutorial is screen 10; waiting for it in a loop leaves the number of frames the switch
  // takes open, up to 120.
  for (int i = 0; i < 120 && game.run->Engine().CurrentScene() != 10; ++i) game.Frames(1);
  EXPECT_EQ(game.run->Engine().CurrentScene(), 10);
  EXPECT_EQ(game.run->Store().GetString("nickname"), "Хрюша");
}

}  // namespace
}  // namespace hv::testing
