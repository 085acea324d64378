// Variant: conversions between the value kinds.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/numbertext.h"
#include "rtl/variant_impl.h"

namespace rtl {

namespace {

using A = VariantAccess;

// A finite double rounded half to even; beyond any 64-bit integer it is an overflow.
__int128 roundToWide(double d, TVarType from, TVarType to) {
  // The bound is looser than the target ranges, since 2^64 is about 1.8e19. It keeps the cast to
  // 128 bits defined, and inRange makes the exact check afterwards.
  if (!(std::fabs(d) < 3.7e19)) ThrowOverflowError(from, to);  // also NaN
  return static_cast<__int128>(RoundHalfEven(d));
}

// Plain decimal digits up to the unsigned 64-bit range (what TryStrToInt64 refuses above 2^63).
bool parseUInt64(std::string_view t, uint64_t& out) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  // from_chars accepts no plus sign, so it is dropped here. A minus sign stays and makes the
  // unsigned parse fail.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  auto res = std::from_chars(t.data(), t.data() + t.size(), out);
  // from_chars stops without an error at the first character it cannot use, so the end pointer
  // must be checked as well: "12x" parses 12 but leaves the x and is refused.
  return res.ec == std::errc() && res.ptr == t.data() + t.size() && !t.empty();
}

// The exact integer value of v for a conversion to `target`; floating point and currency values
// are rounded half to even.
__int128 wideInteger(const Variant& v, TVarType target, const TFormatSettings& fs) {
  switch (KindOf(v)) {
    case VarKind::Empty:
      return 0;
    case VarKind::Bool:
      return A::b(v) ? -1 : 0;
    case VarKind::Int:
      return IntValue(v);
    case VarKind::Currency: {
      // Division truncates toward zero, so r carries the sign of c and a tie goes to the even
      // neighbour: 25000 (2.5) gives q = 2 and stays 2, 35000 (3.5) becomes 4, and -35000 becomes
      // -4.
      int64_t c = A::i(v), q = c / 10000, r = c % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      else if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case VarKind::Float:
      return roundToWide(A::tag(v) == varSingle ? A::f(v) : A::d(v), v.Type(), target);
    case VarKind::Date:
      return roundToWide(A::d(v), varDate, target);
    case VarKind::Text: {
      std::string_view t = v.TextView();
      int64_t i;
      uint64_t u;
      double d;
      // The exact readings come before the floating-point one. As a double, 18446744073709551615
      // would become 2^64 and fail the range check for UInt64. Text such as "2.5" gets through to
      // the last reading and rounds to 2.
      if (TryStrToInt64(t, i)) return i;
      if (parseUInt64(t, u)) return u;
      if (TryStrToFloat(t, d, fs)) return roundToWide(d, varString, target);
      ThrowNotValid(t, "integer value");
    }
    // Null and arrays have no integer value and end here.
    default:
      ThrowCastError(v.Type(), target);
  }
}

__int128 inRange(__int128 v, __int128 lo, __int128 hi, const Variant& from, TVarType to) {
  if (v < lo || v > hi) ThrowOverflowError(from.Type(), to);
  return v;
}

template <typename T>
T integerAs(const Variant& v, TVarType to, const TFormatSettings& fs) {
  // The value is still 128 bits wide here, so it is compared with both ends of T before it is
  // narrowed: 300 for a Byte raises the overflow error instead of wrapping to 44.
  return static_cast<T>(inRange(wideInteger(v, to, fs), std::numeric_limits<T>::min(),
                                std::numeric_limits<T>::max(), v, to));
}

}  // namespace

Variant TextToNumber(std::string_view text) {
  int64_t i;
  double d;
  if (TryStrToInt64(text, i)) {
    // The narrower kind is preferred because the operators derive their result kind from it: "5"
    // becomes an Integer, "3000000000" an Int64.
    if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
      return Variant(static_cast<int32_t>(i));
    return Variant(static_cast<long long>(i));
  }
  if (TryStrToFloat(text, d)) return Variant(d);
  ThrowNotValid(text, "floating point value");
}

// Numbers are true when they are not zero. Currency is tested in its raw units, so 0.0001 counts
// as true, and a NaN also compares unequal to zero. Null and arrays raise the cast error.
bool Variant::AsBoolean() const {
  switch (KindOf(*this)) {
    case VarKind::Empty: return false;
    case VarKind::Bool: return r_.h.v.b;
    case VarKind::Int: return IntValue(*this) != 0;
    case VarKind::Currency: return r_.h.v.i != 0;
    case VarKind::Float: return (r_.h.vt == varSingle ? r_.h.v.f : r_.h.v.d) != 0;
    case VarKind::Date: return r_.h.v.d != 0;
    case VarKind::Text: {
      bool b;
      if (TryStrToBool(TextView(), b)) return b;
      ThrowCastError(varString, varBoolean);
    }
    default: ThrowCastError(Type(), varBoolean);
  }
}

int32_t Variant::AsInteger() const { return integerAs<int32_t>(*this, varInteger, FormatSettings()); }
int64_t Variant::AsInt64() const { return integerAs<int64_t>(*this, varInt64, FormatSettings()); }
uint64_t Variant::AsUInt64() const { return integerAs<uint64_t>(*this, varUInt64, FormatSettings()); }

double Variant::AsDouble() const { return AsDouble(FormatSettings()); }
double Variant::AsDouble(const TFormatSettings& fs) const {
  switch (KindOf(*this)) {
    case VarKind::Empty: return 0;
    case VarKind::Bool: return r_.h.v.b ? -1 : 0;
    // A double has 53 bits of precision, so integers beyond 2^53 may be rounded here.
    case VarKind::Int: return static_cast<double>(IntValue(*this));
    case VarKind::Currency: return CurrencyToDouble(r_.h.v.i);
    case VarKind::Float: return r_.h.vt == varSingle ? r_.h.v.f : r_.h.v.d;
    case VarKind::Date: return r_.h.v.d;
    case VarKind::Text: {
      double d;
      int64_t i;
      // The caller's format settings apply to this reading; the integer reading after it takes
      // none.
      if (TryStrToFloat(TextView(), d, fs)) return d;
      if (TryStrToInt64(TextView(), i)) return static_cast<double>(i);  // "$FF"
      ThrowNotValid(TextView(), "floating point value");
    }
    default: ThrowCastError(Type(), varDouble);
  }
}

int64_t Variant::AsCurrency() const { return AsCurrency(FormatSettings()); }
// The result is a count of 1/10000 units, so 1.5 is returned as 15000.
int64_t Variant::AsCurrency(const TFormatSettings& fs) const {
  switch (KindOf(*this)) {
    case VarKind::Currency:
      return r_.h.v.i;
    case VarKind::Text: {
      int64_t c;
      double d;
      if (TryStrToCurr(TextView(), c, fs)) return c;
      // Text that reads as a number but not as currency is reported as an overflow, and other text
      // as not valid.
      if (TryStrToFloat(TextView(), d, fs)) ThrowOverflowError(varString, varCurrency);
      ThrowNotValid(TextView(), "floating point value");
    }
    case VarKind::Float:
    case VarKind::Date: {
      int64_t c;
      if (!TryDoubleToCurrency(AsDouble(fs), c)) ThrowOverflowError(Type(), varCurrency);
      return c;
    }
    default:
      // Empty, Booleans and integers are scaled in 128 bits, where even 2^64 * 10000 fits, and
      // checked afterwards. The largest whole amount that passes is 922337203685477.
      return static_cast<int64_t>(inRange(wideInteger(*this, varCurrency, fs) * 10000,
                                          std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max(), *this, varCurrency));
  }
}

double Variant::AsDateTime() const { return AsDateTime(FormatSettings()); }
// Numbers are taken directly as the date value and Empty as 0. Booleans, Null and arrays raise the
// cast error.
double Variant::AsDateTime(const TFormatSettings& fs) const {
  switch (KindOf(*this)) {
    case VarKind::Empty: return 0;
    case VarKind::Int:
    case VarKind::Currency:
    case VarKind::Float:
    case VarKind::Date: return AsDouble(fs);
    case VarKind::Text: {
      TDateTime dt;
      if (!TryStrToDateTime(TextView(), dt, fs)) ThrowNotValid(TextView(), "date and time");
      return dt;
    }
    default: ThrowCastError(Type(), varDate);
  }
}

std::string Variant::AsString() const { return AsString(FormatSettings()); }
std::string Variant::AsString(const TFormatSettings& fs) const {
  // This switches on the tag and not on KindOf, because Single and Double are formatted
  // differently and UInt64 keeps its value in another payload member than the other integers. Read
  // as signed, 18446744073709551615 would print as -1.
  switch (r_.h.vt) {
    case varEmpty: return {};
    case varBoolean: return BoolToStr(r_.h.v.b);
    case varSingle: return SingleToStr(r_.h.v.f, fs);
    case varDouble: return FloatToStr(r_.h.v.d, fs);
    case varCurrency: return CurrToStr(r_.h.v.i, fs);
    case varDate: return DateTimeToStr(r_.h.v.d, fs);
    case varString: return std::string(TextView());
    case varUInt64: return UIntToStr(r_.h.v.u);
    default:
      if (IsOrdinal()) return IntToStr(r_.h.v.i);
      ThrowCastError(Type(), varString);
  }
}

// Text yields its raw bytes, with no parsing. A byte array is copied as stored; elements of other
// arrays are converted one by one in storage order, and one outside 0..255 raises the overflow
// error.
std::vector<uint8_t> Variant::AsBytes() const {
  if (IsEmpty()) return {};
  if (IsText()) {
    std::string_view t = TextView();
    return std::vector<uint8_t>(t.begin(), t.end());
  }
  if (!IsArray()) ThrowCastError(Type(), static_cast<TVarType>(varArray | varByte));
  const ArrayBlock& a = *r_.h.v.array;
  if (a.elem == varByte) return a.bytes;
  std::vector<uint8_t> out;
  out.reserve(a.items.size());
  for (const Variant& item : a.items) out.push_back(integerAs<uint8_t>(item, varByte, FormatSettings()));
  return out;
}

Variant Variant::ChangeType(TVarType type) const { return ChangeType(type, FormatSettings()); }
Variant Variant::ChangeType(TVarType type, const TFormatSettings& fs) const {
  // The order of these tests matters: any value may become Empty or Null, while Null itself
  // converts to nothing else.
  if (type == Type()) return *this;
  if (type == varEmpty) return Variant();
  if (type == varNull) return Null();
  if (IsNull()) ThrowCastError(varNull, type);
  switch (type) {
    case varBoolean: return Variant(AsBoolean());
    // T sets the range that is checked and also selects the Variant constructor, so it has to
    // match the case label.
    case varShortInt: return Variant(integerAs<signed char>(*this, type, fs));
    case varByte: return Variant(integerAs<unsigned char>(*this, type, fs));
    case varSmallint: return Variant(integerAs<short>(*this, type, fs));
    case varWord: return Variant(integerAs<unsigned short>(*this, type, fs));
    case varInteger: return Variant(integerAs<int>(*this, type, fs));
    case varLongWord: return Variant(integerAs<unsigned>(*this, type, fs));
    case varInt64: return Variant(integerAs<long long>(*this, type, fs));
    case varUInt64: return Variant(integerAs<unsigned long long>(*this, type, fs));
    case varSingle: {
      double d = AsDouble(fs);
      // Infinities and NaN pass through to the Single. A finite value beyond FLT_MAX is refused,
      // because it has no finite Single to stand for it.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) ThrowOverflowError(Type(), varSingle);
      return Variant(static_cast<float>(d));
    }
    case varDouble: return Variant(AsDouble(fs));
    case varCurrency: return FromCurrency(AsCurrency(fs));
    case varDate: return FromDateTime(AsDateTime(fs));
    case varString: return Variant(AsString(fs));
    default:
      // Of the array types, the byte array is the one target built here; others raise the cast
      // error unless the value already has that type.
      if (type == (varArray | varByte)) return FromBytes(AsBytes());
      ThrowCastError(Type(), type);
  }
}

std::string VarToStr(const Variant& v) { return v.IsNull() ? std::string() : v.AsString(); }
// The default replaces Null alone. Empty goes through AsString and gives an empty string, not def.
std::string VarToStrDef(const Variant& v, std::string_view def) {
  return v.IsNull() ? std::string(def) : v.AsString();
}

}  // namespace rtl
