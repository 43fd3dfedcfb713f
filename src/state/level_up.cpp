/*
 * Carries out the level-up on a screen's fields and mirrors the result in the store. LevelUp
 * changes nothing unless both shop flags are 1; the rule then supplies the piglet payment and
 * decides whether the bonus shrinks. The fields reach their new values before the keys that mirror
 * them are written.
 */
#include "state/level_up.h"

#include <initializer_list>
#include <limits>

#include "state/store_keys.h"

namespace hv {

namespace {

using L = LevelFields;

// What a level-up stores, in its order.
const StoreKey<L> kLevelUpWrites[] = {
    {"up1Time", &L::up1Time},
    {"up2Time", &L::up2Time},
    {"up3Time", &L::up3Time},
    {"up4Time", &L::up4Time},
    {"up5Time", &L::up5Time},
    {"up1Click", &L::up1Click},
    {"up2Click", &L::up2Click},
    {"up3Click", &L::up3Click},
    {"up4Click", &L::up4Click},
    {"up5Click", &L::up5Click},
    {"lvlClickIsMax", &L::lvlClickIsMax},
    {"lvlTimeIsMax", &L::lvlTimeIsMax},
    {"lvl", &L::lvl},
    {"pigs", &L::pigs},
    {"moneyPigs", &L::moneyPigs},
    {"pigsPerClick", &L::pigsPerClick},
};
const StoreKey<L> kBonusWrite = {"basicMoney", &L::basicMoney};

}  // namespace

int32_t NextLevel(int32_t level) { return level == std::numeric_limits<int32_t>::max() ? level : level + 1; }

// Level 20 pays 2, level 21 pays nothing.
int32_t FarmLevelPiglets(int32_t level) { return level % 10 == 0 ? level / 10 : 0; }

// The widened factor is about 0.949999988, so a 64-bit literal 0.95 would give a slightly
// different product.
double ShrunkBasicMoney(double basicMoney) { return basicMoney * static_cast<double>(0.95f); }

bool LevelUp(LevelFields& f, PreferenceStore& store, const LevelUpRule& rule,
             const std::function<void()>& hideButton) {
  if (!LevelIsMax(f.lvlClickIsMax, f.lvlTimeIsMax)) return false;
  const int32_t level = f.lvl;
  f.moneyPigs += rule.piglets(level);
  for (int32_t* up : {&f.up1Time, &f.up2Time, &f.up3Time, &f.up4Time, &f.up5Time, &f.up1Click, &f.up2Click,
                      &f.up3Click, &f.up4Click, &f.up5Click}) {
    *up = 0;
  }
  // Must come before the bonus shrinks below: a bonus of 100 gives 100 pig coins now and leaves
  // about 95 for the next level.
  f.pigs = f.basicMoney;
  f.pigsPerClick = 0;
  f.moneyTime = 0;
  f.lvl = NextLevel(level);
  // Both flags are known to be 1 here, so this brings them to 0 and a second call does nothing.
  f.lvlClickIsMax -= 1;
  f.lvlTimeIsMax -= 1;
  if (rule.shrinksBonus) {
    f.basicMoney = ShrunkBasicMoney(f.basicMoney);
    WriteKey(store, kBonusWrite, f);
  }
  WriteKeys<L>(store, kLevelUpWrites, f);
  if (hideButton) hideButton();
  return true;
}

}  // namespace hv
