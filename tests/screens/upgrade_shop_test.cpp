// What both upgrade shops do alike, played through each shop's own buttons and labels with each shop's
// own worked values: purchases and their growth, texts, the per-frame write, the income step's width
// and where the buttons lead.
#include "screens/shops/upgrade_shop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shop_fixture.h"

namespace hv::testing {
namespace {

// One purchase's growth: the count before it and the factors it applies.
struct Growth {
  // Numbered from 1 to 5, as in the button names and the store keys.
  int upgrade;
  int count;
  // Held as floats because the test compares the stored results with exact 32-bit products,
  // without a tolerance.
  float profitFactor;
  float costFactor;
};

// One language's texts of a shop.
struct LanguageTexts {
  const char* code;
  // A yield label reads profit + number + suffix and a price label cost + number, while max
  // replaces the whole price label once the upgrade is full. The passive shop's English yield of 4
  // thus ends in "+4/s".
  std::string profit, suffix, cost, max;
  // Upgrade 1 comes first. The test reads names[n - 1] for n from 1 to 5, so each list needs five
  // entries.
  std::vector<std::string> names;
  std::string otherShop;
};

// Everything in which the two shops differ, so that one test body serves both. The cases fill it
// by position, so a field added or moved here has to be added or moved in both of them.
struct ShopCase {
  const char* name;  // "Click" or "Time"
  SceneId scene;
  std::string otherShopButton;
  SceneId otherShop;
  std::string otherShopLabel;
  std::vector<std::string> frameWrites;  // after "LastSession"
  std::vector<std::string> neverWritten;
  std::vector<Growth> growth;
  const char* fiftiethPrice;  // what the 50th purchase of upgrade 1 pays, six digits
  const char* priceAfterFifty;
  const char* yieldAfterFifty;
  float justTooPoor;  // pig coins just short of upgrade 1's first price at level 2
  const char* firstPrice;
  std::vector<LanguageTexts> languages;
  std::vector<const char*> otherCodes;
  std::string layoutName1;  // the layout's own texts
  std::string layoutOtherShop;
};

// Builds the expected order of a frame's writes: the keys of `before`, then count, price and yield
// of upgrades 1 to 5 (fifteen keys), then those of `after`. The three keys of one upgrade stay
// together, since the test compares the order too.
std::vector<std::string> WritesOf(const char* shop, std::vector<std::string> before,
                                  std::vector<std::string> after) {
  std::vector<std::string> writes = std::move(before);
  for (int n = 1; n <= 5; ++n) {
    writes.push_back(Key("up", n, shop));
    writes.push_back(Key((std::string("cost") + shop).c_str(), n));
    writes.push_back(Key((std::string("profit") + shop).c_str(), n));
  }
  writes.insert(writes.end(), after.begin(), after.end());
  return writes;
}

// Runs of spaces are spelled as counts so that their width can be read off. These strings must
// stay above the shop cases: objects in one source file are initialized in the order they are
// defined, and the cases copy them.
const std::string kEnCost = "Cost:" + std::string(8, ' ');
const std::string kEnMax = "Cost:" + std::string(9, ' ') + "MAX";
const std::string kUaProfit = "Прибуток:" + std::string(5, ' ') + "+";
const std::string kUaCost = "Вартість:" + std::string(4, ' ');
const std::string kUaMax = "Вартість:" + std::string(5, ' ') + "MAX";

// The growth rows sit on both edges of each bracket: counts 10 and 11, 30 and 31, and 49 as the
// last count that can still be bought from. The worked prices agree with them, as the 50th
// purchase pays 245.567 and leaves 245.567 x 1.041 = 255.635.
const ShopCase kPerTapShop = {
    "Click",
    SceneId::Click,
    "timeButton",
    SceneId::Time,
    "timeText",
    WritesOf("Click",
             {"rewardedVideoTimer", "maxSpentMoney", "maxProfit", "lvlClickIsMax", "moneyPigs", "pigs",
              "moneyTime", "pigsPerClick"},
             {"premiumTime", "premium"}),
    {},
    {{1, 1, 1.08f, 1.21f},
     {1, 10, 1.08f, 1.21f},
     {1, 11, 1.02f, 1.031f},
     {1, 30, 1.02f, 1.031f},
     {1, 31, 1.01f, 1.041f},
     {1, 49, 1.01f, 1.041f},
     {2, 10, 1.05f, 1.041f},
     {3, 11, 1.02f, 1.031f},
     {4, 30, 1.02f, 1.031f},
     {5, 31, 1.01f, 1.041f},
     {5, 49, 1.01f, 1.041f}},
    "245.567",
    "255.635",
    "3.87567",
    8,
    "8.90442",
    {{"ru",
      "Прибыль: +",
      "",
      "Стоимость:",
      "Стоимость: MAX",
      {"Сбалансированное питание", "Улучшение условий жизни", "Расширение фермы", "Выведение новых видов",
       "Модификации ДНК"},
      "Пассивный доход"},
     {"en",
      "Profit:" + std::string(9, ' ') + "+",
      "",
      kEnCost,
      kEnMax,
      {"Balanced diet", "Improving living conditions", "Expansion of the farm", "Breeding new species",
       "DNA modifications"},
      "Passive income"},
     {"ua",
      kUaProfit,
      "",
      kUaCost,
      kUaMax,
      {"Збалансоване харчування", "Поліпшення умов життя", "розширення ферми", "Виведення нових видів",
       "Модифікації ДНК"},
      "Пасивний дохід"}},
    {"", "de", "EN", "ru ", "uk", "En"},
    "Balanced diet",
    "Passive income",
};

// Price factors differ slightly from the other shop's, so the 50th purchase pays 217.81 and leaves
// 217.81 x 1.04 = 226.522. The yield factors of upgrade 1 are the same, hence the same 3.87567.
// This shop must not write pigsPerClick, and its level flag comes after the upgrades instead of
// before them.
const ShopCase kPassiveShopCase = {
    "Time",
    SceneId::Time,
    "ToClickButton",
    SceneId::Click,
    "clickText",
    WritesOf("Time", {"rewardedVideoTimer", "maxSpentMoney", "maxProfit", "pigs", "moneyPigs", "moneyTime"},
             {"lvlTimeIsMax", "premiumTime", "premium"}),
    {"pigsPerClick"},
    {{1, 1, 1.08f, 1.2f},
     {1, 10, 1.08f, 1.2f},
     {1, 11, 1.02f, 1.03f},
     {1, 30, 1.02f, 1.03f},
     {1, 31, 1.01f, 1.04f},
     {1, 49, 1.01f, 1.04f},
     {2, 10, 1.05f, 1.04f},
     {3, 11, 1.02f, 1.03f},
     {4, 30, 1.02f, 1.03f},
     {5, 31, 1.01f, 1.04f},
     {5, 49, 1.01f, 1.04f}},
    "217.81",
    "226.522",
    "3.87567",
    8.9f,
    "8.9022",
    {{"ru",
      "Прибыль: +",
      "/c",
      "Стоимость:",
      "Стоимость: MAX",
      {"Экскурсии на ферму", "Рекламная компания", "Проведение забегов свиней", "Ставки на забеги",
       "Киносъёмки на ферме"},
      "Доход за клик"},
     {"en",
      "Profit:" + std::string(5, ' ') + "+",
      "/s",
      kEnCost,
      kEnMax,
      {"Farm excursions", "Advertising company", "Running pig races", "Race Betting", "Filming on a farm"},
      "Revenue per click"},
     {"ua",
      kUaProfit,
      "/c",
      kUaCost,
      kUaMax,
      {"Екскурсії на ферму", "Рекламна компанія", "Проведення забігів свиней", "Ставки на забіги",
       "Кінозйомки на фермі"},
      "Дохід за клік"}},
    {"", "de", "EN", "ru ", "uk", "En"},
    "Farm excursions",
    "Revenue per click",
};

// ShopTest supplies the game and the store, WithParamInterface the shop under test. The helpers
// below build keys and button names from the shop's name, so the test bodies rarely have to ask
// which shop they are playing.
class BothShopsTest : public ShopTest, public ::testing::WithParamInterface<ShopCase> {
 protected:
  const ShopCase& Shop() const { return GetParam(); }
  void OpenShop() { Open(Shop().scene); }
  void Upgrade(int n, int count, float cost, float profit) {
    StoreUpgrade(Shop().name, n, count, cost, profit);
  }
  // The shop's name follows the number here, but precedes it in the price and yield keys below.
  std::string Count(int n) const { return Key("up", n, Shop().name); }
  std::string Cost(int n) const { return Key(("cost" + std::string(Shop().name)).c_str(), n); }
  std::string Profit(int n) const { return Key(("profit" + std::string(Shop().name)).c_str(), n); }
  std::string Label(const char* what, int n) const {
    return Key((what + std::string(Shop().name)).c_str(), n, "Text");
  }
  std::string BuyButton(int n) const { return Key(("Up" + std::string(Shop().name)).c_str(), n, "Button"); }
};

// Each row is a fresh purchase at a price of 100 out of 1000 pig coins, so 900 must remain and 100
// be counted as spent. At count 10 the per-tap shop's upgrade 1 goes to a price of 121 and a yield
// of 10.8, at count 11 only to 103.1 and 10.2.
TEST_P(BothShopsTest, PurchaseGrowsByTheBracketOfTheCountBeforeIt) {
  for (const Growth& c : Shop().growth) {
    SCOPED_TRACE("upgrade " + std::to_string(c.upgrade) + " at count " + std::to_string(c.count));
    Farm(3, 1000);
    store.SetFloat("maxSpentMoney", 0);
    // Clears what the previous row left behind, as the store is shared by all rows of this test.
    for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 0, 0);
    Upgrade(c.upgrade, c.count, 100, 10);
    OpenShop();
    Tap(BuyButton(c.upgrade));
    EXPECT_EQ(I(Count(c.upgrade)), c.count + 1);
    EXPECT_EQ(F(Cost(c.upgrade)), 100.0f * c.costFactor);
    EXPECT_EQ(F(Profit(c.upgrade)), 10.0f * c.profitFactor);
    EXPECT_EQ(F("pigs"), 900);
    EXPECT_EQ(F("maxSpentMoney"), 100);
  }
}

TEST_P(BothShopsTest, FiftyPurchasesOfUpgradeOne) {
  Farm(2, 1e6f);
  store.SetFloat("maxSpentMoney", 0);
  OpenShop();
  for (int i = 0; i < 49; ++i) Tap(BuyButton(1));
  // After 49 purchases the stored price is the one the fiftieth pays, so it has to be read before
  // that tap.
  const float lastPrice = F(Cost(1));
  Tap(BuyButton(1));
  EXPECT_EQ(Sig6(lastPrice), Shop().fiftiethPrice);
  EXPECT_EQ(Sig6(F(Cost(1))), Shop().priceAfterFifty);
  EXPECT_EQ(Sig6(F(Profit(1))), Shop().yieldAfterFifty);
  EXPECT_EQ(I(Count(1)), 50);
  EXPECT_EQ(Text(Label("cost", 1)), kEnMax);
  EXPECT_EQ(Text(Label("lvl", 1)), "lvl: 50");

  // A full upgrade ignores its button. Lack of coins cannot be the cause: fifty purchases at no
  // more than about 246 each take under 12,300 of the million.
  const float pigs = F("pigs");
  Tap(BuyButton(1));
  EXPECT_EQ(F("pigs"), pigs);
  EXPECT_EQ(I(Count(1)), 50);
}

// The coins are just below the first price: 8 against 8.90442 in one shop, 8.9 against 8.9022 in
// the other. A comparison of rounded prices could let the second one through.
TEST_P(BothShopsTest, UnpayablePurchaseChangesNothing) {
  Farm(2, Shop().justTooPoor);
  OpenShop();
  const std::string label = Text(Label("cost", 1));
  Tap(BuyButton(1));
  EXPECT_EQ(F("pigs"), Shop().justTooPoor);
  EXPECT_EQ(I(Count(1)), 0);
  EXPECT_EQ(F("maxSpentMoney"), 0);
  EXPECT_EQ(F(Profit(1)), 0);
  EXPECT_EQ(Sig6(F(Cost(1))), Shop().firstPrice);
  EXPECT_EQ(Text(Label("cost", 1)), label);
}

TEST_P(BothShopsTest, TextsInEachLanguage) {
  for (const LanguageTexts& c : Shop().languages) {
    SCOPED_TRACE(c.code);
    Farm(2, 0);
    store.SetString("language", c.code);
    // Count 50 must show the MAX text although a price of 10 is stored; upgrade 2 shows an
    // ordinary, shortened price, 1234 as 1.2K.
    Upgrade(1, 50, 10, 4);
    Upgrade(2, 12, 1234, 2);
    OpenShop();
    EXPECT_EQ(Text(Label("cost", 1)), c.max);
    EXPECT_EQ(Text(Label("profit", 1)), c.profit + "4" + c.suffix);
    EXPECT_EQ(Text(Label("cost", 2)), c.cost + "1.2K");
    EXPECT_EQ(Text(Label("profit", 2)), c.profit + "2" + c.suffix);
    EXPECT_EQ(Text(Label("lvl", 2)), "lvl: 12");
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(Text(Key("nameUp", n, "Text")), c.names[n - 1]);
    EXPECT_EQ(Text(Shop().otherShopLabel), c.otherShop);
  }
}

// Codes are matched exactly: "EN", "En" and "ru " with its trailing space count as unknown, just
// as "de" or an empty code does.
TEST_P(BothShopsTest, OtherLanguageCodesSetOnlyTheLevelLabels) {
  for (const char* code : Shop().otherCodes) {
    SCOPED_TRACE(std::string("code '") + code + "'");
    Farm(2, 0);
    store.SetString("language", code);
    Upgrade(1, 3, 10, 4);
    OpenShop();
    EXPECT_EQ(Text(Label("lvl", 1)), "lvl: 3");
    // The layout's own texts stay.
    EXPECT_EQ(Text(Label("profit", 1)), "Profit:");
    EXPECT_EQ(Text(Label("cost", 1)), "Cost:");
    EXPECT_EQ(Text("nameUp1Text"), Shop().layoutName1);
    EXPECT_EQ(Text(Shop().otherShopLabel), Shop().layoutOtherShop);
  }
}

TEST_P(BothShopsTest, EveryFrameWritesTheShopInItsOrder) {
  Farm(2, 0);
  OpenShop();
  // Drops the writes made while opening, so that what follows is the work of a single frame.
  store.writes.clear();
  Frames(1);
  std::vector<std::string> expected = {"LastSession"};
  expected.insert(expected.end(), Shop().frameWrites.begin(), Shop().frameWrites.end());
  // Comparing whole lists also catches a key that is missing, written twice or not expected at
  // all.
  EXPECT_EQ(store.writes, expected);
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
  for (const std::string& key : Shop().neverWritten) EXPECT_FALSE(store.HasKey(key)) << key;
}

// Every step of the income is a 32-bit float step: 0.9, 1.1 and 1.7 are not exact in either width, and
// next to a million pig coins each 32-bit sum rounds to a sixteenth, so a step taken in 64 bits shows.
TEST_P(BothShopsTest, IncomeStepIsTakenIn32Bits) {
  struct Case {
    float income;
    float premiumTime;
    float perTick;  // as the game computes it: income / 10 x premium, in 32-bit floats
  };
  // The steps come to 0.9, 1.7 and, with premium time left, 1.1 x 2 = 2.2.
  for (const Case& c : {Case{9, 0, 9.0f / 10}, Case{17, 0, 17.0f / 10}, Case{11, 500, 11.0f / 10 * 2}}) {
    SCOPED_TRACE("income " + std::to_string(c.income) + ", premium time " + std::to_string(c.premiumTime));
    Farm(2, 1e6f);
    store.SetFloat("maxProfit", 1e6f);
    store.SetFloat("moneyTime", c.income);
    store.SetFloat("premiumTime", c.premiumTime);
    store.SetFloat("rewardedVideoTimer", 0);
    store.SetInt("premium", 0);  // no offline step moves anything
    // The passive shop derives its income from the yields at every tick.
    for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 0, 0);
    // A yield of c.income on upgrade 1 makes the derived income equal the one stored above, so
    // both shops take the same steps.
    if (std::string(Shop().name) == "Time") Upgrade(1, 3, 1e9f, c.income);
    OpenShop();
    Wait(1);
    // The timer started at 0 and counts the ticks, so the expected sum follows the ticks that
    // really ran instead of assuming a number for one second.
    const float ticks = F("rewardedVideoTimer");
    ASSERT_GE(ticks, 9);
    float expected = 1e6f;
    // Added one at a time on purpose, as each addition rounds. Near a million a step of 0.9 lands
    // on 0.875, so ten ticks give 1000008.75, where a 64-bit sum would give 1000009.
    for (int i = 0; i < static_cast<int>(ticks); ++i) expected += c.perTick;
    ASSERT_NE(expected, static_cast<float>(1e6 + static_cast<double>(c.perTick) * ticks))
        << "the case must tell the widths apart";
    EXPECT_EQ(F("pigs"), expected);
    EXPECT_EQ(F("maxProfit"), expected);
  }
}

TEST_P(BothShopsTest, UnreadableLastSessionMovesNothingAndIsRepaired) {
  for (const char* text : {"23.12.2026 09:00:00", "not a date"}) {
    SCOPED_TRACE(text);
    // Coins, income and timer are all nonzero, so an offline step taken by mistake would show in
    // the checks below.
    Farm(2, 1000);
    store.SetFloat("moneyTime", 2);
    store.SetFloat("rewardedVideoTimer", 5);
    store.SetString("LastSession", text);
    withCloud = false;
    OpenShop();
    EXPECT_EQ(F("pigs"), 1000);
    EXPECT_EQ(F("rewardedVideoTimer"), 5);
    EXPECT_EQ(log.Take().size(), 1u);
    EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
  }
}

TEST_P(BothShopsTest, ButtonsLeadToTheirScreens) {
  struct Case {
    std::string button;
    SceneId screen;
    const char* isOffer;
  };
  const Case cases[] = {{"ToMenuButton", SceneId::MainMenu, ""},
                        {Shop().otherShopButton, Shop().otherShop, ""},
                        {"MoneyPigsOfferButton", SceneId::Donate, ""},
                        {"pigsOfferButton", SceneId::Donate, "true"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Cleared for each button, or the "true" left by one case could pass for another's. Two
    // buttons lead to the same Donate screen and differ only in this value.
    store.SetString("isOffer", "");
    Farm(2, 0);
    OpenShop();
    Tap(c.button);
    EXPECT_EQ(Screen(), static_cast<int>(c.screen));
    EXPECT_EQ(store.GetString("isOffer"), c.isOffer);
  }
}

INSTANTIATE_TEST_SUITE_P(Shops, BothShopsTest, ::testing::Values(kPerTapShop, kPassiveShopCase),
                         [](const ::testing::TestParamInfo<ShopCase>& info) {
                           // Becomes the last part of the test's name, so it must be unique and
                           // made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hv::testing
