// Numbers and Booleans as text.
#include <cmath>
#include <limits>

#include "rtl/numbertext.h"
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Throws;

namespace {

// Default settings, with a point as decimal separator. They are passed explicitly so that results
// don't depend on the locale of the process.
const TFormatSettings kUS;

// Differs from the defaults in the decimal separator alone.
TFormatSettings Comma() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  return fs;
}

// Runs a table of {text, ok, want} through a Try parser.
template <typename T, typename Case, size_t N, typename Parse>
void CheckParses(const Case (&cases)[N], Parse parse) {
  // A rejected text is checked for the refusal only; its want is a filler, and what the parser
  // left in got is not examined.
  for (const Case& c : cases) {
    T got{};
    EXPECT_EQ(parse(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(NumberText, FloatToStr) {
  // At most 15 significant digits: 1e14 still fits as plain digits, 1e15 needs 16 and switches to
  // an exponent. On the small side 0.0001 stays plain and 0.00001 becomes 1E-5. Negative zero
  // loses its sign.
  struct {
    double v;
    const char* want;
  } cases[] = {{1.5, "1.5"},       {0.1, "0.1"},        {100, "100"},          {-0.0, "0"},
               {1e15, "1E15"},     {1e14, "100000000000000"}, {1e20, "1E20"},  {1.5e-7, "1.5E-7"},
               {0.0001, "0.0001"}, {0.00001, "1E-5"},   {-2.0 / 3, "-0.666666666666667"},
               {123456789.125, "123456789.125"}, {NAN, "NAN"}, {-HUGE_VAL, "-INF"}};
  for (auto c : cases) EXPECT_EQ(FloatToStr(c.v, kUS), c.want) << c.want;
  EXPECT_EQ(FloatToStr(-1.25, Comma()), "-1,25");
  // Widened to double, 0.1f would print as 0.100000001490116, so singles need their own, shorter
  // precision.
  EXPECT_EQ(SingleToStr(0.1f, kUS), "0.1");
  // A float can't hold 16777217 and stores 16777216; seven significant digits then give
  // 1.677722E7.
  EXPECT_EQ(SingleToStr(16777217.0f, kUS), "1.677722E7");
}

TEST(NumberText, Currency) {
  // Currency is an int64_t counting ten-thousandths, so 15000 is 1.5 and -1 is the smallest step
  // below zero.
  EXPECT_EQ(CurrToStr(15000, kUS), "1.5");
  EXPECT_EQ(CurrToStr(-1, kUS), "-0.0001");
  EXPECT_EQ(CurrToStr(0, kUS), "0");
  // The minimum has no positive counterpart in int64_t, so simply negating it to print the digits
  // would overflow.
  EXPECT_EQ(CurrToStr(std::numeric_limits<int64_t>::min(), kUS), "-922337203685477.5808");
  EXPECT_EQ(CurrToStr(12345, Comma()), "1,2345");
  // Ties are judged on the decimal text: 1.00005 is 10000.5 units and goes to the even 10000,
  // 1.00015 is 10001.5 and goes to 10002. Going through a double would blur this, as neither text
  // is exact in binary. The range is lopsided: ...5808 is accepted only with a minus sign.
  struct {
    const char* text;
    bool ok;
    int64_t want;
  } cases[] = {{"0.1", true, 1000},
               {"1.00005", true, 10000},   // half to even: down
               {"1.00015", true, 10002},   // half to even: up
               {"-1.00005", true, -10000},
               {"1.000051", true, 10001},  // above half
               {"5e-5", true, 0},
               {"1.5e-4", true, 2},
               {"1e-9", true, 0},
               {"12E2", true, 12000000},
               {"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
               {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
               {"922337203685477.5808", false, 0},
               {"1e300", false, 0},
               {"1,5", false, 0},
               {"", false, 0}};
  CheckParses<int64_t>(cases, [](const char* t, int64_t& out) { return TryStrToCurr(t, out, kUS); });
}

TEST(NumberText, ParseFloat) {
  // A value too small becomes 0, but one too large is refused. Hex and "inf", which strtod would
  // accept, are refused too.
  struct {
    const char* text;
    bool ok;
    double want;
  } cases[] = {{"1.5", true, 1.5},     {" -1.5e3 ", true, -1500}, {"+.5", true, 0.5}, {"5.", true, 5},
               {"1e-400", true, 0},    {"1e400", false, 0},       {".", false, 0},   {"e5", false, 0},
               {"1.5.2", false, 0},    {"", false, 0},            {"1,5", false, 0}, {"0x10", false, 0},
               {"inf", false, 0},      {"1e", false, 0}};
  CheckParses<double>(cases, [](const char* t, double& out) { return TryStrToFloat(t, out, kUS); });
  double got;
  EXPECT_TRUE(TryStrToFloat("1,5", got, Comma()));
  EXPECT_EQ(got, 1.5);
  // The separator replaces the point rather than adding to it.
  EXPECT_FALSE(TryStrToFloat("1.5", got, Comma()));
  EXPECT_TRUE(Throws([] { StrToFloat("abc", kUS); }, typeid(EConvertError), "'abc' is not a valid floating point value"));
}

TEST(NumberText, ParseInteger) {
  // Decimal text must fit the signed range, while hex is taken as a 64-bit pattern, so sixteen F
  // digits give -1. A sign goes before the $ prefix.
  struct {
    const char* text;
    bool ok;
    int64_t want;
  } cases[] = {{"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
               {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
               {"9223372036854775808", false, 0},
               {"$FF", true, 255},
               {"0x10", true, 16},
               {"-$10", true, -16},
               {"$FFFFFFFFFFFFFFFF", true, -1},
               {" 42 ", true, 42},
               {"12a", false, 0},
               {"1.0", false, 0},
               {"$", false, 0},
               {"", false, 0},
               {"-", false, 0}};
  CheckParses<int64_t>(cases, [](const char* t, int64_t& out) { return TryStrToInt64(t, out); });
  EXPECT_EQ(StrToInt("-2147483648"), std::numeric_limits<int32_t>::min());
  // One above the 32-bit maximum: it would fit in 64 bits, but StrToInt must refuse it rather than
  // cut it.
  EXPECT_TRUE(Throws([] { StrToInt("2147483648"); }, typeid(EConvertError),
                     "'2147483648' is not a valid integer value"));
  EXPECT_TRUE(Throws([] { StrToInt64("abc"); }, typeid(EConvertError), "'abc' is not a valid integer value"));
}

TEST(NumberText, BooleansAndRounding) {
  struct {
    const char* text;
    bool ok, want;
  } cases[] = {{"true", true, true}, {"FALSE", true, false}, {" True ", true, true}, {"1", true, true},
               {"0", true, false},   {"-1", true, true},     {"yes", false, false}, {"", false, false}};
  CheckParses<bool>(cases, [](const char* t, bool& out) { return TryStrToBool(t, out); });
  EXPECT_TRUE(Throws([] { StrToBool("maybe"); }, typeid(EConvertError), "'maybe' is not a valid boolean value"));
  EXPECT_EQ(BoolToStr(true), "True");
  // With false as second argument the result is numeric; the table above shows that "-1" reads
  // back as true.
  EXPECT_EQ(BoolToStr(true, false), "-1");
  // Halves go to the even neighbour: 1.5 and 2.5 both give 2. For -0.5 a result of -0.0 would pass
  // as well, since it compares equal to 0.
  struct {
    double v, want;
  } rounding[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {-2.5001, -3}};
  for (auto r : rounding) EXPECT_EQ(RoundHalfEven(r.v), r.want) << r.v;
}

}  // namespace
