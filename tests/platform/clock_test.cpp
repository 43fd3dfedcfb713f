/*
 * Checks date-times held as a count of microseconds from the start of year 1: building them from
 * calendar parts, taking them apart, adding spans and measuring between them. The text form is
 * then checked both ways, along with the texts that must be refused. These tests use fixed values
 * and no real time. The last group reads the system clock under chosen time zones. It changes the
 * TZ variable of the whole process, so its fixture saves the old value before each test and puts
 * it back after.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {
namespace {

constexpr int64_t kSecond = 1'000'000;

TEST(LocalDateTime, CountsFromYearOne) {
  EXPECT_EQ(MakeLocalDateTime(1, 1, 1).micros, 0);
  // One day of 86,400 seconds and one second more.
  EXPECT_EQ(MakeLocalDateTime(1, 1, 2, 0, 0, 1).micros, 86'401 * kSecond);
  // 719162 days from 0001-01-01 to 1970-01-01.
  EXPECT_EQ(MakeLocalDateTime(1970, 1, 1).micros, int64_t{719'162} * 86'400 * kSecond);
}

TEST(LocalDateTime, CalendarDayByDay) {
  // Walks every day of four centuries, leap rules included, through both conversions and the text.
  LocalDateTime t = MakeLocalDateTime(1899, 12, 31, 12, 34, 56);
  // A calendar kept by hand, so that the conversions are not checked against themselves. The first
  // step lands on 1900-01-01 and the last on 2299-12-31. Of the century years on the way, only
  // 2000 is a leap year.
  int year = 1899, month = 12, day = 31;
  const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Four hundred years are 400 * 365 + 97 leap days = 146,097 days, after which the leap pattern
  // repeats.
  for (int step = 0; step < 146'097; ++step) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : daysIn[month - 1];
    // The day is moved on before the comparison: after 28 February, 29 stays in a leap year and
    // becomes 1 March in any other.
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
    t = AddDays(t, 1);
    ASSERT_EQ(Year(t), year) << step;
    ASSERT_EQ(Month(t), month) << step;
    ASSERT_EQ(Day(t), day) << step;
    ASSERT_EQ(t, MakeLocalDateTime(year, month, day, 12, 34, 56)) << step;
    ASSERT_EQ(ParseDateTime(FormatDateTime(t)), t) << step;
  }
}

TEST(LocalDateTime, DifferencesAndSums) {
  const LocalDateTime base = MakeLocalDateTime(2020, 1, 1);
  EXPECT_EQ(WholeSecondsBetween(base, AddSeconds(base, 59.9)), 59);
  // Whole seconds are cut towards zero: -59.9 gives -59, where rounding down would give -60. The
  // sign is that of the second moment minus the first.
  EXPECT_EQ(WholeSecondsBetween(base, AddSeconds(base, -59.9)), -59);
  EXPECT_EQ(WholeSecondsBetween(AddSeconds(base, 60), base), -60);
  EXPECT_EQ(WholeSecondsBetween(base, MakeLocalDateTime(2020, 1, 2)), 86'400);
  EXPECT_DOUBLE_EQ(DaysBetween(base, AddHours(base, 36)), 1.5);
  EXPECT_DOUBLE_EQ(DaysBetween(base, AddDays(base, -7)), -7.0);
  EXPECT_EQ(AddDays(base, -1), MakeLocalDateTime(2019, 12, 31));
  EXPECT_EQ(AddHours(MakeLocalDateTime(2024, 2, 28, 23), 2), MakeLocalDateTime(2024, 2, 29, 1));
  // 2100 is not a leap year, so 1 March follows 28 February directly; 2000 is one, and the 29th
  // makes it two days.
  EXPECT_EQ(DaysBetween(MakeLocalDateTime(2100, 2, 28), MakeLocalDateTime(2100, 3, 1)), 1.0);
  EXPECT_EQ(DaysBetween(MakeLocalDateTime(2000, 2, 28), MakeLocalDateTime(2000, 3, 1)), 2.0);
  // Spans are kept to the microsecond.
  EXPECT_EQ(AddSeconds(base, 0.0000004), base);
  // Spans are rounded to the nearest microsecond and not cut: 0.4 of one vanishes and 0.6 becomes
  // a whole one. The next line adds 0.1, which a double cannot hold exactly, and it must still
  // come to 100,000.
  EXPECT_EQ(AddSeconds(base, 0.0000006).micros, base.micros + 1);
  EXPECT_EQ(AddSeconds(base, 0.1).micros, base.micros + 100'000);
}

// Parts out of range are carried and not refused: month 13 is January of the next year, month 0 is
// December of the one before, and 32 January is 1 February. ParseDateTime is strict where this is
// lenient.
TEST(LocalDateTime, MonthsBeyondTheYearCarry) {
  EXPECT_EQ(MakeLocalDateTime(2020, 13, 1), MakeLocalDateTime(2021, 1, 1));
  EXPECT_EQ(MakeLocalDateTime(2020, 0, 1), MakeLocalDateTime(2019, 12, 1));
  EXPECT_EQ(MakeLocalDateTime(2020, 1, 32), MakeLocalDateTime(2020, 2, 1));
}

TEST(DateText, WritesToTheSecond) {
  const LocalDateTime t = MakeLocalDateTime(2024, 2, 29, 7, 5, 9);
  EXPECT_EQ(FormatDateTime(t), "2024-02-29 07:05:09");
  // The fraction is dropped, so even 999,999 microseconds past the ninth second do not show as the
  // tenth.
  EXPECT_EQ(FormatDateTime({t.micros + 999'999}), "2024-02-29 07:05:09");
  EXPECT_EQ(FormatDateTime(MakeLocalDateTime(1, 1, 1)), "0001-01-01 00:00:00");
  EXPECT_EQ(FormatDateTime(MakeLocalDateTime(9999, 12, 31, 23, 59, 59)), "9999-12-31 23:59:59");
  EXPECT_EQ(ParseDateTime("2024-02-29 07:05:09"), t);
  EXPECT_EQ(ParseDateTime("2000-02-29 23:59:59"), MakeLocalDateTime(2000, 2, 29, 23, 59, 59));
}

// The texts fall into dates that do not exist, times out of range and wrong shapes. The ones with
// a sign, "+020" and "-1", have the right length and would pass a number reader that accepts
// signs, so each place must hold a digit.
TEST(DateText, RejectsEverythingElse) {
  for (const char* text : {"",
                           "2019-02-29 00:00:00",
                           "2100-02-29 00:00:00",
                           "2020-04-31 00:00:00",
                           "2020-13-01 00:00:00",
                           "2020-00-10 00:00:00",
                           "2020-01-00 00:00:00",
                           "2020-01-32 00:00:00",
                           "2020-01-01 24:00:00",
                           "2020-01-01 23:60:00",
                           "2020-01-01 23:59:60",
                           "0000-01-01 00:00:00",
                           " 2020-01-01 00:00:00",
                           "2020-01-01 00:00:00 ",
                           "2020-1-01 00:00:00",
                           "2020/01/01 00:00:00",
                           "2020-01-01T00:00:00",
                           "01.01.2020 00:00:00",
                           "+020-01-01 00:00:00",
                           "2020-01-01 0a:00:00",
                           "2020-01-01 -1:00:00",
                           "2020-01-01 00:00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDateTime(text), std::nullopt);
  }
}

// Runs a test under a chosen time zone and puts the previous one back.
class SystemClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string, because a later setenv may change or free the text that getenv points
    // to.
    if (tz) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // TZ was not set before the test, so it is removed again and not left with some value.
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library keeps the zone it has read; tzset makes it read the variable again.
    tzset();
  }
  // Seconds of the clock's local time past 1970-01-01 00:00 local, minus the Unix time.
  static int64_t OffsetFromUtc() {
    const std::unique_ptr<Clock> clock = MakeSystemClock();
    // Taken before the clock is read, so time passing between the two can only raise the result.
    // That is why the tests allow 0 to 2 seconds above the zone's offset and nothing below it.
    const int64_t before = std::time(nullptr);
    const LocalDateTime now = clock->Now();
    return WholeSecondsBetween(MakeLocalDateTime(1970, 1, 1), now) - before;
  }

  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(SystemClockTest, ShowsTheLocalZone) {
  UseZone("UTC0");
  const int64_t utc = OffsetFromUtc();
  EXPECT_GE(utc, 0);
  EXPECT_LE(utc, 2);
  UseZone("XYZ-3");  // three hours east of UTC
  const int64_t east = OffsetFromUtc();
  EXPECT_GE(east, 3 * 3600);
  EXPECT_LE(east, 3 * 3600 + 2);
}

}  // namespace
}  // namespace hv::testing
