#pragma once
// The 80-bit extended-precision float of the binary formats, converted to and from double.
//
// Byte image (little-endian): bytes 0-7 the 64-bit significand with an explicit integer bit
// (bit 63), bytes 8-9 a word holding the sign (bit 15) and the exponent (bits 0-14, bias 16383).
//
// Every double converts exactly (normals, subnormals, signed zeros, infinities; a NaN keeps its
// sign, its quiet bit and its payload bits). The way back rounds the 64-bit significand to 53 bits
// half to even; values beyond double's range become the infinity of their sign, values below its
// smallest subnormal round to a subnormal or a signed zero. Non-canonical images (integer bit
// clear with a non-zero exponent, "pseudo" denormals, infinities or NaNs) are read the way the
// x87 unit reads them: unnormals and pseudo-NaN/infinity images become a quiet NaN, pseudo
// denormals are taken at their value. Both functions are pure and never throw.
#include <bit>
#include <cstdint>
#include <cstring>

namespace rtl {

// Every 64-bit integer is held exactly (the significand has 64 bits).
void Int64ToExtended(int64_t value, uint8_t out[10]);

namespace extended_detail {
// Every case; the inline functions below take the common ones themselves.
void DoubleToExtended(double value, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);
}  // namespace extended_detail

// Formats write and read one of these per float of every record, so the common case (a normal
// double, and an image that holds one exactly) is converted inline.
inline void DoubleToExtended(double value, uint8_t out[10]) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const unsigned exp = static_cast<unsigned>(bits >> 52) & 0x7FF;
  if constexpr (std::endian::native == std::endian::little) {
    if (exp != 0 && exp != 0x7FF) {
      const uint64_t significand = (uint64_t{1} << 63) | ((bits & ((uint64_t{1} << 52) - 1)) << 11);
      const auto signExp = static_cast<uint16_t>(((bits >> 63) << 15) | (exp - 1023 + 16383));
      std::memcpy(out, &significand, 8);
      std::memcpy(out + 8, &signExp, 2);
      return;
    }
  }
  extended_detail::DoubleToExtended(value, out);
}

inline double ExtendedToDouble(const uint8_t in[10]) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t m;
    uint16_t signExp;
    std::memcpy(&m, in, 8);
    std::memcpy(&signExp, in + 8, 2);
    const int exp = signExp & 0x7FFF;
    // A normal double held exactly: integer bit set, nothing below double's 52 fraction bits.
    if ((m >> 63) && !(m & 0x7FF) && exp >= 16383 - 1022 && exp <= 16383 + 1023)
      return std::bit_cast<double>((static_cast<uint64_t>(signExp >> 15) << 63) |
                                   (static_cast<uint64_t>(exp - 16383 + 1023) << 52) | ((m << 1) >> 12));
  }
  return extended_detail::ExtendedToDouble(in);
}

}  // namespace rtl
