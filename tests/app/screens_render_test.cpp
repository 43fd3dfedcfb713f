// Every screen, in every language, drawn in the window: text stays inside its box at a readable
// size, nothing is drawn off the canvas, and buttons are drawn where their layout puts them.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.h"
#include "screens/game.h"

namespace hv::testing {

using namespace hv::app;
using namespace hv::engine;

namespace {

struct ScreenCase {
  int screen;
  std::string language;
  bool winter;  // December: the screens' winter decoration is shown
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << "screen " << c.screen << " in " << c.language << (c.winter ? " in winter" : "");
}

std::vector<ScreenCase> Cases() {
  std::vector<ScreenCase> cases;
  std::vector<std::string> names = LayoutFileNames();
  for (int screen = 0; screen < static_cast<int>(names.size()); ++screen) {
    for (bool winter : {false, true}) {
      for (const char* language : {"ru", "en", "ua"}) cases.push_back({screen, language, winter});
    }
  }
  return cases;
}

void AllLabels(const engine::GameObject& o, std::vector<const engine::GameObject*>& out) {
  if (o.kind == engine::ObjectKind::Label && !o.text.empty()) out.push_back(&o);
  for (const engine::GameObject* c : o.Children()) AllLabels(*c, out);
}

void ShownButtons(const engine::GameObject& o, std::vector<const engine::GameObject*>& out) {
  if (!o.ActiveSelf()) return;
  if (o.kind == engine::ObjectKind::Button) out.push_back(&o);
  for (const engine::GameObject* c : o.Children()) ShownButtons(*c, out);
}

class ScreenRender : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenRender, FitsTheCanvasInEveryLanguage) {
  const ScreenCase& c = GetParam();
  // Every screen has its layout: one that is missing fails here rather than going unchecked.
  const std::string layout = LayoutDirectory() + "/" + LayoutFileNames()[c.screen] + ".json";
  ASSERT_TRUE(std::filesystem::is_regular_file(layout)) << "no layout " << layout;
  GameWindow game;
  if (c.winter) game.now = MakeLocalDateTime(2026, 12, 24, 12, 0, 0);
  game.Start(c.screen, [&](PreferenceStore& store) {
    store.SetString("language", c.language);
    store.SetString("isWinter", c.winter ? "true" : "false");
    store.SetInt("lvl", 12);  // past the tutorial, with a few purchases made
    store.SetInt("up1Click", 3);
    store.SetInt("up2Time", 7);
    store.SetFloat("pigs", 123456789.0f);
    store.SetFloat("moneyPigs", 1234.0f);
  });
  game.Frames(90);  // a second and a half: the start routines have run, coins are in flight
  const engine::Engine& engine = game.run->Engine();
  SCOPED_TRACE("screen " + std::to_string(engine.CurrentScene()) + " " + engine.ControllerName() + " in " +
               c.language + (c.winter ? " in winter" : ""));
  Renderer& renderer = game.window.GetRenderer();
  ASSERT_FALSE(renderer.Pieces().empty());

  for (const DrawnPiece& piece : renderer.Pieces()) {
    std::string name = piece.object ? piece.object->name : "(window)";
    const float e = 0.51f;
    EXPECT_TRUE(piece.rect.x >= -e && piece.rect.y >= -e && piece.rect.x + piece.rect.w <= kCanvasWidth + e &&
                piece.rect.y + piece.rect.h <= kCanvasHeight + e)
        << name << " (" << piece.what << ") is drawn off the canvas at " << piece.rect.x << ","
        << piece.rect.y << " " << piece.rect.w << "x" << piece.rect.h;
    if (piece.what == "text") {
      EXPECT_TRUE(piece.fits) << name << " does not fit its box: \"" << piece.object->text << "\"";
      EXPECT_TRUE(piece.rect.x >= piece.box.x - e && piece.rect.y >= piece.box.y - e &&
                  piece.rect.x + piece.rect.w <= piece.box.x + piece.box.w + e &&
                  piece.rect.y + piece.rect.h <= piece.box.y + piece.box.h + e)
          << name << " is drawn outside its box";
    }
  }

  // Decoration over the whole canvas (the winter's snow) lies behind every control.
  bool controlDrawn = false;
  for (const DrawnPiece& piece : renderer.Pieces()) {
    if (piece.what == "button" || piece.what == "field" || piece.what == "slider") controlDrawn = true;
    if (piece.what == "image" && piece.rect.w >= kCanvasWidth - 1 && piece.rect.h >= kCanvasHeight - 1) {
      EXPECT_FALSE(controlDrawn) << piece.object->name << " covers the controls drawn before it";
    }
  }

  // Hidden panels' texts are set at start too; they must fit when the panel opens.
  std::vector<const engine::GameObject*> labels;
  for (const engine::GameObject* root : engine.Roots()) AllLabels(*root, labels);
  for (const engine::GameObject* label : labels) {
    EXPECT_TRUE(renderer.LayoutLabel(*label).fits) << label->name << ": \"" << label->text << "\"";
  }

  std::vector<const engine::GameObject*> buttons;
  for (const engine::GameObject* root : engine.Roots()) ShownButtons(*root, buttons);
  for (const engine::GameObject* button : buttons) {
    if (!button->ActiveInHierarchy()) continue;
    // A button names its picture, or says it is a tap area that shows nothing of its own.
    const auto art = button->style.find("art");
    EXPECT_TRUE(!button->image.empty() || (art != button->style.end() && *art == "none"))
        << button->name << " has no picture of its own";
    bool found = false;
    for (const DrawnPiece& piece : renderer.Pieces()) {
      if (piece.object != button || piece.what != "button") continue;
      found = true;
      engine::Vec2 p = button->WorldPosition();
      EXPECT_NEAR(piece.rect.x, p.x, 0.01) << button->name;
      EXPECT_NEAR(piece.rect.y, p.y, 0.01) << button->name;
      EXPECT_NEAR(piece.rect.w, button->size.x, 0.01) << button->name;
      EXPECT_NEAR(piece.rect.h, button->size.y, 0.01) << button->name;
    }
    EXPECT_TRUE(found) << button->name << " is shown but not drawn";
  }
}

INSTANTIATE_TEST_SUITE_P(AllScreens, ScreenRender, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           return "screen" + std::to_string(info.param.screen) + "_" + info.param.language +
                                  (info.param.winter ? "_winter" : "");
                         });

}  // namespace
}  // namespace hv::testing
