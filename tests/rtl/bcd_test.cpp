/*
 * Exercises the decimal type that packs up to 64 digits, two per byte, beside a precision byte and
 * a byte for sign and decimal places. Values go in from scaled 64-bit currency, text, doubles or
 * raw bytes, and are read back through the opposite conversion or a comparison. Functions
 * returning bool report bad input or overflow as false, while those returning a value throw
 * EConvertError. Rounding to fewer places sends ties to the even digit, and zero never keeps a
 * sign.
 */
#include "rtl/bcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "rtl/exceptions.h"

namespace {

using rtl::TBcd;

// Throws on malformed text, so a mistyped literal fails the test instead of yielding some value.
TBcd Bcd(const char* text) { return rtl::StrToBcd(text); }

TEST(Bcd, CurrencyImageIsLeftAlignedNibbles) {
  TBcd b;
  ASSERT_TRUE(rtl::CurrencyToBcd(15000, b));  // 1.5000
  // Currency is an integer scaled by 10000, so 15000 means 1.5000. All five digits are kept,
  // trailing zeros included, with four of them after the point.
  EXPECT_EQ(b.Precision, 5);
  EXPECT_EQ(b.SignSpecialPlaces, 4);
  EXPECT_EQ(b.Fraction[0], 0x15);
  EXPECT_EQ(b.Fraction[1], 0x00);
  EXPECT_EQ(b.Fraction[2], 0x00);

  ASSERT_TRUE(rtl::CurrencyToBcd(-1234567, b));  // -123.4567
  EXPECT_EQ(b.Precision, 7);
  // The high bit carries the sign and the low bits the number of places.
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 4);
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x34);
  EXPECT_EQ(b.Fraction[2], 0x56);
  // The seventh digit fills only the high half of the fourth byte; the low half stays zero.
  EXPECT_EQ(b.Fraction[3], 0x70);
  EXPECT_EQ(rtl::BcdToStr(b), "-123.4567");
}

TEST(Bcd, CurrencyRoundTrips) {
  const int64_t values[] = {0, 1, -1, 5, 10000, -15000, 123456789, -99999,
                            std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (int64_t v : values) {
    TBcd b;
    ASSERT_TRUE(rtl::CurrencyToBcd(v, b)) << v;
    // This start value is not among the tested ones, so a conversion that succeeds without writing
    // its result is noticed.
    int64_t back = 42;
    ASSERT_TRUE(rtl::BcdToCurrency(b, back)) << v;
    EXPECT_EQ(back, v);
    EXPECT_TRUE(rtl::IsValidBcd(b));
  }
  TBcd b;
  ASSERT_TRUE(rtl::CurrencyToBcd(std::numeric_limits<int64_t>::min(), b));
  // The magnitude of the minimum is one more than an int64_t can hold, so a plain negation would
  // overflow. This value covers that case.
  EXPECT_EQ(rtl::BcdToStr(b), "-922337203685477.5808");
  ASSERT_TRUE(rtl::CurrencyToBcd(0, b));
  EXPECT_EQ(rtl::BcdToStr(b), "0");
  EXPECT_EQ(b.SignSpecialPlaces & rtl::kBcdSignBit, 0);
}

TEST(Bcd, CurrencyDecimalsAndPrecisionLimits) {
  // Precision limits the digits in total, with the decimals reserved out of it. The value
  // 123450000 is 12345.0000: precision 9 with 4 decimals leaves room for its five integer digits,
  // precision 8 leaves only four.
  struct Case { int64_t scaled; int precision, decimals; bool ok; const char* text; } cases[] = {
      {12345, 32, 2, true, "1.23"},
      {12350, 32, 2, true, "1.24"},   // 1.235: tie, rounds to the even 1.24
      {12250, 32, 2, true, "1.22"},   // 1.225: tie, stays at the even 1.22
      {-25000, 32, 0, true, "-2"},    // -2.5: tie to even
      {5000, 32, 0, true, "0"},       // 0.5 -> 0, and the sign of a zero is dropped
      {123450000, 5, 0, true, "12345"},
      {123450000, 4, 0, false, ""},   // five integer digits do not fit four
      {123450000, 9, 4, true, "12345"},
      {123450000, 8, 4, false, ""},
      {1, 0, 4, false, ""},           // precision out of range
      {1, 65, 4, false, ""},
      {1, 32, 5, false, ""},          // more places than a currency has
      {1, 32, -1, false, ""},
  };
  for (const auto& c : cases) {
    TBcd b{};
    // 77 is no valid precision, so finding it again shows that a failed call did not write to the
    // structure.
    b.Precision = 77;  // untouched on failure
    EXPECT_EQ(rtl::CurrencyToBcd(c.scaled, b, c.precision, c.decimals), c.ok) << c.scaled;
    if (c.ok) {
      EXPECT_EQ(rtl::BcdToStr(b), c.text) << c.scaled;
      EXPECT_LE(b.Precision, c.precision);
    } else {
      EXPECT_EQ(b.Precision, 77);
    }
  }
}

// The negative range reaches one step further than the positive one, so ...5808 fits only with a
// minus sign. The range must be checked after rounding: ...58075 is half a step above the maximum,
// and the tie goes up to the even ...5808.
TEST(Bcd, ToCurrencyRoundsAndReportsOverflow) {
  struct Case { const char* text; bool ok; int64_t want; } cases[] = {
      {"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
      {"922337203685477.5808", false, 0},
      {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
      {"-922337203685477.5809", false, 0},
      {"922337203685477.58075", false, 0},  // rounds up past the maximum
      {"1234567890123456789012345", false, 0},
      {"1.23456", true, 12346},
      {"0.00005", true, 0},    // tie, even
      {"0.00015", true, 2},    // tie, odd rounds up
      {"-0.00015", true, -2},
      {"42", true, 420000},
      {"-0", true, 0},
  };
  for (const auto& c : cases) {
    int64_t out = 0;
    EXPECT_EQ(rtl::BcdToCurrency(Bcd(c.text), out), c.ok) << c.text;
    // Rows that must fail carry a placeholder result of 0, which is not compared.
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

TEST(Bcd, MalformedStructuresAreRejectedNotRead) {
  TBcd good = Bcd("12.5");
  // The valid base has precision 3 and one decimal place. Each copy below breaks exactly one rule.
  TBcd badNibble = good;
  badNibble.Fraction[1] = 0xA0;  // digits 1 2 5: the third one becomes 10
  TBcd tooPrecise = good;
  // One more than the 64 digits the structure can hold, so reading by this precision would run
  // past the digit array.
  tooPrecise.Precision = 65;
  TBcd placesBeyondPrecision = good;
  // Four places cannot come out of three digits.
  placesBeyondPrecision.SignSpecialPlaces = 4;
  TBcd special = good;
  special.SignSpecialPlaces |= rtl::kBcdSpecialBit;
  for (const TBcd& b : {badNibble, tooPrecise, placesBeyondPrecision, special}) {
    EXPECT_FALSE(rtl::IsValidBcd(b));
    int64_t out = 7;
    // The conversion to currency signals a bad structure by returning false, while the functions
    // below have no room for a failure result and throw.
    EXPECT_FALSE(rtl::BcdToCurrency(b, out));
    EXPECT_THROW(rtl::BcdToStr(b), rtl::EConvertError);
    EXPECT_THROW(rtl::BcdToDouble(b), rtl::EConvertError);
    EXPECT_THROW(rtl::BcdCompare(b, good), rtl::EConvertError);
  }
  // Nibbles beyond the precision carry no meaning, whatever they hold.
  TBcd tail = good;
  // Three digits take up the first two bytes only, so byte 20 must not affect validity or text.
  tail.Fraction[20] = 0xFF;
  EXPECT_TRUE(rtl::IsValidBcd(tail));
  EXPECT_EQ(rtl::BcdToStr(tail), "12.5");
}

TEST(Bcd, LeadingBytesWithMissingBytesAsZero) {
  TBcd full;
  ASSERT_TRUE(rtl::CurrencyToBcd(-1234567, full));
  uint8_t bytes[sizeof(TBcd)];
  std::memcpy(bytes, &full, sizeof bytes);
  const TBcd from18 = rtl::BcdFromLeadingBytes(bytes, 18);  // what a filter constant holds
  int64_t v = 0;
  ASSERT_TRUE(rtl::BcdToCurrency(from18, v));
  EXPECT_EQ(v, -1234567);
  // Eighteen bytes are precision, sign and sixteen digit bytes, indexes 0 to 15. Index 16 is the
  // first that has to be filled with zero.
  EXPECT_EQ(from18.Fraction[16], 0);

  // Cut inside the digits: the missing digits read as zeros.
  const TBcd from3 = rtl::BcdFromLeadingBytes(bytes, 3);  // precision, sign/places, "12"
  // Precision 7 and four places survive the cut, so the digits read 1200000, which is 120.0000.
  EXPECT_EQ(rtl::BcdToStr(from3), "-120");
  // Nothing at all is the null BCD, which is zero.
  const TBcd none = rtl::BcdFromLeadingBytes(nullptr, 18);
  ASSERT_TRUE(rtl::BcdToCurrency(none, v));
  EXPECT_EQ(v, 0);
  // More bytes than the structure: only the structure is read.
  uint8_t big[64] = {};
  std::memcpy(big, &full, sizeof full);
  big[40] = 0xEE;
  // Byte 40 lies past the end of the structure, so its value must make no difference.
  EXPECT_EQ(rtl::BcdCompare(rtl::BcdFromLeadingBytes(big, sizeof big), full), 0);
}

TEST(Bcd, TextRoundTripsAndErrors) {
  struct Case { const char* in; const char* out; } ok[] = {
      {"0", "0"}, {"-0", "0"}, {" -0012.3400 ", "-12.34"}, {"+7", "7"}, {".5", "0.5"},
      {"5.", "5"}, {"0.000001", "0.000001"},
      {"1234567890123456789012345678901234567890123456789012345678901234",
       "1234567890123456789012345678901234567890123456789012345678901234"},
      {"0.000000000000000000000000000000000000000000000000000000000000001",  // 63 places
       "0.000000000000000000000000000000000000000000000000000000000000001"},
  };
  // Output is normalised: surrounding blanks, a plus sign, needless zeros and a bare trailing
  // point all disappear, as " -0012.3400 " becomes "-12.34".
  for (const auto& c : ok) EXPECT_EQ(rtl::BcdToStr(Bcd(c.in)), c.out) << c.in;

  // The last two fail on size alone: 65 digits, and one decimal place more than the 63 accepted
  // above.
  const char* bad[] = {"", "  ", "abc", "1.2.3", "--1", "1-", "1e5", "+", ".",
                       "12345678901234567890123456789012345678901234567890123456789012345",
                       "0.0000000000000000000000000000000000000000000000000000000000000001"};
  for (const char* text : bad) {
    TBcd b;
    EXPECT_FALSE(rtl::TryStrToBcd(text, b)) << text;
    EXPECT_THROW(rtl::StrToBcd(text), rtl::EConvertError) << text;
  }
  try {
    rtl::StrToBcd("abc");
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid BCD value");
  }
  // The separator has to be given to both calls, since parsing does not store it in the value.
  EXPECT_EQ(rtl::BcdToStr(rtl::StrToBcd("-3,25", ','), ','), "-3,25");
}

TEST(Bcd, DoubleConversions) {
  EXPECT_EQ(rtl::BcdToDouble(Bcd("1.5")), 1.5);
  EXPECT_EQ(rtl::BcdToDouble(Bcd("0.1")), 0.1);
  EXPECT_EQ(rtl::BcdToDouble(Bcd("-123.456")), -123.456);
  // The sign bit is tested directly because -0.0 compares equal to 0.0.
  EXPECT_FALSE(std::signbit(rtl::BcdToDouble(Bcd("-0.00"))));

  // Values too small for the available places become zero and still succeed, as 1e-70 does. The
  // digits are the short decimal form, so 0.1 does not expand into its long binary value.
  struct Case { double in; const char* out; } ok[] = {
      {0.1, "0.1"}, {-2.5, "-2.5"}, {1e20, "100000000000000000000"}, {0.0, "0"}, {-0.0, "0"},
      {1e-70, "0"}, {5e-324, "0"}, {123456.789, "123456.789"},
      {1e-60, "0.000000000000000000000000000000000000000000000000000000000001"},
  };
  for (const auto& c : ok) {
    TBcd b;
    ASSERT_TRUE(rtl::DoubleToBcd(c.in, b)) << c.in;
    EXPECT_EQ(rtl::BcdToStr(b), c.out) << c.in;
  }
  // 1e70 needs 71 digits and -1e65 needs 66, both above the limit of 64. Infinity and NaN have no
  // decimal form.
  const double bad[] = {1e70, -1e65, std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (double d : bad) {
    TBcd b;
    EXPECT_FALSE(rtl::DoubleToBcd(d, b)) << d;
  }
  // Doubles with up to 15 significant digits come back unchanged.
  for (double d : {3.14159, -2718.28, 1e15, 0.000123}) {
    TBcd b;
    ASSERT_TRUE(rtl::DoubleToBcd(d, b));
    EXPECT_EQ(rtl::BcdToDouble(b), d);
  }
}

// Digits are lined up at the decimal point before comparing, so stored trailing zeros do not
// matter and 0.05 is below 0.5 although both hold a 5.
TEST(Bcd, CompareIsNumeric) {
  struct Case { const char* a; const char* b; int want; } cases[] = {
      {"1.50", "1.5", 0}, {"-0", "0", 0}, {"-1", "1", -1}, {"0.05", "0.5", -1},
      {"10", "9.99", 1}, {"-10", "-9.99", -1}, {"007", "7.000", 0}, {"0.0001", "0", 1},
      {"-0.0001", "0", -1}, {"123.456", "123.457", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::BcdCompare(Bcd(c.a), Bcd(c.b)), c.want) << c.a << " " << c.b;
    // Swapping the operands must flip the sign of the result, and equal values must give 0 both
    // ways.
    EXPECT_EQ(rtl::BcdCompare(Bcd(c.b), Bcd(c.a)), -c.want) << c.b << " " << c.a;
  }
}

}  // namespace
