// Currency and BCD field objects keep every decimal of large amounts: the currency field's double
// is made from the amount and read back into it without a rounded product on either way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/rowset.h"

namespace {

class AmountDataSet : public db::TRowsetDataSet {
public:
  AmountDataSet() {
    FieldDefs().Add("C", db::ftCurrency);
    FieldDefs().Add("B", db::ftBCD, 4);
  }
};

class CurrencyExactFieldTest : public ::testing::Test {
protected:
  void SetUp() override {
    ds.Open();
    ds.Append();
  }
  db::TField* f(const char* name) { return ds.FieldByName(name); }
  AmountDataSet ds;
};

struct Amount {
  const char* text;
  int64_t scaled;
};

const Amount kAmounts[] = {
    {"1.2345", 12345},
    {"-0.0001", -1},
    {"30000000000007", 300000000000070000},
    {"-30000000000007", -300000000000070000},
    {"922337203685477", 9223372036854770000},
    {"-922337203685477", -9223372036854770000},
    {"30000000000007.004", 300000000000070040},
    {"123456789012.3456", 1234567890123456},
};

TEST_F(CurrencyExactFieldTest, EveryWriteReadsBackTheAmount) {
  for (const char* name : {"C", "B"}) {
    for (const Amount& a : kAmounts) {
      SCOPED_TRACE(std::string(name) + " " + a.text);
      db::TField* field = f(name);
      field->SetAsCurrency(a.scaled);
      EXPECT_EQ(field->AsCurrency(), a.scaled);
      EXPECT_EQ(field->AsString(), a.text);
      field->SetAsFloat(std::stod(a.text));
      EXPECT_EQ(field->AsCurrency(), a.scaled);
      EXPECT_EQ(field->AsFloat(), std::stod(a.text));
      field->SetAsString(a.text);
      EXPECT_EQ(field->AsCurrency(), a.scaled);
      field->SetAsVariant(rtl::Variant(std::stod(a.text)));
      EXPECT_EQ(field->AsVariant().AsCurrency(), a.scaled);
    }
  }
}

TEST_F(CurrencyExactFieldTest, TheCurrencyFieldHoldsTheNearestDouble) {
  // 30000000000007.0039 and .004 share their nearest double; the field holds that double and
  // reads it as the shorter amount.
  f("C")->SetAsCurrency(300000000000070039);
  double stored = 0;
  uint8_t bytes[8];
  ASSERT_TRUE(f("C")->GetData(bytes));
  std::memcpy(&stored, bytes, 8);
  EXPECT_EQ(stored, std::stod("30000000000007.0039"));
  EXPECT_EQ(f("C")->AsCurrency(), 300000000000070040);
}

}  // namespace
