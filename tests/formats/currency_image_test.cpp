// Currency and BCD values in the binary image: written as the 80-bit float nearest to the
// four-decimal amount, read back into the amount itself; floats of older images and of other
// tags are read at their exact value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "format_support.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"
#include "rtl/extended.h"

namespace {

using namespace vrl;
using namespace fmttest;

// Round trips run through a memory stream: a table is filled and saved, the stream is rewound, and
// a second table that starts without field definitions loads it and takes its fields from the
// image. Amounts are handled as int64 counts of ten-thousandths, so 12345 stands for 1.2345. The
// remaining tests work on the bytes themselves: one searches a saved image for an expected
// encoding, the others splice a hand-built tagged value into a saved image and load that, which
// gives either an amount or a read error.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

void defineAmounts(TvrlCustomMemTable& t) {
  t.FieldDefs().Add("N", db::ftInteger);
  t.FieldDefs().Add("C", db::ftCurrency);
  t.FieldDefs().Add("B", db::ftBCD, 4);
}

struct Row {
  int64_t c;  // for the currency field: amounts its double tells apart
  int64_t b;  // for the BCD field: any amount
};

// Rewinds first, because saving leaves the position at the end of the image. N is not returned;
// rows are matched by their order alone.
std::vector<Row> amountsBack(rtl::TMemoryStream& s) {
  TvrlMemTable back;
  TvrlBinaryStreamFormat format;
  s.SetPosition(0);
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  std::vector<Row> out;
  for (back.First(); !back.Eof(); back.Next())
    out.push_back({back.FieldByName("C")->AsCurrency(), back.FieldByName("B")->AsCurrency()});
  return out;
}

TEST(CurrencyImage, AmountsComeBackExactly) {
  // Near the int64 limits an amount is about 922337203685477.58, between 2^49 and 2^50. A 64-bit
  // significand has steps of 2^-14 (about 0.00006) there, so the nearest float is off by at most
  // 0.00003 and rounding to four decimals restores the amount. A double has steps of 0.125 there,
  // which is why the c column uses values such as 922337203685477.5 while b can hold kMax itself.
  const std::vector<Row> rows = {
      {12345, 12345},
      {300000000000070000, 300000000000070039},
      {-300000000000070000, -300000000000070039},
      {300000000000070040, 300000000000070625},
      {9223372036854770000, kMax},
      {-9223372036854770000, kMin},
      {9223372036854775000, 9223372036854775807 - 10000},
      {1, -1},
  };
  TvrlMemTable t;
  defineAmounts(t);
  t.Open();
  int n = 0;
  for (const Row& r : rows) {
    t.Append();
    t.FieldByName("N")->SetAsInteger(++n);
    t.FieldByName("C")->SetAsCurrency(r.c);
    t.FieldByName("B")->SetAsCurrency(r.b);
    t.Post();
  }
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  const std::vector<Row> back = amountsBack(s);
  // Fatal on a mismatch, since the loop below indexes back by the positions of rows.
  ASSERT_EQ(back.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back[i].c, rows[i].c) << i;
    EXPECT_EQ(back[i].b, rows[i].b) << i;
  }
}

// One currency field holding 1.5, saved with every option at its default.
Bytes oneAmountImage() {
  TvrlMemTable t;
  t.FieldDefs().Add("C", db::ftCurrency);
  t.Open();
  t.Append();
  t.FieldByName("C")->SetAsCurrency(15000);
  t.Post();
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  return StreamBytes(s);
}

// The image with its value (1.5 as tag 5) replaced by `value`, loaded; the amount read.
int64_t loadAmount(const Bytes& value) {
  Bytes image = oneAmountImage();
  const Bytes onePointFive = Image("05 00 00 00 00 00 00 00 C0 FF 3F");
  const auto at = std::search(image.begin(), image.end(), onePointFive.begin(), onePointFive.end());
  EXPECT_NE(at, image.end());
  // Kept as an index because erase invalidates the iterator. The new value may differ in length
  // from the 11 bytes it replaces (an int8 takes 2), hence erase and insert instead of
  // overwriting.
  const auto pos = at - image.begin();
  image.erase(image.begin() + pos, image.begin() + pos + static_cast<std::ptrdiff_t>(onePointFive.size()));
  image.insert(image.begin() + pos, value.begin(), value.end());
  rtl::TMemoryStream s;
  s.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  s.SetPosition(0);
  TvrlMemTable t;
  TvrlBinaryStreamFormat format;
  vrl::Persistence(t).LoadFromStreamViaFormat(s, &format);
  t.First();
  return t.FieldByName("C")->AsCurrency();
}

// Copies the payload as it lies in memory, so numbers enter the image in the machine's own byte
// order.
Bytes tagged(uint8_t tag, const void* payload, size_t n) {
  Bytes out{tag};
  const auto* p = static_cast<const uint8_t*>(payload);
  out.insert(out.end(), p, p + n);
  return out;
}

// A double carries 53 significant bits, so the low 11 bits of the widened 64-bit significand are
// zero.
Bytes widenedDouble(double d) {
  uint8_t x[10];
  rtl::DoubleToExtended(d, x);
  return tagged(0x05, x, 10);
}

TEST(CurrencyImage, TheNearest80BitFloatOfTheAmountIsWritten) {
  // 1.2345 to 64 bits, not a double widened (whose significand ends 00 68).
  TvrlMemTable t;
  t.FieldDefs().Add("C", db::ftCurrency);
  t.Open();
  t.Append();
  t.FieldByName("C")->SetAsCurrency(12345);
  t.Post();
  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  const Bytes expected = Image("05 7F 6A BC 74 93 18 04 9E FF 3F");
  const Bytes all = StreamBytes(s);
  EXPECT_NE(std::search(all.begin(), all.end(), expected.begin(), expected.end()), all.end()) << Hex(all);
}

TEST(CurrencyImage, FloatsOfEveryTagAreTakenAtTheirExactValue) {
  // The largest whole amount that fits: times 10000 it is 9223372036854770000, while one more
  // would pass kMax.
  const int64_t big = 922337203685477;
  const double d = 30000000000007.0;
  const int32_t i32 = -123456;
  const int16_t i16 = 300;
  // Whole numbers are scaled on reading, so the int32 -123456 becomes -1234560000.
  const struct { const char* what; Bytes value; int64_t scaled; } cases[] = {
      {"older image: 1.2345 as a widened double", widenedDouble(1.2345), 12345},
      {"older image: 30000000000007 as a widened double", widenedDouble(30000000000007.0), 300000000000070000},
      {"older image: 922337203685477 as a widened double", widenedDouble(922337203685477.0), 9223372036854770000},
      {"80-bit 1.2345", Image("05 7F 6A BC 74 93 18 04 9E FF 3F"), 12345},
      {"double", tagged(21, &d, 8), 300000000000070000},
      {"int64", tagged(19, &big, 8), 9223372036854770000},
      {"int32", tagged(4, &i32, 4), -1234560000},
      {"int16", tagged(3, &i16, 2), 3000000},
      {"int8", Image("02 F9"), -70000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loadAmount(c.value), c.scaled);
  }
}

TEST(CurrencyImage, FloatsBeyondTheRangeAreRefused) {
  // Fits an int64 as it stands, but not once multiplied by 10000. The same limit rules out 2^50,
  // which would scale to about 1.126e19 against a kMax of about 9.22e18.
  const int64_t huge = int64_t{1} << 62;
  const struct { const char* what; Bytes value; } cases[] = {
      {"2^50", Image("05 00 00 00 00 00 00 00 80 31 40")},
      {"infinity", Image("05 00 00 00 00 00 00 00 80 FF 7F")},
      {"NaN", Image("05 01 00 00 00 00 00 00 C0 FF 7F")},
      {"unnormal", Image("05 01 00 00 00 00 00 00 00 FF 3F")},
      {"int64 2^62", tagged(19, &huge, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)loadAmount(c.value);
      // Reached when the load returns normally; it records the failure without leaving the loop,
      // so later cases still run.
      ADD_FAILURE() << "no error";
    } catch (const rtl::EReadError& e) {
      EXPECT_STREQ(e.what(), "Invalid property value");
    }
  }
}

}  // namespace
