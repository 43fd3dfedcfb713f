#include "state/offline_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace hv::testing {
namespace {

struct OfflineRow {
  const char* name;
  int64_t absence;
  int32_t premium;
  float credit;  // expected, for moneyTime 1.5
  int64_t premiumTimeChange;
  bool paid;
};

void PrintTo(const OfflineRow& row, std::ostream* os) { *os << row.name; }

class OfflineTableTest : public ::testing::TestWithParam<OfflineRow> {};

TEST_P(OfflineTableTest, CreditsAndMovesTheTimers) {
  const OfflineRow& row = GetParam();
  const OfflineCredit r = OfflineEarnings(row.absence, row.premium, 1.5f);
  EXPECT_EQ(r.credit, row.credit);
  EXPECT_EQ(r.premiumTimeChange, row.premiumTimeChange);
  EXPECT_EQ(r.paid, row.paid);
  // The farm's block time runs with every paid row, the video timer with every row; both by the
  // whole absence, never the capped part.
  EXPECT_EQ(r.blockTimeChange, row.paid ? -10 * row.absence : 0);
  EXPECT_EQ(r.rewardedVideoTimerChange, 10 * row.absence);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OfflineTableTest,
    ::testing::Values(OfflineRow{"AtTheFourHourCap", 14400, 1, 21600.0f, 0, true},
                      OfflineRow{"OneSecondPastTheCap", 14401, 1, 21600.0f, 0, true},
                      OfflineRow{"FarPastTheCap", 100000, 1, 21600.0f, 0, true},
                      OfflineRow{"FiftyNineSeconds", 59, 1, 88.5f, 0, true},
                      OfflineRow{"NoAbsence", 0, 1, 0.0f, 0, true},
                      OfflineRow{"PremiumJustUnderADay", 86399, 2, 129598.5f, -863990, true},
                      OfflineRow{"PremiumPastADayLosesTheWholeAbsence", 90000, 2, 129600.0f, -900000, true},
                      OfflineRow{"LongerThanThePremiumLeft", 14401, 2, 21601.5f, -144010, true},
                      OfflineRow{"NegativeWithoutPremium", -300, 1, -450.0f, 0, true},
                      OfflineRow{"NegativeWithPremium", -300, 2, -450.0f, 3000, true},
                      OfflineRow{"PremiumAbsentFromTheStore", 5000, 0, 0.0f, 0, false},
                      OfflineRow{"PremiumOutOfRange", 5000, 3, 0.0f, 0, false},
                      OfflineRow{"NegativeWithUnknownPremium", -300, -1, 0.0f, 0, false}),
    [](const ::testing::TestParamInfo<OfflineRow>& info) { return std::string(info.param.name); });

TEST(OfflineEarningsTest, CreditIsAProductOf32BitFloats) {
  // 14400 x 0.1f is 1440.0000214... in 64-bit floats; the credit is rounded to 32 bits.
  EXPECT_EQ(OfflineEarnings(14400, 1, 0.1f).credit, 1440.0f);
  // The seconds become a float first: -16777219 s turns into -16777220 before the product, which
  // then gives -12582915 (the 64-bit product -12582914.25 would round to -12582914).
  EXPECT_EQ(OfflineEarnings(-16777219, 1, 0.75f).credit, -12582915.0f);
}

TEST(OfflineEarningsTest, TenthsSaturateInsteadOfOverflowing) {
  const int64_t limit = std::numeric_limits<int64_t>::max() / 10 * 10;
  EXPECT_EQ(AbsenceTenths(std::numeric_limits<int64_t>::max()), limit);
  EXPECT_EQ(AbsenceTenths(std::numeric_limits<int64_t>::min()), -limit);
  EXPECT_EQ(OfflineEarnings(std::numeric_limits<int64_t>::max(), 1, 1.0f).credit, 14400.0f);
}

TEST(AbsenceSecondsTest, WholeSecondsTruncatedTowardZero) {
  const LocalDateTime last = MakeLocalDateTime(2026, 3, 1, 12, 0, 0);
  EXPECT_EQ(AbsenceSeconds(last, AddSeconds(last, 59.9)), 59);
  EXPECT_EQ(AbsenceSeconds(last, AddSeconds(last, -59.9)), -59);
  EXPECT_EQ(AbsenceSeconds(last, MakeLocalDateTime(2026, 3, 2, 12, 0, 1)), 86401);
}

}  // namespace
}  // namespace hv::testing
