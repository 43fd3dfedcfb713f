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
  bool winter;                    // December: the screens' winter decoration is shown
  int width = 540, height = 960;  // the window's size
};

std::string Describe(const ScreenCase& c) {
  return "screen " + std::to_string(c.screen) + " in " + c.language + (c.winter ? " in winter" : "") +
         " at " + std::to_string(c.width) + "x" + std::to_string(c.height);
}

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << Describe(c); }

std::vector<ScreenCase> Cases() {
  std::vector<ScreenCase> cases;
  std::vector<std::string> names = LayoutFileNames();
  for (int screen = 0; screen < static_cast<int>(names.size()); ++screen) {
    for (const char* language : {"ru", "en", "ua"}) {
      cases.push_back({screen, language, true});
      // The smallest window the game allows, a phone's, and a large screen's.
      for (auto [w, h] : {std::pair{180, 320}, std::pair{540, 960}, std::pair{1080, 1920}}) {
        cases.push_back({screen, language, false, w, h});
      }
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
  SDL_SetWindowSize(game.window.Handle(), c.width, c.height);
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
  SCOPED_TRACE(Describe(c) + " (" + engine.ControllerName() + ")");
  Renderer& renderer = game.window.GetRenderer();
  ASSERT_FALSE(renderer.Pieces().empty());

  for (const DrawnPiece& piece : renderer.Pieces()) {
    std::string name = piece.object ? piece.object->name : "(window)";
    // Drawing is in whole output pixels: half a pixel either way, in canvas units.
    const float e = std::max(0.51f, 0.51f / renderer.Scale());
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
    const TextBlock block = renderer.LayoutLabel(*label);
    EXPECT_TRUE(block.fits) << label->name << ": \"" << label->text << "\"";
    // A line that ends on a list's dash leaves its item's text to the next line.
    for (const std::string& line : block.lines) {
      // (A list item's dash follows a run of spaces; a dash inside a sentence may end a line.)
      const size_t end = line.find_last_not_of(' ');
      const bool dangling = end != std::string::npos && line[end] == '-' &&
                            (end == 0 || (end >= 2 && line.compare(end - 2, 2, "  ") == 0));
      EXPECT_FALSE(dangling) << label->name << " has a line ending in a list's dash: \"" << line << "\"";
    }
    // A label on a panel or a button stays inside it, its whole box and not only its text.
    const engine::GameObject* parent = label->Parent();
    if (parent && parent->size.x > 0 && parent->size.y > 0 && parent->kind != engine::ObjectKind::Object) {
      const engine::Vec2 p = label->WorldPosition(), q = parent->WorldPosition();
      EXPECT_TRUE(p.x >= q.x && p.y >= q.y && p.x + label->size.x <= q.x + parent->size.x &&
                  p.y + label->size.y <= q.y + parent->size.y)
          << label->name << " reaches out of " << parent->name;
    }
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
                           const ScreenCase& c = info.param;
                           return "screen" + std::to_string(c.screen) + "_" + c.language +
                                  (c.winter ? "_winter"
                                            : "_" + std::to_string(c.width) + "x" + std::to_string(c.height));
                         });

}  // namespace
}  // namespace hv::testing
