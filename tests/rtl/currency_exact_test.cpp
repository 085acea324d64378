// Currency (a 64-bit integer scaled by 10000) against doubles: each way converts exactly, so
// amounts of 1e12 and above keep their decimals.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/currency.h"
#include "rtl/exceptions.h"
#include "rtl/extended.h"
#include "rtl/variant.h"

namespace {

// The double nearest to a decimal text, as the C++ library rounds it (correctly).
double nearest(const std::string& text) {
  double d = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  EXPECT_EQ(r.ec, std::errc()) << text;
  return d;
}

struct Amount {
  const char* text;   // the amount as a decimal
  int64_t scaled;     // the same, scaled by 10000
};

// Amounts a double tells apart from their neighbours four decimals away, up to the ends of the
// currency range; the large ones are those a double product used to round.
const Amount kAmounts[] = {
    {"0", 0},
    {"0.0001", 1},
    {"-0.0001", -1},
    {"1.2345", 12345},
    {"0.1", 1000},
    {"123456789.0123", 1234567890123},
    {"123456789012.3456", 1234567890123456},
    {"30000000000007", 300000000000070000},
    {"-30000000000007", -300000000000070000},
    {"30000000000007.004", 300000000000070040},
    {"922337203685477", 9223372036854770000},
    {"-922337203685477", -9223372036854770000},
    {"922337203685477.5", 9223372036854775000},
};

TEST(CurrencyExact, ADoubleBecomesTheAmountItStandsFor) {
  for (const Amount& a : kAmounts) {
    EXPECT_EQ(rtl::Variant(nearest(a.text)).AsCurrency(), a.scaled) << a.text;
    EXPECT_EQ(rtl::Variant::FromDateTime(nearest(a.text)).AsCurrency(), a.scaled) << a.text;
  }
}

TEST(CurrencyExact, AnAmountBecomesTheNearestDouble) {
  for (const Amount& a : kAmounts) {
    const rtl::Variant c = rtl::Variant::FromCurrency(a.scaled);
    EXPECT_EQ(c.AsDouble(), nearest(a.text)) << a.text;
    // ... and back: the amount survives a stay in a double.
    EXPECT_EQ(rtl::Variant(c.AsDouble()).AsCurrency(), a.scaled) << a.text;
    // A double compares with an amount by the double the amount makes.
    EXPECT_TRUE(c == rtl::Variant(nearest(a.text))) << a.text;
  }
  // Amounts of more digits than a double holds still become their nearest double.
  const struct { int64_t scaled; const char* text; } wide[] = {
      {300000000000070039, "30000000000007.0039"},
      {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
      {9007199254740993, "900719925474.0993"},
  };
  for (const auto& w : wide)
    EXPECT_EQ(rtl::Variant::FromCurrency(w.scaled).AsDouble(), nearest(w.text)) << w.text;
}

TEST(CurrencyExact, RoundingToFourPlacesIsHalfToEvenOnTheDecimal) {
  const struct { double value; int64_t scaled; } cases[] = {
      {0.00005, 0},       // half: to the even 0
      {0.00015, 2},       // half: to the even 2
      {-0.00015, -2},
      {0.00006, 1},
      {2.71828182845, 27183},
      {1e-300, 0},
      {-0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::Variant(c.value).AsCurrency(), c.scaled) << c.value;
}

TEST(CurrencyExact, DoublesBeyondTheRangeRaiseTheOverflowError) {
  for (double d : {922337203685477.6, -922337203685477.6, 1e15, 1e300, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW((void)rtl::Variant(d).AsCurrency(), rtl::EVariantOverflowError) << d;
}

// The text of an amount: its integer part, a point and four decimals.
std::string amountText(int64_t scaled) {
  const uint64_t mag = scaled < 0 ? uint64_t{0} - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char frac[8];
  std::snprintf(frac, sizeof frac, "%04u", static_cast<unsigned>(mag % 10000));
  return (scaled < 0 ? "-" : "") + std::to_string(mag / 10000) + "." + frac;
}

// Amounts over the whole range: every power of two and its neighbours, the ends, and a sweep of
// pseudo-random magnitudes of every width.
std::vector<int64_t> sampleAmounts() {
  std::vector<int64_t> out = {0, 1, -1, 5000, 15000, 9999, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1};
  for (int b = 0; b < 63; ++b)
    for (int64_t d : {-1, 0, 1}) {
      out.push_back((int64_t{1} << b) + d);
      out.push_back(-((int64_t{1} << b) + d));
    }
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const int width = 1 + i % 63;
    const auto v = static_cast<int64_t>(x >> (64 - width));
    out.push_back(i % 2 ? -v : v);
  }
  return out;
}

TEST(CurrencyExact, EveryAmountSurvivesItsExtended) {
  for (int64_t c : sampleAmounts()) {
    uint8_t x[10];
    rtl::CurrencyToExtended(c, x);
    int64_t back = 0;
    ASSERT_TRUE(rtl::TryExtendedToCurrency(x, back)) << c;
    ASSERT_EQ(back, c);
    ASSERT_EQ(rtl::ExtendedToDouble(x), nearest(amountText(c))) << c;
    ASSERT_EQ(rtl::CurrencyToDouble(c), nearest(amountText(c))) << c;
    if constexpr (std::numeric_limits<long double>::digits == 64) {
      // The x87 long double is this image; the C library reads a text into its nearest one.
      const long double expected = std::strtold(amountText(c).c_str(), nullptr);
      uint8_t e[10] = {};
      std::memcpy(e, &expected, 10);
      if (c == 0) e[9] = 0;  // "-0.0000" is never made
      ASSERT_EQ(std::memcmp(x, e, 10), 0) << amountText(c);
    }
    // A double tells amounts apart up to about 4.5e11; there the amount comes back from it too.
    if (c > -4000000000000000 && c < 4000000000000000) {
      int64_t fromDouble = 0;
      ASSERT_TRUE(rtl::TryDoubleToCurrency(rtl::CurrencyToDouble(c), fromDouble)) << c;
      ASSERT_EQ(fromDouble, c);
    }
  }
}

TEST(CurrencyExact, AnExtendedIsTakenAtItsExactValueTimes10000) {
  // Images as rtl/extended.h lays them out: the significand, then sign and exponent.
  auto image = [](uint64_t significand, uint16_t signExp) {
    std::array<uint8_t, 10> x{};
    std::memcpy(x.data(), &significand, 8);
    std::memcpy(x.data() + 8, &signExp, 2);
    return x;
  };
  auto widened = [](double d) {
    std::array<uint8_t, 10> x{};
    rtl::DoubleToExtended(d, x.data());
    return x;
  };
  constexpr uint64_t kOne = uint64_t{1} << 63;
  const struct { const char* what; std::array<uint8_t, 10> x; bool ok; int64_t scaled; } cases[] = {
      {"0", image(0, 0), true, 0},
      {"-0", image(0, 0x8000), true, 0},
      {"1", image(kOne, 16383), true, 10000},
      {"-1", image(kOne, 0x8000 | 16383), true, -10000},
      {"half of 1/10000: to the even 0", image(kOne, 16383 - 15) /* 2^-15 */, true, 0},
      {"a double 1.2345 widened (older images)", widened(1.2345), true, 12345},
      {"a double 30000000000007 widened", widened(30000000000007.0), true, 300000000000070000},
      {"a double 922337203685477 widened", widened(922337203685477.0), true, 9223372036854770000},
      {"2^49", image(kOne, 16383 + 49), true, int64_t{5629499534213120000}},
      {"-2^63 / 10000 exactly", image(0xD1B71758E219652CULL, 0x8000 | (16383 + 49)), true,
       std::numeric_limits<int64_t>::min()},
      {"2^50: beyond", image(kOne, 16383 + 50), false, 0},
      {"2^63", image(kOne, 16383 + 63), false, 0},
      {"2^16000", image(kOne, 16383 + 16000), false, 0},
      {"a denormal", image(1, 0), true, 0},
      {"a pseudo denormal", image(kOne, 0), true, 0},
      {"infinity", image(kOne, 0x7FFF), false, 0},
      {"NaN", image(kOne | 1, 0x7FFF), false, 0},
      {"pseudo infinity", image(0, 0x7FFF), false, 0},
      {"unnormal", image(1, 16383), false, 0},
  };
  for (const auto& c : cases) {
    int64_t out = 77;
    EXPECT_EQ(rtl::TryExtendedToCurrency(c.x.data(), out), c.ok) << c.what;
    EXPECT_EQ(out, c.ok ? c.scaled : 77) << c.what;
  }
}

}  // namespace
