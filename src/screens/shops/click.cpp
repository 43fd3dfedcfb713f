// The per-tap shop: its texts, its keys and the order in which it reads and writes them.
#include "screens/shops/upgrade_shop.h"

namespace hv {

namespace {

using S = UpgradeShop;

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

const ShopKey kStartReads[] = {
    StoreKey<S>{"language", &S::language},
    StoreKey<S>{"premiumTime", &S::premiumTime},
    StoreKey<S>{"premium", &S::premium},
    StoreKey<S>{"maxSpentMoney", &S::maxSpentMoney},
    StoreKey<S>{"maxProfit", &S::maxProfit},
    StoreKey<S>{"rewardedVideoTimer", &S::rewardedVideoTimer},
    StoreKey<S>{"lvl", &S::lvl},
    TheUpgrades{},
    StoreKey<S>{"pigsPerClick", &S::pigsPerClick},
    StoreKey<S>{"moneyTime", &S::moneyTime},
    StoreKey<S>{"pigs", &S::pigs},
    StoreKey<S>{"moneyPigs", &S::moneyPigs},
};

const ShopKey kFrameWrites[] = {
    StoreKey<S>{"rewardedVideoTimer", &S::rewardedVideoTimer},
    StoreKey<S>{"maxSpentMoney", &S::maxSpentMoney},
    StoreKey<S>{"maxProfit", &S::maxProfit},
    StoreKey<S>{"lvlClickIsMax", &S::isMax},
    StoreKey<S>{"moneyPigs", &S::moneyPigs},
    StoreKey<S>{"pigs", &S::pigs},
    StoreKey<S>{"moneyTime", &S::moneyTime},
    StoreKey<S>{"pigsPerClick", &S::pigsPerClick},
    TheUpgrades{},
    StoreKey<S>{"premiumTime", &S::premiumTime},
    StoreKey<S>{"premium", &S::premium},
};

}  // namespace

const UpgradeShopConfig kPerClickShopScreen = {
    .name = "Click",
    .constants = kPerClickShop,
    .russian = kRussian,
    .english = kEnglish,
    .ukrainian = kUkrainian,
    .upgradeKeys = {{{"up1Click", "costClick1", "profitClick1"},
                     {"up2Click", "costClick2", "profitClick2"},
                     {"up3Click", "costClick3", "profitClick3"},
                     {"up4Click", "costClick4", "profitClick4"},
                     {"up5Click", "costClick5", "profitClick5"}}},
    .otherShopLabel = "timeText",
    .otherShopOperation = "ToTime",
    .otherShop = SceneId::Time,
    // The passive shop opens only after the tutorial's per-tap purchase.
    .hiddenAtLevelOne = "timeButton",
    .income = &S::pigsPerClick,
    .incomeKey = "pigsPerClick",
    .incomeRule = ShopIncome::kSetByPurchases,
    .startReads = kStartReads,
    .frameWrites = kFrameWrites,
};

}  // namespace hv
