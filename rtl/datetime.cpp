/*
 * Converts between a floating-point day count, calendar and clock parts, and stamps made of a day
 * number and milliseconds. Decoding goes through split, which rounds once and checks the range,
 * and then through decodeDay; encoding goes through TryEncodeDate and TryEncodeTime. Both
 * directions share one sign rule: the fraction is a time of day counted forward even when the
 * whole part is negative. The Try functions report bad parts by returning false, and their
 * counterparts throw EConvertError.
 */
#include "rtl/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "rtl/exceptions.h"
#include "rtl/numbertext.h"

namespace rtl {

namespace {

constexpr int kMaxDay = 3652059;  // time stamp day of 9999-12-31

// Days before each month, for common and leap years.
constexpr int kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

[[noreturn]] void dateEncodeError() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void timeEncodeError() { throw EConvertError("Invalid argument to time encode"); }

// Splits a date-time into its time stamp day and milliseconds of the day, rounding to the
// millisecond. The fraction is the time of day whatever the sign, so it is taken apart from the
// whole days (and a time that rounds up to midnight moves to the next day). False for NaN and
// for days outside 0001-01-01 .. 9999-12-31.
bool split(TDateTime dt, int32_t& day, int32_t& ms) {
  // A coarse bound that keeps the conversion to int64_t below defined; the exact limits are tested
  // on the stamp day.
  if (!(dt > -700000.0 && dt < 3000000.0)) return false;  // also rejects NaN
  double whole = std::trunc(dt);
  // For -1.25 this gives whole -1 and fraction 0.25, which is 06:00 on the day before day 0.
  double frac = std::fabs(dt - whole);
  int64_t days = static_cast<int64_t>(whole);
  int64_t msec = static_cast<int64_t>(RoundHalfEven(frac * MSecsPerDay));
  // 0.9999999999 rounds to 86400000 ms, which becomes 0 ms of day 1. Without the carry the hour
  // would decode as 24.
  if (msec >= MSecsPerDay) {
    msec -= MSecsPerDay;
    ++days;
  }
  int64_t stampDay = DateDelta + days;
  if (stampDay < 1 || stampDay > kMaxDay) return false;
  day = static_cast<int32_t>(stampDay);
  ms = static_cast<int32_t>(msec);
  return true;
}

void decodeDay(int32_t stampDay, uint16_t& year, uint16_t& month, uint16_t& day) {
  int t = stampDay - 1;  // days since 0001-01-01
  int y = 1;
  y += (t / 146097) * 400;
  t %= 146097;
  int n100 = t / 36524;
  // Three centuries of a cycle have 36524 days and the last has one more. For 2000-12-31 the
  // remainder is 146096, which divides to 4; capped at 3 it leaves 36524 days, and the steps below
  // reach 1997 and then, with the same cap on years, 2000.
  if (n100 == 4) n100 = 3;  // last day of a 400-year cycle
  t -= n100 * 36524;
  y += n100 * 100;
  y += (t / 1461) * 4;
  t %= 1461;
  int n1 = t / 365;
  if (n1 == 4) n1 = 3;  // last day of a leap year
  t -= n1 * 365;
  y += n1;
  // before[m] is the offset at which month m + 1 starts, and the final entry, the length of the
  // year, stops the search at December. Offset 59 in a common year passes 31 and 59, so m is 3 and
  // the day is 59 - 59 + 1 = 1 March.
  const int* before = kDaysBefore[IsLeapYear(y) ? 1 : 0];
  int m = 1;
  while (t >= before[m]) ++m;
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(t - before[m - 1] + 1);
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  // The 0 makes TryEncodeDate reject every day of an impossible month, before it indexes the table
  // with month - 1.
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  const int* before = kDaysBefore[IsLeapYear(year) ? 1 : 0];
  return before[month] - before[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (day < 1 || day > DaysInAMonth(year, month)) return false;
  int64_t y = year - 1;
  // Counts the days of the completed years with their leap days, then those of the current year.
  // For 2000-03-01, y is 1999: 729635 + 499 - 19 + 4 + 60 + 1 = 730180, from which DateDelta is
  // taken.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400 +
                 kDaysBefore[IsLeapYear(year) ? 1 : 0][month - 1] + day - DateDelta;
  out = static_cast<double>(days);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) dateEncodeError();
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour >= HoursPerDay || min < 0 || min >= MinsPerHour || sec < 0 ||
      sec >= SecsPerMin || msec < 0 || msec >= MSecsPerSec)
    return false;
  out = (hour * 3600000 + min * 60000 + sec * 1000 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) timeEncodeError();
  return t;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& out) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  // Before day 0 the time is subtracted, to match split: day -1 at 06:00 is -1.25. Adding would
  // give -0.75, which decodes as 18:00 on day 0.
  out = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day) {
  int32_t stampDay, ms;
  if (!split(dt, stampDay, ms)) {
    year = month = day = 0;
    return;
  }
  decodeDay(stampDay, year, month, day);
}

void DecodeTime(TDateTime dt, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int32_t stampDay, ms;
  // A value out of range decodes as midnight, just as DecodeDate gives zeros for it.
  if (!split(dt, stampDay, ms)) ms = 0;
  hour = static_cast<uint16_t>(ms / 3600000);
  min = static_cast<uint16_t>(ms / 60000 % 60);
  sec = static_cast<uint16_t>(ms / 1000 % 60);
  msec = static_cast<uint16_t>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec) {
  // Both calls split the same value, so a time that rounds up to midnight comes with the following
  // date.
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}

namespace {
// One part of the decoded value: 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second, 6 ms.
int partOf(TDateTime dt, int which) {
  uint16_t p[7];
  DecodeDateTime(dt, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
  return p[which];
}
}  // namespace

int YearOf(TDateTime dt) { return partOf(dt, 0); }
int MonthOf(TDateTime dt) { return partOf(dt, 1); }
int DayOf(TDateTime dt) { return partOf(dt, 2); }
int HourOf(TDateTime dt) { return partOf(dt, 3); }
int MinuteOf(TDateTime dt) { return partOf(dt, 4); }
int SecondOf(TDateTime dt) { return partOf(dt, 5); }
int MilliSecondOf(TDateTime dt) { return partOf(dt, 6); }

int DayOfWeek(TDateTime dt) {
  int32_t stampDay, ms;
  if (!split(dt, stampDay, ms)) return 0;
  // Sunday is 1 and Saturday 7, so the 0 returned for a bad value cannot be mistaken for a day.
  return stampDay % 7 + 1;  // day 1 (0001-01-01) was a Monday
}

TDateTime DateOf(TDateTime dt) { return std::trunc(dt); }
TDateTime TimeOf(TDateTime dt) { return std::fabs(dt - std::trunc(dt)); }

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // A leap second can arrive as 60, which EncodeTime would refuse, so it is held at 59. The
  // milliseconds are negative for a clock set before the epoch and then count as 0.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec > 59 ? 59 : tm.tm_sec, ms < 0 ? 0 : ms);
}
// Date and Time each read the clock, so a pair of calls can straddle midnight; take both parts
// from one Now when they must agree.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

// ---- Time stamps ------------------------------------------------------------------------------

TTimeStamp DateTimeToTimeStamp(TDateTime dt) {
  TTimeStamp ts;
  if (!split(dt, ts.Date, ts.Time)) dateEncodeError();
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Date <= 0 || ts.Time < 0 || ts.Time >= MSecsPerDay)
    throw EConvertError("'" + std::to_string(ts.Date) + "." + std::to_string(ts.Time) +
                        "' is not a valid timestamp");
  int64_t ms = (static_cast<int64_t>(ts.Date) - DateDelta) * MSecsPerDay;
  // The sign rule again, in whole milliseconds so that only the final division can round.
  ms = ms >= 0 ? ms + ts.Time : ms - ts.Time;
  return static_cast<double>(ms) / MSecsPerDay;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  // The day is widened first because the product exceeds 32 bits. This count runs straight from
  // stamp day 0, so no sign rule applies.
  return static_cast<double>(static_cast<int64_t>(ts.Date) * MSecsPerDay + ts.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // One day past 9999-12-31 bounds what any stamp can hold (and keeps Date within 32 bits).
  if (!(msecs >= 0 && msecs < static_cast<double>(kMaxDay + 1) * MSecsPerDay))
    throw EConvertError("'" + FloatToStr(msecs) + "' is not a valid timestamp");
  // Rounding comes before the split into day and time, so a fraction that rounds up to midnight
  // carries into Date.
  int64_t ms = static_cast<int64_t>(RoundHalfEven(msecs));
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(ms / MSecsPerDay);
  ts.Time = static_cast<int32_t>(ms % MSecsPerDay);
  return ts;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) {
  TTimeStamp ts = DateTimeToTimeStamp(dt);
  uint16_t y, m, d;
  decodeDay(ts.Date, y, m, d);
  TSQLTimeStamp r;
  r.Year = static_cast<int16_t>(y);
  r.Month = m;
  r.Day = d;
  r.Hour = static_cast<uint16_t>(ts.Time / 3600000);
  r.Minute = static_cast<uint16_t>(ts.Time / 60000 % 60);
  r.Second = static_cast<uint16_t>(ts.Time / 1000 % 60);
  r.Fractions = static_cast<uint32_t>(ts.Time % 1000);
  return r;
}

namespace {
bool isBlank(const TSQLTimeStamp& ts) {
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 &&
         ts.Second == 0 && ts.Fractions == 0;
}
}  // namespace

bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& ts, TDateTime& out) {
  // An all-zero stamp stands for the value 0; as a date it would be refused, since month 0 does
  // not exist.
  if (isBlank(ts)) {
    out = 0;
    return true;
  }
  if (ts.Fractions >= 1000) return false;
  return TryEncodeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                           static_cast<int>(ts.Fractions), out);
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  if (isBlank(ts)) return 0;
  TDateTime d = EncodeDate(ts.Year, ts.Month, ts.Day);
  // Tested before the cast to int, and after the date, so a stamp with both parts wrong raises the
  // date error.
  if (ts.Fractions >= 1000) timeEncodeError();
  TDateTime t = EncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
  return d >= 0 ? d + t : d - t;
}

}  // namespace rtl
