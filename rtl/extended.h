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
#include <cstdint>

namespace rtl {

void DoubleToExtended(double value, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);

}  // namespace rtl
