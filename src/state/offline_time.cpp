#include "state/offline_time.h"

#include <algorithm>
#include <limits>

namespace hv {

int64_t AbsenceTenths(int64_t absenceSeconds) {
  // A clock can only be some 10^12 s apart, but a corrupt date must not overflow the timers.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10;
  return std::clamp(absenceSeconds, -kLimit, kLimit) * 10;
}

OfflineCredit OfflineEarnings(int64_t absenceSeconds, int32_t premium, float moneyTime) {
  OfflineCredit result;
  const int64_t tenths = AbsenceTenths(absenceSeconds);
  result.rewardedVideoTimerChange = tenths;
  if (premium != 1 && premium != 2) return result;

  const int64_t cap = premium == 2 ? kPremiumOfflineCapSeconds : kOfflineCapSeconds;
  // A negative absence is paid with its sign; only the upper end is capped.
  const int64_t paidSeconds = std::min(absenceSeconds, cap);
  const float seconds = static_cast<float>(paidSeconds);
  const float credit = seconds * moneyTime;
  result.credit = credit;
  result.paid = true;
  result.blockTimeChange = -tenths;
  if (premium == 2) result.premiumTimeChange = -tenths;
  return result;
}

}  // namespace hv
