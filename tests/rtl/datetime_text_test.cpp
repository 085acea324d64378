// Dates and times as text under explicit format settings.
#include "rtl/datetime.h"
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Throws;

namespace {

const TFormatSettings kUS;  // the C/POSIX defaults: M/d/yyyy, hh:nn:ss

// Differs from the defaults in field order, separators and names, so a test using both settings
// shows whether a function reads the settings it is given. Fields not set here, such as
// ShortDayNames, keep their defaults.
TFormatSettings German() {
  TFormatSettings fs;
  fs.DateSeparator = '.';
  // Also separates seconds from their fraction when a time is read, as in "13:05:07,045".
  fs.DecimalSeparator = ',';
  fs.ShortDateFormat = "dd/mm/yyyy";  // "/" stands for the date separator
  fs.LongDateFormat = "dddd, d. mmmm yyyy";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.LongMonthNames = {"Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni",
                       "Juli", "August", "September", "Oktober", "November", "Dezember"};
  fs.ShortMonthNames = {"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun",
                        "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  fs.LongDayNames = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  return fs;
}

// One-digit month, day, minute and second, and an afternoon hour, so padding and the 12-hour clock
// both show in the output.
const TDateTime kSample = EncodeDateTime(2024, 2, 9, 13, 5, 7, 45);  // a Friday

TEST(FormatDateTime, Patterns) {
  // The number of letters picks the form: d gives 9, dd gives 09, ddd Fri and dddd Friday, with
  // upper and lower case alike. An am/pm mark switches the hour to the 12-hour clock even though
  // it comes later in the pattern, so the whole pattern has to be known before h is written.
  // Quoted text and unknown letters are copied as they stand.
  struct {
    const char* format;
    const char* want;
  } cases[] = {
      {"yyyy-mm-dd", "2024-02-09"},
      {"d/m/yy", "9/2/24"},
      {"dddd, mmmm d", "Friday, February 9"},
      {"ddd mmm", "Fri Feb"},
      {"DD.MM.YYYY", "09.02.2024"},
      {"hh:nn:ss.zzz", "13:05:07.045"},
      {"z", "45"},
      {"hh mm", "13 05"},  // m right after h is the minute
      {"h:mm am/pm", "1:05 pm"},
      {"h:mm AM/PM", "1:05 PM"},
      {"hh a/p", "01 p"},
      {"h ampm", "1 PM"},
      {"'yyyy' yyyy", "yyyy 2024"},
      {"\"at\" h", "at 13"},
      {"c", "2/9/2024 13:05:07"},
      {"", "2/9/2024 13:05:07"},
      {"ddddd", "2/9/2024"},
      {"dddddd", "Friday, February 9, 2024"},
      {"tt", "13:05:07"},
      {"t", "13:05"},
      {"x q", "x q"},
  };
  for (auto c : cases) EXPECT_EQ(FormatDateTime(c.format, kSample, kUS), c.want) << c.format;
}

TEST(FormatDateTime, EdgesOfTheDayAndTheCalendar) {
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 2, 9), kUS), "2/9/2024");  // midnight: no time
  // On the 12-hour clock both hour 0 and hour 12 are written as 12, and only the mark tells them
  // apart.
  EXPECT_EQ(FormatDateTime("h:nn ampm", EncodeTime(0, 30, 0, 0), kUS), "12:30 AM");
  EXPECT_EQ(FormatDateTime("h:nn ampm", EncodeTime(12, 0, 0, 0), kUS), "12:00 PM");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(1, 1, 1), kUS), "0001-01-01");
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(9999, 12, 31, 23, 59, 59, 0), kUS), "12/31/9999 23:59:59");
  // The fraction counts forward in time even for negative values: 0.25 of the day is 06:00 on day
  // -1.
  EXPECT_EQ(FormatDateTime("c", -1.25, kUS), "12/29/1899 06:00:00");
  // A settings pattern that names itself stops instead of recursing for ever.
  TFormatSettings loop;
  loop.ShortDateFormat = "ddddd";
  EXPECT_EQ(FormatDateTime("ddddd", 0, loop), "");
  // Day numbers outside years 1 to 9999 raise an error instead of giving zeros as DecodeDate does.
  EXPECT_TRUE(Throws([] { FormatDateTime("c", 1e10, kUS); }, typeid(EConvertError),
                     "Invalid argument to date encode"));
}

TEST(FormatDateTime, SettingsDecideSeparatorsAndNames) {
  TFormatSettings de = German();
  // The pattern is "dd/mm/yyyy"; each slash is replaced by the separator from the settings, here a
  // dot.
  EXPECT_EQ(DateToStr(kSample, de), "09.02.2024");
  EXPECT_EQ(TimeToStr(kSample, de), "13:05:07");
  EXPECT_EQ(DateTimeToStr(kSample, de), "09.02.2024 13:05:07");
  // The six-letter pattern stands for LongDateFormat, so both names come from the German tables.
  EXPECT_EQ(FormatDateTime("dddddd", EncodeDate(2024, 3, 1), de), "Freitag, 1. M\xC3\xA4rz 2024");
  EXPECT_EQ(DateToStr(kSample, kUS), "2/9/2024");
  EXPECT_EQ(DateTimeToStr(kSample, kUS), "2/9/2024 13:05:07");
}

TEST(StrToDateTime, Accepts) {
  TFormatSettings de = German();
  TFormatSettings window0 = kUS;
  // Under this setting "1/1/99" belongs to the century of today's year; in 2024 that is 2024 / 100
  // * 100 + 99 = 2099.
  window0.TwoDigitYearCenturyWindow = 0;  // always the current century
  const TDateTime feb9 = EncodeDate(2024, 2, 9);
  // The cases point to their settings, so de and window0 must stay alive through the loop. Field
  // order follows ShortDateFormat, which makes "2/9" February 9 under kUS and "9.2" the same day
  // under de, while the year-first form with dashes is read alike under both. "12:00 AM" is hour
  // 0, and a lone time gives a value on day 0.
  struct {
    const char* text;
    const TFormatSettings* fs;
    TDateTime want;
  } cases[] = {
      {"2/9/2024", &kUS, feb9},
      {" 2/9/2024 ", &kUS, feb9},
      {"2/9/24", &kUS, feb9},
      {"1/1/99", &window0, EncodeDate(YearOf(Now()) / 100 * 100 + 99, 1, 1)},
      {"Feb/9/2024", &kUS, feb9},
      {"february/9/2024", &kUS, feb9},
      {"2024-02-09", &kUS, feb9},
      {"09.02.2024", &de, feb9},
      {"9.2.2024", &de, feb9},
      {"9.M\xC3\xA4rz.2024", &de, EncodeDate(2024, 3, 9)},
      {"2024-02-09", &de, feb9},
      {"2/9/2024 13:05:07", &kUS, EncodeDateTime(2024, 2, 9, 13, 5, 7, 0)},
      {"2024-02-09T13:05:07.045", &kUS, kSample},
      {"09.02.2024 13:05:07,045", &de, kSample},
      {"2/9/2024 1:05 PM", &kUS, EncodeDateTime(2024, 2, 9, 13, 5, 0, 0)},
      {"13:05", &kUS, EncodeTime(13, 5, 0, 0)},
      {"12:00 AM", &kUS, 0},
      {"12:30 pm", &kUS, EncodeTime(12, 30, 0, 0)},
      {"PM 1:00", &kUS, EncodeTime(13, 0, 0, 0)},
      {"1:05:07.5", &kUS, EncodeTime(1, 5, 7, 500)},  // a fraction of a second, not 5 ms
      {"12/29/1899 06:00", &kUS, -1.25},
  };
  for (auto c : cases) {
    // A start value that no case expects, so a call that returns true without writing a result
    // still fails.
    TDateTime got = -99;
    EXPECT_TRUE(TryStrToDateTime(c.text, got, *c.fs)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A date without a year takes the current one, so the expected value is worked out from the
  // clock and not fixed.
  EXPECT_EQ(StrToDate("2/9", kUS), EncodeDate(YearOf(Now()), 2, 9));
  EXPECT_EQ(StrToTime("13:05:07", de), EncodeTime(13, 5, 7, 0));
  EXPECT_EQ(StrToDate("09.02.2024", de), feb9);
}

TEST(StrToDateTime, Rejects) {
  TFormatSettings de = German();
  // Each message quotes the whole input unchanged and names the kind that was asked for, so
  // "13:05" fails as a date though it is a good time. The lambda that captures de by reference
  // runs inside this call, while de is still alive.
  vtest::ExpectErrors({
      {"no such day", [] { StrToDate("2/30/2024", kUS); }, typeid(EConvertError), "'2/30/2024' is not a valid date"},
      {"a time is no date", [] { StrToDate("13:05", kUS); }, typeid(EConvertError), "'13:05' is not a valid date"},
      {"trailing text", [] { StrToDate("2/9/2024x", kUS); }, typeid(EConvertError), "'2/9/2024x' is not a valid date"},
      {"wrong separator", [&] { StrToDate("09/02/2024", de); }, typeid(EConvertError),
       "'09/02/2024' is not a valid date"},
      {"empty", [] { StrToDate("", kUS); }, typeid(EConvertError), "'' is not a valid date"},
      {"hour 25", [] { StrToTime("25:00", kUS); }, typeid(EConvertError), "'25:00' is not a valid time"},
      {"13 PM", [] { StrToTime("13:00 PM", kUS); }, typeid(EConvertError), "'13:00 PM' is not a valid time"},
      {"date is no time", [] { StrToTime("2/9/2024", kUS); }, typeid(EConvertError),
       "'2/9/2024' is not a valid time"},
      {"words", [] { StrToDateTime("x", kUS); }, typeid(EConvertError), "'x' is not a valid date and time"},
      {"date then junk", [] { StrToDateTime("2/9/2024 junk", kUS); }, typeid(EConvertError),
       "'2/9/2024 junk' is not a valid date and time"},
      {"year 10000", [] { StrToDateTime("1/1/10000", kUS); }, typeid(EConvertError),
       "'1/1/10000' is not a valid date and time"},
  });
}

TEST(StrToDateTime, RoundTripsThroughText) {
  // DateTimeToStr writes whole seconds; reading the text back gives the same value under both
  // settings, across the calendar and on both sides of 1899-12-30.
  const TFormatSettings de = German();
  for (const TFormatSettings* fs : {&kUS, &de}) {
    // 0.0 is written as a bare date and 0.75 as day 0 at 18:00. None of the values has
    // milliseconds, since the text would lose them and the comparison is exact.
    for (TDateTime dt : {EncodeDate(1, 1, 1), EncodeDateTime(1800, 6, 15, 6, 30, 0, 0), 0.0, 0.75,
                         EncodeDateTime(2000, 2, 29, 23, 59, 59, 0), EncodeDate(2024, 12, 31),
                         EncodeDateTime(9999, 12, 31, 12, 0, 1, 0)}) {
      std::string text = DateTimeToStr(dt, *fs);
      EXPECT_EQ(StrToDateTime(text, *fs), dt) << text;
      // The date text carries no time, so only the whole day can come back: 0.75 returns as 0.
      EXPECT_EQ(StrToDate(DateToStr(dt, *fs), *fs), DateOf(dt)) << text;
    }
  }
}

}  // namespace
