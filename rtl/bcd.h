#pragma once
// Binary-coded decimal numbers in the dataset framework's 34-byte layout, as stored in ftBCD slots
// and written into filter constants.
//
// Layout: Precision = number of digits (0..64; 0 is the "null" BCD, value 0); SignSpecialPlaces:
// bit 7 = negative, bit 6 = special (never a valid number here), bits 0-5 = number of decimal
// places (scale, 0..63, at most Precision). Fraction holds the Precision digits left-aligned, two
// per byte, high nibble first; nibbles beyond Precision are ignored. A digit nibble above 9 makes
// the value malformed.
//
// The functions never read beyond the structure and never crash on malformed content: they report
// it (false, or EConvertError where a value must be produced).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
static_assert(sizeof(TBcd) == 34);

inline constexpr uint8_t kBcdSignBit = 0x80;
inline constexpr uint8_t kBcdSpecialBit = 0x40;
inline constexpr uint8_t kBcdPlacesMask = 0x3F;
inline constexpr int kBcdMaxDigits = 64;

// True when the structure holds a well-formed number (see above).
bool IsValidBcd(const TBcd& bcd);

// A BCD from its leading bytes, as stored in a filter constant (18 bytes are written there): the
// first min(size, 34) bytes are copied and the missing ones count as zero.
TBcd BcdFromLeadingBytes(const void* data, size_t size);

// A currency value (a 64-bit integer scaled by 10000) as BCD with `decimals` places (0..4; the
// value is rounded half to even when fewer than 4). Precision becomes the number of integer
// digits (at least 1) plus `decimals`. Returns false, leaving `out` untouched, when that exceeds
// `precision` (1..64) or an argument is out of range.
bool CurrencyToBcd(int64_t scaled, TBcd& out, int precision = 32, int decimals = 4);

// The BCD as a currency value (scaled by 10000); places beyond the fourth are rounded half to
// even. Returns false on a malformed BCD or when the value does not fit the currency range.
bool BcdToCurrency(const TBcd& bcd, int64_t& out);

// The nearest double (correctly rounded). Throws EConvertError for a malformed BCD.
double BcdToDouble(const TBcd& bcd);

// The shortest decimal that round-trips to `value`, as BCD. Digits beyond the 64-digit / 63-place
// limits are rounded half to even (a very small value becomes 0). Returns false for NaN, the
// infinities and values of more than 64 integer digits.
bool DoubleToBcd(double value, TBcd& out);

// Text form: optional "-", the integer digits without leading zeros (at least "0"), then, when
// there is a non-zero fraction, the separator and the fraction digits without trailing zeros.
// Throws EConvertError for a malformed BCD.
std::string BcdToStr(const TBcd& bcd, char decimalSeparator = '.');

// Parses optional blanks, an optional sign, digits with at most one separator, optional blanks.
// At most 64 significant digits and 63 places. Throws EConvertError
// "'%s' is not a valid BCD value" otherwise.
TBcd StrToBcd(std::string_view text, char decimalSeparator = '.');
bool TryStrToBcd(std::string_view text, TBcd& out, char decimalSeparator = '.');

// Numeric comparison: -1, 0 or 1 (so 1.50 equals 1.5 and -0 equals 0). Throws EConvertError when
// either BCD is malformed.
int BcdCompare(const TBcd& a, const TBcd& b);

}  // namespace rtl
