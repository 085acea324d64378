#include "rtl/extended.h"

#include <bit>
#include <cstring>
#include <limits>

namespace rtl {

namespace {

constexpr int kExtBias = 16383;
constexpr int kDblBias = 1023;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDblFracMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kDblQuietBit = uint64_t{1} << 51;
constexpr uint64_t kDblSignBit = uint64_t{1} << 63;
constexpr uint64_t kDblInfBits = uint64_t{0x7FF} << 52;

void Store(uint8_t out[10], uint64_t significand, uint16_t signExp) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  out[8] = static_cast<uint8_t>(signExp);
  out[9] = static_cast<uint8_t>(signExp >> 8);
}

// Rounds m / 2^shift to an integer, half to even (1 <= shift <= 64).
uint64_t ShiftRoundEven(uint64_t m, int shift) {
  const uint64_t q = shift == 64 ? 0 : m >> shift;
  const uint64_t rem = shift == 64 ? m : m & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  return (rem > half || (rem == half && (q & 1))) ? q + 1 : q;
}

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace

void Int64ToExtended(int64_t value, uint8_t out[10]) {
  if (value == 0) {
    Store(out, 0, 0);
    return;
  }
  const uint64_t mag = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int lead = std::countl_zero(mag);
  Store(out, mag << lead, static_cast<uint16_t>((value < 0 ? 0x8000 : 0) | (kExtBias + 63 - lead)));
}

namespace extended_detail {

void DoubleToExtended(double value, uint8_t out[10]) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  const int exp = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t frac = bits & kDblFracMask;

  if (exp == 0x7FF) {  // infinity or NaN: payload and quiet bit move up with the fraction
    Store(out, kIntegerBit | (frac << 11), sign | 0x7FFF);
  } else if (exp == 0) {
    if (frac == 0) {
      Store(out, 0, sign);
    } else {
      // A double subnormal is normal in the wider exponent range: normalise it.
      const int lead = std::countl_zero(frac);  // 12..63
      Store(out, frac << lead, static_cast<uint16_t>(sign | (kExtBias + 63 - 1074 - lead)));
    }
  } else {
    Store(out, kIntegerBit | (frac << 11), static_cast<uint16_t>(sign | (exp - kDblBias + kExtBias)));
  }
}

double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | in[i];
  const uint16_t signExp = static_cast<uint16_t>(in[8] | (in[9] << 8));
  const uint64_t sign = (signExp & 0x8000) ? kDblSignBit : 0;
  const int exp = signExp & 0x7FFF;

  if (exp == 0x7FFF) {
    if (!(m & kIntegerBit)) return std::numeric_limits<double>::quiet_NaN();  // pseudo-NaN/infinity
    const uint64_t payload = (m << 1) >> 12;  // the fraction's top 52 bits
    if ((m << 1) == 0) return FromBits(sign | kDblInfBits);
    // A NaN whose payload lives only in the dropped low bits must not turn into an infinity.
    return FromBits(sign | kDblInfBits | (payload != 0 ? payload : kDblQuietBit));
  }
  if (m == 0) return FromBits(sign);
  if (exp != 0 && !(m & kIntegerBit)) return std::numeric_limits<double>::quiet_NaN();  // unnormal

  // value = m * 2^(e - 63); a denormal (exp 0) has the exponent of exp 1.
  const int e = (exp == 0 ? 1 : exp) - kExtBias;
  if (exp == 0 || e < -1022) {
    // Subnormal (or zero) result, counted in units of 2^-1074. The raw bit pattern of such a
    // count is the double itself, and a count that rounds up to 2^52 is the smallest normal.
    // For an extended denormal, m has no integer bit; the shift is huge either way.
    const int shift = -(e + 1011);  // 2^(e - 63) / 2^-1074 = 2^(e + 1011)
    if (shift > 64) return FromBits(sign);  // below half the smallest subnormal
    return FromBits(sign | ShiftRoundEven(m, shift));
  }
  if (e > kDblBias) return FromBits(sign | kDblInfBits);
  // Normal: keep 53 bits. A carry out of the significand moves into the exponent field by the
  // addition below and turns the largest values into infinity, as it should.
  const uint64_t mant53 = ShiftRoundEven(m, 11);
  return FromBits(sign | ((static_cast<uint64_t>(e + kDblBias - 1) << 52) + mant53));
}

}  // namespace extended_detail

}  // namespace rtl
