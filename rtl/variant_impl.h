#pragma once
// Private to the variant implementation files (variant*.cpp): the shared blocks and raw access
// to a Variant's payload. Nothing else includes this.
#include <atomic>

#include "rtl/variant.h"

namespace rtl {

struct Variant::TextBlock {
  std::atomic<uint32_t> refs{1};
  std::string text;
};

// Elements are stored with the first index varying fastest. Byte arrays keep raw bytes; every
// other element type keeps Variants already converted to that type.
struct Variant::ArrayBlock {
  std::atomic<uint32_t> refs{1};
  TVarType elem = varVariant;
  std::vector<std::pair<int, int>> bounds;  // (low bound, element count) per dimension
  std::vector<Variant> items;
  std::vector<uint8_t> bytes;
};

struct VariantAccess {
  using ArrayBlock = Variant::ArrayBlock;
  static uint16_t tag(const Variant& v) { return v.r_.h.vt; }
  static int64_t i(const Variant& v) { return v.r_.h.v.i; }
  static uint64_t u(const Variant& v) { return v.r_.h.v.u; }
  static double d(const Variant& v) { return v.r_.h.v.d; }
  static float f(const Variant& v) { return v.r_.h.v.f; }
  static bool b(const Variant& v) { return v.r_.h.v.b; }
  static Variant::ArrayBlock* array(const Variant& v) { return v.r_.h.v.array; }
  // The array's block, first copied when another Variant shares it (copy-on-write).
  static Variant::ArrayBlock* MutableArray(Variant& v);
};

// Operands sorted into what the conversion and operator rules distinguish.
enum class VarKind { Empty, Null, Bool, Int, Currency, Float, Date, Text, Array };

inline VarKind KindOf(const Variant& v) {
  switch (VariantAccess::tag(v)) {
    case varEmpty: return VarKind::Empty;
    case varNull: return VarKind::Null;
    case varBoolean: return VarKind::Bool;
    case varSingle:
    case varDouble: return VarKind::Float;
    case varCurrency: return VarKind::Currency;
    case varDate: return VarKind::Date;
    case varString: return VarKind::Text;
    case varArray: return VarKind::Array;
    default: return VarKind::Int;
  }
}

// The integer kinds hold their value in i (sign-extended) except UInt64, which holds it in u.
inline __int128 IntValue(const Variant& v) {
  return VariantAccess::tag(v) == varUInt64 ? static_cast<__int128>(VariantAccess::u(v))
                                            : static_cast<__int128>(VariantAccess::i(v));
}

[[noreturn]] void ThrowCastError(TVarType from, TVarType to);
[[noreturn]] void ThrowOverflowError(TVarType from, TVarType to);
[[noreturn]] void ThrowInvalidOp();

// Text read as a number: an Integer/Int64 when it is an integer, else a Double. Throws
// EConvertError "'%s' is not a valid floating point value".
Variant TextToNumber(std::string_view text);

}  // namespace rtl
