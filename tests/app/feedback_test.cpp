// What a player sees and hears of their taps: pressed and unaffordable buttons look it, taps and
// purchases sound, Escape and the back key act as the screen's back button (an open panel's close
// first), and a refused exchange says why.
#include "app/feedback.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "screens/game.h"

namespace hv::testing {

using namespace hv::app;

namespace {

// Tests the feedback a player gets: first a table of amounts for the text of a refused exchange,
// then a running window. The window fixture starts a screen by its layout's name, records the
// sounds the window asks for and runs its animations on the engine's time. Taps and keys go
// through SDL's queue and take effect in the frames run after them. The tests then read the pieces
// drawn last, the recorded sounds, the message, the store and the controller's name.
struct RefusalCase {
  const char* name;
  const char* amount;
  double balance;
  const char* language;
  const char* says;
};

class ExchangeRefusalText : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExchangeRefusalText, SaysWhy) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(ExchangeRefusal(c.amount, c.balance, ",", c.language), c.says);
}

// The separator is always a comma here, so "10,5" reads as 10.5 and fails against a balance of 10,
// as " 10.5 " does with a point and spaces. An amount within the balance gets the general text,
// "0" gets none, and a language without its own text falls back to English. The names become parts
// of test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Amounts, ExchangeRefusalText,
    ::testing::Values(
        RefusalCase{"Empty", "", 10, "en", "That amount does not read as a number"},
        RefusalCase{"Letters", "12a", 10, "en", "That amount does not read as a number"},
        RefusalCase{"TwoSeparators", "1,2,3", 10, "en", "That amount does not read as a number"},
        RefusalCase{"BeyondTheBalance", "11", 10, "en", "You do not have that many golden piglets"},
        RefusalCase{"CultureSeparator", "10,5", 10, "en", "You do not have that many golden piglets"},
        RefusalCase{"PointToo", " 10.5 ", 10, "ru", "Столько золотых пятачков у вас нет"},
        RefusalCase{"Ukrainian", "", 10, "ua", "Не вдалося прочитати кількість: введіть число"},
        RefusalCase{"WithinTheBalance", "5", 10, "en", "The exchange did not go through"},
        RefusalCase{"Nothing", "0", 10, "en", ""},
        RefusalCase{"OtherLanguage", "x", 1, "de", "That amount does not read as a number"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A layout's place in the list is its screen number. An unknown name gives the list's size, one
// past the last screen.
int Screen(const char* layout) {
  const std::vector<std::string> names = LayoutFileNames();
  return static_cast<int>(std::find(names.begin(), names.end(), layout) - names.begin());
}

class WindowFeedback : public ::testing::Test {
 protected:
  // May be called twice in one test: each call makes a new run with its own store, while the
  // window and the recorded sounds carry over.
  void Start(const char* layout, float pigs) {
    game.Start(Screen(layout), [pigs](PreferenceStore& store) {
      store.SetString("language", "en");
      store.SetInt("lvl", 12);
      store.SetFloat("pigs", pigs);
      store.SetFloat("moneyPigs", 40.0f);
      store.SetInt("educationStageDonate", 1);
    });
    // Set after the game has started, so sounds of its very first frame are not recorded.
    game.window.playSound = [this](Sound sound) { sounds.push_back(sound); };
    // Looks up the run at each call, so the clock stays right after a second Start replaces the
    // run.
    game.window.animationClock = [this] { return game.run->Engine().Time(); };
    game.Frames(10);
  }
  // The pointer leads into the renderer's list: use it before another frame is drawn.
  const DrawnPiece* Drawn(const std::string& name) {
    for (const DrawnPiece& piece : game.window.GetRenderer().Pieces()) {
      if (piece.object && piece.object->name == name && piece.what == "button") return &piece;
    }
    return nullptr;
  }
  // The red part of the tint stands for the whole; 255 is undimmed, and a button that was not
  // drawn reads as 0.
  uint8_t Brightness(const std::string& name) {
    const DrawnPiece* piece = Drawn(name);
    return piece ? piece->tint.r : 0;
  }
  // The first frame handles the press and release together; the second gives what they caused,
  // such as a screen switch, time to show.
  void Tap(const std::string& name) {
    SDL_FPoint p = game.Centre(name);
    input.Click(p.x, p.y);
    game.Frames(2);
  }
  void Key(SDL_Keycode key) {
    input.Key(key);
    game.Frames(2);
  }
  std::string Controller() { return game.run->Engine().ControllerName(); }

  // Must stay declared before `input`, which takes a reference to its window.
  GameWindow game;
  InputPusher input{game.window};
  std::vector<Sound> sounds;
};

TEST_F(WindowFeedback, AnUpgradeThePlayerCannotPayLooksItStaysPressableAndBuysWithACoinSound) {
  Start("click", 0);
  EXPECT_LT(Brightness("UpClick1Button"), 255) << "no coins: the upgrade looks out of reach";
  Tap("UpClick1Button");
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::Tap}) << "pressed, nothing bought";
  EXPECT_EQ(game.run->Store().GetInt("up1Click"), 0);

  Start("click", 1e9f);
  // Drops the tap recorded in the first half; the list at the end must then hold the purchase
  // sound alone, which shows that it replaces the tap sound and is not added to it.
  sounds.clear();
  EXPECT_EQ(Brightness("UpClick1Button"), 255) << "affordable";
  Tap("UpClick1Button");
  EXPECT_EQ(game.run->Store().GetInt("up1Click"), 1);
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::Purchase});
}

TEST_F(WindowFeedback, AHeldButtonLooksPushedInAndAnUnusableOneDimmedInItsShape) {
  Start("click", 1e9f);
  const SDL_FPoint p = game.Centre("ToMenuButton");
  input.Mouse(SDL_MOUSEBUTTONDOWN, p.x, p.y);
  game.Frames(1);
  EXPECT_LT(Brightness("ToMenuButton"), 255) << "held";
  // The canvas is 1080 wide, so 2000 to the right lies outside every button.
  input.Mouse(SDL_MOUSEBUTTONUP, p.x + 2000, p.y);  // let go elsewhere: no press
  game.Frames(1);
  EXPECT_EQ(Brightness("ToMenuButton"), 255);
  EXPECT_EQ(Controller(), "Click");

  game.Object("ToMenuButton").interactable = false;
  game.Frames(1);
  const DrawnPiece* piece = Drawn("ToMenuButton");
  ASSERT_NE(piece, nullptr);
  EXPECT_LT(piece->tint.a, 255) << "see-through";
  for (const DrawnPiece& other : game.window.GetRenderer().Pieces()) {
    EXPECT_FALSE(other.object == piece->object && other.what == "panel") << "no box drawn over it";
  }
}

TEST_F(WindowFeedback, EscapeAndTheBackKeyCloseAnOpenPanelFirstThenGoBack) {
  Start("donate", 1000);
  ASSERT_EQ(Controller(), "Donate");
  Key(SDLK_AC_BACK);
  EXPECT_EQ(Controller(), "MainMenu") << "the back key leaves the shop";

  game.run->Engine().LoadScene(Screen("donate"));
  game.Frames(5);
  Tap("PremiumButton");
  ASSERT_TRUE(game.Object("premiumBg").ActiveInHierarchy());
  // The first Escape is used up by the panel; only the next one, with nothing open, acts as the
  // back button.
  Key(SDLK_ESCAPE);
  EXPECT_FALSE(game.Object("premiumBg").ActiveInHierarchy()) << "the panel closes";
  EXPECT_EQ(Controller(), "Donate") << "and the screen stays";
  Key(SDLK_ESCAPE);
  EXPECT_EQ(Controller(), "MainMenu");
  Key(SDLK_ESCAPE);
  EXPECT_EQ(Controller(), "MainMenu") << "the farm has no back button";

  // The info panel: its close button, its wide button and Escape all close it.
  for (const char* closer : {"closeInfoButton", "exitButton", ""}) {
    SCOPED_TRACE(closer);
    // Opened afresh in each round, so each way of closing meets an open panel. This runs on the
    // farm, where the last Escape left the game.
    Tap("infoButton");
    ASSERT_TRUE(game.Object("bgInfo").ActiveInHierarchy());
    if (*closer) {
      Tap(closer);
    } else {
      Key(SDLK_ESCAPE);
    }
    EXPECT_FALSE(game.Object("bgInfo").ActiveInHierarchy());
  }
}

TEST_F(WindowFeedback, ARefusedExchangeSaysWhyAndOneThatGoesThroughSaysNothing) {
  Start("donate", 1000);
  Tap("TradeOfferButton");
  ASSERT_TRUE(game.Object("tradeOfferBg").ActiveInHierarchy());
  // Goes through the engine and not the keyboard, so the letter reaches the field whatever the
  // window would let a player type.
  ASSERT_EQ(game.run->Engine().SetFieldText(game.Object("moneyPigsOfferField"), "4x").ToString(), "OK");
  game.Frames(1);
  sounds.clear();
  Tap("TradeOfferYesButton");
  EXPECT_EQ(game.run->Store().GetFloat("moneyPigs"), 40.0f) << "nothing exchanged";
  EXPECT_EQ(game.window.Message(), "That amount does not read as a number");
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::Tap});
  bool shown = false;
  for (const DrawnPiece& piece : game.window.GetRenderer().Pieces()) shown |= piece.what == "message";
  EXPECT_TRUE(shown) << "the message is drawn";

  // The message goes after a few seconds.
  game.Frames(200);
  // The 200 frames at 60 a second make about 3.3 seconds of play.
  EXPECT_EQ(game.window.Message(), "");
  // The panel may be open or closed after a refusal; the test accepts both and only needs it open
  // now.
  if (!game.Object("tradeOfferBg").ActiveInHierarchy()) Tap("TradeOfferButton");
  ASSERT_EQ(game.run->Engine().SetFieldText(game.Object("moneyPigsOfferField"), "10").ToString(), "OK");
  game.Frames(1);
  sounds.clear();
  Tap("TradeOfferYesButton");
  EXPECT_FALSE(game.Object("tradeOfferBg").ActiveInHierarchy()) << "exchanged";
  // The 40 set in Start less the 10 offered.
  EXPECT_EQ(game.run->Store().GetFloat("moneyPigs"), 30.0f);
  EXPECT_EQ(sounds, std::vector<Sound>{Sound::Purchase});
}

TEST_F(WindowFeedback, TheChosenLanguagesFlagLooksSelected) {
  Start("change_laguage", 0);
  // Joins the names of all selected pieces, so two selected flags would give "EnButtonUaButton"
  // and fail the comparison as surely as none.
  auto selected = [this] {
    std::string name;
    for (const DrawnPiece& piece : game.window.GetRenderer().Pieces()) {
      if (piece.what == "selection") name += piece.object->name;
    }
    return name;
  };
  EXPECT_EQ(selected(), "EnButton");
  Tap("UaButton");
  EXPECT_EQ(selected(), "UaButton");
  EXPECT_EQ(game.window.Language(), "ua");
}

// The tutorial's waiting overlay shows the pig spinner turning, not a still grey screen.
TEST_F(WindowFeedback, TheWaitingOverlayTurnsItsSpinner) {
  Start("education", 0);
  // Switched on by hand, so the test need not play the tutorial up to the point where it waits.
  game.Object("bgNon").SetActive(true);
  std::vector<double> angles;
  for (int i = 0; i < 30; ++i) {
    game.Frames(1);
    for (const DrawnPiece& piece : game.window.GetRenderer().Pieces()) {
      if (piece.object && piece.object->name == "waitingPig") angles.push_back(piece.angle);
    }
  }
  ASSERT_EQ(angles.size(), 30u) << "the spinner is drawn over the overlay";
  // std::unique drops only neighbouring equals, so the angles are sorted first. Four different
  // ones in 30 frames are enough, which leaves room for a spinner that turns in steps.
  std::sort(angles.begin(), angles.end());
  EXPECT_GE(std::unique(angles.begin(), angles.end()) - angles.begin(), 4) << "half a second of turning";
}

}  // namespace
}  // namespace hv::testing
