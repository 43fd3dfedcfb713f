#include "screens/shops/click.h"

#include <string_view>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

// The spaces line the numbers up under the other languages' labels; they are part of the texts. A tap's
// yield has no unit after it.
constexpr ShopTexts kRussian = {
    "Прибыль: +",
    "",
    "Стоимость:",
    "Стоимость: MAX",
    {"Сбалансированное питание", "Улучшение условий жизни", "Расширение фермы", "Выведение новых видов",
     "Модификации ДНК"},
    "Пассивный доход",
};
constexpr ShopTexts kEnglish = {
    "Profit:         +",
    "",
    "Cost:        ",
    "Cost:         MAX",
    {"Balanced diet", "Improving living conditions", "Expansion of the farm", "Breeding new species",
     "DNA modifications"},
    "Passive income",
};
constexpr ShopTexts kUkrainian = {
    "Прибуток:     +",
    "",
    "Вартість:    ",
    "Вартість:     MAX",
    {"Збалансоване харчування", "Поліпшення умов життя", "розширення ферми", "Виведення нових видів",
     "Модифікації ДНК"},
    "Пасивний дохід",
};

}  // namespace

Click::Click(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("UpClick1", [this] { UpClick1(); });
  BindOperation("UpClick2", [this] { UpClick2(); });
  BindOperation("UpClick3", [this] { UpClick3(); });
  BindOperation("UpClick4", [this] { UpClick4(); });
  BindOperation("UpClick5", [this] { UpClick5(); });
  BindOperation("ToTime", [this] { ToTime(); });
  BindOperation("ToMenu", [this] { ToMenu(); });
  BindOperation("MoneyPigsOffer", [this] { MoneyPigsOffer(); });
  BindOperation("pigsOffer", [this] { pigsOffer(); });
}

UpgradeSlots Click::Slots() {
  return {{{&up1Click, &costClick1, &profitClick1},
           {&up2Click, &costClick2, &profitClick2},
           {&up3Click, &costClick3, &profitClick3},
           {&up4Click, &costClick4, &profitClick4},
           {&up5Click, &costClick5, &profitClick5}}};
}

ShopFields Click::Fields() {
  return {lvl, pigs, maxSpentMoney, pigsPerClick, lvlBonusCost, lvlBonusProfit, lvlClickIsMax, Slots()};
}

ShopState Click::State() { return ReadShop(Fields()); }

void Click::Apply(const ShopState& state) { WriteShop(Fields(), state); }

void Click::Start() {
  PreferenceStore& store = platform_.store;
  moneyPigsText = Find("moneyPigsText");
  pigsText = Find("pigsText");
  upgradeTexts = FindUpgradeLabels(GetEngine(), "Click");
  timeText = Find("timeText");
  timeButton = Find("timeButton");
  _snow = Find("snow");

  language = store.GetString("language");
  premiumTime = store.GetFloat("premiumTime");
  premium = store.GetInt("premium");
  maxSpentMoney = store.GetFloat("maxSpentMoney");
  maxProfit = store.GetFloat("maxProfit");
  rewardedVideoTimer = store.GetFloat("rewardedVideoTimer");
  lvl = store.GetInt("lvl");

  if (lvl >= 2) {
    LoadUpgrades(store, "Click", Slots());
  } else {
    if (timeButton) timeButton->SetActive(false);
    Apply(LevelOneSetUp(State(), store.GetInt("up5Click")));
  }

  pigsPerClick = store.GetFloat("pigsPerClick");
  moneyTime = store.GetFloat("moneyTime");
  pigs = store.GetFloat("pigs");
  moneyPigs = store.GetFloat("moneyPigs");

  if (lvl >= 2) {
    LevelBonuses bonuses = LevelBonusesFor(kPerClickShop, lvl);
    lvlBonusCost = bonuses.cost;
    lvlBonusProfit = bonuses.profit;
    StartRepeating(*this, 0.1, [this] { IdleFarm(); });
    // The offline cap follows the factor the last screen stored; PremiumStatus decides it anew after.
    OfflineFields moved;
    moved.pigs = &pigs;
    moved.maxProfit = &maxProfit;
    moved.premiumTime = &premiumTime;
    moved.rewardedVideoTimer = &rewardedVideoTimer;
    OfflineTime(premium, moneyTime, moved, store, platform_.clock, platform_.log);
    premium = PremiumFactor(premiumTime);
    if (premiumTime > 0) StartPremiumTime(*this, &premiumTime);
  }

  Apply(Normalise(kPerClickShop, State()));
  Language();
  engine::GameObject* const winter[] = {_snow};
  CheckWinter(store, winter);
  StartSaveDataRoutine(*this, 1.0, [this] {
    if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
  });
}

void Click::IdleFarm() {
  const float income = IdleIncome(moneyTime, premium);
  pigs += income;
  maxProfit += income;
  rewardedVideoTimer += 1;
}

void Click::Update() {
  PreferenceStore& store = platform_.store;
  WriteLastSession(store, platform_.clock);
  SetText(pigsText, FormatNumsHelper::FormatNum(platform_.culture, pigs));
  SetText(moneyPigsText, FormatNumsHelper::FormatNum(platform_.culture, moneyPigs));
  store.SetFloat("rewardedVideoTimer", rewardedVideoTimer);
  store.SetFloat("maxSpentMoney", maxSpentMoney);
  store.SetFloat("maxProfit", maxProfit);
  store.SetInt("lvlClickIsMax", lvlClickIsMax);
  store.SetFloat("moneyPigs", moneyPigs);
  store.SetFloat("pigs", pigs);
  store.SetFloat("moneyTime", moneyTime);
  store.SetFloat("pigsPerClick", pigsPerClick);
  StoreUpgrades(store, "Click", Slots());
  store.SetFloat("premiumTime", premiumTime);
  store.SetInt("premium", premium);
}

void Click::OnApplicationPause(bool paused) {
  if (paused) WriteLastSession(platform_.store, platform_.clock);
}

void Click::Purchase(int number) {
  Apply(Buy(kPerClickShop, State(), number).state);
  Language();
}

void Click::Language() {
  ShowUpgrades(ForLanguage<ShopTexts>(language, kRussian, kEnglish, kUkrainian), upgradeTexts, timeText,
               Slots(), lvl, premium, platform_.culture);
}

void Click::ToTime() { GetEngine().LoadScene(static_cast<int>(SceneId::Time)); }
void Click::ToMenu() { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); }
void Click::MoneyPigsOffer() { hv::MoneyPigsOffer(*this); }
void Click::pigsOffer() { PigsOffer(*this, platform_.store); }

}  // namespace hv
