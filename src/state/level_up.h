#pragma once
// Moving up a farm level once every upgrade of both shops is at its maximum: the ten upgrade levels
// go back to 0 (the shops re-price them for the new level), the pig coins are replaced by the level
// bonus and golden piglets are paid. The farm and the tutorial both run it on the fields they share;
// they differ only in the piglets they pay and in whether the bonus shrinks.
#include <cstdint>
#include <functional>

#include "platform/preference_store.h"

namespace hv {

// The fields the level-up moves, named as the saved keys they mirror; the farm and the tutorial hold
// them in 64 bits.
struct LevelFields {
  int32_t lvl = 0;
  int32_t lvlClickIsMax = 0;
  int32_t lvlTimeIsMax = 0;
  int32_t up1Time = 0, up2Time = 0, up3Time = 0, up4Time = 0, up5Time = 0;
  int32_t up1Click = 0, up2Click = 0, up3Click = 0, up4Click = 0, up5Click = 0;
  double pigs = 0;
  double moneyPigs = 0;
  double pigsPerClick = 0;
  double moneyTime = 0;
  double basicMoney = 0;
};

// LvlIsMax: the level-up is open exactly when both shops reported all their upgrades at maximum.
inline bool LevelIsMax(int32_t lvlClickIsMax, int32_t lvlTimeIsMax) {
  return lvlClickIsMax == 1 && lvlTimeIsMax == 1;
}

// The level after `level`. The store may hold any 32-bit level; the highest one stays where it is
// rather than overflow.
int32_t NextLevel(int32_t level);

// The golden piglets the farm pays for leaving `level`: level / 10 at every tenth level, else 0.
int32_t FarmLevelPiglets(int32_t level);
// The tutorial pays the level it leaves: 1 for level 1.
inline int32_t TutorialLevelPiglets(int32_t level) { return level; }

// The level bonus after a farm level-up: 95 % (the 32-bit factor 0.95, product in 64-bit).
double ShrunkBasicMoney(double basicMoney);

struct LevelUpRule {
  int32_t (*piglets)(int32_t level);  // paid for leaving `level`
  bool shrinksBonus;                  // the bonus shrinks to 95 % and is stored first
};
inline constexpr LevelUpRule kFarmLevelUp = {FarmLevelPiglets, true};
// Leaving the tutorial keeps the bonus as it is.
inline constexpr LevelUpRule kTutorialLevelUp = {TutorialLevelPiglets, false};

// The level-up: nothing (false) unless both flags are 1. Otherwise pays the piglets, zeroes the
// upgrades, income and per-tap income, starts the next level with the bonus as its pig coins, lowers
// both flags to 0, and stores: "basicMoney" when the bonus shrinks, then "up1Time" ... "up5Time",
// "up1Click" ... "up5Click", "lvlClickIsMax", "lvlTimeIsMax", "lvl", "pigs", "moneyPigs" and
// "pigsPerClick"; "moneyTime" is left to the screen's next frame. Runs `hideButton` last.
bool LevelUp(LevelFields& fields, PreferenceStore& store, const LevelUpRule& rule,
             const std::function<void()>& hideButton);

}  // namespace hv
