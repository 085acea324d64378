// Large currency amounts in the table: populated into records, read through field objects and
// compared with filter constants, every decimal a double can tell apart is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memtable/memtable.h"

namespace {

using namespace vrl;

// Each test starts from a fresh open table where one amount can go into both a currency field C
// and a four-decimal BCD field B, with N numbering the rows. Expected amounts are int64 counts of
// ten-thousandths: 30000000000007.004 is 300000000000070040.
class CurrencyExactTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("N", db::ftInteger);
    t.FieldDefs().Add("C", db::ftCurrency);
    t.FieldDefs().Add("B", db::ftBCD, 4);
    t.Open();
  }
  db::TField* f(const char* name) { return t.FieldByName(name); }
  // Returns the N values in walk order, so a filter's result compares as a list; the walk leaves
  // the cursor at the end.
  std::vector<int> visible() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(f("N")->AsInteger());
    return out;
  }
  TvrlMemTable t;
};

TEST_F(CurrencyExactTableTest, PopulateFieldKeepsTheAmount) {
  // 922337203685477 scales to 9223372036854770000, just under the int64 maximum of
  // 9223372036854775807.
  const struct { rtl::Variant in; int64_t scaled; } cases[] = {
      {rtl::Variant::FromCurrency(300000000000070000), 300000000000070000},
      {rtl::Variant(30000000000007.0), 300000000000070000},
      {rtl::Variant("30000000000007"), 300000000000070000},
      {rtl::Variant::FromCurrency(9223372036854770000), 9223372036854770000},
      {rtl::Variant(922337203685477.0), 9223372036854770000},
      {rtl::Variant::FromCurrency(-9223372036854770000), -9223372036854770000},
      {rtl::Variant::FromCurrency(300000000000070040), 300000000000070040},
      {rtl::Variant(1.2345), 12345},
  };
  int n = 0;
  for (const auto& c : cases) {
    t.Append();
    f("N")->SetAsInteger(++n);
    // PopulateField is handed the record being appended, so it has to run between Append and Post;
    // the reads after Post see the posted row.
    t.Engine().PopulateField(t.GetActiveRecord(), f("C"), c.in);
    t.Engine().PopulateField(t.GetActiveRecord(), f("B"), c.in);
    t.Post();
    EXPECT_EQ(f("C")->AsCurrency(), c.scaled) << c.in.AsString();
    EXPECT_EQ(f("B")->AsCurrency(), c.scaled) << c.in.AsString();
  }
}

TEST_F(CurrencyExactTableTest, FilterConstantsMeetTheAmountsTheFieldsHold) {
  // The first two amounts differ by 0.0040, about one step of a double at this size (2^-8, or
  // 0.0039).
  const int64_t amounts[] = {300000000000070040, 300000000000070000, 9223372036854770000, -9223372036854770000};
  int n = 0;
  for (int64_t a : amounts) {
    t.Append();
    f("N")->SetAsInteger(++n);
    f("C")->SetAsCurrency(a);
    f("B")->SetAsCurrency(a);
    t.Post();
  }
  const struct { const char* filter; std::vector<int> rows; } cases[] = {
      {"C = 30000000000007.004", {1}},
      {"C = 30000000000007", {2}},
      {"C > 30000000000007", {1, 3}},
      {"C >= 30000000000007.004 and C < 922337203685477", {1}},
      {"C = 922337203685477", {3}},
      {"C = -922337203685477", {4}},
      {"C < -922337203685476", {4}},
      {"B = 30000000000007.004", {1}},
      {"B = 922337203685477", {3}},
      {"B > 30000000000007", {1, 3}},
  };
  for (const auto& c : cases) {
    // From the second case on, the text changes while filtering is already on, so the new text
    // must take effect then.
    t.SetFilterText(c.filter);
    t.SetFiltered(true);
    EXPECT_EQ(visible(), c.rows) << c.filter;
  }
}

}  // namespace
