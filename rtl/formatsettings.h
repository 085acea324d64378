#pragma once
// Format settings: the separators, date/time patterns and names that text conversions of numbers,
// dates and times use.
//
// Date/time patterns use the runtime's pattern language (see FormatDateTime in rtl/datetime.h):
// "d", "m", "yy", "h", "n" (minute), "s", "z", "ampm", "/" (DateSeparator), ":" (TimeSeparator) and
// quoted literals. A default-constructed TFormatSettings holds the C/POSIX (US) defaults.
//
// FormatSettings() is the process-wide set, taken once from the process locale (LANG/LC_*) on first
// use and never changed afterwards; the process's C locale itself is never switched (we read the
// user's locale through a private locale_t), so strtod/printf elsewhere keep their "C" behaviour.
// Reading it from several threads is safe.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

struct TFormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char ListSeparator = ',';

  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;     // 0 "($1)" ... as the platform numbers them
  uint8_t CurrencyDecimals = 2;

  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";

  // January first / Sunday first.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

  // A two-digit year yy is read as the year closest to it within this many years before the
  // current year (0: always the current century).
  uint16_t TwoDigitYearCenturyWindow = 50;

  // Settings of the process locale (what FormatSettings() returns, freshly read).
  static TFormatSettings Create();
  // Settings of the named POSIX locale ("de_DE.UTF-8", "C"). Throws EConvertError
  // "Locale '%s' is not available" when the system does not have it.
  static TFormatSettings Create(const std::string& localeName);
  // Culture-independent settings for machine-readable text: "MM/dd/yyyy", "HH:nn:ss", '.'.
  static TFormatSettings Invariant();
};

// The process defaults (see above). Never throws: an unusable locale gives the C defaults.
const TFormatSettings& FormatSettings();

// Translates a strftime/nl_langinfo pattern ("%d.%m.%Y", "%H:%M:%S", "%I:%M:%S %p") into the
// pattern language above ("dd.mm.yyyy", "hh:nn:ss", "hh:nn:ss AMPM"). Letters that are not
// conversions are quoted so they stay literal; unknown conversions are dropped.
std::string TranslateStrftimePattern(std::string_view pattern);

}  // namespace rtl
