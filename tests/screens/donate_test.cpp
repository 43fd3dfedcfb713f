// The premium shop played like a player would: the premium purchase, the exchange and its amount field,
// the "isOffer" hand-over, the hint, the texts and what reaches the store.
#include "screens/shops/donate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "player_screens_fixture.h"
#include "state/format_nums_helper.h"

namespace hv::testing {
namespace {

using DonateTest = PlayerScreensTest;

// Seeds the keys these tests share and must run before Open. The hint is marked as seen so that
// its panel stays closed, and maxProfit starts equal to pigs so that a gain shows the same in
// both. Other keys keep their old values, which is why some loops replace the whole store first.
void Shop(PreferenceStore& store, int lvl, float moneyPigs, float pigs = 1000) {
  store.SetInt("lvl", lvl);
  store.SetString("language", "en");
  store.SetFloat("moneyPigs", moneyPigs);
  store.SetFloat("pigs", pigs);
  store.SetFloat("maxProfit", pigs);
  store.SetInt("educationStageDonate", 1);
}

// One piglet is worth 93774 * sqrt(level) pig coins. Level 4 gives 187548, shown as 187.5K, and
// level 100 gives 937740, shown as 937.7K.
TEST_F(DonateTest, RateGrowsWithTheSquareRootOfTheLevel) {
  struct Case {
    int lvl;
    const char* shown;
  };
  for (Case c : {Case{1, "93.8K"}, Case{2, "132.6K"}, Case{4, "187.5K"}, Case{100, "937.7K"}}) {
    SCOPED_TRACE(c.lvl);
    Shop(store, c.lvl, 0);
    Open(SceneId::Donate);
    // Compared exactly as a double, so the controller has to do the same 64-bit arithmetic; going
    // through a float would break the equality at some levels.
    EXPECT_EQ(The<Donate>().Rate(), std::sqrt(static_cast<double>(c.lvl)) * 93774);
    EXPECT_EQ(Text("tradeOfferText"),
              std::string("Do you want to exchange gold nickels for pig coins? At the moment, for one golden "
                          "piglet you will get ") +
                  c.shown + " pigmonet. Do you want to convert gold coins into coins?");
  }
}

TEST_F(DonateTest, TextsOfEachLanguageAndNoneForAnotherCode) {
  struct Case {
    const char* language;
    const char* premumText1;
    const char* tradeOfferButtonText;
    const char* tradeOfferTail;  // the Ukrainian piece follows the rate without a blank
  };
  for (Case c : {Case{"ru", "Почувствуй себя особенным с премиум аккаунтом!", "Обменник",
                      "93.8K свиномонет. Хотите ли вы перевести золотые пятачки в монеты?"},
                 Case{"en", "Feel yourself special with a premium account!", "exchanger",
                      "93.8K pigmonet. Do you want to convert gold coins into coins?"},
                 Case{"ua", "Відчуй себе особливим з преміум акаунтом!", "Обмінник",
                      "93.8Kсвинячі монети. Чи хотіли б ви перевести золоті п'ятачки в монети?"}}) {
    SCOPED_TRACE(c.language);
    Shop(store, 1, 0);
    store.SetString("language", c.language);
    Open(SceneId::Donate);
    EXPECT_EQ(Text("premumText1"), c.premumText1);
    EXPECT_EQ(Text("tradeOfferButtonText"), c.tradeOfferButtonText);
    const std::string trade = Text("tradeOfferText");
    EXPECT_TRUE(trade.ends_with(c.tradeOfferTail)) << trade;
  }
  // For an unknown code this screen leaves the layout's own texts in place. The tutorial screen
  // differs: it falls back to English.
  Shop(store, 1, 0);
  store.SetString("language", "de");
  Open(SceneId::Donate);
  EXPECT_EQ(Text("premumText1"), "Feel yourself special with a premium account!") << "the layout's text";
  EXPECT_EQ(Text("premiumText2"), "") << "the layout's text";
}

// Premium costs 600 piglets and adds 25920000 tenths of a second, which is 30 days. Time still
// running is extended, while a time of zero or below counts as none: from -500 the result is
// 25920000 and not 25919500.
TEST_F(DonateTest, PremiumPurchase) {
  struct Case {
    float moneyPigs;
    float premiumTime;
    bool bought;
    float moneyPigsAfter;
    float premiumTimeAfter;  // the store right after the purchase, before the countdown moves it
  };
  // Ten days in tenths of a second: 10 * 86400 * 10.
  constexpr float kTenDays = 8640000;
  for (Case c : {Case{599, 0, false, 599, 0}, Case{600, 0, true, 0, 25920000},
                 Case{600, -500, true, 0, 25920000}, Case{700, kTenDays, true, 100, 25920000 + kTenDays}}) {
    SCOPED_TRACE(::testing::Message() << c.moneyPigs << " piglets, premiumTime " << c.premiumTime);
    // Gives each case an empty store and an empty write log, so neither premium time nor writes
    // carry over from the case before.
    store = WritesStore();
    cloudCalls.clear();
    Shop(store, 3, c.moneyPigs);
    store.SetFloat("premiumTime", c.premiumTime);
    Open(SceneId::Donate);
    Tap("PremiumButton");
    ASSERT_TRUE(Shown("premiumBg"));
    // Opening and tapping run frames that may move the time, so a refused purchase is compared
    // with the value just before the press.
    const float before = The<Donate>().premiumTime;
    // Press instead of Tap: no frame follows, so the store shows what the purchase wrote and not
    // the per-frame write or a countdown step.
    ASSERT_EQ(engine->Press(Object("PremiumYesButton")).ToString(), "OK");
    EXPECT_EQ(Shown("premiumBg"), !c.bought) << "an unpaid purchase leaves the panel open";
    EXPECT_EQ(F("moneyPigs"), c.moneyPigsAfter);
    // In the extended case the sum is 34560000, where neighbouring floats are 4 apart. A single
    // tenth counted down before the press is rounded away and cannot upset the equality.
    EXPECT_EQ(F("premiumTime"), c.bought ? c.premiumTimeAfter : before);
    EXPECT_EQ(Saves(), c.bought ? 1 : 0);
    if (c.bought) {
      EXPECT_EQ(I("premium"), 2);
      EXPECT_EQ(store.writes.back(), "premiumTime") << "stored before the save";
    }
  }
}

TEST_F(DonateTest, APurchaseStartsTheCountdownOnlyWhenNoneRuns) {
  // Above 2^24 tenths a 32-bit countdown cannot show single steps, so count the routines instead.
  for (float premiumTime : {0.0f, 1000.0f}) {
    SCOPED_TRACE(premiumTime);
    Shop(store, 3, 600);
    store.SetFloat("premiumTime", premiumTime);
    Open(SceneId::Donate);
    Tap("PremiumButton");
    // Taken with the panel already open, so the difference comes from the confirmation alone. A
    // second countdown beside a running one would use up premium time twice as fast.
    const size_t before = engine->LiveRoutineCount();
    ASSERT_EQ(engine->Press(Object("PremiumYesButton")).ToString(), "OK");
    EXPECT_EQ(engine->LiveRoutineCount(), before + (premiumTime > 0 ? 0 : 1));
  }
}

TEST_F(DonateTest, PurchasePaysDoubleFromTheNextPassiveStep) {
  Shop(store, 3, 600, 0);
  // Passive income of 10 a second, paid in tenths. Doubled, one second brings 20, and the
  // tolerance of 2 is one doubled step more or less.
  store.SetFloat("moneyTime", 10);
  store.SetInt("premium", 1);
  Open(SceneId::Donate);
  Tap("PremiumButton");
  Tap("PremiumYesButton");
  // Read after the purchase, so the difference holds just the steps made under the new factor. The
  // stored factor was 1 at opening, which shows that the steps do not keep the factor found then.
  const double pigs = The<Donate>().pigs;
  Wait(1);
  EXPECT_NEAR(The<Donate>().pigs - pigs, 20, 2);
}

// The amount field at level 4 with a balance of 100: what a confirmation exchanges.
TEST_F(DonateTest, ExchangeTakesTheAmountFromTheField) {
  struct Case {
    const char* typed;
    // The piglets that leave the balance, which can differ from what was typed.
    float exchanged;
    const char* shownBeforeConfirm;
  };
  // The rate at level 4 is sqrt(4) * 93774 = 187548. An amount of 40 gives 7501920, shown as 7.5M,
  // and 2.5 gives 468870, shown as 468.9K.
  const double rate = 2 * 93774.0;
  // Three outcomes are covered. A number within the balance is taken as typed, one above it is cut
  // to the balance, and text that is no valid amount exchanges nothing but still closes the panel.
  // The last entry ends in the letter O, not a nought. The field also accepts an exponent, so
  // 1E+09 is a number and gets cut.
  for (Case c : {Case{"40", 40, "7.5M"}, Case{"100", 100, "18.8M"}, Case{"2.5", 2.5f, "468.9K"},
                 Case{"500", 100, "18.8M"},  // above the balance: set back to the balance
                 Case{"1E+09", 100, "18.8M"}, Case{"", 100, ""},  // empty: the amount proposed at opening
                 Case{"abc", 0, ""}, Case{"-5", 0, ""}, Case{"NaN", 0, ""}, Case{"4O", 0, ""}}) {
    SCOPED_TRACE(::testing::Message() << "typed \"" << c.typed << "\"");
    store = WritesStore();
    cloudCalls.clear();
    Shop(store, 4, 100, 1000);
    // A base of its own for the third sum, so that a gain written over it instead of added would
    // show.
    store.SetFloat("basicMoney", 50);
    Open(SceneId::Donate);
    Tap("TradeOfferButton");
    EXPECT_EQ(Text("moneyPigsOfferField"), "100") << "the whole balance is proposed";
    Type("moneyPigsOfferField", c.typed);
    Frames(2);  // a correction shows from the frame after it
    EXPECT_EQ(Text("pigsOfferText"), c.shownBeforeConfirm);
    Tap("TradeOfferYesButton");
    // Worked out in 64 bits and cut to a float once, at the comparison, just as the stored value
    // has to be.
    const double gain = rate * c.exchanged;
    EXPECT_EQ(F("moneyPigs"), 100 - c.exchanged);
    EXPECT_EQ(F("pigs"), static_cast<float>(1000 + gain));
    EXPECT_EQ(F("maxProfit"), static_cast<float>(1000 + gain));
    EXPECT_EQ(F("basicMoney"), static_cast<float>(50 + gain));
    EXPECT_FALSE(Shown("tradeOfferBg"));
  }
}

TEST_F(DonateTest, ExchangeStoresItsFourKeysBeforeTheSave) {
  Shop(store, 4, 10);
  Open(SceneId::Donate);
  Tap("TradeOfferButton");
  // Cleared with the panel already open, so the per-frame writes of opening and tapping stay out
  // of the list.
  store.writes.clear();
  cloudCalls.clear();
  ASSERT_EQ(engine->Press(Object("TradeOfferYesButton")).ToString(), "OK");
  EXPECT_EQ(store.writes, (std::vector<std::string>{"maxProfit", "moneyPigs", "pigs", "basicMoney"}));
  // The recorded call carries the number of writes before it. Four means that the save sees the
  // complete exchange; an earlier save would upload a half-changed balance.
  EXPECT_EQ(cloudCalls, (std::vector<std::string>{"SaveData after 4"}));
}

TEST_F(DonateTest, AnAmountAboveABalanceThatFellExchangesNothing) {
  // The field still holds 700 when the purchase takes 600 of them; the correction has not run yet.
  Shop(store, 4, 700);
  Open(SceneId::Donate);
  Tap("TradeOfferButton");
  Tap("PremiumButton");
  // Both confirmations are pressed with no frame between them. The balance falls to 100 while the
  // field still says 700, and that amount is refused, not cut to 100.
  ASSERT_EQ(engine->Press(Object("PremiumYesButton")).ToString(), "OK");
  ASSERT_EQ(engine->Press(Object("TradeOfferYesButton")).ToString(), "OK");
  EXPECT_EQ(The<Donate>().moneyPigs, 100);
  EXPECT_EQ(The<Donate>().pigs, 1000);
  // The frames let the field catch up with the balance, after which the same button exchanges all
  // 100.
  Frames(2);
  EXPECT_EQ(Text("moneyPigsOfferField"), "100");
  Tap("TradeOfferYesButton");
  EXPECT_EQ(F("moneyPigs"), 0);
}

// A float's 7-digit text can read back a little above it: 100 - 0.7 - 0.7 is 98.600006, shown as
// "98.60001", which reads as 98.600014. The field then holds the balance's own text, and that text
// stands for the whole balance, both as proposed at opening and as set back after a larger amount.
TEST_F(DonateTest, TheBalancesOwnTextExchangesTheWholeBalanceWhenItReadsBackAboveIt) {
  // Has to be built by the two subtractions: the literal 98.6f is a different float and would not
  // show the effect.
  const float balance = 100.0f - 0.7f - 0.7f;
  // These two checks stop the test if the number format ever changes, since the rest proves
  // nothing unless the text reads back above the balance.
  ASSERT_EQ(culture.FormatGeneral(balance), "98.60001");
  ASSERT_GT(*culture.ParseFloat("98.60001"), balance);
  // Uses the balance itself and not the slightly larger number its text reads back as.
  const double gain = 2 * 93774.0 * balance;
  // The empty entry types nothing and leaves the proposed text; 500 goes through the correction.
  for (const char* typed : {"", "500"}) {
    SCOPED_TRACE(::testing::Message() << "typed \"" << typed << "\"");
    store = WritesStore();
    Shop(store, 4, balance, 1000);
    Open(SceneId::Donate);
    Tap("TradeOfferButton");
    if (*typed) Type("moneyPigsOfferField", typed);
    Frames(3);
    EXPECT_EQ(Text("moneyPigsOfferField"), "98.60001");
    EXPECT_EQ(Text("pigsOfferText"), FormatNumsHelper::FormatNum(culture, gain));
    Tap("TradeOfferYesButton");
    EXPECT_FALSE(Shown("tradeOfferBg"));
    // Exactly zero: refusing the text as too large would leave everything.
    EXPECT_EQ(F("moneyPigs"), 0);
    EXPECT_EQ(F("pigs"), static_cast<float>(1000 + gain));
  }
}

TEST_F(DonateTest, ExchangeOfANoughtBalanceShowsNoughtAndStillSaves) {
  Shop(store, 4, 0);
  Open(SceneId::Donate);
  Tap("TradeOfferButton");
  // A balance of nought is a valid amount and shows "0", while unreadable text in the field leaves
  // this label empty.
  EXPECT_EQ(Text("pigsOfferText"), "0");
  Tap("TradeOfferYesButton");
  EXPECT_EQ(F("pigs"), 1000);
  EXPECT_EQ(F("moneyPigs"), 0);
  EXPECT_EQ(Saves(), 1);
}

TEST_F(DonateTest, IsOfferOpensTheExchangeOnlyForTrue) {
  struct Case {
    const char* stored;
    bool opens;
    const char* after;
  };
  // The comparison is exact, so "True" neither opens the panel nor gets changed. A "true" is used
  // up by being set to "false", and the next visit then opens without the exchange.
  for (Case c : {Case{"true", true, "false"}, Case{"True", false, "True"}, Case{"", false, ""}}) {
    SCOPED_TRACE(c.stored);
    Shop(store, 4, 30);
    store.SetString("isOffer", c.stored);
    Open(SceneId::Donate);
    EXPECT_EQ(Shown("tradeOfferBg"), c.opens);
    EXPECT_EQ(S("isOffer"), c.after);
    if (c.opens) {
      EXPECT_EQ(Text("moneyPigsOfferField"), "30");
      // 30 * 187548 = 5626440.
      EXPECT_EQ(Text("pigsOfferText"), "5.6M");
    }
  }
}

TEST_F(DonateTest, AmountFieldOpensTheNumberPad) {
  Shop(store, 4, 12.5f);
  Open(SceneId::Donate);
  Tap("TradeOfferButton");
  EXPECT_EQ(Object("moneyPigsOfferField").style.value("keyboard", ""), "numberpad");
  Tap("EditOfferButton");
  ASSERT_EQ(keyboard.opened.size(), 1u);
  EXPECT_EQ(keyboard.opened[0].kind, KeyboardKind::NumberPad);
  // The keyboard starts from the field's current text, here the proposed balance, so editing goes
  // on from it.
  EXPECT_EQ(keyboard.opened[0].text, "12.5");
}

TEST_F(DonateTest, HintUntilClosedOnce) {
  Shop(store, 3, 0);
  store.SetInt("educationStageDonate", 0);
  Open(SceneId::Donate);
  ASSERT_TRUE(Shown("educationBg"));
  EXPECT_TRUE(Text("educationText").starts_with("In this tab, you can get gold nickels"))
      << Text("educationText");
  // Opening alone does not mark the hint as seen; the stage is stored by the close button.
  Open(SceneId::Donate);
  EXPECT_TRUE(Shown("educationBg")) << "shown again until closed";
  Tap("EducationCloseButton");
  EXPECT_FALSE(Shown("educationBg"));
  EXPECT_EQ(I("educationStageDonate"), 1);
  Open(SceneId::Donate);
  EXPECT_FALSE(Shown("educationBg"));
  // Once the hint is done the same label carries the advertisement text. The match is exact, down
  // to the two blanks before "times".
  EXPECT_EQ(
      Text("educationText"),
      "At the moment you can watch the advertisement  times, having received 3 сoins for each view. Press "
      "the button labeled Video to view the advertisement.");
}

TEST_F(DonateTest, VideoShowsTheAdErrorAndPaysNothing) {
  Shop(store, 3, 5);
  Open(SceneId::Donate);
  Tap("VideoButton");
  EXPECT_TRUE(Shown("AdErrorBg"));
  EXPECT_EQ(Text("adErrorText"), "Ad display error. Try again in a few minutes.");
  // The five seeded piglets stay as they were, so the failed video is not rewarded.
  EXPECT_EQ(F("moneyPigs"), 5);
  Tap("AdErrorCloseButton");
  EXPECT_FALSE(Shown("AdErrorBg"));
}

TEST_F(DonateTest, OfflineStepWithPremiumFromTheStore) {
  Shop(store, 3, 0, 0);
  store.SetFloat("moneyTime", 2);
  store.SetInt("premium", 2);
  store.SetFloat("premiumTime", 100);
  AwayFor(90000);
  Open(SceneId::Donate);
  // 90000 s away is cut to 86400 s for the income, and 2 a second gives 172800.
  EXPECT_EQ(The<Donate>().maxProfit, 86400 * 2.0) << "the first passive step has not run yet";
  // The premium time loses ten tenths for each of the full 90000 seconds, with neither the cap nor
  // a floor at zero.
  EXPECT_EQ(F("premiumTime"), 100 - 900000.0f);
  EXPECT_EQ(I("premium"), 1) << "decided after the offline step, from the lowered time";
}

TEST_F(DonateTest, EveryFrameStoresTheShopsKeys) {
  Shop(store, 3, 7);
  Open(SceneId::Donate);
  store.writes.clear();
  Frames(1);
  // The exact list in order. The exchange's basicMoney is not part of it, so that key depends on
  // the write made by the exchange itself.
  EXPECT_EQ(store.writes, (std::vector<std::string>{"LastSession", "maxProfit", "moneyPigs", "pigs",
                                                    "premium", "premiumTime"}));
  EXPECT_EQ(S("LastSession"), FormatDateTime(clock.Now()));
  EXPECT_EQ(Text("moneyPigsText"), "7");
  Wait(2);
  EXPECT_GE(Saves(), 1) << "the periodic save";
  Tap("ToMenuButton");
  EXPECT_EQ(Screen(), 1);
}

}  // namespace
}  // namespace hv::testing
