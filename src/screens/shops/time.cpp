#include "screens/shops/time.h"

#include <string_view>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

// The spaces line the numbers up under the other languages' labels; they are part of the texts. The
// "/c" of Russian and Ukrainian is written with a Latin c.
constexpr ShopTexts kRussian = {
    "Прибыль: +",
    "/c",
    "Стоимость:",
    "Стоимость: MAX",
    {"Экскурсии на ферму", "Рекламная компания", "Проведение забегов свиней", "Ставки на забеги",
     "Киносъёмки на ферме"},
    "Доход за клик",
};
constexpr ShopTexts kEnglish = {
    "Profit:     +",
    "/s",
    "Cost:        ",
    "Cost:         MAX",
    {"Farm excursions", "Advertising company", "Running pig races", "Race Betting", "Filming on a farm"},
    "Revenue per click",
};
constexpr ShopTexts kUkrainian = {
    "Прибуток:     +",
    "/c",
    "Вартість:    ",
    "Вартість:     MAX",
    {"Екскурсії на ферму", "Рекламна компанія", "Проведення забігів свиней", "Ставки на забіги",
     "Кінозйомки на фермі"},
    "Дохід за клік",
};

}  // namespace

Time::Time(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("UpTime1", [this] { UpTime1(); });
  BindOperation("UpTime2", [this] { UpTime2(); });
  BindOperation("UpTime3", [this] { UpTime3(); });
  BindOperation("UpTime4", [this] { UpTime4(); });
  BindOperation("UpTime5", [this] { UpTime5(); });
  BindOperation("ToClick", [this] { ToClick(); });
  BindOperation("ToMenu", [this] { ToMenu(); });
  BindOperation("MoneyPigsOffer", [this] { MoneyPigsOffer(); });
  BindOperation("pigsOffer", [this] { pigsOffer(); });
}

UpgradeSlots Time::Slots() {
  return {{{&up1Time, &costTime1, &profitTime1},
           {&up2Time, &costTime2, &profitTime2},
           {&up3Time, &costTime3, &profitTime3},
           {&up4Time, &costTime4, &profitTime4},
           {&up5Time, &costTime5, &profitTime5}}};
}

ShopFields Time::Fields() {
  return {lvl, pigs, maxSpentMoney, moneyTime, lvlBonusCost, lvlBonusProfit, lvlTimeIsMax, Slots()};
}

ShopState Time::State() { return ReadShop(Fields()); }

void Time::Apply(const ShopState& state) { WriteShop(Fields(), state); }

void Time::Start() {
  PreferenceStore& store = platform_.store;
  moneyPigsText = Find("moneyPigsText");
  pigsText = Find("pigsText");
  upgradeTexts = FindUpgradeLabels(GetEngine(), "Time");
  clickText = Find("clickText");
  _snow = Find("snow");

  language = store.GetString("language");
  premiumTime = store.GetFloat("premiumTime");
  premium = store.GetInt("premium");
  maxSpentMoney = store.GetFloat("maxSpentMoney");
  maxProfit = store.GetFloat("maxProfit");
  lvl = store.GetInt("lvl");
  rewardedVideoTimer = store.GetFloat("rewardedVideoTimer");

  if (lvl >= 2) {
    LoadUpgrades(store, "Time", Slots());
  } else {
    Apply(LevelOneSetUp(State(), store.GetInt("up5Time")));
  }

  moneyTime = store.GetFloat("moneyTime");
  moneyPigs = store.GetFloat("moneyPigs");
  pigs = store.GetFloat("pigs");

  if (lvl >= 2) {
    LevelBonuses bonuses = LevelBonusesFor(kPassiveShop, lvl);
    lvlBonusCost = bonuses.cost;
    lvlBonusProfit = bonuses.profit;
    StartRepeating(*this, 0.1, [this] { IdleFarm(); });
    // The offline cap follows the factor the last screen stored; PremiumStatus decides it anew after.
    // The credit uses the stored income, before the first tick derives it from the yields.
    OfflineFields moved;
    moved.pigs = &pigs;
    moved.maxProfit = &maxProfit;
    moved.premiumTime = &premiumTime;
    moved.rewardedVideoTimer = &rewardedVideoTimer;
    OfflineTime(premium, moneyTime, moved, store, platform_.clock, platform_.log);
    premium = PremiumFactor(premiumTime);
    if (premiumTime > 0) StartPremiumTime(*this, &premiumTime);
  }

  Apply(Normalise(kPassiveShop, State()));
  engine::GameObject* const winter[] = {_snow};
  CheckWinter(store, winter);
  Language();
  StartSaveDataRoutine(*this, 1.0, [this] {
    if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
  });
}

void Time::IdleFarm() {
  // The only place the passive income is derived from the yields; it also ends the zero that
  // normalisation sets once every upgrade is finished.
  Upgrades upgrades = State().upgrades;
  moneyTime = SumOfProfits(upgrades);
  const float income = IdleIncome(moneyTime, premium);
  pigs += income;
  maxProfit += income;
  rewardedVideoTimer += 1;
}

void Time::Update() {
  PreferenceStore& store = platform_.store;
  WriteLastSession(store, platform_.clock);
  SetText(pigsText, FormatNumsHelper::FormatNum(platform_.culture, pigs));
  SetText(moneyPigsText, FormatNumsHelper::FormatNum(platform_.culture, moneyPigs));
  store.SetFloat("rewardedVideoTimer", rewardedVideoTimer);
  store.SetFloat("maxSpentMoney", maxSpentMoney);
  store.SetFloat("maxProfit", maxProfit);
  store.SetFloat("pigs", pigs);
  store.SetFloat("moneyPigs", moneyPigs);
  store.SetFloat("moneyTime", moneyTime);
  StoreUpgrades(store, "Time", Slots());
  store.SetInt("lvlTimeIsMax", lvlTimeIsMax);
  store.SetFloat("premiumTime", premiumTime);
  store.SetInt("premium", premium);
}

void Time::OnApplicationPause(bool paused) {
  if (paused) WriteLastSession(platform_.store, platform_.clock);
}

void Time::Purchase(int number) {
  Apply(Buy(kPassiveShop, State(), number).state);
  Language();
}

void Time::Language() {
  ShowUpgrades(ForLanguage<ShopTexts>(language, kRussian, kEnglish, kUkrainian), upgradeTexts, clickText,
               Slots(), lvl, premium, platform_.culture);
}

void Time::ToClick() { GetEngine().LoadScene(static_cast<int>(SceneId::Click)); }
void Time::ToMenu() { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); }
void Time::MoneyPigsOffer() { hv::MoneyPigsOffer(*this); }
void Time::pigsOffer() { PigsOffer(*this, platform_.store); }

}  // namespace hv
