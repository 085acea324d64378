#include "rtl/currency.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "rtl/formatsettings.h"
#include "rtl/numbertext.h"

namespace rtl {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kScale = 10000;
constexpr int kExtBias = 16383;

int BitWidth(u128 v) {
  const auto hi = static_cast<uint64_t>(v >> 64);
  return hi ? 64 + std::bit_width(hi) : std::bit_width(static_cast<uint64_t>(v));
}

uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// significand * 2^exponent, the significand of exactly `bits` bits (53 or 64).
struct Binary {
  uint64_t significand;
  int exponent;
};

// The float of `bits` significant bits nearest to magnitude / 10000 (magnitude > 0), ties to even.
Binary NearestQuotient(uint64_t magnitude, int bits) {
  // Scaled up to bits + 16 bits, the quotient has bits + 2 or bits + 3 of them: the ones beyond
  // `bits` and the remainder decide the rounding.
  const int shift = bits + 16 - std::bit_width(magnitude);
  const u128 n = static_cast<u128>(magnitude) << shift;
  const u128 q = n / kScale;
  const bool inexact = n % kScale != 0;
  const int drop = BitWidth(q) - bits;
  u128 kept = q >> drop;
  const unsigned rest = static_cast<unsigned>(q & ((u128{1} << drop) - 1));
  const unsigned half = 1u << (drop - 1);
  if (rest > half || (rest == half && (inexact || (kept & 1)))) ++kept;
  int exponent = drop - shift;
  if (BitWidth(kept) > bits) {  // rounded up to the next power of two
    kept >>= 1;
    ++exponent;
  }
  return {static_cast<uint64_t>(kept), exponent};
}

const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

}  // namespace

bool TryDoubleToCurrency(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  // Below 1e11 doubles lie at most 2^-16 apart, so at most one amount of four places has `value`
  // as its nearest double, and that amount is then the shortest decimal of `value`: when the
  // rounded product names an amount whose nearest double is `value`, it is the answer.
  const double product = value * static_cast<double>(kScale);
  if (std::fabs(product) < 1e15) {
    const double amount = std::nearbyint(product);
    if (amount / static_cast<double>(kScale) == value) {
      out = static_cast<int64_t>(amount);
      return true;
    }
  }
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);  // shortest round-trip form
  if (r.ec != std::errc()) return false;
  return TryStrToCurr(std::string_view(text, static_cast<size_t>(r.ptr - text)), out, PointSettings());
}

double CurrencyToDouble(int64_t scaled) {
  // Up to 2^53 the amount is an exact double: one correctly rounded division.
  constexpr int64_t kExact = int64_t{1} << 53;
  if (scaled >= -kExact && scaled <= kExact) return static_cast<double>(scaled) / static_cast<double>(kScale);
  const Binary b = NearestQuotient(Magnitude(scaled), 53);
  const double d = std::ldexp(static_cast<double>(b.significand), b.exponent);
  return scaled < 0 ? -d : d;
}

void CurrencyToExtended(int64_t scaled, uint8_t out[10]) {
  uint64_t significand = 0;
  uint16_t signExp = 0;
  if (scaled != 0) {
    const Binary b = NearestQuotient(Magnitude(scaled), 64);
    significand = b.significand;  // integer bit (63) set
    signExp = static_cast<uint16_t>((scaled < 0 ? 0x8000 : 0) | (b.exponent + 63 + kExtBias));
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  out[8] = static_cast<uint8_t>(signExp);
  out[9] = static_cast<uint8_t>(signExp >> 8);
}

bool TryExtendedToCurrency(const uint8_t in[10], int64_t& out) {
  uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | in[i];
  const auto signExp = static_cast<uint16_t>(in[8] | (in[9] << 8));
  const bool negative = signExp & 0x8000;
  const int exp = signExp & 0x7FFF;
  if (exp == 0x7FFF) return false;                 // infinities and NaNs, pseudo ones too
  if (exp != 0 && !(m >> 63)) return false;        // unnormal: not a number
  // value = m * 2^e; a denormal has the exponent of exp 1.
  const int e = (exp == 0 ? 1 : exp) - kExtBias - 63;
  // With the integer bit set, m * 10000 * 2^e is at least 2^76 for e >= 0: beyond the range.
  if (e >= 0) {
    if (m != 0) return false;
    out = 0;
    return true;
  }
  const u128 n = static_cast<u128>(m) * kScale;  // below 2^78
  const int s = -e;
  u128 q = 0;  // from 2^-79 on, n * 2^e is below a half
  if (s <= 78) {
    q = n >> s;
    const u128 rest = n & ((u128{1} << s) - 1);
    const u128 half = u128{1} << (s - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
  }
  constexpr u128 kLimit = u128{1} << 63;
  if (negative ? q > kLimit : q >= kLimit) return false;
  out = negative ? static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(q)) : static_cast<int64_t>(q);
  return true;
}

}  // namespace rtl
