#include "screens/shops/click.h"

#include <string_view>

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "state/format_nums_helper.h"
#include "state/scene_id.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

struct ClickTexts {
  std::string_view profitPrefix;
  std::string_view pricePrefix;
  std::string_view maxText;
  std::array<std::string_view, kUpgradesPerShop> names;
  std::string_view timeText;
};

// The spaces line the numbers up under the other languages' labels; they are part of the texts.
constexpr ClickTexts kRussian = {
    "Прибыль: +",
    "Стоимость:",
    "Стоимость: MAX",
    {"Сбалансированное питание", "Улучшение условий жизни", "Расширение фермы", "Выведение новых видов",
     "Модификации ДНК"},
    "Пассивный доход",
};
constexpr ClickTexts kEnglish = {
    "Profit:         +",
    "Cost:        ",
    "Cost:         MAX",
    {"Balanced diet", "Improving living conditions", "Expansion of the farm", "Breeding new species",
     "DNA modifications"},
    "Passive income",
};
constexpr ClickTexts kUkrainian = {
    "Прибуток:     +",
    "Вартість:    ",
    "Вартість:     MAX",
    {"Збалансоване харчування", "Поліпшення умов життя", "розширення ферми", "Виведення нових видів",
     "Модифікації ДНК"},
    "Пасивний дохід",
};

// nullptr for a code other than the three: those labels keep the layout's texts.
const ClickTexts* TextsFor(const std::string& language) {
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

std::array<Click::Slot, kUpgradesPerShop> Click::Slots() {
  return {{{&up1Click, &costClick1, &profitClick1},
           {&up2Click, &costClick2, &profitClick2},
           {&up3Click, &costClick3, &profitClick3},
           {&up4Click, &costClick4, &profitClick4},
           {&up5Click, &costClick5, &profitClick5}}};
}

ShopState Click::State() {
  ShopState state;
  state.lvl = lvl;
  state.pigs = pigs;
  state.maxSpentMoney = maxSpentMoney;
  state.income = pigsPerClick;
  state.bonuses = {lvlBonusCost, lvlBonusProfit};
  state.isMax = lvlClickIsMax;
  auto slots = Slots();
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    state.upgrades[i] = {*slots[i].count, *slots[i].cost, *slots[i].profit};
  }
  return state;
}

void Click::Apply(const ShopState& state) {
  lvl = state.lvl;
  pigs = state.pigs;
  maxSpentMoney = state.maxSpentMoney;
  pigsPerClick = state.income;
  lvlBonusCost = state.bonuses.cost;
  lvlBonusProfit = state.bonuses.profit;
  lvlClickIsMax = state.isMax;
  auto slots = Slots();
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    *slots[i].count = state.upgrades[i].count;
    *slots[i].cost = state.upgrades[i].cost;
    *slots[i].profit = state.upgrades[i].profit;
  }
}

void Click::Start() {
  PreferenceStore& store = platform_.store;
  moneyPigsText = Find("moneyPigsText");
  pigsText = Find("pigsText");
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    costClickText[n - 1] = Find(Numbered("costClick", n, "Text"));
    profitClickText[n - 1] = Find(Numbered("profitClick", n, "Text"));
    lvlClickText[n - 1] = Find(Numbered("lvlClick", n, "Text"));
    nameUpText[n - 1] = Find(Numbered("nameUp", n, "Text"));
  }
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
    for (int n = 1; n <= kUpgradesPerShop; ++n) {
      Slot slot = Slots()[n - 1];
      *slot.count = store.GetInt(Numbered("up", n, "Click"));
      *slot.cost = store.GetFloat(Numbered("costClick", n, ""));
      *slot.profit = store.GetFloat(Numbered("profitClick", n, ""));
    }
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
  auto slots = Slots();
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    store.SetInt(Numbered("up", n, "Click"), *slots[n - 1].count);
    store.SetFloat(Numbered("costClick", n, ""), *slots[n - 1].cost);
    store.SetFloat(Numbered("profitClick", n, ""), *slots[n - 1].profit);
  }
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
  const ClickTexts* texts = TextsFor(language);
  auto slots = Slots();
  if (texts) {
    // From level 2 on a yield is shown as a tap earns it, with the premium factor; level 1 shows it bare.
    const float factor = lvl > 1 ? static_cast<float>(premium) : 1.0f;
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      SetText(profitClickText[i],
              std::string(texts->profitPrefix) +
                  FormatNumsHelper::FormatNum(platform_.culture, *slots[i].profit * factor));
      SetText(costClickText[i], std::string(texts->pricePrefix) +
                                    FormatNumsHelper::FormatNum(platform_.culture, *slots[i].cost));
    }
    for (int i = 0; i < kUpgradesPerShop; ++i) SetText(nameUpText[i], std::string(texts->names[i]));
    SetText(timeText, std::string(texts->timeText));
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      if (*slots[i].count == kMaxPurchases) SetText(costClickText[i], std::string(texts->maxText));
    }
  }
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    SetText(lvlClickText[i], "lvl: " + std::to_string(*slots[i].count));
  }
}

void Click::ToTime() { GetEngine().LoadScene(static_cast<int>(SceneId::Time)); }
void Click::ToMenu() { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); }
void Click::MoneyPigsOffer() { hv::MoneyPigsOffer(*this); }
void Click::pigsOffer() { PigsOffer(*this, platform_.store); }

}  // namespace hv
