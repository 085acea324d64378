#pragma once
// Dates and times of the runtime.
//
// TDateTime is a double: whole days since 1899-12-30 plus the time of day as a fraction. For dates
// before 1899-12-30 the integral part counts days backwards while the fraction is STILL the time of
// day, taken by absolute value: -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00. All routines here
// follow that convention; a naive floor() does not.
//
// TTimeStamp counts days from 0001-01-01 (that day is 1) and milliseconds of the day. It is what
// the table stores for date and time fields; conversions round to the millisecond.
//
// TSQLTimeStamp is the SQL time stamp record of the dataset framework: 16 bytes, fields in the
// order written, little-endian; Fractions holds milliseconds.
//
// Valid dates are 0001-01-01 .. 9999-12-31. Encoders throw EConvertError ("Invalid argument to
// date encode" / "Invalid argument to time encode"); decoders of a number outside that range give
// zeros for year, month and day. Text routines take format settings (FormatSettings() when
// omitted) and throw EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/formatsettings.h"

namespace rtl {

using TDateTime = double;

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerHour = 60;
inline constexpr int SecsPerMin = 60;
inline constexpr int MSecsPerSec = 1000;
inline constexpr int MSecsPerDay = 86400000;
// Days from 0001-01-01 to 1899-12-31, so that time stamp day = DateDelta + TDateTime days.
inline constexpr int DateDelta = 693594;
inline constexpr TDateTime MinDateTime = -657434.0;  // 0001-01-01 00:00
inline constexpr TDateTime MaxDateTime = 2958465.99999;  // 9999-12-31 23:59:59.999 (rounded to ms)

struct TTimeStamp {
  int32_t Time;  // milliseconds since midnight
  int32_t Date;  // days since 0001-01-01, that day being 1
};

struct TSQLTimeStamp {
  int16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// ---- Calendar ---------------------------------------------------------------------------------

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);  // 0 for an invalid year or month

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& out);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime dt, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
void DecodeDateTime(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec);

int YearOf(TDateTime dt);
int MonthOf(TDateTime dt);
int DayOf(TDateTime dt);
int HourOf(TDateTime dt);
int MinuteOf(TDateTime dt);
int SecondOf(TDateTime dt);
int MilliSecondOf(TDateTime dt);
int DayOfWeek(TDateTime dt);  // 1 = Sunday .. 7 = Saturday

// Whole-day part and time-of-day part under the convention above (TimeOf is always >= 0).
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Local time of the system clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// ---- Time stamps ------------------------------------------------------------------------------

// Rounds to the millisecond. Throws EConvertError "Invalid argument to date encode" for NaN or a
// value whose day lies outside 0001-01-01 .. 9999-12-31 (so no invalid stamp is ever stored).
TTimeStamp DateTimeToTimeStamp(TDateTime dt);
// Throws EConvertError "'%d.%d' is not a valid timestamp" (Date, Time) when Date <= 0 or Time is
// outside 0 .. 86399999.
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
// Milliseconds since the start of year 1 (the day numbered 0): Date * 86400000 + Time.
double TimeStampToMSecs(const TTimeStamp& ts);
// The inverse; the count is rounded to a whole millisecond. Throws EConvertError
// "'%s' is not a valid timestamp" for NaN, a negative count or one past year 9999.
TTimeStamp MSecsToTimeStamp(double msecs);

// Fractions receive the milliseconds.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt);
// An all-zero record gives 0. Otherwise throws EConvertError "Invalid argument to date encode" /
// "Invalid argument to time encode" for fields out of range (Fractions > 999 included).
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& ts, TDateTime& out);

// ---- Text -------------------------------------------------------------------------------------

// Patterns (letters in any case):
//   c        ShortDateFormat, then " " + LongTimeFormat unless the time is midnight
//   d dd     day without / with leading zero;  ddd dddd  short / long day name
//   ddddd dddddd  ShortDateFormat / LongDateFormat
//   m mm     month (minute when right after an h/hh); mmm mmmm short / long month name
//   yy yyyy  two-digit / four-digit year
//   h hh     hour (12-hour clock when an am/pm specifier follows anywhere in the pattern)
//   n nn  s ss  minute, second;  z zzz  milliseconds
//   t tt     ShortTimeFormat / LongTimeFormat
//   am/pm a/p  "am"/"pm" ("a"/"p") in the case written;  ampm  TimeAMString / TimePMString
//   /  :     DateSeparator / TimeSeparator;   'x' "x"  literal text;  other characters as they are
// An empty pattern means "c".
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs);

std::string DateToStr(TDateTime dt);
std::string DateToStr(TDateTime dt, const TFormatSettings& fs);
std::string TimeToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs);
std::string DateTimeToStr(TDateTime dt);
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);

// Dates are read in the day/month/year order of ShortDateFormat, parts separated by
// DateSeparator; a missing year is the current year; a one- or two-digit year is placed by
// TwoDigitYearCenturyWindow; month names (short or long) are accepted where the month stands.
// ISO dates "yyyy-mm-dd" are accepted under any settings. Times are h[:n[:s[<DecimalSeparator or
// .>z]]] with an optional AM/PM marker (TimeAMString/TimePMString or "AM"/"PM"/"A"/"P") before or
// after. A date-time is a date, optionally followed by a time (blank or "T" between), or a time
// alone (day 0). Surrounding blanks are ignored.
bool TryStrToDate(std::string_view s, TDateTime& out);
bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& out);
bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& out);
bool TryStrToDateTime(std::string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);

}  // namespace rtl
