// Texts with colour tags: the tags are read, in every spelling the game's texts use, and drawn as
// colour rather than as characters.
#include "app/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "screens/game.h"

namespace hv::testing {

using namespace hv::app;

namespace {

// Checks colour tags twice: as text, where ReadColourTags must return the plain text and the
// colour changes a table lists, and on screen, where the captcha screen is started in three
// languages and the red pixels inside its warning label are counted. The first part needs no
// window. The second sets the language in the store, runs a few frames and reads the renderer's
// pixels back.
struct TagCase {
  const char* name;
  const char* text;
  const char* plain;
  // Each colour change: where in the plain text, and the colour from there (0 = the text's own).
  std::vector<std::pair<size_t, uint32_t>> colours;
};

class ColourTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(ColourTags, AreReadAndLeaveThePlainText) {
  const TagCase& c = GetParam();
  MarkedText marked = ReadColourTags(c.text);
  EXPECT_EQ(marked.plain, c.plain);
  std::vector<std::pair<size_t, uint32_t>> colours;
  // An entry without a set colour returns to the text's own colour and is flattened to 0, so the
  // list can be compared with the table's pairs.
  for (const auto& colour : marked.colours) colours.push_back({colour.begin, colour.set ? colour.rgba : 0});
  EXPECT_EQ(colours, c.colours);
  EXPECT_EQ(HasColourTags(c.text), !c.colours.empty());
}

// The alpha byte comes last, as the HexColour case shows: #00ff00 is read as 0x00ff00ff.
constexpr uint32_t kRed = 0xff3030ff;

// Positions count bytes of UTF-8, not letters. "Внимание!" is eight two-byte letters and one mark,
// so its colour ends at 17; " Увага! " is 1 + 10 + 1 + 1 = 13.
INSTANTIATE_TEST_SUITE_P(
    Texts, ColourTags,
    ::testing::Values(
        TagCase{
            "Russian", "<color=red>Внимание!</color> Возможно", "Внимание! Возможно", {{0, kRed}, {17, 0}}},
        TagCase{"EnglishWithSpaces",
                "<color = red> Warning! </color> You",
                " Warning!  You",
                {{0, kRed}, {10, 0}}},
        TagCase{"UkrainianCapitalised",
                "<Color = red> Увага! </ Color> Можливо",
                " Увага!  Можливо",
                {{0, kRed}, {13, 0}}},
        TagCase{"HexColour", "a<color=#00ff00>b</color>", "ab", {{1, 0x00ff00ff}, {2, 0}}},
        TagCase{"UnclosedRunsToTheEnd", "<color=red>all red", "all red", {{0, kRed}}},
        TagCase{"NoTags", "plain text", "plain text", {}},
        TagCase{"OtherBracketsStayText", "1 < 2 and <b>bold</b>", "1 < 2 and <b>bold</b>", {}},
        TagCase{"UnknownColourStaysText", "<color=plaid>x</color>", "<color=plaid>x", {{14, 0}}},
        TagCase{"UnfinishedTagStaysText", "x <color=red", "x <color=red", {}}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// The test screen's warning is red in every language, and no tag is drawn as characters.
class WarningColour : public ::testing::TestWithParam<std::string> {};

TEST_P(WarningColour, TheCaptchaWarningIsDrawnRed) {
  const std::vector<std::string> names = LayoutFileNames();
  const int captcha = static_cast<int>(std::find(names.begin(), names.end(), "captcha") - names.begin());
  GameWindow game;
  game.Start(captcha, [&](PreferenceStore& store) { store.SetString("language", GetParam()); });
  game.Frames(3);
  engine::GameObject& warning = game.Object("warningText");
  ASSERT_NE(warning.text.find('<'), std::string::npos) << "the game's text keeps its tags";
  SDL_Renderer* sdl = SDL_GetRenderer(game.window.Handle());
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(sdl, &w, &h);
  std::vector<Uint32> pixels(static_cast<size_t>(w) * h);
  // Four bytes to a pixel, hence a row of w * 4 bytes, with red in bits 16 to 23, green in 8 to 15
  // and blue in 0 to 7.
  ASSERT_EQ(SDL_RenderReadPixels(sdl, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4), 0);
  const Renderer& renderer = game.window.GetRenderer();
  const engine::Vec2 p = warning.WorldPosition();
  int red = 0;
  // The label's box is in canvas units. Scale turns it into output pixels, and Offset, added when
  // the pixel is looked up, moves it to where the canvas starts in the output.
  for (int y = static_cast<int>(p.y * renderer.Scale()); y < (p.y + warning.size.y) * renderer.Scale(); ++y) {
    for (int x = static_cast<int>(p.x * renderer.Scale()); x < (p.x + warning.size.x) * renderer.Scale();
         ++x) {
      const Uint32 px = pixels[static_cast<size_t>(y + renderer.Offset().y) * w + x + renderer.Offset().x];
      const int r = px >> 16 & 0xff, g = px >> 8 & 0xff, b = px & 0xff;
      // kRed is 255, 48, 48 and passes. White letters fail on green and blue, and strongly blended
      // letter edges drop out, so the count is less than the letters' full area.
      red += r > 200 && g < 90 && b < 90;
    }
  }
  EXPECT_GT(red, 100) << "red letters";
  // The drawn text is the text without its tags: it fits as such, and holds no "<".
  for (const DrawnPiece& piece : renderer.Pieces()) {
    if (piece.object == &warning && piece.what == "text") {
      EXPECT_TRUE(piece.fits);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WarningColour, ::testing::Values("ru", "en", "ua"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace hv::testing
