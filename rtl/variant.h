#pragma once
// Variant: the runtime's tagged value (empty, null, Boolean, integers of 8..64 bits signed and
// unsigned, single, double, currency, date-time, UTF-8 text, byte arrays and arrays of variants)
// with the platform's conversion, comparison and arithmetic rules.
//
// Value semantics: copying a Variant copies its value. Text and arrays live in a shared,
// reference-counted block that is copied on the first write (copy-on-write), so copies are cheap.
// Scalars never allocate, and neither does text of up to 13 bytes (it is kept inline).
// sizeof(Variant) == 16.
//
// Threads: distinct Variant objects may be used on different threads even when they share a block
// (the count is atomic); one object must not be written while another thread uses it.
//
// Rules chosen where the platform leaves a switch (its defaults):
// * Null is strict in conversions: AsInteger/AsDouble/AsString/AsBoolean... of Null raise
//   EVariantTypeCastError "Could not convert variant of type (Null) into type (Integer)".
//   VarToStr(Null) gives "" for callers that want the loose form.
// * Empty (unassigned) converts to 0, 0.0, "", False, date 0 and an empty byte array.
// * Text to number: integers ("12", "$FF"), then floating point with FormatSettings()'s decimal
//   separator; text that is neither raises EConvertError "'abc' is not a valid integer value" /
//   "'abc' is not a valid floating point value". Text to Boolean: "True"/"False" in any case or a
//   number; otherwise EVariantTypeCastError "Could not convert variant of type (String) into type
//   (Boolean)". Text to date: StrToDateTime with FormatSettings().
// * Boolean to number: True is -1, False 0. Number to Boolean: non-zero is True.
// * Floating point to integer rounds half to even; out of the target's range raises
//   EVariantOverflowError "Overflow while converting variant of type (Double) into type (Integer)".
//   Floating point and currency convert exactly (rtl/currency.h): a double becomes the amount of
//   its shortest decimal rounded to four places, an amount the double nearest to it.
// * Number to text: integers plainly, doubles in the 15-digit general form ("1.5", "0.1", "1E20"),
//   singles with 7 digits, currency with up to 4 decimals, dates by DateTimeToStr, Booleans as
//   "True"/"False".
// * Anything else that cannot convert (arrays to scalars, scalars to byte arrays ...) raises
//   EVariantTypeCastError with both type names (VarTypeAsText).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"

namespace rtl {

// The platform's variant type codes. (The enumeration is named TVarType, not VarType, because the
// free function VarType(v) takes that name, and a function hides a type of the same name.)
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varBoolean = 0x000B,
  varVariant = 0x000C,  // only as the element type of an array
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,  // UTF-8 text
  varTypeMask = 0x0FFF,
  varArray = 0x2000,  // flag: an array of the masked element type
};

// "Invalid variant operation": an operator or conversion that has no meaning for its operands.
class EVariantInvalidOpError : public EVariantError {
public:
  using EVariantError::EVariantError;
};
// "Variant or safe array index out of bounds".
class EVariantBadIndexError : public EVariantError {
public:
  using EVariantError::EVariantError;
};
// "Overflow while converting variant of type (%s) into type (%s)".
class EVariantOverflowError : public EVariantError {
public:
  using EVariantError::EVariantError;
};
// "Error creating variant or safe array": bad bounds or element type.
class EVariantArrayCreateError : public EVariantError {
public:
  using EVariantError::EVariantError;
};

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
public:
  // ---- Construction ---------------------------------------------------------------------------
  Variant() noexcept { r_.h.vt = varEmpty; r_.h.inl = 0; r_.h.v.i = 0; }
  static Variant Null() noexcept;

  Variant(bool v) noexcept { setScalar(varBoolean); r_.h.v.b = v; }
  Variant(signed char v) noexcept { setScalar(varShortInt); r_.h.v.i = v; }
  Variant(unsigned char v) noexcept { setScalar(varByte); r_.h.v.i = v; }
  Variant(short v) noexcept { setScalar(varSmallint); r_.h.v.i = v; }
  Variant(unsigned short v) noexcept { setScalar(varWord); r_.h.v.i = v; }
  Variant(int v) noexcept { setScalar(varInteger); r_.h.v.i = v; }
  Variant(unsigned v) noexcept { setScalar(varLongWord); r_.h.v.i = v; }
  Variant(long v) noexcept { setScalar(varInt64); r_.h.v.i = v; }        // int64_t
  Variant(long long v) noexcept { setScalar(varInt64); r_.h.v.i = v; }
  Variant(unsigned long v) noexcept { setScalar(varUInt64); r_.h.v.u = v; }  // uint64_t, size_t
  Variant(unsigned long long v) noexcept { setScalar(varUInt64); r_.h.v.u = v; }
  Variant(float v) noexcept { setScalar(varSingle); r_.h.v.f = v; }
  Variant(double v) noexcept { setScalar(varDouble); r_.h.v.d = v; }
  // Text. A single char is one-character text, as the platform makes a Char variant a string.
  Variant(char c) : Variant(std::string_view(&c, 1)) {}
  Variant(const char* s) : Variant(std::string_view(s ? s : "")) {}
  Variant(const std::string& s) : Variant(std::string_view(s)) {}
  Variant(std::string&& s) { initText(s, &s); }
  Variant(std::string_view s) { initText(s, nullptr); }
  // A pointer would silently become a Boolean; refuse it.
  Variant(std::nullptr_t) = delete;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>>>
  Variant(T*) = delete;

  static Variant FromCurrency(int64_t scaledBy10000) noexcept;
  static Variant FromDateTime(double dt) noexcept;
  // A one-dimensional byte array (varArray|varByte) with bounds 0 .. size-1.
  static Variant FromBytes(std::vector<uint8_t> bytes);
  static Variant FromBytes(const void* data, size_t size);
  // An array with one (low, high) pair per dimension (high = low - 1 gives an empty dimension).
  // Elements start empty (varVariant) or as the element type's zero. Element types: varVariant,
  // varByte and the scalar types; others and bad bounds raise EVariantArrayCreateError.
  static Variant VarArrayCreate(const std::vector<std::pair<int, int>>& bounds,
                                TVarType elemType = varVariant);
  // A one-dimensional, 0-based array of variants holding the given values.
  static Variant VarArrayOf(std::initializer_list<Variant> values);
  static Variant VarArrayOf(std::vector<Variant> values);

  Variant(const Variant& o) noexcept : r_(o.r_) { retain(); }
  Variant(Variant&& o) noexcept : r_(o.r_) { o.r_.h.vt = varEmpty; }
  // Values without a shared block (every scalar, short text) are copied as they lie; only a block
  // needs its reference count kept, out of line.
  Variant& operator=(const Variant& o) noexcept {
    if (hasBlock() || o.hasBlock()) return assignShared(o);
    r_ = o.r_;
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (hasBlock() || this == &o) return moveShared(o);
    r_ = o.r_;
    o.r_.h.vt = varEmpty;
    return *this;
  }
  ~Variant() { if (hasBlock()) release(); }

  // Back to empty.
  void Clear() noexcept;

  // ---- Queries --------------------------------------------------------------------------------
  TVarType Type() const noexcept;
  bool IsEmpty() const noexcept { return r_.h.vt == varEmpty; }
  bool IsNull() const noexcept { return r_.h.vt == varNull; }
  bool IsMissing() const noexcept { return r_.h.vt <= varNull; }  // null or empty
  bool IsArray() const noexcept { return r_.h.vt == kArrayTag; }
  bool IsText() const noexcept { return r_.h.vt == varString; }
  bool IsBoolean() const noexcept { return r_.h.vt == varBoolean; }
  bool IsDate() const noexcept { return r_.h.vt == varDate; }
  bool IsOrdinal() const noexcept;  // Boolean excluded: the 8..64-bit integer kinds
  bool IsFloat() const noexcept;    // single, double, currency
  bool IsNumeric() const noexcept { return IsOrdinal() || IsFloat(); }

  // The text of a text variant, without copying. Precondition: IsText(). The view lives as long as
  // this object is neither changed nor destroyed.
  std::string_view TextView() const noexcept;

  // ---- Arrays ---------------------------------------------------------------------------------
  // All throw EVariantInvalidOpError "Invalid variant operation" on a non-array (except
  // DimCount, which gives 0) and EVariantBadIndexError "Variant or safe array index out of bounds"
  // for a bad dimension number or index. Dimensions are numbered from 1.
  int DimCount() const noexcept;
  int LowBound(int dim = 1) const;
  int HighBound(int dim = 1) const;
  size_t ElementCount() const;  // product of all dimension lengths
  TVarType ElementType() const;
  Variant GetElement(std::initializer_list<int> indices) const;
  Variant GetElement(const int* indices, size_t count) const;
  // The value is converted to the element type (byte arrays: 0..255, else EVariantOverflowError).
  void SetElement(std::initializer_list<int> indices, const Variant& value);
  void SetElement(const int* indices, size_t count, const Variant& value);
  // One-dimensional access.
  Variant At(int index) const { return GetElement(&index, 1); }
  void SetAt(int index, const Variant& value) { SetElement(&index, 1, value); }
  Variant operator[](int index) const { return At(index); }
  // Changes the high bound of the LAST dimension, keeping the elements that remain (new ones are
  // empty / zero). Elements are stored with the first index varying fastest, as the platform does.
  void Redim(int newHighBound);
  // Byte arrays (varArray|varByte) only: their storage; anything else raises
  // EVariantInvalidOpError. MutableBytes makes this object's block private first.
  const uint8_t* ByteData() const;
  uint8_t* MutableByteData();
  size_t ByteCount() const;

  // ---- Conversions (rules at the top of the file) ---------------------------------------------
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  double AsDouble(const TFormatSettings& fs) const;
  int64_t AsCurrency() const;  // scaled by 10000, rounded half to even (rtl/currency.h)
  int64_t AsCurrency(const TFormatSettings& fs) const;
  double AsDateTime() const;
  double AsDateTime(const TFormatSettings& fs) const;
  std::string AsString() const;
  std::string AsString(const TFormatSettings& fs) const;
  // Byte arrays give their bytes, text its UTF-8 bytes, Empty nothing; arrays of variants give
  // each element as a byte; anything else raises EVariantTypeCastError.
  std::vector<uint8_t> AsBytes() const;
  // The value converted to `type` (a scalar code, varString, varEmpty, varNull, or
  // varArray|varByte from text or bytes). Converting Null to anything but Null or Empty raises.
  Variant ChangeType(TVarType type) const;
  Variant ChangeType(TVarType type, const TFormatSettings& fs) const;

private:
  friend struct VariantAccess;  // the implementation files' back door
  static constexpr uint16_t kArrayTag = varArray;  // all arrays; element type lives in the block
  static constexpr int kInlineMax = 13;

  struct TextBlock;   // shared text, reference counted
  struct ArrayBlock;  // shared array, reference counted

  union Payload {
    bool b;
    int64_t i;  // every integer kind, sign- or zero-extended; currency (scaled)
    uint64_t u;
    float f;
    double d;  // double and date
    TextBlock* text;
    ArrayBlock* array;
  };
  // Both layouts start with the type tag and the inline-length byte (a common initial sequence,
  // so either may be read through the other). inl: 0 = text in a block, n = n-1 bytes inline.
  struct Head {
    uint16_t vt;
    uint8_t inl;
    uint8_t pad[5];
    Payload v;
  };
  struct Inline {
    uint16_t vt;
    uint8_t inl;
    char chars[kInlineMax];
  };
  union Rep {
    Head h;
    Inline s;
  };

  void setScalar(uint16_t vt) noexcept { r_.h.vt = vt; r_.h.inl = 0; }
  bool hasBlock() const noexcept {
    return (r_.h.vt == varString && r_.h.inl == 0) || r_.h.vt == kArrayTag;
  }
  void retain() noexcept;
  void release() noexcept;
  Variant& assignShared(const Variant& o) noexcept;
  Variant& moveShared(Variant& o) noexcept;
  void initText(std::string_view s, std::string* owned);

  Rep r_;
};
static_assert(sizeof(Variant) == 16);

// ---- Free functions in the platform's style -----------------------------------------------------

inline bool VarIsNull(const Variant& v) noexcept { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) noexcept { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) noexcept { return v.IsArray(); }
inline TVarType VarType(const Variant& v) noexcept { return v.Type(); }
inline Variant VarArrayOf(std::initializer_list<Variant> values) { return Variant::VarArrayOf(values); }
inline Variant VarArrayCreate(const std::vector<std::pair<int, int>>& bounds,
                              TVarType elemType = varVariant) {
  return Variant::VarArrayCreate(bounds, elemType);
}
inline int VarArrayDimCount(const Variant& v) noexcept { return v.DimCount(); }
inline int VarArrayLowBound(const Variant& v, int dim) { return v.LowBound(dim); }
inline int VarArrayHighBound(const Variant& v, int dim) { return v.HighBound(dim); }

// "Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency", "Date", "Boolean",
// "Variant", "ShortInt", "Byte", "Word", "LongWord", "Int64", "UInt64", "String"; arrays
// "Array Byte", "Array Variant"; an unknown code "$XXXX".
std::string VarTypeAsText(TVarType type);
// Text of the value, "" for Null (the loose conversion).
std::string VarToStr(const Variant& v);
std::string VarToStrDef(const Variant& v, std::string_view def);

// ---- Comparison -----------------------------------------------------------------------------
//
// VarCompareValue: Empty equals Empty and Null equals Null; Empty or Null against anything else is
// vrNotEqual. Otherwise: text vs text by bytes (UTF-8 byte order = code point order; case matters);
// numbers numerically across kinds (exact for integers and currency); dates as their numbers; a
// text against a number, date or Boolean is first converted to that kind (its failure raises);
// Booleans False < True; against a number a Boolean counts -1/0. NaN is vrNotEqual to everything.
// Arrays raise EVariantInvalidOpError.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// The operators follow VarCompareValue, except that Empty against a value acts as that kind's zero
// ("" / 0 / False), as the platform's operators do. A Null operand makes every relation false
// except Null == Null (true), Null <= Null, Null >= Null and != with a non-null (true).
bool operator==(const Variant& a, const Variant& b);
bool operator!=(const Variant& a, const Variant& b);
bool operator<(const Variant& a, const Variant& b);
bool operator>(const Variant& a, const Variant& b);
bool operator<=(const Variant& a, const Variant& b);
bool operator>=(const Variant& a, const Variant& b);

// ---- Arithmetic and logic -----------------------------------------------------------------------
//
// Null in any operand gives Null; Empty acts as 0 (or "" beside text). Arrays raise
// EVariantInvalidOpError "Invalid variant operation".
// Result types: integer op integer is Integer when it fits 32 bits and both sides are 32-bit or
// narrower kinds, else Int64 (UInt64 when an unsigned 64-bit operand needs it), and Double when
// not even 64 bits hold it; Booleans take part as -1/0; single/double make Double; currency with
// integers or currency stays Currency (Double when it overflows); Date + number and Date - number
// give Date, Date - Date gives Double; text + text concatenates; text beside a number is converted
// to a number (beside a date, to a date). Real division gives Double, except that currency divided
// by (or dividing) currency or an integer stays Currency. Floating results that overflow raise EOverflow
// "Floating point overflow"; x / 0 raises EZeroDivide "Floating point division by zero" (0 / 0:
// EInvalidOp "Invalid floating point operation").
Variant operator+(const Variant& a, const Variant& b);
Variant operator-(const Variant& a, const Variant& b);
Variant operator*(const Variant& a, const Variant& b);
Variant operator/(const Variant& a, const Variant& b);
Variant operator-(const Variant& a);
// Integer division and remainder (sign of the dividend) after converting both sides to integers
// (floats rounded half to even). A zero divisor raises EDivByZero "Division by zero".
Variant IntDiv(const Variant& a, const Variant& b);
Variant Mod(const Variant& a, const Variant& b);
inline Variant operator%(const Variant& a, const Variant& b) { return Mod(a, b); }
// Logical for Booleans (and Boolean text "True"/"False"), bitwise for integers (floats rounded,
// integer text parsed); a Boolean beside an integer counts -1/0 and the result is an integer.
Variant Not(const Variant& a);
Variant And(const Variant& a, const Variant& b);
Variant Or(const Variant& a, const Variant& b);
Variant Xor(const Variant& a, const Variant& b);

}  // namespace rtl
