// The panels that move a farm to another phone, drawn in the window in every language with every
// message they can show: each text stays inside its box, and the keys of the code keyboard inside
// the code panel.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "screens/player/change_laguage.h"
#include "screens/startup/loading.h"

namespace hv::testing {
namespace {

// Opens the farm transfer panels on two screens at three window sizes and in three languages, and
// measures them in every message or status the controllers list. A test calls Open, reaches the
// panel through Press, sets a state directly on the screen's controller and then calls ExpectFits.
// That helper draws a frame before it measures, so the order of setting and checking matters.
struct PanelCase {
  std::string language;
  int width, height;
};

std::vector<PanelCase> Cases() {
  std::vector<PanelCase> cases;
  for (const char* language : {"ru", "en", "ua"}) {
    for (auto [w, h] : {std::pair{180, 320}, std::pair{540, 960}, std::pair{1080, 1920}}) {
      cases.push_back({language, w, h});
    }
  }
  return cases;
}

class TransferRender : public ::testing::TestWithParam<PanelCase> {
 protected:
  void Open(int screen) {
    // The window gets its size before the screen starts, so the first frame is already drawn at
    // the size under test.
    SDL_SetWindowSize(game.window.Handle(), GetParam().width, GetParam().height);
    game.Start(screen, [&](PreferenceStore& store) { store.SetString("language", GetParam().language); });
    game.Frames(3);
  }
  void Press(const std::string& name) {
    const Status pressed = game.run->Engine().Press(game.Object(name));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(pressed.ok()) << pressed.message();
  }
  // Every label under `panel` fits its box, and every object stays inside the panel.
  void ExpectFits(const std::string& panel, const std::string& state) {
    SCOPED_TRACE(state);
    // The state was set just before the call; without this frame the pieces read below would still
    // be those of the previous state.
    game.Frames(1);
    Renderer& renderer = game.window.GetRenderer();
    const engine::GameObject& root = game.Object(panel);
    const engine::Vec2 q = root.WorldPosition();
    // A walk with its own stack that does not ask whether an object is active, so hidden children
    // are measured too. The panel itself is the first object taken and passes against its own box.
    std::vector<const engine::GameObject*> stack = {&root};
    while (!stack.empty()) {
      const engine::GameObject* o = stack.back();
      stack.pop_back();
      for (const engine::GameObject* c : o->Children()) stack.push_back(c);
      if (o->kind == engine::ObjectKind::Label && !o->text.empty()) {
        EXPECT_TRUE(renderer.LayoutLabel(*o).fits) << o->name << ": \"" << o->text << "\"";
      }
      const engine::Vec2 p = o->WorldPosition();
      EXPECT_TRUE(p.x >= q.x && p.y >= q.y && p.x + o->size.x <= q.x + root.size.x &&
                  p.y + o->size.y <= q.y + root.size.y)
          << o->name << " reaches out of " << panel;
    }
    // These pieces come from the whole window, so a text outside the panel that stops fitting
    // fails here as well.
    for (const DrawnPiece& piece : renderer.Pieces()) {
      if (piece.what == "text") {
        EXPECT_TRUE(piece.fits) << (piece.object ? piece.object->name : "") << " does not fit its box";
      }
    }
  }

  GameWindow game;
};

TEST_P(TransferRender, CodeEntryFitsWithEveryMessage) {
  Open(0);
  ASSERT_TRUE(game.Object("bg").ActiveInHierarchy()) << "the registration panel opens";
  Press("transferButton");
  // The widest code there is.
  for (int i = 0; i < 12; ++i) Press("codeKeyW");
  auto* loading = dynamic_cast<Loading*>(game.run->Engine().Controller());
  ASSERT_NE(loading, nullptr);
  for (Loading::CodeMessage message : Loading::kCodeMessages) {
    // The message is set on the controller itself, which reaches all of them without having to
    // bring about the event behind each one.
    loading->SetCodeMessage(message);
    ExpectFits("codeBg", "message " + std::to_string(static_cast<int>(message)));
  }
  ExpectFits("bg", "the registration panel");
}

TEST_P(TransferRender, CodePanelFitsWithEveryStatus) {
  Open(6);
  Press("MoveButton");
  auto* settings = dynamic_cast<ChangeLaguage*>(game.run->Engine().Controller());
  ASSERT_NE(settings, nullptr);
  // Twelve of the letter W, as in the code entry test, and 86340, which is 23 hours and 59 minutes
  // in seconds.
  TransferCode widest{"WWWWWWWWWWWW", 23 * 3600 + 59 * 60};
  for (ChangeLaguage::CodeStatus status : ChangeLaguage::kCodeStatuses) {
    // The code is handed over anew in each round, before the status, so no round depends on what
    // the previous status left on the panel.
    settings->OnTransferCode(&widest, nullptr);
    settings->ShowCodeStatus(status);
    ExpectFits("transferBg", "status " + std::to_string(static_cast<int>(status)));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, TransferRender, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PanelCase>& info) {
                           return info.param.language + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace hv::testing
