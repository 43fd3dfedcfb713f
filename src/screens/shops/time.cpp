#include "screens/shops/time.h"

#include <string_view>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

struct TimeTexts {
  std::string_view profitPrefix;
  std::string_view profitSuffix;
  std::string_view pricePrefix;
  std::string_view maxText;
  std::array<std::string_view, kUpgradesPerShop> names;
  std::string_view clickText;
};

// The spaces line the numbers up under the other languages' labels; they are part of the texts. The
// "/c" of Russian and Ukrainian is written with a Latin c.
constexpr TimeTexts kRussian = {
    "Прибыль: +",
    "/c",
    "Стоимость:",
    "Стоимость: MAX",
    {"Экскурсии на ферму", "Рекламная компания", "Проведение забегов свиней", "Ставки на забеги",
     "Киносъёмки на ферме"},
    "Доход за клик",
};
constexpr TimeTexts kEnglish = {
    "Profit:     +",
    "/s",
    "Cost:        ",
    "Cost:         MAX",
    {"Farm excursions", "Advertising company", "Running pig races", "Race Betting", "Filming on a farm"},
    "Revenue per click",
};
constexpr TimeTexts kUkrainian = {
    "Прибуток:     +",
    "/c",
    "Вартість:    ",
    "Вартість:     MAX",
    {"Екскурсії на ферму", "Рекламна компанія", "Проведення забігів свиней", "Ставки на забіги",
     "Кінозйомки на фермі"},
    "Дохід за клік",
};

// nullptr for a code other than the three: those labels keep the layout's texts.
const TimeTexts* TextsFor(const std::string& language) {
  if (language == "ru") return &kRussian;
  if (language == "en") return &kEnglish;
  if (language == "ua") return &kUkrainian;
  return nullptr;
}

void SetText(engine::GameObject* label, std::string text) {
  if (label) label->text = std::move(text);
}

std::string Numbered(std::string_view prefix, int number, std::string_view suffix) {
  return std::string(prefix) + std::to_string(number) + std::string(suffix);
}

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

std::array<Time::Slot, kUpgradesPerShop> Time::Slots() {
  return {{{&up1Time, &costTime1, &profitTime1},
           {&up2Time, &costTime2, &profitTime2},
           {&up3Time, &costTime3, &profitTime3},
           {&up4Time, &costTime4, &profitTime4},
           {&up5Time, &costTime5, &profitTime5}}};
}

ShopState Time::State() {
  ShopState state;
  state.lvl = lvl;
  state.pigs = pigs;
  state.maxSpentMoney = maxSpentMoney;
  state.income = moneyTime;
  state.bonuses = {lvlBonusCost, lvlBonusProfit};
  state.isMax = lvlTimeIsMax;
  auto slots = Slots();
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    state.upgrades[i] = {*slots[i].count, *slots[i].cost, *slots[i].profit};
  }
  return state;
}

void Time::Apply(const ShopState& state) {
  lvl = state.lvl;
  pigs = state.pigs;
  maxSpentMoney = state.maxSpentMoney;
  moneyTime = state.income;
  lvlBonusCost = state.bonuses.cost;
  lvlBonusProfit = state.bonuses.profit;
  lvlTimeIsMax = state.isMax;
  auto slots = Slots();
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    *slots[i].count = state.upgrades[i].count;
    *slots[i].cost = state.upgrades[i].cost;
    *slots[i].profit = state.upgrades[i].profit;
  }
}

void Time::Start() {
  PreferenceStore& store = platform_.store;
  moneyPigsText = Find("moneyPigsText");
  pigsText = Find("pigsText");
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    costTimeText[n - 1] = Find(Numbered("costTime", n, "Text"));
    profitTimeText[n - 1] = Find(Numbered("profitTime", n, "Text"));
    lvlTimeText[n - 1] = Find(Numbered("lvlTime", n, "Text"));
    nameUpText[n - 1] = Find(Numbered("nameUp", n, "Text"));
  }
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
    for (int n = 1; n <= kUpgradesPerShop; ++n) {
      Slot slot = Slots()[n - 1];
      *slot.count = store.GetInt(Numbered("up", n, "Time"));
      *slot.cost = store.GetFloat(Numbered("costTime", n, ""));
      *slot.profit = store.GetFloat(Numbered("profitTime", n, ""));
    }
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
  auto slots = Slots();
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    store.SetInt(Numbered("up", n, "Time"), *slots[n - 1].count);
    store.SetFloat(Numbered("costTime", n, ""), *slots[n - 1].cost);
    store.SetFloat(Numbered("profitTime", n, ""), *slots[n - 1].profit);
  }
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
  const TimeTexts* texts = TextsFor(language);
  auto slots = Slots();
  if (texts) {
    // From level 2 on a yield is shown as it pays, with the premium factor; level 1 shows it bare.
    const float factor = lvl > 1 ? static_cast<float>(premium) : 1.0f;
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      SetText(profitTimeText[i],
              std::string(texts->profitPrefix) +
                  FormatNumsHelper::FormatNum(platform_.culture, *slots[i].profit * factor) +
                  std::string(texts->profitSuffix));
      SetText(costTimeText[i], std::string(texts->pricePrefix) +
                                   FormatNumsHelper::FormatNum(platform_.culture, *slots[i].cost));
    }
    SetText(clickText, std::string(texts->clickText));
    for (int i = 0; i < kUpgradesPerShop; ++i) SetText(nameUpText[i], std::string(texts->names[i]));
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      if (*slots[i].count == kMaxPurchases) SetText(costTimeText[i], std::string(texts->maxText));
    }
  }
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    SetText(lvlTimeText[i], "lvl: " + std::to_string(*slots[i].count));
  }
}

void Time::ToClick() { GetEngine().LoadScene(static_cast<int>(SceneId::Click)); }
void Time::ToMenu() { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); }
void Time::MoneyPigsOffer() { hv::MoneyPigsOffer(*this); }
void Time::pigsOffer() { PigsOffer(*this, platform_.store); }

}  // namespace hv
