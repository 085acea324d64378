#include "rtl/extended.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using Image = std::array<uint8_t, 10>;

Image ToExt(double d) {
  Image img{};
  rtl::DoubleToExtended(d, img.data());
  return img;
}

Image Ext(uint64_t significand, uint16_t signExp) {
  Image img{};
  for (int i = 0; i < 8; ++i) img[static_cast<size_t>(i)] = static_cast<uint8_t>(significand >> (8 * i));
  img[8] = static_cast<uint8_t>(signExp);
  img[9] = static_cast<uint8_t>(signExp >> 8);
  return img;
}

double FromExt(const Image& img) { return rtl::ExtendedToDouble(img.data()); }
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }
double FromBits(uint64_t b) { return std::bit_cast<double>(b); }

constexpr uint64_t kInt = uint64_t{1} << 63;

TEST(Extended, HandCheckedImages) {
  struct Case { double value; Image image; } cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.5, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F}},
      {3.0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      {-std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
      // Largest double: 53 ones, exponent 1023 + 16383 = 0x43FE.
      {std::numeric_limits<double>::max(), {0, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x43}},
      // Smallest subnormal 2^-1074, normalised: exponent 16383 - 1074 = 0x3BCD.
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
      // Smallest normal 2^-1022: exponent 0x3C01.
      {std::numeric_limits<double>::min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x3C}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToExt(c.value), c.image) << c.value;
    EXPECT_EQ(Bits(FromExt(c.image)), Bits(c.value)) << c.value;
  }
}

TEST(Extended, RandomBitPatternsRoundTripExactly) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 300000; ++i) {
    uint64_t bits = rng();
    // Spread over every exponent class, subnormals and specials included.
    switch (i % 4) {
      case 1: bits &= ~(uint64_t{0x7FF} << 52); break;   // subnormal or zero
      case 2: bits |= uint64_t{0x7FF} << 52; break;      // infinity or NaN
      default: break;
    }
    const uint64_t back = Bits(FromExt(ToExt(FromBits(bits))));
    ASSERT_EQ(back, bits) << std::hex << bits;
  }
}

TEST(Extended, RoundsHalfToEven) {
  const uint16_t one = 0x3FFF;  // exponent of [1, 2)
  struct Case { uint64_t m; double want; } cases[] = {
      {kInt | (uint64_t{1} << 10), 1.0},                                    // 1 + 2^-53: tie, even down
      {kInt | (uint64_t{1} << 10) | 1, 1.0 + 0x1p-52},                      // just above the tie
      {kInt | (uint64_t{1} << 11) | (uint64_t{1} << 10), 1.0 + 0x1p-51},   // tie, odd rounds up
      {kInt | 0x3FF, 1.0},                                                  // below the tie
      {~uint64_t{0}, 2.0},                                                  // carry into the exponent
  };
  for (const auto& c : cases) EXPECT_EQ(FromExt(Ext(c.m, one)), c.want) << std::hex << c.m;
}

TEST(Extended, OutOfRangeBecomesInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FromExt(Ext(kInt, 0x3FFF + 1024)), inf);                 // 2^1024
  EXPECT_EQ(FromExt(Ext(kInt, 0x8000 | 0x7FFE)), -inf);              // the largest extended
  EXPECT_EQ(FromExt(Ext(~uint64_t{0}, 0x3FFF + 1023)), inf);          // rounds up past DBL_MAX
  EXPECT_EQ(FromExt(Ext(~uint64_t{0} << 11, 0x3FFF + 1023)), std::numeric_limits<double>::max());
  EXPECT_EQ(FromExt(Ext(0xFFFFFFFFFFFFFC00, 0x3FFF + 1023)), inf);    // DBL_MAX + half ulp: tie, odd
}

TEST(Extended, TinyValuesRoundToSubnormalsOrZero) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case { uint64_t m; int e; double want; } cases[] = {
      {kInt, -1075, 0.0},                       // half the smallest subnormal: tie to even zero
      {kInt | 1, -1075, tiny},                  // just above half
      {kInt | (kInt >> 1), -1075, tiny},        // 0.75 units
      {kInt | (kInt >> 1), -1074, 2 * tiny},    // 1.5 units: tie, odd rounds up
      {kInt, -1076, 0.0},                       // a quarter unit
      {~uint64_t{0}, -1023, std::numeric_limits<double>::min()},  // rounds up to the smallest normal
      {kInt | (uint64_t{1} << 12), -1023, 0x1p-1023 + tiny},      // exact subnormal
  };
  for (const auto& c : cases) {
    const auto exp = static_cast<uint16_t>(0x3FFF + c.e);
    EXPECT_EQ(Bits(FromExt(Ext(c.m, exp))), Bits(c.want)) << c.e;
    EXPECT_EQ(Bits(FromExt(Ext(c.m, 0x8000 | exp))), Bits(-c.want)) << c.e;  // sign kept, also on 0
  }
  // Extended denormals (exponent field 0) are far below double's range, pseudo-denormals too.
  EXPECT_EQ(Bits(FromExt(Ext(12345, 0))), Bits(0.0));
  EXPECT_EQ(Bits(FromExt(Ext(kInt | 5, 0x8000))), Bits(-0.0));
  EXPECT_EQ(Bits(FromExt(Ext(kInt, 1))), Bits(0.0));
}

TEST(Extended, NaNsStayNaN) {
  // Payload in the bits that double keeps survives; a payload only in the dropped bits must not
  // turn the NaN into an infinity.
  const double payload = FromExt(Ext(kInt | (uint64_t{0x123456789} << 11), 0x7FFF));
  EXPECT_TRUE(std::isnan(payload));
  EXPECT_EQ(Bits(payload) & ((uint64_t{1} << 52) - 1), uint64_t{0x123456789});
  EXPECT_TRUE(std::isnan(FromExt(Ext(kInt | 1, 0x7FFF))));
  EXPECT_TRUE(std::signbit(FromExt(Ext(kInt | 1, 0xFFFF))));
  // Images the x87 unit rejects: pseudo-NaN/infinity and unnormals.
  EXPECT_TRUE(std::isnan(FromExt(Ext(0, 0x7FFF))));
  EXPECT_TRUE(std::isnan(FromExt(Ext(uint64_t{1} << 40, 0x4000))));
}

TEST(Extended, InlineConversionsAgreeWithTheGeneralOnes) {
  // The inline conversions take the common cases themselves; around every boundary they choose
  // between (exponent limits, low significand bits, integer bit) they must give what the general
  // conversions give, bit for bit.
  std::mt19937_64 random(7);
  const uint16_t exps[] = {0, 1, 0x3C00, 0x3C01, 0x3FFF, 0x43FE, 0x43FF, 0x4400, 0x7FFE, 0x7FFF};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    Image inline_{}, general{};
    rtl::DoubleToExtended(std::bit_cast<double>(bits), inline_.data());
    rtl::extended_detail::DoubleToExtended(std::bit_cast<double>(bits), general.data());
    ASSERT_EQ(inline_, general) << std::hex << bits;

    uint64_t m = random();
    if (i % 2) m &= ~uint64_t{0x7FF};   // a double's worth of significand
    if (i % 3) m |= kInt;
    const auto signExp = static_cast<uint16_t>(((i % 5 == 0) ? 0x8000 : 0) | exps[static_cast<size_t>(i) % std::size(exps)]);
    const Image img = Ext(m, signExp);
    ASSERT_EQ(Bits(FromExt(img)), Bits(rtl::extended_detail::ExtendedToDouble(img.data())))
        << std::hex << m << " " << signExp;
  }
}

}  // namespace

