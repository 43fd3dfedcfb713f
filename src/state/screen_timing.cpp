/*
 * Implements the timed steps that screens share, working on fields the screens own and pass in. At
 * a screen's start the stored date becomes an absence, OfflineEarnings turns that into changes,
 * and the AmountField handles apply them in each field's own width. Countdowns and periodic saves
 * run on one self-renewing routine tied to the owner's object. The remaining functions switch on
 * winter objects or load the premium shop.
 */
#include "state/screen_timing.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "state/offline_time.h"
#include "state/scene_id.h"

namespace hv {

// An empty handle has both pointers null, so the call does nothing; that is how a screen leaves
// out a field. The method is const because it changes the field pointed at, not the handle.
void AmountField::Add(double delta) const {
  if (float_) *float_ = *float_ + static_cast<float>(delta);
  if (double_) *double_ = *double_ + delta;
}

void AmountField::Set(double value) const {
  if (float_) *float_ = static_cast<float>(value);
  if (double_) *double_ = value;
}

// Overwrites the moment the absence is measured from, so a screen must run its offline step before
// its first call of this; afterwards the absence would be about zero.
void WriteLastSession(PreferenceStore& store, const Clock& clock) {
  store.SetString(kLastSessionKey, FormatDateTimeText(clock.Now()).View());
}

std::optional<int64_t> ReadAbsenceSeconds(const PreferenceStore& store, const Clock& clock, Log& log) {
  if (!store.HasKey(kLastSessionKey)) return std::nullopt;
  std::string text = store.GetString(kLastSessionKey);
  std::optional<LocalDateTime> last = ParseDateTime(text);
  if (!last) {
    // A text of another form (another build, another culture) must not credit a made-up absence.
    log.Write("LastSession \"" + text + "\" does not read as a date; no offline earnings this start");
    return std::nullopt;
  }
  return WholeSecondsBetween(*last, clock.Now());
}

OfflineResult OfflineTime(int premium, float moneyTime, const OfflineFields& fields,
                          const PreferenceStore& store, const Clock& clock, Log& log) {
  OfflineResult result;
  std::optional<int64_t> absence = ReadAbsenceSeconds(store, clock, log);
  if (!absence) return result;
  // Set whatever the premium: with a factor other than 1 or 2 the credit is 0, yet
  // rewardedVideoTimer still moves.
  result.ran = true;
  result.absenceSeconds = *absence;
  // With premium 2, an income of 2 and 100000 seconds away, the credit is 86400 x 2 = 172800,
  // while the timers move by the uncapped 1000000 tenths.
  const OfflineCredit r = OfflineEarnings(*absence, premium, moneyTime);
  result.credit = r.credit;
  fields.pigs.Add(r.credit);
  fields.maxProfit.Add(r.credit);
  fields.premiumTime.Add(static_cast<double>(r.premiumTimeChange));
  fields.blockTime.Add(static_cast<double>(r.blockTimeChange));
  fields.offlineMoney.Set(r.credit);
  fields.rewardedVideoTimer.Add(static_cast<double>(r.rewardedVideoTimerChange));
  return result;
}

OfflineResult OfflineTimeBlock(AmountField blockTime, const PreferenceStore& store, const Clock& clock,
                               Log& log) {
  OfflineResult result;
  std::optional<int64_t> absence = ReadAbsenceSeconds(store, clock, log);
  if (!absence) return result;
  result.ran = true;
  result.absenceSeconds = *absence;
  // An hour away takes 36000 tenths off; a stored date in the future gives a negative absence and
  // so lengthens the block.
  blockTime.Add(-static_cast<double>(AbsenceTenths(*absence)));
  return result;
}

namespace {

// Each run starts the next on the owner's object, so the chain ends with the object and its screen;
// the step is shared by the runs and freed with the last scheduled one.
void ScheduleNext(engine::Engine& engine, engine::GameObject* object, double seconds,
                  const std::shared_ptr<const std::function<void()>>& step) {
  engine.StartRoutine(object, seconds, [&engine, object, seconds, step] {
    (*step)();
    // Scheduled only after the step has run, so two runs of one chain are never pending together.
    ScheduleNext(engine, object, seconds, step);
  });
}

}  // namespace

void StartRepeating(engine::Component& owner, double seconds, std::function<void()> step) {
  ScheduleNext(owner.GetEngine(), &owner.Object(), seconds,
               std::make_shared<const std::function<void()>>(std::move(step)));
}

void StartPremiumTime(engine::Component& owner, AmountField premiumTime) {
  // The handle is copied into the routine but still points at the screen's field, so that field
  // must live as long as the owner's object. One unit is a tenth of a second: 600 lasts a minute.
  StartRepeating(owner, 0.1, [premiumTime] { premiumTime.Add(-1); });
}

void StartSaveDataRoutine(engine::Component& owner, double seconds, std::function<void()> save) {
  StartRepeating(owner, seconds, std::move(save));
}

// Only switches objects on: outside winter they are left as they are, not hidden. The result
// depends on the key alone, so it is true even with no objects given.
bool CheckWinter(const PreferenceStore& store, std::span<engine::GameObject* const> winterObjects) {
  if (store.GetString("isWinter") != "true") return false;
  for (engine::GameObject* object : winterObjects) {
    if (object) object->SetActive(true);
  }
  return true;
}

void MoneyPigsOffer(engine::Component& from) {
  from.GetEngine().LoadScene(static_cast<int>(SceneId::Donate));
}

void PigsOffer(engine::Component& from, PreferenceStore& store) {
  // Stored before the scene change is requested, so the flag is in place when the shop starts.
  // MoneyPigsOffer opens the same screen without touching it.
  store.SetString("isOffer", "true");
  from.GetEngine().LoadScene(static_cast<int>(SceneId::Donate));
}

}  // namespace hv
