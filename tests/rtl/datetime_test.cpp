// Calendar, time stamps and SQL time stamps.
#include <cmath>
#include <cstddef>

#include "rtl/datetime.h"
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Throws;

namespace {

const char* kDateError = "Invalid argument to date encode";
const char* kTimeError = "Invalid argument to time encode";

struct Ymd {
  int y, m, d;
};

// Widens the 16-bit results to int, so that the tests can pack them into one number and compare
// them without casts.
Ymd decode(TDateTime dt) {
  uint16_t y, m, d;
  DecodeDate(dt, y, m, d);
  return {y, m, d};
}

TEST(Calendar, LeapYears) {
  // A century year is a leap year only when it divides by 400: 2000 and 2400 are, 1900 and 2100
  // are not.
  struct {
    int year;
    bool leap;
  } cases[] = {{1, false}, {4, true}, {1900, false}, {2000, true}, {2023, false},
               {2024, true}, {2100, false}, {2400, true}};
  for (auto c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  // A month outside 1 to 12 has zero days rather than raising an error, which makes any day in it
  // invalid.
  EXPECT_EQ(DaysInAMonth(2024, 13), 0);
}

TEST(Calendar, EncodeKnownDays) {
  // Day 0 is 1899-12-30 and earlier dates are negative. The calendar's two ends are 0001-01-01 at
  // -693593 and 9999-12-31 at 2958465.
  struct {
    int y, m, d;
    double want;
  } cases[] = {{1899, 12, 30, 0},   {1899, 12, 31, 1},       {1900, 1, 1, 2},
               {1899, 12, 29, -1},  {2000, 2, 29, 36585},    {2024, 2, 29, 45351},
               {1, 1, 1, -693593},  {9999, 12, 31, 2958465}, {1600, 3, 1, -109511}};
  for (auto c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
    Ymd back = decode(c.want);
    // Packs three fields into one comparison, for example 2024-02-29 into 20240229.
    EXPECT_EQ(back.y * 10000 + back.m * 100 + back.d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(Calendar, InvalidDatesAndTimes) {
  struct {
    int y, m, d;
  } bad[] = {{1900, 2, 29}, {2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}};
  for (auto c : bad) {
    // A value that none of these dates could produce by accident, there to show that a failed call
    // writes nothing.
    TDateTime out = 7;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out));
    EXPECT_EQ(out, 7);  // untouched on failure
    EXPECT_TRUE(Throws([&] { EncodeDate(c.y, c.m, c.d); }, typeid(EConvertError), kDateError));
  }
  EXPECT_TRUE(Throws([] { EncodeTime(24, 0, 0, 0); }, typeid(EConvertError), kTimeError));
  EXPECT_TRUE(Throws([] { EncodeTime(0, 60, 0, 0); }, typeid(EConvertError), kTimeError));
  EXPECT_TRUE(Throws([] { EncodeTime(0, 0, 0, 1000); }, typeid(EConvertError), kTimeError));
  EXPECT_TRUE(Throws([] { EncodeDateTime(2024, 2, 30, 0, 0, 0, 0); }, typeid(EConvertError), kDateError));
  // 23:59:59.999 is 86399999 milliseconds, one short of a full day, so the result stays below 1.
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);
}

TEST(Calendar, EveryDayRoundTrips) {
  // Every day of 1999..2001 and every 997th day across the whole range, with both ends.
  auto check = [](double day) {
    Ymd p = decode(day);
    TDateTime again;
    ASSERT_TRUE(TryEncodeDate(p.y, p.m, p.d, again)) << day;
    // Whole days are exact in a double, so they are compared without a tolerance. A failed
    // assertion leaves only the lambda and the loop goes on.
    ASSERT_EQ(again, day);
  };
  for (double d = EncodeDate(1999, 1, 1); d <= EncodeDate(2001, 12, 31); ++d) check(d);
  for (double d = -693593; d <= 2958465; d += 997) check(d);
  // The steps of 997 start on the first day but stop 47 days short of the last, so the upper end
  // needs its own call.
  check(-693593);
  check(2958465);
  EXPECT_EQ(decode(-693594).y, 0);  // before 0001-01-01: zeros
  EXPECT_EQ(decode(std::nan("")).m, 0);
}

TEST(Calendar, NegativeDatesKeepTheTimeOfDay) {
  // -1.25 is 1899-12-29 06:00: the integral part counts days back, the fraction is the time.
  TDateTime dt = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  EXPECT_EQ(dt, -1.25);
  Ymd p = decode(-1.25);
  EXPECT_EQ(p.y * 10000 + p.m * 100 + p.d, 18991229);
  EXPECT_EQ(HourOf(-1.25), 6);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
  EXPECT_EQ(DateOf(-1.25), -1);
  // Before day 0 the time is subtracted from the day number, since the fraction grows away from
  // zero: noon is the day minus 0.5, not plus.
  EXPECT_EQ(EncodeDateTime(1800, 1, 1, 12, 0, 0, 0), EncodeDate(1800, 1, 1) - 0.5);
}

TEST(Calendar, DecodeRoundsToTheMillisecond) {
  uint16_t y, m, d, h, n, s, z;
  DecodeDateTime(EncodeDateTime(2024, 2, 29, 13, 5, 7, 45), y, m, d, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 2, 29, 13, 5, 7, 45}));
  // A time a hair before midnight rounds to the next day.
  DecodeDateTime(1.9999999999, y, m, d, h, n, s, z);
  // The value is about 9 microseconds short of day 2. Rounding has to carry into the date as well,
  // or the result would be 1899-12-31 with an impossible hour 24.
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{1900, 1, 1, 0, 0, 0, 0}));
  // Days are numbered from Sunday as 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 29)), 5);  // Thursday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
  EXPECT_EQ(YearOf(0), 1899);
  // 1.999 seconds must not come out as 998 through truncation of an inexact fraction.
  EXPECT_EQ(MilliSecondOf(EncodeTime(0, 0, 1, 999)), 999);
}

TEST(Calendar, NowIsToday) {
  // The clock cannot be pinned, so only bounds are checked. A time of day alone lies in 0 up to
  // but not including 1.
  TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LE(Date(), now);
  EXPECT_GE(Time(), 0);
  EXPECT_LT(Time(), 1);
}

// ---- Time stamps --------------------------------------------------------------------------------

TEST(TimeStamps, FromDateTime) {
  // A stamp counts days from 0001-01-01 as day 1, so its Date is the day number plus 693594, and
  // Time is milliseconds since midnight. For -1.25 that gives 693594 - 1 = 693593 and 0.25 *
  // 86400000 = 21600000.
  struct {
    double dt;
    int32_t date, time;
    double back;  // the value the stamp gives back
  } cases[] = {
      {0, 693594, 0, 0},
      {-1.25, 693593, 21600000, -1.25},
      // -0.5 and 0.5 are the same moment (day 0, noon); the stamp gives the positive form.
      {-0.5, 693594, 43200000, 0.5},
      {-693593, 1, 0, -693593},
      {EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), 3652059, 86399999,
       EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)},
      {EncodeDateTime(2024, 2, 29, 13, 5, 7, 45), 738945, 47107045,
       EncodeDateTime(2024, 2, 29, 13, 5, 7, 45)},
  };
  for (auto c : cases) {
    TTimeStamp ts = DateTimeToTimeStamp(c.dt);
    EXPECT_EQ(ts.Date, c.date) << c.dt;
    EXPECT_EQ(ts.Time, c.time) << c.dt;
    EXPECT_EQ(TimeStampToDateTime(ts), c.back);
  }
  // Not a number, far past year 9999, before the first day, and infinity: each must be refused
  // before it is turned into a 32-bit day count.
  for (double bad : {std::nan(""), 1e9, -693594.5, HUGE_VAL})
    EXPECT_TRUE(Throws([=] { DateTimeToTimeStamp(bad); }, typeid(EConvertError), kDateError)) << bad;
}

TEST(TimeStamps, InvalidStamps) {
  // Time comes before Date in the stamp, but the message prints the date first. Valid stamps have
  // a Date of at least 1 and a Time from 0 to 86399999.
  struct {
    int32_t time, date;
    const char* message;
  } cases[] = {{0, 0, "'0.0' is not a valid timestamp"},
               {-1, 1, "'1.-1' is not a valid timestamp"},
               {86400000, 5, "'5.86400000' is not a valid timestamp"},
               {0, -3, "'-3.0' is not a valid timestamp"}};
  for (auto c : cases)
    EXPECT_TRUE(Throws([&] { TimeStampToDateTime({c.time, c.date}); }, typeid(EConvertError), c.message));
}

TEST(TimeStamps, Milliseconds) {
  // One day of 86400000 milliseconds plus 1000. Date 1 counts as a full day here.
  EXPECT_EQ(TimeStampToMSecs({1000, 1}), 86401000.0);
  TTimeStamp ts = MSecsToTimeStamp(86401000.4);
  EXPECT_EQ(ts.Date, 1);
  EXPECT_EQ(ts.Time, 1000);
  // A count from a stored date-time goes round through the stamp unchanged.
  TDateTime dt = EncodeDateTime(1965, 7, 4, 23, 59, 59, 999);
  EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(DateTimeToTimeStamp(dt)))), dt);
  EXPECT_TRUE(Throws([] { MSecsToTimeStamp(-1); }, typeid(EConvertError), "'-1' is not a valid timestamp"));
  EXPECT_TRUE(Throws([] { MSecsToTimeStamp(std::nan("")); }, typeid(EConvertError),
                     "'NAN' is not a valid timestamp"));
  // The quotient in days would not fit the stamp's 32-bit Date, and converting such a double to an
  // integer is undefined, so the range check has to come first.
  EXPECT_TRUE(Throws([] { MSecsToTimeStamp(1e300); }, typeid(EConvertError),
                     "'1E300' is not a valid timestamp"));
}

// ---- SQL time stamps ----------------------------------------------------------------------------

TEST(SQLTimeStamps, LayoutIsFixed) {
  // Checked when compiling: moving a field or changing its size breaks the build instead of
  // shifting the fields at run time.
  static_assert(offsetof(TSQLTimeStamp, Year) == 0);
  static_assert(offsetof(TSQLTimeStamp, Month) == 2);
  static_assert(offsetof(TSQLTimeStamp, Day) == 4);
  static_assert(offsetof(TSQLTimeStamp, Hour) == 6);
  static_assert(offsetof(TSQLTimeStamp, Minute) == 8);
  static_assert(offsetof(TSQLTimeStamp, Second) == 10);
  static_assert(offsetof(TSQLTimeStamp, Fractions) == 12);
}

TEST(SQLTimeStamps, RoundTrips) {
  // Takes in a date before day 0, where the time is subtracted, and both ends of the calendar.
  for (TDateTime dt : {EncodeDateTime(2024, 2, 29, 13, 5, 9, 123), EncodeDateTime(1800, 1, 1, 12, 0, 0, 0),
                       EncodeDate(1, 1, 1), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)}) {
    TSQLTimeStamp ts = DateTimeToSQLTimeStamp(dt);
    EXPECT_EQ(SQLTimeStampToDateTime(ts), dt);
  }
  // Fractions holds whole milliseconds, so .123 is stored as 123.
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(EncodeDateTime(2024, 2, 29, 13, 5, 9, 123));
  EXPECT_EQ((std::vector<int>{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, int(ts.Fractions)}),
            (std::vector<int>{2024, 2, 29, 13, 5, 9, 123}));
}

TEST(SQLTimeStamps, BlankAndInvalid) {
  // All fields zero means a blank stamp and gives 0, although month 0 and day 0 would otherwise be
  // refused.
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{0, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_TRUE(Throws([] { SQLTimeStampToDateTime({2024, 13, 1, 0, 0, 0, 0}); }, typeid(EConvertError), kDateError));
  EXPECT_TRUE(Throws([] { SQLTimeStampToDateTime({2024, 1, 1, 24, 0, 0, 0}); }, typeid(EConvertError), kTimeError));
  EXPECT_TRUE(Throws([] { SQLTimeStampToDateTime({2024, 1, 1, 0, 0, 0, 1000}); }, typeid(EConvertError), kTimeError));
  TDateTime out = 3;
  // The Try form reports a bad year by returning false and keeps out as it was, where the plain
  // form throws.
  EXPECT_FALSE(TrySQLTimeStampToDateTime({-5, 1, 1, 0, 0, 0, 0}, out));
  EXPECT_EQ(out, 3);
  EXPECT_TRUE(Throws([] { DateTimeToSQLTimeStamp(1e9); }, typeid(EConvertError), kDateError));
}

}  // namespace
