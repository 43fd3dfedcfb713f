#pragma once
// The timing steps every play screen carries its own copy of: offline earnings at start, passive
// income and premium countdown every 0.1 s, the periodic cloud save, the "LastSession" stamp, the
// winter look and the two offers that lead to the premium shop. The copies differ in which fields
// they move and in the width (32- or 64-bit) of those fields, so each piece takes the screen's own
// fields by reference and leaves the order of the steps to the screen.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"

namespace hv {

// A screen's amount field of either width; empty when the screen does not hold that field.
// Add() keeps the field's own width: a 32-bit field adds in 32-bit floats, a 64-bit one in 64-bit.
class AmountField {
 public:
  AmountField() = default;
  AmountField(float* field) : float_(field) {}    // NOLINT: implicit on purpose, fields read naturally
  AmountField(double* field) : double_(field) {}  // NOLINT
  explicit operator bool() const { return float_ || double_; }
  // field += delta; `delta` must be exact in the field's width (a widened float, a whole number).
  void Add(double delta) const;
  // field := value, narrowed to a 32-bit field's width.
  void Set(double value) const;

 private:
  float* float_ = nullptr;
  double* double_ = nullptr;
};

// "LastSession": the last moment a play screen was active, as local date-time text.
inline constexpr const char* kLastSessionKey = "LastSession";

// Stores "LastSession" = now. The per-frame write and the pause handler of the play screens.
void WriteLastSession(PreferenceStore& store, const Clock& clock);

// Seconds since the stored "LastSession", whole and truncated toward zero, negative when it lies in
// the future. nullopt when the key is absent (first start) or when its text does not read as a date;
// an unreadable text writes one line to the log. The screen's next per-frame write repairs the key.
std::optional<int64_t> ReadAbsenceSeconds(const PreferenceStore& store, const Clock& clock, Log& log);

// The fields one screen's copy of the offline step moves; leave out (empty) those it does not move.
struct OfflineFields {
  AmountField pigs;
  AmountField maxProfit;
  AmountField premiumTime;         // -= 10 x absence with premium (factor 2)
  AmountField rewardedVideoTimer;  // += 10 x absence whatever the premium factor
  AmountField blockTime;           // farm: -= 10 x absence when the factor is 1 or 2
  AmountField offlineMoney;        // farm: := the credit (set, not added)
};

struct OfflineResult {
  bool ran = false;  // false: no or unreadable "LastSession", nothing moved
  int64_t absenceSeconds = 0;
  float credit = 0;  // pig coins credited (0 when the factor is neither 1 nor 2)
};

// The offline step of a play screen's start: absence since "LastSession", capped at 4 h without
// premium (factor 1) and 24 h with it (factor 2); credit = capped seconds x `moneyTime` in 32-bit
// floats, no premium factor; any other factor credits nothing. Moves `fields` as their comments say.
OfflineResult OfflineTime(int premium, float moneyTime, const OfflineFields& fields,
                          const PreferenceStore& store, const Clock& clock, Log& log);

// The block screen's copy: blockTime -= 10 x absence, nothing else; nothing when the key is absent
// or unreadable.
OfflineResult OfflineTimeBlock(AmountField blockTime, const PreferenceStore& store, const Clock& clock,
                               Log& log);

// PremiumStatus: the income factor for a screen start, 2 while premium time remains, else 1.
inline int PremiumFactor(double premiumTime) { return premiumTime > 0 ? 2 : 1; }

// One IdleFarm step's income (0.1 s): moneyTime / 10 x premium, in the width of moneyTime.
inline double IdleIncome(double moneyTime, int premium) { return moneyTime / 10 * premium; }
inline float IdleIncome(float moneyTime, int premium) { return moneyTime / 10 * static_cast<float>(premium); }

// Starts `step` every `seconds` of play time for as long as the component's object lives: each run
// starts the next, so periods are never shorter and lost ones are not caught up.
void StartRepeating(engine::Component& owner, double seconds, std::function<void()> step);

// PremiumTime: premiumTime -= 1 every 0.1 s while the screen lives, below 0 too.
void StartPremiumTime(engine::Component& owner, AmountField premiumTime);

// SaveDataRoutine: every `seconds`, `save` (the screen's cloud manager SaveData(); the screen finds
// its manager, so that this folder needs nothing of the cloud code).
void StartSaveDataRoutine(engine::Component& owner, double seconds, std::function<void()> save);

// CheckWinter: shows every given object (null ones skipped) when "isWinter" is "true". True in winter.
bool CheckWinter(const PreferenceStore& store, std::span<engine::GameObject* const> winterObjects);

// MoneyPigsOffer: to the premium shop. PigsOffer: "isOffer" = "true" first, so that the premium shop
// opens its exchange panel.
void MoneyPigsOffer(engine::Component& from);
void PigsOffer(engine::Component& from, PreferenceStore& store);

}  // namespace hv
