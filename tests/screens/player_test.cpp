// The statistics screen played like a player would: the premium time text, the values, the hint and
// the way to the other screens.
#include "screens/player/player.h"

#include <gtest/gtest.h>

#include <limits>

#include "player_screens_fixture.h"

namespace hv::testing {
namespace {

using PlayerTest = PlayerScreensTest;

TEST_F(PlayerTest, PremiumTextPerRemainingTime) {
  struct Case {
    const char* language;
    float premiumTime;
    const char* shown;
  };
  // premiumTime counts tenths of a second: 864000 to a day, 36000 to an hour. Whole days and hours
  // are shown and the rest is dropped, so the 10 seconds here vanish and 35999 still reads 0H.
  // Zero and below mean no premium. The two oversized cases stop at the largest 64-bit integer,
  // which is 10675199116730 days and a bit over one hour.
  constexpr float k2Days5Hours10Seconds = 2 * 864000 + 5 * 36000 + 100;
  for (Case c :
       {Case{"en", k2Days5Hours10Seconds, "Valid for 2D 5H"},
        Case{"ru", k2Days5Hours10Seconds, "Действует 2Д 5Ч"}, Case{"ua", k2Days5Hours10Seconds, "Діє 2Д 5Ч"},
        Case{"en", 35999, "Valid for 0D 0H"}, Case{"en", 36000, "Valid for 0D 1H"},
        Case{"en", 864000 * 30, "Valid for 30D 0H"}, Case{"en", 0, "No premium"},
        Case{"ru", -100, "Премиум отсутствует"}, Case{"ua", 0, "Преміум відсутня"},
        // A damaged record's time beyond any whole number of tenths is shown at the largest one.
        Case{"en", std::numeric_limits<float>::max(), "Valid for 10675199116730D 1H"},
        Case{"en", std::numeric_limits<float>::infinity(), "Valid for 10675199116730D 1H"}}) {
    SCOPED_TRACE(::testing::Message() << c.language << " " << c.premiumTime);
    store.SetString("language", c.language);
    store.SetFloat("premiumTime", c.premiumTime);
    Open(SceneId::Player);
    EXPECT_EQ(Text("premiumText"), c.shown);
  }
}

TEST_F(PlayerTest, ValuesCarryThePremiumFactor) {
  struct Case {
    float premiumTime;
    const char* perTap;
    const char* passive;
  };
  // A tap shows 9 + 1 = 10, or 9 x 2 + 1 = 19 with premium, the same sum the farm pays. Passive
  // income is shown per second, 5 or 5 x 2 = 10.
  for (Case c : {Case{0, "10", "5"}, Case{600, "19", "10"}}) {
    SCOPED_TRACE(c.premiumTime);
    store.SetString("language", "xx");  // the values do not depend on the language
    store.SetFloat("premiumTime", c.premiumTime);
    store.SetFloat("pigsPerClick", 9);
    store.SetFloat("moneyTime", 5);
    store.SetFloat("maxSpentMoney", 1234567);
    store.SetFloat("basicMoney", 2500);
    Open(SceneId::Player);
    EXPECT_EQ(Text("pigsPerClickText2"), c.perTap);
    EXPECT_EQ(Text("moneyTimeText2"), c.passive);
    EXPECT_EQ(Text("maxSpentMoneyText2"), "1.2M");
    // This label is filled from basicMoney, stored above as 2500, and not from the maxProfit key.
    EXPECT_EQ(Text("maxProfitText2"), "2.5K");
    EXPECT_EQ(Text("pigsPerClickText"), "Per click: ") << "the layout's caption";
  }
}

TEST_F(PlayerTest, CaptionsOfEachLanguage) {
  struct Case {
    const char* language;
    const char* lvlText;
    const char* spent;
    const char* top;
  };
  for (Case c : {Case{"en", "Level:12", "Spent:", "Top players"},
                 Case{"ru", "Уровень:12", "Потрачено:", "Топ игроков"},
                 Case{"ua", "Рівень:12", "Dитрачено:", "Провідних гравців"}}) {
    SCOPED_TRACE(c.language);
    store.SetString("language", c.language);
    store.SetInt("lvl", 12);
    store.SetString("nickname", "Hrumpel");
    Open(SceneId::Player);
    EXPECT_EQ(Text("lvlText"), c.lvlText);
    EXPECT_EQ(Text("maxSpentMoneyText"), c.spent);
    EXPECT_EQ(Text("TopFarmersText"), c.top);
    EXPECT_EQ(Text("nicknameText"), "Hrumpel");
  }
}

TEST_F(PlayerTest, HintClosesForGoodAndRefreshesThePremiumTime) {
  store.SetString("language", "en");
  // Five tenths above the hour: the start shows 1H, and ten steps bring 36005 down to 35995, which
  // reads 0H. The new text is checked after the hint closes, as closing it refreshes the label.
  store.SetFloat("premiumTime", 36000 + 5);
  Open(SceneId::Player);
  ASSERT_TRUE(Shown("educationBg"));
  EXPECT_TRUE(Text("educationText").starts_with("Here you can find your statistics."))
      << Text("educationText");
  EXPECT_EQ(Text("premiumText"), "Valid for 0D 1H");
  Wait(1);  // ten countdown steps take it below the hour
  Tap("EducationCloseButton");
  EXPECT_FALSE(Shown("educationBg"));
  EXPECT_EQ(I("educationStagePlayer"), 1);
  EXPECT_EQ(Text("premiumText"), "Valid for 0D 0H");
  Open(SceneId::Player);
  EXPECT_FALSE(Shown("educationBg"));
}

TEST_F(PlayerTest, OfflineStepAndPassiveIncome) {
  store.SetInt("premium", 1);
  store.SetFloat("moneyTime", 3);
  store.SetFloat("pigs", 10);
  store.SetFloat("rewardedVideoTimer", 5);
  // Far past the four-hour cap: the credit is 14400 x 3 = 43200, giving 43210 pigs. The video
  // timer has no cap and gains ten for each of the 100000 seconds. The stored premium of 1 is the
  // plain factor and does not stretch the cap to a day.
  AwayFor(100000);
  Open(SceneId::Player);
  EXPECT_EQ(F("pigs"), 10 + 14400 * 3.0f);
  EXPECT_EQ(F("rewardedVideoTimer"), 5 + 1000000.0f);
  const double pigs = The<Player>().pigs;
  Wait(1);
  // Income comes in steps of 0.3, so the tolerance of 0.5 allows for one step more or less at the
  // edges of the wait.
  EXPECT_NEAR(The<Player>().pigs - pigs, 3, 0.5);
}

TEST_F(PlayerTest, EveryFrameStoresItsKeysAndPausingStoresTheTime) {
  Open(SceneId::Player);
  store.writes.clear();
  Frames(1);
  EXPECT_EQ(store.writes, (std::vector<std::string>{"LastSession", "rewardedVideoTimer", "pigs", "moneyPigs",
                                                    "premium", "premiumTime"}));
  store.writes.clear();
  engine->SetPaused(true);
  EXPECT_EQ(store.writes, (std::vector<std::string>{"LastSession"}));
  Wait(2);
  EXPECT_GE(Saves(), 1);
}

TEST_F(PlayerTest, ButtonsLeadToTheirScreens) {
  struct Case {
    const char* button;
    int screen;
  };
  for (Case c : {Case{"ToMenuButton", 1}, Case{"SettingsButton", 6}, Case{"LeaderboardButton", 9},
                 Case{"MoneyPigsOfferButton", 5}, Case{"pigsOfferButton", 5}}) {
    SCOPED_TRACE(c.button);
    store.SetString("isOffer", "");
    Open(SceneId::Player);
    Tap(c.button);
    EXPECT_EQ(Screen(), c.screen);
    // Tap also runs a frame, so by now the shop has started and turned the offer button's value
    // into "false". The second button to screen 5 must leave the key as the test set it, or the
    // shop would take a plain visit for an exchange.
    EXPECT_EQ(S("isOffer"), std::string(c.button) == "pigsOfferButton" ? "false" : "")
        << "the exchange hand-over is consumed by the premium shop";
  }
}

}  // namespace
}  // namespace hv::testing
