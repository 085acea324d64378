// Extract's format text writes numbers with the table's own format settings: its decimal
// separator, and its thousand separator where the directive groups digits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memtable/grouping.h"
#include "memtable/memtable.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// Copies the list into a vector so that one EXPECT_EQ compares count, order and text together.
std::vector<std::string> lines(const rtl::TStrings& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}

// Two rows feed the formats: one with enough digits to need grouping, one with negative numbers
// and a null date. SetUp leaves the format settings alone, so a test calls useSettings before it
// extracts.
class ExtractDecimalTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.FieldDefs().Add("AMOUNT", db::ftCurrency);
    t.FieldDefs().Add("QTY", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.FieldDefs().Add("WHEN", db::ftDate);
    t.Open();
    // FromCurrency takes ten-thousandths: 12345 is the amount 1.2345, and the -5 of the next row
    // is -0.0005, which is why the AMOUNT case needs four decimals.
    t.AppendRecord({1234567.5, V::FromCurrency(12345), 1200, "a.b", V::FromDateTime(rtl::EncodeDate(2024, 3, 9))});
    t.AppendRecord({-0.25, V::FromCurrency(-5), -3, "c,d", V::Null()});
  }
  // Changes a copy of the table's settings and hands it back, since the table takes them as a
  // whole. The slashes in the date format stand for DateSeparator, so 9 March 2024 comes out as
  // 09.03.2024.
  void useSettings(char decimal, char thousand) {
    rtl::TFormatSettings fs = t.FormatSettings();
    fs.DecimalSeparator = decimal;
    fs.ThousandSeparator = thousand;
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.DateSeparator = '.';
    t.SetFormatSettings(fs);
  }
  TvrlMemTable t;
};

TEST_F(ExtractDecimalTest, NumbersUseTheTablesSeparators) {
  struct Case {
    const char* fields;
    const char* format;
    std::vector<std::string> expected;
  };
  // With no precision given, %f and %n show two decimals; %n also groups, so 1234567.5 becomes
  // 1.234.567,50. With %.3e the mantissa 1.2345675 rounds to 1,235.
  const Case cases[] = {
      {"NUM", "%.2f", {"1234567,50", "-0,25"}},
      {"NUM", "%f", {"1234567,50", "-0,25"}},
      {"NUM", "%n", {"1.234.567,50", "-0,25"}},
      {"NUM", "%.3e", {"1,235E+06", "-2,500E-01"}},
      {"NUM", "%g", {"1234567,5", "-0,25"}},
      {"AMOUNT", "%.4f", {"1,2345", "-0,0005"}},
      // Integers and texts are not numbers with decimals: they stay as they are.
      {"QTY", "%d", {"1200", "-3"}},
      {"NAME", "%s", {"a.b", "c,d"}},
      {"NUM;QTY;NAME", "%.2f|%d|%s", {"1234567,50|1200|a.b", "-0,25|-3|c,d"}},
      {"WHEN:DATE", "%s", {"09.03.2024", ""}},
  };
  useSettings(',', '.');
  for (const Case& c : cases) {
    rtl::TStringList l;
    Grouping(t).Extract(c.fields, l, c.format, false);
    EXPECT_EQ(lines(l), c.expected) << c.fields << " " << c.format;
  }
}

TEST_F(ExtractDecimalTest, ThePeriodWhenTheTableSaysSo) {
  useSettings('.', ' ');
  rtl::TStringList l;
  Grouping(t).Extract("NUM", l, "%n", false);
  EXPECT_EQ(lines(l), (std::vector<std::string>{"1 234 567.50", "-0.25"}));
  // The list still holds the two %n lines; the expected result has just two lines, so Extract must
  // replace what the list held, not append to it.
  Grouping(t).Extract("NUM", l, "%.2f", false);
  EXPECT_EQ(lines(l), (std::vector<std::string>{"1234567.50", "-0.25"}));
}

}  // namespace
