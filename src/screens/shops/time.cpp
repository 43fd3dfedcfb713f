// The passive shop: its texts, its keys and the order in which it reads and writes them. It neither
// reads nor writes "pigsPerClick", and reads no "lvlTimeIsMax": the flag starts at 0 on every visit.
#include "screens/shops/upgrade_shop.h"

namespace hv {

namespace {

using S = UpgradeShop;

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

const ShopKey kStartReads[] = {
    StoreKey<S>{"language", &S::language},
    StoreKey<S>{"premiumTime", &S::premiumTime},
    StoreKey<S>{"premium", &S::premium},
    StoreKey<S>{"maxSpentMoney", &S::maxSpentMoney},
    StoreKey<S>{"maxProfit", &S::maxProfit},
    StoreKey<S>{"lvl", &S::lvl},
    StoreKey<S>{"rewardedVideoTimer", &S::rewardedVideoTimer},
    TheUpgrades{},
    StoreKey<S>{"moneyTime", &S::moneyTime},
    StoreKey<S>{"moneyPigs", &S::moneyPigs},
    StoreKey<S>{"pigs", &S::pigs},
};

const ShopKey kFrameWrites[] = {
    StoreKey<S>{"rewardedVideoTimer", &S::rewardedVideoTimer},
    StoreKey<S>{"maxSpentMoney", &S::maxSpentMoney},
    StoreKey<S>{"maxProfit", &S::maxProfit},
    StoreKey<S>{"pigs", &S::pigs},
    StoreKey<S>{"moneyPigs", &S::moneyPigs},
    StoreKey<S>{"moneyTime", &S::moneyTime},
    TheUpgrades{},
    StoreKey<S>{"lvlTimeIsMax", &S::isMax},
    StoreKey<S>{"premiumTime", &S::premiumTime},
    StoreKey<S>{"premium", &S::premium},
};

}  // namespace

const UpgradeShopConfig kPassiveShopScreen = {
    .name = "Time",
    .constants = kPassiveShop,
    .russian = kRussian,
    .english = kEnglish,
    .ukrainian = kUkrainian,
    .upgradeKeys = {{{"up1Time", "costTime1", "profitTime1"},
                     {"up2Time", "costTime2", "profitTime2"},
                     {"up3Time", "costTime3", "profitTime3"},
                     {"up4Time", "costTime4", "profitTime4"},
                     {"up5Time", "costTime5", "profitTime5"}}},
    .otherShopLabel = "clickText",
    .otherShopOperation = "ToClick",
    .otherShop = SceneId::Click,
    .hiddenAtLevelOne = "",
    .income = &S::moneyTime,
    .incomeKey = "moneyTime",
    .incomeRule = ShopIncome::kSetByTheTick,
    .startReads = kStartReads,
    .frameWrites = kFrameWrites,
};

}  // namespace hv
