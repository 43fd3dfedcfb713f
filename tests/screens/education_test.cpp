// The tutorial screen on the real engine: stages, panel, overlay timers, texts and its level-up.
#include "screens/tutorial/education.h"

#include <gtest/gtest.h>

#include <cmath>

#include "farm_fixture.h"

namespace hv::testing {
namespace {

// Remembers, at each save, the premium time the store held then.
class PremiumSeeingCloud : public CloudManager {
 public:
  // Keeps references to the store and the call list, both of which must outlive this manager. The
  // fixture owns the call list and the platform gives access to the store.
  PremiumSeeingCloud(Platform& platform, std::vector<std::string>& calls)
      : CloudManager(platform, {}), store_(platform.store), calls_(calls) {}
  // Replaces the real save without calling it, so the test only records. The time is cut to a
  // whole number, and a missing key shows as 0.
  void SaveData() override {
    calls_.push_back("SaveData premiumTime=" +
                     std::to_string(static_cast<int>(store_.GetFloat("premiumTime"))));
  }

 private:
  PreferenceStore& store_;
  std::vector<std::string>& calls_;
};

// Runs the tutorial scene on the farm fixture. Tests seed the store, call StartTutorial, then read
// the stage from the controller and the lasting results from the store.
class EducationTest : public FarmTest {
 protected:
  void StartTutorial() {
    engine::ComponentRegistry& components = NewRegistry();
    RegisterTutorialComponents(components, platform);
    // The factory reads cloudCalls through the fixture, so each engine started by a test reports
    // into the same list.
    components.Register("CloudManager", [this](const nlohmann::json&) {
      return std::make_unique<PremiumSeeingCloud>(platform, cloudCalls);
    });
    Start({SceneId::Education}, SceneId::Education, [this](nlohmann::json& layout) {
      // Points the layout's cloud manager at the type registered above; without the swap the saves
      // would not reach cloudCalls.
      SwapCloudManager(layout, {{"type", "CloudManager"}});
    });
  }
  // Valid only while the tutorial is the current scene, as the cast yields null for another
  // controller. Tests that leave the tutorial therefore check the store and Screen() afterwards.
  Education& Tutorial() { return *dynamic_cast<Education*>(engine->Controller()); }
  int Stage() { return Tutorial().educationStage; }
};

const char* const kWelcomeEn =
    "Welcome to Haverloo! Here you have to develop your farm, earn as much money as possible, level up, "
    "break records and enjoy the game.I will help you learn for a successful start, I advise you to read "
    "everything so that you do not get confused later.";
const char* const kStage3En = "Okay, now let's go to the income per click tab and buy the upgrade.";
const char* const kStage6En =
    "Now you get 10 pork coins per click. Let's save up another 100 coins and buy an improvement in passive "
    "income.";
const char* const kStage7En =
    "You have the required number of pork coins in order to buy an improvement in the passive income tab. Go "
    "there.";
const char* const kStage9En =
    "Now all the improvements are fully pumped, it's time to move to the next level. Click on the Go to the "
    "next level button to complete the tutorial.";

TEST_F(EducationTest, FreshInstallOpensWithTheWelcomeAndNoShopButtons) {
  StartTutorial();
  EXPECT_EQ(Stage(), 0);
  EXPECT_TRUE(Shown("educationbg"));
  EXPECT_EQ(Text("educationText"), kWelcomeEn) << "an absent language falls back to English";
  EXPECT_FALSE(Shown("clickButton"));
  EXPECT_FALSE(Shown("timeButton"));
  EXPECT_FALSE(Shown("NewlvlButton"));
  EXPECT_FALSE(Shown("bgNon"));
  EXPECT_EQ(store.GetInt("lvl"), 1);
  // One save at start, made because a missing level reads as 0 and is raised to 1. The value 0 in
  // the record is the absent premium time.
  EXPECT_EQ(cloudCalls, std::vector<std::string>{"SaveData premiumTime=0"}) << "level 0 repaired and saved";
  EXPECT_EQ(store.GetString("language"), "") << "the fallback is for this screen only";
  // The tutorial stores no session time, so time spent here gives a later screen no moment to
  // count an absence from.
  EXPECT_FALSE(store.HasKey("LastSession"));
}

TEST_F(EducationTest, LevelOneIsNotSavedAgainAtStart) {
  store.SetInt("lvl", 1);
  // Nothing needs repair at level 1, so opening must not trigger a save.
  StartTutorial();
  EXPECT_TRUE(cloudCalls.empty());
}

// A start in each stage, with what the shops reported.
struct StartCase {
  int stage;
  int clickMax, timeMax;
  // Differs from the stored stage where opening settles a pending one: 4 goes to 3 or 6 depending
  // on the purchase, and 7 goes to 9 once the passive shop is complete.
  int stageAfter;
  bool panel, click, time, overlay, levelUp;
  const char* text;  // nullptr: the layout's text stays
};

class EducationStartTest : public EducationTest, public ::testing::WithParamInterface<StartCase> {};

// Each case is one opening of the scene with no button pressed, so whatever differs from the
// stored values is the work of the start itself.
TEST_P(EducationStartTest, ShowsTheStagesButtonsAndPanel) {
  const StartCase& c = GetParam();
  store.SetInt("lvl", 1);
  store.SetString("language", "en");
  store.SetInt("educationStage", c.stage);
  store.SetInt("lvlClickIsMax", c.clickMax);
  store.SetInt("lvlTimeIsMax", c.timeMax);
  StartTutorial();
  EXPECT_EQ(Stage(), c.stageAfter);
  EXPECT_EQ(Shown("educationbg"), c.panel);
  EXPECT_EQ(Shown("clickButton"), c.click);
  EXPECT_EQ(Shown("timeButton"), c.time);
  EXPECT_EQ(Shown("bgNon"), c.overlay);
  EXPECT_EQ(Shown("NewlvlButton"), c.levelUp);
  // The layout's own text is empty, so an empty label means that the stage has no hint.
  EXPECT_EQ(Text("educationText"), c.text ? c.text : "");
}

// Read down the columns, the cases give the rules. The click button is there from stage 3 and the
// time button from stage 7, and the overlay appears when opening itself moves the stage forward.
// The level-up button depends on the two completion flags alone. Stages -1, 5 and 10 have no
// panel.
INSTANTIATE_TEST_SUITE_P(
    Stages, EducationStartTest,
    ::testing::Values(StartCase{-1, 0, 0, -1, false, false, false, false, false, nullptr},
                      StartCase{0, 0, 0, 0, true, false, false, false, false, kWelcomeEn},
                      StartCase{3, 0, 0, 3, true, true, false, false, false, kStage3En},
                      // Back from the per-tap shop without buying: the stage-3 hint again.
                      StartCase{4, 0, 0, 3, true, true, false, false, false, kStage3En},
                      // Back after the purchase: on to 6 through 5, with the overlay.
                      StartCase{4, 1, 0, 6, true, true, false, true, false, kStage6En},
                      StartCase{5, 1, 0, 5, false, true, false, false, false, nullptr},
                      // The passive shop not complete: the stage-7 hint again, no fall back to 6.
                      StartCase{7, 1, 0, 7, true, true, true, false, false, kStage7En},
                      StartCase{7, 1, 1, 9, true, true, true, true, true, kStage9En},
                      // Both shops complete: the level-up button whatever the stage.
                      StartCase{2, 1, 1, 2, true, false, false, false, true,
                                "Let's make some money to buy upgrades. Click on the pig to get coins."},
                      StartCase{10, 0, 0, 10, false, true, true, false, false, nullptr}));

// The panel button from each stage; the start in that stage comes first.
struct PressCase {
  int stage;
  // Stays equal to the starting stage where the button just closes the panel and the tutorial
  // waits for the player.
  int stageAfter;
  bool panel, overlay, click, time;
};

class EducationPressTest : public EducationTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(EducationPressTest, AdvancesByItsStage) {
  const PressCase& c = GetParam();
  store.SetInt("lvl", 1);
  store.SetString("language", "en");
  store.SetInt("educationStage", c.stage);
  StartTutorial();
  // Taken after the start, so it is the text the press finds and not the layout's.
  const std::string textBefore = Text("educationText");
  // Calls the handler directly, because some of these stages open with the panel hidden and its
  // button could not be tapped.
  Tutorial().educationButtonClick();
  EXPECT_EQ(Stage(), c.stageAfter);
  EXPECT_EQ(Shown("educationbg"), c.panel);
  EXPECT_EQ(Shown("bgNon"), c.overlay);
  EXPECT_EQ(Shown("clickButton"), c.click);
  EXPECT_EQ(Shown("timeButton"), c.time);
  if (c.stage < 0) {
    EXPECT_EQ(Text("educationText"), textBefore) << "the texts are not set again";
  }
}

// From 0 and 1 the press moves one stage on, keeps the panel and shows the overlay; a negative
// stage goes to 0 in the same way. From 3 it moves on but closes the panel, and from the rest it
// closes the panel and stays. Stage 4 is absent because a start never remains in it: it becomes 3
// or 6.
INSTANTIATE_TEST_SUITE_P(
    Stages, EducationPressTest,
    ::testing::Values(PressCase{-3, 0, true, true, false, false}, PressCase{0, 1, true, true, false, false},
                      PressCase{1, 2, true, true, false, false}, PressCase{2, 2, false, false, false, false},
                      PressCase{3, 4, false, false, true, false}, PressCase{6, 6, false, false, true, false},
                      PressCase{7, 7, false, false, true, true}, PressCase{9, 9, false, false, true, true},
                      PressCase{11, 11, false, false, true, true}));

TEST_F(EducationTest, PanelButtonInStageFourChangesNothing) {
  store.SetInt("lvl", 1);
  // Stage 4 can be reached only by pressing in stage 3, since a start with a stored 4 moves away
  // from it at once.
  store.SetInt("educationStage", 3);
  StartTutorial();
  Tutorial().educationButtonClick();
  ASSERT_EQ(Stage(), 4);
  const std::string text = Text("educationText");
  Tutorial().educationButtonClick();
  EXPECT_EQ(Stage(), 4);
  EXPECT_FALSE(Shown("educationbg"));
  EXPECT_EQ(Text("educationText"), text);
}

TEST_F(EducationTest, HundredPigCoinsInStageTwoMoveOnInTheSameFrameWithTheOverlayForFourSeconds) {
  store.SetInt("lvl", 1);
  store.SetInt("educationStage", 2);
  store.SetFloat("pigs", 99);
  StartTutorial();
  Tap("educationButton");
  EXPECT_FALSE(Shown("educationbg"));
  Frames(1);
  EXPECT_EQ(Stage(), 2) << "99 is not enough";
  // With no income per tap stored a tap is still worth 1, so 99 becomes 100 and reaches the goal
  // exactly.
  Tap("pigButton");
  Frames(1);
  EXPECT_EQ(Stage(), 3);
  EXPECT_TRUE(Shown("educationbg"));
  EXPECT_TRUE(Shown("bgNon"));
  EXPECT_EQ(Text("educationText"), kStage3En);
  // The two waits lie on either side of the four seconds, 3.9 and 4.1 in all, with room for the
  // frames already run.
  Wait(3.9);
  EXPECT_TRUE(Shown("bgNon"));
  Wait(0.2);
  EXPECT_FALSE(Shown("bgNon"));
}

TEST_F(EducationTest, StillAHundredOnReachingStageSixMovesOnToSevenAtTheNextFrame) {
  store.SetInt("lvl", 1);
  store.SetInt("educationStage", 4);
  // With the per-tap shop complete, stage 4 becomes 6 at start, and 150 already meets that stage's
  // goal of 100.
  store.SetInt("lvlClickIsMax", 1);
  store.SetFloat("pigs", 150);
  engine.reset();
  StartTutorial();  // the first frame's write already sees stage 6 and 150 pig coins
  EXPECT_EQ(Stage(), 7);
  // Within a frame the store is written first and the goal tested second, so the store is one
  // stage behind the controller until the next frame. Swapping the two steps would change this
  // value.
  EXPECT_EQ(store.GetInt("educationStage"), 6) << "stored before the goal test";
  Frames(1);
  EXPECT_EQ(store.GetInt("educationStage"), 7);
  EXPECT_FALSE(Shown("timeButton")) << "the panel button shows it, not the goal";
}

TEST_F(EducationTest, EachOverlayHasATimerOfItsOwn) {
  store.SetInt("lvl", 1);
  StartTutorial();
  Tap("educationButton");  // 0 -> 1
  Wait(2);
  Tap("educationButton");  // 1 -> 2, a second timer
  // 4.1 s after the first press but 2.1 s after the second. With one timer restarted at each
  // press, the overlay would still be up.
  Wait(2.1);
  EXPECT_FALSE(Shown("bgNon")) << "the first timer hides it";
  Tap("educationButton");  // 2: no overlay
  EXPECT_FALSE(Shown("bgNon"));
}

TEST_F(EducationTest, TapAndPassiveIncomeCarryNoPremiumFactor) {
  store.SetInt("lvl", 1);
  store.SetFloat("pigsPerClick", 9);
  store.SetFloat("moneyTime", 10);
  store.SetFloat("premiumTime", 5000);
  StartTutorial();
  Tap("pigButton");
  // A tap pays the stored 9 plus a base of 1. A premium factor would make it more, although
  // premium time is seeded above.
  EXPECT_DOUBLE_EQ(Tutorial().pigs, 10);
  EXPECT_DOUBLE_EQ(Tutorial().maxProfit, 10);
  // Ten steps of 10 / 10 = 1 each. The extra 0.05 s keeps the tenth step inside the wait.
  Wait(1.05);
  EXPECT_NEAR(Tutorial().pigs, 20, 1e-9);
  EXPECT_NEAR(Tutorial().maxProfit, 20, 1e-9);
  Frames(1);
  EXPECT_EQ(Text("pigsText"), "20");
  EXPECT_FLOAT_EQ(store.GetFloat("pigs"), 20);
  EXPECT_FLOAT_EQ(store.GetFloat("premiumTime"), 5000) << "no premium countdown here";
  EXPECT_EQ(Screen(), 10);
}

TEST_F(EducationTest, PassiveIncomeIsCountedIn64Bits) {
  store.SetInt("lvl", 1);
  // Above this value floats are 2 apart, so adding 0.9 would round back to the same number each
  // time.
  store.SetFloat("pigs", 16777216);  // 2^24: a 32-bit sum would lose every tick's 0.9
  store.SetFloat("moneyTime", 9);
  StartTutorial();
  Wait(1.05);
  // maxProfit starts at 0 and grows by 0.9 a step, so dividing gives the number of steps made;
  // rounding removes the small error of the sum.
  const int ticks = static_cast<int>(std::lround(Tutorial().maxProfit / 0.9));
  ASSERT_GE(ticks, 9);
  double pigs = 16777216, maxProfit = 0;
  // Adds step by step instead of multiplying, because repeated 64-bit additions round differently
  // from one product and the results are compared exactly.
  for (int i = 0; i < ticks; ++i) {
    pigs += 9.0 / 10;
    maxProfit += 9.0 / 10;
  }
  EXPECT_EQ(Tutorial().pigs, pigs);
  EXPECT_EQ(Tutorial().maxProfit, maxProfit);
}

TEST_F(EducationTest, EveryFrameStoresItsFiveKeysInOrder) {
  store.SetInt("lvl", 1);
  StartTutorial();
  store.writes.clear();
  Frames(1);
  // Neither the session time nor the premium time is among them, so this screen's frames leave
  // both as the store had them.
  EXPECT_EQ(store.writes,
            (std::vector<std::string>{"educationStage", "maxProfit", "moneyPigs", "pigs", "moneyTime"}));
}

struct LanguageCase {
  // The five captions do not depend on the stage. The last text is the stage-0 hint, as no stage
  // is stored here.
  const char* code;
  const char* playerText;
  const char* donateText;
  const char* clickText;
  const char* timeText;
  const char* lvlUpText;
  const char* welcome;
};

class EducationLanguageTest : public EducationTest, public ::testing::WithParamInterface<LanguageCase> {};

// Starts at level 1 with just the code set and reads the texts before any press.
TEST_P(EducationLanguageTest, SetsTheCaptionsAndTheHint) {
  const LanguageCase& c = GetParam();
  store.SetInt("lvl", 1);
  store.SetString("language", c.code);
  StartTutorial();
  EXPECT_EQ(Text("playerText"), c.playerText);
  EXPECT_EQ(Text("donateText"), c.donateText);
  EXPECT_EQ(Text("clickText"), c.clickText);
  EXPECT_EQ(Text("timeText"), c.timeText);
  EXPECT_EQ(Text("lvlUpText"), c.lvlUpText);
  EXPECT_EQ(Text("educationText"), c.welcome);
}

// The last entry has a code the screen does not know and expects the same texts as "en".
INSTANTIATE_TEST_SUITE_P(
    Languages, EducationLanguageTest,
    ::testing::Values(
        LanguageCase{
            "ru", "Статистика игрока", "Покупки", "Доход за клик", "Пассивный доход",
            "Перейти на следующий уровень?",
            "Приветствую тебя в Haverloo! Тут ты должен развивать свою ферму, зарабатывать как можно больше "
            "денег, повышать уровень, бить рекорды и получать удовольствие от игры. Я помогу тебе обучиться "
            "для удачного старта, советую читать всё, чтобы потом не путаться."},
        LanguageCase{
            "en", "Player stats", "Purchases", "Revenue per click", "Passive income", "Go to the next level?",
            "Welcome to Haverloo! Here you have to develop your farm, earn as much money as possible, level "
            "up, break records and enjoy the game.I will help you learn for a successful start, I advise you "
            "to read everything so that you do not get confused later."},
        LanguageCase{"ua", "Статистика гравця", "Покупки", "Дохід за клік", "Пасивний дохід",
                     "Перейти на наступний рівень?",
                     "Вітаю тебе в Haverloo! Тут ти повинен розвивати свою ферму, заробляти якомога більше "
                     "грошей, підвищувати рівень, бити рекорди і отримувати задоволення від гри. Я допоможу "
                     "тобі навчитися для вдалого старту, раджу читати все, щоб потім не плутатися."},
        LanguageCase{"de", "Player stats", "Purchases", "Revenue per click", "Passive income",
                     "Go to the next level?", kWelcomeEn}));

TEST_F(EducationTest, LevelUpNeedsBothShopsComplete) {
  store.SetInt("lvl", 1);
  store.SetInt("lvlClickIsMax", 1);
  StartTutorial();
  // Calls the handler directly, since with one flag missing the button is hidden. The handler has
  // to check both flags itself and must leave level, scene and cloud untouched.
  Tutorial().NewLvl();
  Frames(1);
  EXPECT_EQ(Screen(), 10);
  EXPECT_EQ(store.GetInt("lvl"), 1);
  EXPECT_TRUE(cloudCalls.empty());
}

TEST_F(EducationTest, LevelUpLeavesTheTutorialWithThreeDaysOfPremium) {
  store.SetInt("lvl", 1);
  store.SetInt("educationStage", 9);
  store.SetInt("lvlClickIsMax", 1);
  store.SetInt("lvlTimeIsMax", 1);
  store.SetInt("up5Click", 50);
  store.SetInt("up5Time", 50);
  // The bonus is the starting balance of the next level: pigs ends at 500, and the 80 held before
  // are gone and not added.
  store.SetFloat("basicMoney", 500);
  store.SetFloat("pigs", 80);
  store.SetFloat("moneyPigs", 2);
  store.SetFloat("pigsPerClick", 9);
  store.SetFloat("moneyTime", 10);
  // A value unlike any other here, so the save record tells whether it was taken before or after
  // the new premium time.
  store.SetFloat("premiumTime", 123456);
  StartTutorial();
  ASSERT_TRUE(Shown("NewlvlButton"));
  // Drops the writes of the start, so the list below holds just what the level-up writes.
  store.writes.clear();
  Tap("NewlvlButton");
  EXPECT_FALSE(Shown("NewlvlButton"));
  // The order matters as much as the keys: counts and flags are cleared first, then the level,
  // then the balances, with premium time last. No per-frame keys appear, so all of this happens
  // within the tap.
  EXPECT_EQ(store.writes, (std::vector<std::string>{"up1Time", "up2Time", "up3Time", "up4Time", "up5Time",
                                                    "up1Click", "up2Click", "up3Click", "up4Click",
                                                    "up5Click", "lvlClickIsMax", "lvlTimeIsMax", "lvl",
                                                    "pigs", "moneyPigs", "pigsPerClick", "premiumTime"}));
  EXPECT_EQ(store.GetInt("lvl"), 2);
  EXPECT_FLOAT_EQ(store.GetFloat("pigs"), 500);
  EXPECT_FLOAT_EQ(store.GetFloat("basicMoney"), 500) << "the bonus does not shrink";
  EXPECT_FLOAT_EQ(store.GetFloat("moneyPigs"), 3) << "leaving level 1 pays 1";
  EXPECT_FLOAT_EQ(store.GetFloat("pigsPerClick"), 0);
  EXPECT_EQ(store.GetInt("up5Click"), 0);
  EXPECT_EQ(store.GetInt("up5Time"), 0);
  EXPECT_EQ(store.GetInt("lvlClickIsMax"), 0);
  EXPECT_EQ(store.GetInt("lvlTimeIsMax"), 0);
  // Three days in tenths of a second: 3 * 86400 * 10. The time left from before is replaced;
  // adding it would give 2715456.
  EXPECT_FLOAT_EQ(store.GetFloat("premiumTime"), 2592000);
  EXPECT_EQ(cloudCalls, std::vector<std::string>{"SaveData premiumTime=123456"})
      << "one save, before the new premium time is stored";
  // The scene changes at the next frame, so the hidden button could still be checked after the
  // tap.
  Frames(1);
  EXPECT_EQ(Screen(), 1);
}

TEST_F(EducationTest, LevelUpFromTheHighestLevelTheStoreCanHoldStaysThere) {
  // The largest 32-bit integer, where adding one would overflow.
  store.SetInt("lvl", 2147483647);
  store.SetInt("lvlClickIsMax", 1);
  store.SetInt("lvlTimeIsMax", 1);
  StartTutorial();
  Tap("NewlvlButton");
  EXPECT_EQ(store.GetInt("lvl"), 2147483647);
  // The float literal rounds to 2147483648, and the stored reward is rounded in the same way, so
  // the two compare equal.
  EXPECT_EQ(store.GetFloat("moneyPigs"), 2147483647.0f) << "leaving a level pays the level, as at level 1";
}

}  // namespace
}  // namespace hv::testing
