#pragma once
// Offline earnings: what a play screen credits, once at its start, for the time since the last
// "LastSession" it finds in the store. Pure arithmetic; each screen applies the parts it holds.
//
// How the screens apply an OfflineCredit `r` (all run only when "LastSession" is present; the shops
// only at level 2 and above):
//   farm          pigs += r.credit; maxProfit += r.credit; offlineMoney = r.credit;
//                 premiumTime += r.premiumTimeChange; blockTime += r.blockTimeChange;
//                 rewardedVideoTimer += r.rewardedVideoTimerChange   (premium from PremiumStatus)
//   both shops    pigs, maxProfit += r.credit; premiumTime += r.premiumTimeChange;
//                 rewardedVideoTimer += r.rewardedVideoTimerChange   (premium from the store)
//   premium shop  pigs, maxProfit += r.credit; premiumTime += r.premiumTimeChange (premium from the store)
//   statistics    pigs += r.credit; premiumTime += r.premiumTimeChange;
//                 rewardedVideoTimer += r.rewardedVideoTimerChange   (premium from the store)
//   block screen  uses none of it: blockTime -= AbsenceTenths(absence), whatever the premium.
// Each screen converts the changes to the width of its own fields (64-bit on the farm and statistics
// screen, 32-bit in the shops); the credit is always a 32-bit float, widened where the field is 64-bit.
#include <cstdint>

#include "platform/clock.h"

namespace hv {

// Longest absence paid for, in seconds: 4 hours without premium, 24 hours with premium.
inline constexpr int64_t kOfflineCapSeconds = 14400;
inline constexpr int64_t kPremiumOfflineCapSeconds = 86400;

struct OfflineCredit {
  // Pig coins earned while away; no premium factor (premium only lengthens the cap). 0 when `premium`
  // is neither 1 nor 2. Negative for a negative absence.
  float credit = 0;
  // Change of premiumTime, tenths of a second: -10 x the whole absence (not the capped part) with
  // premium 2, else 0.
  int64_t premiumTimeChange = 0;
  // True when `premium` was 1 or 2: the absence was paid for.
  bool paid = false;
  // Farm only: change of blockTime, -10 x absence when `paid`, else 0.
  int64_t blockTimeChange = 0;
  // Change of rewardedVideoTimer: +10 x absence, whatever the premium.
  int64_t rewardedVideoTimerChange = 0;
};

// Time away in whole seconds, truncated toward zero; negative when `lastSession` lies after `now`.
inline int64_t AbsenceSeconds(LocalDateTime lastSession, LocalDateTime now) {
  return WholeSecondsBetween(lastSession, now);
}

// 10 x `absenceSeconds`: the absence in the tenths of a second the timers count (saturating).
int64_t AbsenceTenths(int64_t absenceSeconds);

// The offline step for an absence in whole seconds (may be negative), the screen's `premium` at that
// moment (1, 2 or anything else) and its passive income `moneyTime` as a 32-bit float. The credit is
// the product of the paid seconds as a 32-bit float and `moneyTime`, rounded to 32 bits.
OfflineCredit OfflineEarnings(int64_t absenceSeconds, int32_t premium, float moneyTime);

}  // namespace hv
