#include "rtl/bcd.h"

#include "rtl/exceptions.h"

namespace rtl {
bool IsValidBcd(const TBcd&) { return false; }
TBcd BcdFromLeadingBytes(const void*, size_t) { return TBcd{}; }
bool CurrencyToBcd(int64_t, TBcd&, int, int) { return false; }
bool BcdToCurrency(const TBcd&, int64_t&) { return false; }
double BcdToDouble(const TBcd&) { throw EConvertError("not implemented"); }
bool DoubleToBcd(double, TBcd&) { return false; }
std::string BcdToStr(const TBcd&, char) { throw EConvertError("not implemented"); }
TBcd StrToBcd(std::string_view, char) { throw EConvertError("not implemented"); }
bool TryStrToBcd(std::string_view, TBcd&, char) { return false; }
int BcdCompare(const TBcd&, const TBcd&) { throw EConvertError("not implemented"); }
}  // namespace rtl
