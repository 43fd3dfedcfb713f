#include "state/screen_timing.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "state/scene_id.h"

namespace hv {

void AmountField::Add(double delta) const {
  if (float_) *float_ = *float_ + static_cast<float>(delta);
  if (double_) *double_ = *double_ + delta;
}

void AmountField::Set(double value) const {
  if (float_) *float_ = static_cast<float>(value);
  if (double_) *double_ = value;
}

namespace {

// Offline caps in seconds: 4 hours without premium, 24 hours with it.
constexpr int64_t kCapWithout = 14400;
constexpr int64_t kCapWith = 86400;

}  // namespace

void WriteLastSession(PreferenceStore& store, const Clock& clock) {
  store.SetString(kLastSessionKey, FormatDateTime(clock.Now()));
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
  result.ran = true;
  result.absenceSeconds = *absence;
  const double tenths = 10.0 * static_cast<double>(*absence);

  if (premium == 1 || premium == 2) {
    const int64_t cap = premium == 1 ? kCapWithout : kCapWith;
    const int64_t seconds = std::min(*absence, cap);
    result.credit = static_cast<float>(seconds) * moneyTime;
    fields.pigs.Add(result.credit);
    fields.maxProfit.Add(result.credit);
    if (premium == 2) fields.premiumTime.Add(-tenths);
    fields.blockTime.Add(-tenths);
  }
  fields.offlineMoney.Set(result.credit);
  fields.rewardedVideoTimer.Add(tenths);
  return result;
}

OfflineResult OfflineTimeBlock(AmountField blockTime, const PreferenceStore& store, const Clock& clock,
                               Log& log) {
  OfflineResult result;
  std::optional<int64_t> absence = ReadAbsenceSeconds(store, clock, log);
  if (!absence) return result;
  result.ran = true;
  result.absenceSeconds = *absence;
  blockTime.Add(-10.0 * static_cast<double>(*absence));
  return result;
}

namespace {

// Each run starts the next on the owner's object, so the chain ends with the object and its screen;
// the step is shared by the runs and freed with the last scheduled one.
void ScheduleNext(engine::Engine& engine, engine::GameObject* object, double seconds,
                  std::shared_ptr<const std::function<void()>> step) {
  engine.StartRoutine(object, seconds, [&engine, object, seconds, step] {
    (*step)();
    ScheduleNext(engine, object, seconds, step);
  });
}

}  // namespace

void StartRepeating(engine::Component& owner, double seconds, std::function<void()> step) {
  ScheduleNext(owner.GetEngine(), &owner.Object(), seconds,
               std::make_shared<const std::function<void()>>(std::move(step)));
}

void StartPremiumTime(engine::Component& owner, AmountField premiumTime) {
  StartRepeating(owner, 0.1, [premiumTime] { premiumTime.Add(-1); });
}

void StartSaveDataRoutine(engine::Component& owner, double seconds, std::function<void()> save) {
  StartRepeating(owner, seconds, std::move(save));
}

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
  store.SetString("isOffer", "true");
  from.GetEngine().LoadScene(static_cast<int>(SceneId::Donate));
}

}  // namespace hv
