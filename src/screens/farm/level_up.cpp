/*
 * Applies a farm level-up to fields owned by the calling screen and writes the results to the
 * store. FarmLevelUp is the whole sequence, and the smaller functions are its separately usable
 * steps. LevelFields holds references and pointers, so even a const LevelFields& changes the
 * caller's values.
 */
#include "screens/farm/level_up.h"

#include <limits>
#include <string>

namespace hv {

int32_t NextLevel(int32_t level) { return level == std::numeric_limits<int32_t>::max() ? level : level + 1; }

// Leaving level 20 pays 2 piglets; leaving level 19 pays none.
int32_t FarmLevelPiglets(int32_t level) { return level % 10 == 0 ? level / 10 : 0; }

double ShrunkBasicMoney(double basicMoney) { return basicMoney * static_cast<double>(0.95f); }

void StoreUpgradeLevels(const LevelFields& f, PreferenceStore& store) {
  for (int i = 0; i < 5; ++i) store.SetInt("up" + std::to_string(i + 1) + "Time", *f.upTime[i]);
  for (int i = 0; i < 5; ++i) store.SetInt("up" + std::to_string(i + 1) + "Click", *f.upClick[i]);
}

void LowerMaxFlags(const LevelFields& f, PreferenceStore& store) {
  f.lvlClickIsMax -= 1;
  f.lvlTimeIsMax -= 1;
  store.SetInt("lvlClickIsMax", f.lvlClickIsMax);
  store.SetInt("lvlTimeIsMax", f.lvlTimeIsMax);
}

void StoreLevelResult(const LevelFields& f, PreferenceStore& store) {
  store.SetInt("lvl", f.lvl);
  store.SetFloat("pigs", static_cast<float>(f.pigs));
  store.SetFloat("moneyPigs", static_cast<float>(f.moneyPigs));
  store.SetFloat("pigsPerClick", static_cast<float>(f.pigsPerClick));
}

bool FarmLevelUp(const LevelFields& f, PreferenceStore& store, const std::function<void()>& hideButton) {
  if (!LevelIsMax(f.lvlClickIsMax, f.lvlTimeIsMax)) return false;
  // The piglets are paid for the level being left, so it is kept before f.lvl moves on.
  const int32_t level = f.lvl;
  f.moneyPigs += FarmLevelPiglets(level);
  for (int32_t* up : f.upTime) *up = 0;
  for (int32_t* up : f.upClick) *up = 0;
  // The balance must take the bonus before it shrinks below: a bonus of 1000 gives 1000 pigs, and
  // about 950 is kept for the next level.
  f.pigs = f.basicMoney;
  f.pigsPerClick = 0;
  f.moneyTime = 0;
  f.lvl = NextLevel(level);
  f.basicMoney = ShrunkBasicMoney(f.basicMoney);
  store.SetFloat("basicMoney", static_cast<float>(f.basicMoney));
  StoreUpgradeLevels(f, store);
  LowerMaxFlags(f, store);
  if (hideButton) hideButton();
  // Stored last, once the level, balances and per-tap income all have their new values.
  StoreLevelResult(f, store);
  return true;
}

}  // namespace hv
