/*
 * Converts between calendar dates and a count of microseconds, does arithmetic on that count, and
 * reads and writes its text form. Dates go in through DaysFromCivil and come back through
 * CivilFromDays; both count days from 1970, so callers shift by kDaysTo1970 to reach the 0001
 * origin. The system clock and the parser both build their results with MakeLocalDateTime, and the
 * Add functions share the saturating AddMicros. The only state kept between calls is the
 * formatter's last text, one per thread.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace hv {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// Days from 0001-01-01 to 1970-01-01, the origin of the civil-calendar algorithms below.
constexpr int64_t kDaysTo1970 = 719'162;

// Rounds toward minus infinity where plain division truncates toward zero: FloorDiv(-1, 400) is
// -1, not 0. Moments before an origin thus land in the day or second that contains them. b must
// not be 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day comes last.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Days since 1 March. The fraction reproduces the uneven month lengths: April is month 1 and
  // gives 155 / 5 = 31, May is month 2 and gives 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(int64_t z) {
  z += 719'468;
  const int64_t era = FloorDiv(z, 146'097);
  const int64_t doe = z - era * 146'097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the corrections it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula above: day 31 gives 157 / 153 = 1, which is April, and the next line
  // makes it the 1st.
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

Civil CivilOf(LocalDateTime t) { return CivilFromDays(FloorDiv(t.micros, kMicrosPerDay) - kDaysTo1970); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, since it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

LocalDateTime AddMicros(LocalDateTime t, double micros) {
  // Saturate rather than overflow: nothing in the game adds spans anywhere near this.
  constexpr double kLimit = 9.0e18;
  // A NaN span leaves the time as it was. The limit below is applied before llround because a
  // value outside int64_t has no defined conversion.
  if (std::isnan(micros)) return t;
  const int64_t span = micros >= kLimit    ? static_cast<int64_t>(kLimit)
                       : micros <= -kLimit ? -static_cast<int64_t>(kLimit)
                                           : std::llround(micros);
  int64_t sum = 0;
  // The sum can only overflow in the direction of the span, so the span's sign picks the end to
  // saturate at.
  if (__builtin_add_overflow(t.micros, span, &sum)) {
    sum = span > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return {sum};
}

// The number in text[pos, pos + width) when all of it are digits, else -1.
int ReadDigits(std::string_view text, size_t pos, size_t width) {
  int value = 0;
  for (size_t k = pos; k < pos + width; ++k) {
    if (text[k] < '0' || text[k] > '9') return -1;
    value = value * 10 + (text[k] - '0');
  }
  return value;
}

class SystemClock : public Clock {
 public:
  LocalDateTime Now() const override {
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // Floored, so the remainder added back below is 0..999999 even for a time before 1970.
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(micros, kMicrosPerSecond));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    // A leap second shows as :59 again rather than as the next minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    LocalDateTime t = MakeLocalDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                        local.tm_min, second);
    t.micros += micros - FloorDiv(micros, kMicrosPerSecond) * kMicrosPerSecond;
    return t;
  }
};

}  // namespace

LocalDateTime MakeLocalDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Months outside 1..12 carry into the year: month 13 of 2023 becomes January 2024, month 0
  // becomes December 2022.
  const int64_t y = year + FloorDiv(month - 1, 12);
  const int m = static_cast<int>(month - 1 - FloorDiv(month - 1, 12) * 12) + 1;
  // The day is added to the first of the month, so 31 April counts on to 1 May.
  const int64_t days = DaysFromCivil(y, m, 1) + kDaysTo1970 + (day - 1);
  const int64_t seconds = days * 86'400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return {seconds * kMicrosPerSecond};
}

int Year(LocalDateTime t) { return static_cast<int>(CivilOf(t).year); }
int Month(LocalDateTime t) { return CivilOf(t).month; }
int Day(LocalDateTime t) { return CivilOf(t).day; }

int64_t WholeSecondsBetween(LocalDateTime earlier, LocalDateTime later) {
  return (later.micros - earlier.micros) / kMicrosPerSecond;
}

double DaysBetween(LocalDateTime earlier, LocalDateTime later) {
  return static_cast<double>(later.micros - earlier.micros) / static_cast<double>(kMicrosPerDay);
}

LocalDateTime AddSeconds(LocalDateTime t, double seconds) {
  return AddMicros(t, seconds * static_cast<double>(kMicrosPerSecond));
}
LocalDateTime AddHours(LocalDateTime t, double hours) {
  return AddMicros(t, hours * static_cast<double>(3600 * kMicrosPerSecond));
}
LocalDateTime AddDays(LocalDateTime t, double days) {
  return AddMicros(t, days * static_cast<double>(kMicrosPerDay));
}

DateTimeText FormatDateTimeText(LocalDateTime t) {
  // The farm writes the date every frame; it changes once a second.
  thread_local int64_t lastSecond = std::numeric_limits<int64_t>::min();
  thread_local DateTimeText lastText{};
  const int64_t second = FloorDiv(t.micros, kMicrosPerSecond);
  // The text has no fraction, so it holds for the whole second. The initial lastSecond lies below
  // any second that int64_t microseconds can reach, so the first call never matches.
  if (second == lastSecond) return lastText;
  const int64_t dayNumber = FloorDiv(t.micros, kMicrosPerDay);
  const Civil date = CivilFromDays(dayNumber - kDaysTo1970);
  // The day number was floored, so this is 0..86399 before the origin too.
  const int64_t secondOfDay = (t.micros - dayNumber * kMicrosPerDay) / kMicrosPerSecond;
  DateTimeText text{};
  size_t n = 0;
  // Digits of `value`, at least `width` of them, written from the right.
  auto digits = [&](int64_t value, int width) {
    char buf[24];
    int count = 0;
    do {
      buf[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    for (int k = count; k < width; ++k) text.chars[n++] = '0';
    while (count > 0) text.chars[n++] = buf[--count];
  };
  // The sign is written apart because digits takes only non-negative values. The widest year
  // int64_t microseconds can reach has six digits, so the text needs at most 22 of the 24 chars.
  if (date.year < 0) text.chars[n++] = '-';
  digits(date.year < 0 ? -date.year : date.year, 4);
  text.chars[n++] = '-';
  digits(date.month, 2);
  text.chars[n++] = '-';
  digits(date.day, 2);
  text.chars[n++] = ' ';
  digits(secondOfDay / 3600, 2);
  text.chars[n++] = ':';
  digits(secondOfDay / 60 % 60, 2);
  text.chars[n++] = ':';
  digits(secondOfDay % 60, 2);
  text.size = n;
  lastSecond = second;
  lastText = text;
  return text;
}

std::string FormatDateTime(LocalDateTime t) { return std::string(FormatDateTimeText(t).View()); }

std::optional<LocalDateTime> ParseDateTime(std::string_view text) {
  // YYYY-MM-DD HH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const int year = ReadDigits(text, 0, 4);
  const int month = ReadDigits(text, 5, 2);
  const int day = ReadDigits(text, 8, 2);
  const int hour = ReadDigits(text, 11, 2);
  const int minute = ReadDigits(text, 14, 2);
  const int second = ReadDigits(text, 17, 2);
  // The -1 that ReadDigits returns for a non-digit fails each field's lower bound. The month is
  // tested before DaysInMonth uses it; 2023-02-29 is refused, 2024-02-29 accepted.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return MakeLocalDateTime(year, month, day, hour, minute, second);
}

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace hv
