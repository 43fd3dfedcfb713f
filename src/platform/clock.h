#pragma once
// The local wall clock and the one text form of a local date and time that the game stores.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

// A local (civil, zone-less) date and time, in microseconds since 0001-01-01 00:00:00 of the proleptic
// Gregorian calendar, counted as if every day had 86400 s. Only differences and the text form matter
// to the game.
struct LocalDateTime {
  int64_t micros = 0;

  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// Fields within their ranges (year 1..9999, month 1..12, ...); others are counted on arithmetically.
LocalDateTime MakeLocalDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
int Year(LocalDateTime t);
int Month(LocalDateTime t);  // 1..12
int Day(LocalDateTime t);    // 1..31

// later - earlier in whole seconds, truncated toward zero (59.9 s gives 59, -59.9 s gives -59).
int64_t WholeSecondsBetween(LocalDateTime earlier, LocalDateTime later);
// later - earlier in days, with the fraction.
double DaysBetween(LocalDateTime earlier, LocalDateTime later);
// The added span is rounded to the microsecond; results saturate far beyond any calendar date.
LocalDateTime AddSeconds(LocalDateTime t, double seconds);
LocalDateTime AddHours(LocalDateTime t, double hours);
LocalDateTime AddDays(LocalDateTime t, double days);

// "YYYY-MM-DD HH:MM:SS", truncated to the second.
std::string FormatDateTime(LocalDateTime t);
// The same text in a buffer of its own, for writers that run every frame and must not allocate.
struct DateTimeText {
  char chars[24];
  size_t size;
  std::string_view View() const { return {chars, size}; }
};
DateTimeText FormatDateTimeText(LocalDateTime t);
// Reads exactly the form FormatDateTime writes, for a real date of years 0001..9999; nullopt for any
// other text.
std::optional<LocalDateTime> ParseDateTime(std::string_view text);

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time.
  virtual LocalDateTime Now() const = 0;
};

// The machine's real local time.
std::unique_ptr<Clock> MakeSystemClock();

// A clock that only moves when told to: the driver's and the tests' wall clock.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(LocalDateTime start) : now_(start) {}
  LocalDateTime Now() const override { return now_; }
  void Set(LocalDateTime t) { now_ = t; }
  void Advance(double seconds) { now_ = AddSeconds(now_, seconds); }

 private:
  LocalDateTime now_;
};

}  // namespace hv
