#pragma once
// Moving up a farm level once every upgrade of both shops is at its maximum: the ten upgrade levels
// go back to 0 (the shops re-price them for the new level), the pig coins are replaced by the level
// bonus, and every tenth level pays golden piglets. The farm and the tutorial run it on their own
// fields; the pieces both agree on are separate so that the tutorial's variant can share them.
#include <array>
#include <cstdint>
#include <functional>

#include "platform/preference_store.h"

namespace hv {

// The fields of the screen that runs the level-up, by reference.
struct LevelFields {
  int32_t& lvl;
  int32_t& lvlClickIsMax;
  int32_t& lvlTimeIsMax;
  std::array<int32_t*, 5> upTime;   // up1Time ... up5Time
  std::array<int32_t*, 5> upClick;  // up1Click ... up5Click
  double& pigs;
  double& moneyPigs;
  double& pigsPerClick;
  double& moneyTime;
  double& basicMoney;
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

// The level bonus after a farm level-up: 95 % (the 32-bit factor 0.95, product in 64-bit).
double ShrunkBasicMoney(double basicMoney);

// Shared pieces, each writing the store at once.
// Stores "up1Time" ... "up5Time", then "up1Click" ... "up5Click".
void StoreUpgradeLevels(const LevelFields& f, PreferenceStore& store);
// Both flags go down by 1 (1 to 0); stores "lvlClickIsMax", then "lvlTimeIsMax".
void LowerMaxFlags(const LevelFields& f, PreferenceStore& store);
// Stores "lvl", "pigs", "moneyPigs", "pigsPerClick".
void StoreLevelResult(const LevelFields& f, PreferenceStore& store);

// The farm's level-up up to its cloud calls: nothing (false) unless both flags are 1; otherwise pays
// the piglets, zeroes the upgrades, income and per-tap income, starts the new level with the bonus,
// shrinks and stores the bonus, stores the upgrades and flags, runs `hideButton`, stores the result.
// True when it ran; the caller then saves, posts the level and runs its loading overlay.
bool FarmLevelUp(const LevelFields& f, PreferenceStore& store, const std::function<void()>& hideButton);

}  // namespace hv
