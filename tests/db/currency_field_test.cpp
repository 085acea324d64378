// A currency field holds a double but is read as currency: values beyond the currency range are
// refused when written, as integer and BCD fields refuse theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "db/rowset.h"

namespace {

// The fields are defined in the constructor because Open builds the field objects from these
// definitions. The integer and BCD columns are there to compare their refusals with the currency
// field's.
class CurrencyDataSet : public db::TRowsetDataSet {
public:
  CurrencyDataSet() {
    FieldDefs().Add("C", db::ftCurrency);
    FieldDefs().Add("I", db::ftInteger);
    FieldDefs().Add("B", db::ftBCD, 4);
  }
};

class CurrencyFieldTest : public ::testing::Test {
protected:
  // Append needs an open dataset and leaves a new row in edit state, so the tests can write fields
  // directly; they never post it.
  void SetUp() override {
    ds.Open();
    ds.Append();
  }
  db::TField* c() { return ds.FieldByName("C"); }
  CurrencyDataSet ds;
};

TEST_F(CurrencyFieldTest, OutOfRangeValuesRaiseTheOverflowError) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { const char* what; std::function<void()> write; const char* message; };
  // Currency is a 64-bit integer counting ten-thousandths, so its limit is about
  // 922337203685477.58. 1e15 would need 1e19, past the int64 maximum of about 9.22e18. 1 << 60
  // fits an int64 but not once multiplied by 10000. The message names the type the value was
  // written as.
  const Case cases[] = {
      {"AsFloat 1e15", [&] { c()->SetAsFloat(1e15); }, "Overflow while converting variant of type (Double) into type (Currency)"},
      {"AsFloat 1e300", [&] { c()->SetAsFloat(1e300); }, "Overflow while converting variant of type (Double) into type (Currency)"},
      {"AsFloat inf", [&] { c()->SetAsFloat(inf); }, "Overflow while converting variant of type (Double) into type (Currency)"},
      {"AsFloat -inf", [&] { c()->SetAsFloat(-inf); }, "Overflow while converting variant of type (Double) into type (Currency)"},
      {"AsFloat NaN", [&] { c()->SetAsFloat(nan); }, "Overflow while converting variant of type (Double) into type (Currency)"},
      {"AsString", [&] { c()->SetAsString("1e15"); }, "Overflow while converting variant of type (String) into type (Currency)"},
      {"AsLargeInt", [&] { c()->SetAsLargeInt(int64_t{1} << 60); }, "Overflow while converting variant of type (Int64) into type (Currency)"},
  };
  for (const Case& k : cases) {
    // Each case starts from a known 2.5, read back below as 25000, so a refused write that still
    // changed the field shows up.
    c()->SetAsFloat(2.5);
    try {
      k.write();
      ADD_FAILURE() << k.what << ": no error";
    } catch (const rtl::EVariantOverflowError& e) {
      EXPECT_STREQ(e.what(), k.message) << k.what;
    }
    EXPECT_EQ(c()->AsCurrency(), 25000) << k.what << ": the value was left as it was";
  }
  // Integer and BCD fields refuse what no conversion can hold with the same error.
  EXPECT_THROW(ds.FieldByName("I")->SetAsFloat(1e300), rtl::EVariantOverflowError);
  EXPECT_THROW(ds.FieldByName("B")->SetAsFloat(1e15), rtl::EVariantOverflowError);
}

TEST_F(CurrencyFieldTest, TheEdgesOfTheRangeAreKept) {
  // The largest whole amount in range and the smallest step, 0.0001, which scales to 1.
  const struct { double v; int64_t scaled; } edges[] = {
      {922337203685477.0, 9223372036854770000}, {-922337203685477.0, -9223372036854770000},
      {0.0001, 1}, {-0.0001, -1}};
  for (const auto& e : edges) {
    c()->SetAsFloat(e.v);
    EXPECT_EQ(c()->AsCurrency(), e.scaled) << e.v;
    EXPECT_DOUBLE_EQ(c()->AsFloat(), e.v);
  }
}

TEST_F(CurrencyFieldTest, OutOfRangeBytesReadAsTheirMagnitude) {
  const double raw = 1e15;
  uint8_t bytes[8];
  std::memcpy(bytes, &raw, 8);
  c()->SetData(bytes);   // not through a conversion: nothing checks the range here
  const rtl::Variant v = c()->AsVariant();
  // 1e15 has no currency form, so the variant falls back to a double.
  EXPECT_EQ(v.Type(), rtl::varDouble);
  EXPECT_DOUBLE_EQ(v.AsDouble(), 1e15);
  // Scaled to 1e19 and wrapped into 64 bits, the value would turn negative.
  EXPECT_GT(c()->AsFloat(), 0);
}

}  // namespace
