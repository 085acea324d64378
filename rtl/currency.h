#pragma once
// Currency values (64-bit integers scaled by 10000) to and from binary floats, with no rounding
// on the way: a product with 10000 in double precision loses the last decimals of amounts from
// about 1e12 on (30000000000007 became 30000000000007.0016).
//
// - A double stands for the shortest decimal that reads back as it (the one the runtime's text
//   forms are made from); that decimal is rounded to four places half to even, as TryStrToCurr
//   rounds a text. So 0.1 is 1000, 30000000000007 is 300000000000070000, and a currency field,
//   which holds its amount as a double, gives back every amount that its double tells apart from
//   the amounts 0.0001 away (all up to about 4.5e11, most beyond).
// - An amount becomes the binary float nearest to it (correctly rounded, ties to even), as a
//   double or as the 80-bit extended of the binary formats. The extended's 64-bit significand
//   keeps every amount of the range apart, and the way back (the extended's exact value times
//   10000, rounded half to even) gives the amount itself.
// The functions are pure and raise nothing of their own (TryDoubleToCurrency's rare way through
// text may meet an allocation failure); the Try forms return false, leaving `out` untouched, for
// a value beyond the currency range, a NaN or an infinity.
#include <cstdint>

namespace rtl {

bool TryDoubleToCurrency(double value, int64_t& out);
double CurrencyToDouble(int64_t scaled);

// The extended image as in rtl/extended.h (significand, then sign and exponent).
void CurrencyToExtended(int64_t scaled, uint8_t out[10]);
// Any image, non-canonical ones taken as ExtendedToDouble takes them (unnormals and pseudo-NaNs
// are not numbers and fail; pseudo denormals are tiny and give 0).
bool TryExtendedToCurrency(const uint8_t in[10], int64_t& out);

}  // namespace rtl
