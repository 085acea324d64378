// Format settings from the locale and the translation of strftime patterns.
#include "rtl/datetime.h"
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Throws;

namespace {

TEST(FormatSettings, TranslatesStrftimePatterns) {
  // Minutes become nn because mm is the month. The literal h is quoted, or it would be read as an
  // hour code. %Z has no counterpart and vanishes, leaving its space. In the wanted text dd is
  // spelled \x64\x64, since a plain d after \x88 would be taken as another hex digit.
  struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"%m/%d/%y", "mm/dd/yy"},
      {"%d.%m.%Y", "dd.mm.yyyy"},
      {"%Y-%m-%d", "yyyy-mm-dd"},
      {"%H:%M:%S", "hh:nn:ss"},
      {"%I:%M:%S %p", "hh:nn:ss AMPM"},
      {"%-d/%-m/%Y", "d/m/yyyy"},
      {"%e %B %Y", "d mmmm yyyy"},
      {"%a %b %e", "ddd mmm d"},
      {"%T", "hh:nn:ss"},
      {"%r", "hh:nn:ss AMPM"},
      {"%Hh%M", "hh\"h\"nn"},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "yyyy\xE5\xB9\xB4mm\xE6\x9C\x88\x64\x64\xE6\x97\xA5"},
      {"%H:%M:%S %Z", "hh:nn:ss "},
      {"100%%", "100%"},
      {"%", ""},
  };
  for (auto c : cases) EXPECT_EQ(TranslateStrftimePattern(c.pattern), c.want) << c.pattern;
}

TEST(FormatSettings, TranslatedPatternsFormatLikeStrftime) {
  TFormatSettings fs;
  fs.DateSeparator = '.';
  // An afternoon hour separates the two clocks: hh gives 01 next to AMPM and 13 without it.
  TDateTime dt = EncodeDateTime(2024, 2, 9, 13, 5, 7, 0);
  EXPECT_EQ(FormatDateTime(TranslateStrftimePattern("%d.%m.%Y"), dt, fs), "09.02.2024");
  EXPECT_EQ(FormatDateTime(TranslateStrftimePattern("%I:%M:%S %p"), dt, fs), "01:05:07 PM");
  EXPECT_EQ(FormatDateTime(TranslateStrftimePattern("%Hh%M"), dt, fs), "13h05");
}

TEST(FormatSettings, CLocaleGivesTheUSDefaults) {
  TFormatSettings c = TFormatSettings::Create("C");
  TFormatSettings defaults;
  // Not the plain translation of the C locale's %m/%d/%y, which would be mm/dd/yy.
  EXPECT_EQ(c.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(c.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(c.ShortTimeFormat, defaults.ShortTimeFormat);
  EXPECT_EQ(c.DateSeparator, '/');
  EXPECT_EQ(c.TimeSeparator, ':');
  EXPECT_EQ(c.DecimalSeparator, '.');
  EXPECT_EQ(c.LongMonthNames[0], "January");
  EXPECT_EQ(c.ShortDayNames[0], "Sun");
  EXPECT_TRUE(Throws([] { TFormatSettings::Create("xx_NOWHERE.UTF-8"); }, typeid(EConvertError),
                     "Locale 'xx_NOWHERE.UTF-8' is not available"));
}

TEST(FormatSettings, ProcessSettingsAreReadOnce) {
  const TFormatSettings& a = FormatSettings();
  // Comparing addresses shows that both calls return the same object, not merely equal settings.
  EXPECT_EQ(&a, &FormatSettings());
  // Whatever the locale, the settings must read back what they write.
  TDateTime dt = EncodeDateTime(2024, 2, 9, 13, 5, 7, 0);
  // The time has zero milliseconds, so text that stops at seconds can still give back the same
  // value.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
}

TEST(FormatSettings, Invariant) {
  TFormatSettings inv = TFormatSettings::Invariant();
  TDateTime dt = EncodeDateTime(2024, 2, 9, 13, 5, 7, 0);
  // Month first: 9 February is written 02/09, which a day-first reader would take for 2 September.
  EXPECT_EQ(DateTimeToStr(dt, inv), "02/09/2024 13:05:07");
  EXPECT_EQ(StrToDateTime("02/09/2024 13:05:07", inv), dt);
}

}  // namespace
