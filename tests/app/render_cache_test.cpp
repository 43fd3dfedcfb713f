// The renderer keeps laid-out texts, drawn texts and scaled pictures from frame to frame and leaves
// a frame undrawn when it looks exactly like the one shown. None of that may ever show something
// other than what drawing the frame afresh shows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace hv::testing {

using namespace hv::app;
using namespace hv::engine;

namespace {

struct TextDraw {
  std::string text;
  CanvasRect box;
  float size;
  nlohmann::json style;
};

class RenderCache : public ::testing::Test {
 protected:
  RenderCache() : window(WindowSettings{"test", 540, 960, ArtDir()}, log), fonts(FindFontFile(log)) {}

  SDL_Renderer* Sdl() { return SDL_GetRenderer(window.Handle()); }

  std::vector<Uint32> Pixels() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(Sdl(), &w, &h);
    std::vector<Uint32> pixels(static_cast<size_t>(w) * h);
    EXPECT_EQ(SDL_RenderReadPixels(Sdl(), nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4), 0);
    return pixels;
  }
  Uint32 Pixel(int x, int y) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(Sdl(), &w, &h);
    return Pixels()[static_cast<size_t>(y) * w + x];
  }

  // One frame of `renderer` showing the picture (if any) and the text; true when it was drawn.
  bool Frame(Renderer& renderer, const TextDraw& text, const std::string& picture = "") {
    renderer.BeginFrame();
    if (!picture.empty()) renderer.DrawImage(picture, {0, 0, kCanvasWidth, kCanvasHeight});
    renderer.DrawText(text.text, text.box, text.size, text.style);
    bool drawn = renderer.Flush();
    renderer.EndFrame();
    return drawn;
  }
  // The frame as a renderer that has drawn nothing before draws it.
  std::vector<Uint32> Afresh(const TextDraw& text, const std::string& picture = "") {
    Renderer fresh(Sdl(), ArtDir(), fonts, log);
    EXPECT_TRUE(Frame(fresh, text, picture));
    return Pixels();
  }

  RecordingLog log;
  AppWindow window;
  FontSet fonts;
};

TEST_F(RenderCache, ALabelThatChangesIsDrawnAsItIsNow) {
  ASSERT_TRUE(window.Ok());
  ASSERT_TRUE(fonts.Ok());
  const TextDraw before{"1.5M", {100, 300, 600, 120}, 60, {{"color", "#ffffff"}}};
  struct Change {
    const char* what;
    TextDraw after;
  };
  auto changed = [&](auto edit) {
    TextDraw t = before;
    edit(t);
    return t;
  };
  const std::vector<Change> changes = {
      {"text", changed([](TextDraw& t) { t.text = "1.6M"; })},
      {"longer text that wraps", changed([](TextDraw& t) { t.text = "1.5M pork coins a second"; })},
      {"narrower box", changed([](TextDraw& t) { t.box.w = 90; })},
      {"lower box", changed([](TextDraw& t) { t.box.h = 40; })},
      {"moved box", changed([](TextDraw& t) { t.box.x = 140; })},
      {"font size", changed([](TextDraw& t) { t.size = 44; })},
      {"colour", changed([](TextDraw& t) { t.style["color"] = "#ffd700"; })},
      {"outline colour", changed([](TextDraw& t) { t.style["outlineColor"] = "#000000"; })},
      {"outline width", changed([](TextDraw& t) { t.style["outline"] = 8; })},
      {"no outline", changed([](TextDraw& t) { t.style["outline"] = 0; })},
      {"left aligned", changed([](TextDraw& t) { t.style["align"] = "left"; })},
      {"right aligned", changed([](TextDraw& t) { t.style["align"] = "right"; })},
      {"smallest size", changed([](TextDraw& t) {
         t.text = "a label far too long for its little box";
         t.box.w = 160;
         t.box.h = 60;
         t.style["minFontSize"] = 30;
       })},
  };
  const std::vector<Uint32> first = Afresh(before);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const std::vector<Uint32> expected = Afresh(change.after);
    EXPECT_NE(expected, first) << "the change shows";
    // A renderer that drew the label before, and keeps drawing it for a few frames.
    Renderer renderer(Sdl(), ArtDir(), fonts, log);
    for (int i = 0; i < 3; ++i) Frame(renderer, before);
    EXPECT_TRUE(Frame(renderer, change.after));
    EXPECT_EQ(Pixels(), expected);
    const std::vector<DrawnPiece> pieces = renderer.Pieces();
    // Back again, and a second time to the change: the kept drawings are the right ones.
    EXPECT_TRUE(Frame(renderer, before));
    EXPECT_EQ(Pixels(), first);
    EXPECT_TRUE(Frame(renderer, change.after));
    EXPECT_EQ(Pixels(), expected);
    ASSERT_EQ(renderer.Pieces().size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(renderer.Pieces()[i].rect.w, pieces[i].rect.w);
      EXPECT_EQ(renderer.Pieces()[i].rect.h, pieces[i].rect.h);
      EXPECT_EQ(renderer.Pieces()[i].fits, pieces[i].fits);
    }
  }
}

TEST_F(RenderCache, ATextGoneForLongIsDrawnAgainWhenItComesBack) {
  ASSERT_TRUE(window.Ok());
  const TextDraw label{"42", {100, 300, 600, 120}, 60, {{"color", "#ffffff"}}};
  const std::vector<Uint32> expected = Afresh(label);
  Renderer renderer(Sdl(), ArtDir(), fonts, log);
  Frame(renderer, label);
  // A counter runs for a good while: its old texts are let go of.
  for (int i = 0; i < 400; ++i)
    Frame(renderer, {std::to_string(1000 + i), label.box, label.size, label.style});
  EXPECT_TRUE(Frame(renderer, label));
  EXPECT_EQ(Pixels(), expected);
}

TEST_F(RenderCache, AFrameLikeTheShownOneIsNotDrawnAgain) {
  ASSERT_TRUE(window.Ok());
  const TextDraw label{"42", {100, 300, 600, 120}, 60, {{"color", "#ffffff"}}};
  const TextDraw other{"43", label.box, label.size, label.style};
  Renderer renderer(Sdl(), ArtDir(), fonts, log);
  struct Step {
    const TextDraw* text;
    std::string picture;
    bool drawn;
  };
  const std::vector<Step> steps = {
      {&label, "", true},
      {&label, "", false},
      {&other, "", true},
      {&other, "", false},
      {&label, "", true},
      {&label, "farm_background.svg", true},
      {&label, "farm_background.svg", false},
      {&label, "", true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(Frame(renderer, *steps[i].text, steps[i].picture), steps[i].drawn);
  }
  // Asked to, the renderer draws a frame however alike it is (the system lost the window's pixels).
  renderer.BeginFrame();
  renderer.DrawText(label.text, label.box, label.size, label.style);
  EXPECT_TRUE(renderer.Flush(/*redraw=*/true));
  renderer.EndFrame();
}

// Two counters on the farm's background change in one frame (a balance and a coin's number), maybe
// with a coin appearing between them: the frame is redrawn in their places only, and either way it
// shows what a fresh drawing shows.
TEST_F(RenderCache, TwoLabelsChangingTogetherAreRedrawnInTheirPlaces) {
  ASSERT_TRUE(window.Ok());
  const nlohmann::json style = {{"color", "#ffffff"}};
  const TextDraw top{"150.5K", {100, 100, 500, 100}, 60, style},
      bottom{"12", {100, 1500, 500, 100}, 60, style};
  struct Look {
    TextDraw a, b;
    const char* between = "";  // a picture between the labels, "" for none
    bool background = true;
  };
  auto frame = [](Renderer& renderer, const Look& look) {
    renderer.BeginFrame();
    if (look.background) renderer.DrawImage("farm_background.svg", {0, 0, kCanvasWidth, kCanvasHeight});
    renderer.DrawText(look.a.text, look.a.box, look.a.size, look.a.style);
    if (*look.between) renderer.DrawImage(look.between, {400, 700, 120, 120});
    renderer.DrawText(look.b.text, look.b.box, look.b.size, look.b.style);
    EXPECT_TRUE(renderer.Flush());
    renderer.EndFrame();
  };
  auto with = [](TextDraw t, const char* text, float x) {
    t.text = text;
    t.box.x = x;
    return t;
  };
  const TextDraw top2 = with(top, "150.6K", 100), bottom2 = with(bottom, "13", 100);
  struct Case {
    const char* name;
    Look shown, next;
    bool inPlaces;
  };
  const Case cases[] = {
      {"both texts change", {top, bottom}, {top2, bottom2}, true},
      {"the first one's box moves too", {top, bottom}, {with(top, "150.6K", 140), bottom2}, true},
      {"a coin appears between them", {top, bottom}, {top2, bottom2, "pig_coin.svg"}, true},
      {"the coin goes as a text changes", {top, bottom, "pig_coin.svg"}, {top2, bottom}, true},
      {"the background goes", {top, bottom}, {top, bottom, "", false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Uint32> expected;
    {
      Renderer fresh(Sdl(), ArtDir(), fonts, log);
      frame(fresh, c.next);
      expected = Pixels();
    }
    Renderer renderer(Sdl(), ArtDir(), fonts, log);
    frame(renderer, c.shown);
    frame(renderer, c.next);
    EXPECT_EQ(Pixels(), expected);
    EXPECT_EQ(!renderer.Updated().empty(), c.inPlaces);
  }
}

TEST_F(RenderCache, APictureCoveringTheCanvasLeavesTheLetterboxBars) {
  ASSERT_TRUE(window.Ok());
  // A wide window: bars left and right of the portrait canvas (shown at the farm's usual size).
  SDL_SetWindowSize(window.Handle(), 1200, 960);
  const TextDraw label{"42", {100, 300, 600, 120}, 60, {{"color", "#ffffff"}}};
  Renderer renderer(Sdl(), ArtDir(), fonts, log);
  for (const char* picture : {"farm_background.svg", "", "farm_background.svg"}) {
    SCOPED_TRACE(picture);
    // Whatever the output held before is drawn over, the bars too.
    SDL_SetRenderDrawColor(Sdl(), 255, 0, 0, 255);
    SDL_RenderClear(Sdl());
    ASSERT_TRUE(Frame(renderer, label, picture));
    const std::vector<Uint32> drawn = Pixels();
    EXPECT_EQ(drawn, Afresh(label, picture));
    SDL_FPoint offset = renderer.Offset();
    ASSERT_GT(offset.x, 2);
    EXPECT_EQ(Pixel(1, 480), 0xff221a16u) << "the bar keeps the letterbox colour";
  }
}

TEST_F(RenderCache, ATallScreensBackgroundContinuesIntoTheBars) {
  ASSERT_TRUE(window.Ok());
  // A tall phone: bars above and below the portrait canvas, at a size the art is rasterised a pixel
  // narrower than asked.
  SDL_SetWindowSize(window.Handle(), 390, 844);
  constexpr Uint32 kBar = 0xff221a16;
  struct Case {
    const char* name;
    std::vector<std::string> pictures;  // drawn over the whole canvas, in order
    bool filled;                        // the bars take on the canvas's edges
  };
  const Case cases[] = {
      {"an opaque background", {"farm_background.svg"}, true},
      {"an opaque background under a veil of snow", {"farm_background.svg", "snow.svg"}, true},
      {"nothing drawn", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = [&](Renderer& renderer) {
      renderer.BeginFrame();
      for (const std::string& picture : c.pictures)
        renderer.DrawImage(picture, {0, 0, kCanvasWidth, kCanvasHeight});
      EXPECT_TRUE(renderer.Flush(/*redraw=*/true));
      renderer.EndFrame();
    };
    Renderer renderer(Sdl(), ArtDir(), fonts, log);
    frame(renderer);
    frame(renderer);  // the second time from the renderer's caches
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(Sdl(), &w, &h);
    const int canvasTop = static_cast<int>(renderer.Offset().y);
    const int canvasBottom = canvasTop + static_cast<int>(kCanvasHeight * renderer.Scale());
    ASSERT_GT(canvasTop, 2);
    const Uint32 top = Pixel(w / 2, 0), bottom = Pixel(w / 2, h - 1);
    if (!c.filled) {
      EXPECT_EQ(top, kBar);
      EXPECT_EQ(bottom, kBar);
      continue;
    }
    // The bars continue the canvas's edge rows without a seam: close to the pixels just inside, the
    // very first and last rows included.
    auto near = [](Uint32 a, Uint32 b) {
      for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (std::abs(difference) > 12) return false;
      }
      return true;
    };
    for (int y : {canvasTop, canvasTop + 2})
      EXPECT_TRUE(near(top, Pixel(w / 2, y))) << std::hex << top << " row " << y;
    for (int y : {canvasBottom - 1, canvasBottom - 3}) {
      EXPECT_TRUE(near(bottom, Pixel(w / 2, y))) << std::hex << bottom << " row " << y;
    }
  }
}

TEST_F(RenderCache, AnOpaqueBackgroundCoversTheCanvasToItsEdges) {
  ASSERT_TRUE(window.Ok());
  // Phone-sized windows at which the background's art, scaled to fit, comes a fraction of a pixel
  // short of the size asked for; and the window the other tests use.
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {
      {"a 390x844 phone", 390, 844}, {"a 360x800 phone", 360, 800}, {"a 412x915 phone", 412, 915},
      {"a 393x873 phone", 393, 873}, {"a 428x926 phone", 428, 926}, {"the tests' window", 540, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDL_SetWindowSize(window.Handle(), c.w, c.h);
    auto frame = [&](int layers) {
      Renderer renderer(Sdl(), ArtDir(), fonts, log);
      renderer.BeginFrame();
      for (int i = 0; i < layers; ++i)
        renderer.DrawImage("farm_background.svg", {0, 0, kCanvasWidth, kCanvasHeight});
      EXPECT_TRUE(renderer.Flush(/*redraw=*/true));
      renderer.EndFrame();
      return Pixels();
    };
    // A picture that lets nothing through looks the same laid once or twice; one whose edge is
    // partly see-through shows the bars' colour there, less of it the second time.
    const std::vector<Uint32> once = frame(1), twice = frame(2);
    ASSERT_EQ(once.size(), twice.size());
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(Sdl(), &w, &h);
    for (size_t i = 0; i < once.size(); ++i) {
      if (once[i] != twice[i]) {
        ADD_FAILURE() << "the picture lets what is under it through at x " << i % w << ", y " << i / w;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace hv::testing
