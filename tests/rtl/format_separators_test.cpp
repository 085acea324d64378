// Format with format settings: numbers take the settings' decimal and thousand separators; the
// forms without settings keep the period and the comma.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "rtl/format.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"

namespace {

using rtl::Format;
using rtl::FormatArg;

// Formats with default settings in which just the two separators are replaced. The arguments come
// in by value, so the span handed to Format views a vector that lives until the call returns.
std::string withSettings(const char* fmt, std::vector<FormatArg> args, char decimal, char thousand) {
  rtl::TFormatSettings fs;
  fs.DecimalSeparator = decimal;
  fs.ThousandSeparator = thousand;
  return Format(fmt, std::span<const FormatArg>(args), fs);
}

TEST(FormatSeparators, NumbersTakeTheSettingsSeparators) {
  struct Case {
    const char* fmt;
    std::vector<FormatArg> args;
    char decimal, thousand;
    const char* expected;
  };
  // In the padded row, -3.25 is exactly halfway between two one-digit results and the even digit
  // is expected; "-3,2" is four characters, so six spaces bring it to width 10.
  const Case cases[] = {
      {"%.2f", {1234.5}, ',', '.', "1234,50"},
      {"%n", {1234567.891}, ',', '.', "1.234.567,89"},
      {"%.0n", {-1234567.0}, ',', '.', "-1.234.567"},
      {"%m", {1000.0}, ',', ' ', "1 000,00"},
      {"%.2e", {0.000125}, ',', '.', "1,25E-04"},
      {"%g", {2.5}, ',', '.', "2,5"},
      {"%10.1f|", {-3.25}, ',', '.', "      -3,2|"},
      {"%f", {2}, ',', '.', "2,00"},              // an integer argument to a decimal directive
      {"%d %s %.1f", {1000, "1.5", 1.5}, ',', '.', "1000 1.5 1,5"},   // only decimals change
      {"%n", {1234.5}, '.', ',', "1,234.50"},
  };
  // Two rows share "%n", so the format printed on failure does not identify the row; the expected
  // text does.
  for (const Case& c : cases) EXPECT_EQ(withSettings(c.fmt, c.args, c.decimal, c.thousand), c.expected) << c.fmt;
}

TEST(FormatSeparators, WithoutSettingsThePeriodAndTheComma) {
  EXPECT_EQ(Format("%n", {1234567.891}), "1,234,567.89");
  EXPECT_EQ(Format("%.1f", {2.5}), "2.5");
}

TEST(FormatSeparators, BadDirectivesFailAsWithoutSettings) {
  // A fraction is not rounded to suit an integer directive, though the reverse, an integer for %f,
  // is accepted above.
  EXPECT_THROW(withSettings("%d", {1.5}, ',', '.'), rtl::EConvertError);
  EXPECT_THROW(withSettings("%f", {}, ',', '.'), rtl::EConvertError);
}

}  // namespace
