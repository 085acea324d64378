// Variant: comparison, arithmetic and logic (rules in rtl/variant.h).
#include <cmath>
#include <limits>

#include "rtl/currency.h"
#include "rtl/numbertext.h"
#include "rtl/variant_impl.h"

namespace rtl {

namespace {

using A = VariantAccess;

// The limits are 128 bits wide like the results they are compared with, so signed and unsigned
// bounds can be tested side by side.
constexpr __int128 kInt32Min = std::numeric_limits<int32_t>::min();
constexpr __int128 kInt32Max = std::numeric_limits<int32_t>::max();
constexpr __int128 kInt64Min = std::numeric_limits<int64_t>::min();
constexpr __int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr __int128 kUInt64Max = std::numeric_limits<uint64_t>::max();

// A 64-bit operand keeps an integer result from being narrowed to Integer.
bool isWide(const Variant& v) { return A::tag(v) == varInt64 || A::tag(v) == varUInt64; }

// A number the way the operators see it. Integers (and Booleans, -1/0) are exact, currency is
// exact in units of 1/10000, the rest is a double.
struct Num {
  // The kind tells which member counts: i for Int and Curr, d for Real. An i of 15000 means 15000
  // under Int but 1.5 under Curr.
  enum Kind { Int, Curr, Real } kind;
  __int128 i;
  double d;
};

// Precondition: v is Empty, Bool, Int, Currency, Float or Date.
Num numOf(const Variant& v) {
  switch (KindOf(v)) {
    case VarKind::Bool: return {Num::Int, A::b(v) ? -1 : 0, 0};
    case VarKind::Int: return {Num::Int, IntValue(v), 0};
    case VarKind::Currency: return {Num::Curr, A::i(v), 0};
    case VarKind::Float: return {Num::Real, 0, A::tag(v) == varSingle ? A::f(v) : A::d(v)};
    case VarKind::Date: return {Num::Real, 0, A::d(v)};
    // Meant for Empty, which counts as the integer 0. Text, Null or an array would also turn into
    // 0 here without an error, so callers must deal with those first.
    default: return {Num::Int, 0, 0};
  }
}

double realOf(const Num& n) {
  switch (n.kind) {
    case Num::Int: return static_cast<double>(n.i);
    // The narrowing loses nothing, because a Curr value comes from a 64-bit payload.
    case Num::Curr: return CurrencyToDouble(static_cast<int64_t>(n.i));
    default: return n.d;
  }
}

TVariantRelationship relationOf(__int128 x, __int128 y) {
  return x < y ? vrLessThan : x > y ? vrGreaterThan : vrEqual;
}

TVariantRelationship compareNum(const Num& a, const Num& b) {
  // Integers are not compared as doubles, where 9223372036854775807 and 9223372036854775806 would
  // come out equal.
  if (a.kind == Num::Int && b.kind == Num::Int) return relationOf(a.i, b.i);
  if (a.kind != Num::Real && b.kind != Num::Real) {
    // Integer against currency: compare in units of 1/10000 (exact; 2^64 * 10^4 fits 128 bits).
    return relationOf(a.kind == Num::Int ? a.i * 10000 : a.i, b.kind == Num::Int ? b.i * 10000 : b.i);
  }
  double x = realOf(a), y = realOf(b);
  if (x < y) return vrLessThan;
  if (x > y) return vrGreaterThan;
  if (x == y) return vrEqual;
  // This answer makes == false and != true, and the four ordering operators false.
  return vrNotEqual;  // NaN
}

// Text beside a value of another kind becomes that kind.
Variant textAs(const Variant& text, VarKind other) {
  // Text that cannot be read as the other kind raises an error; it does not just compare as
  // unequal.
  switch (other) {
    case VarKind::Bool: return Variant(text.AsBoolean());
    case VarKind::Date: return Variant::FromDateTime(text.AsDateTime());
    default: return TextToNumber(text.TextView());
  }
}

// Both operands are neither null nor empty.
TVariantRelationship compareValues(const Variant& a, const Variant& b) {
  VarKind ka = KindOf(a), kb = KindOf(b);
  if (ka == VarKind::Array || kb == VarKind::Array) ThrowInvalidOp();
  if (ka == VarKind::Text && kb == VarKind::Text) {
    int c = a.TextView().compare(b.TextView());  // bytewise, as unsigned chars
    return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual;
  }
  // The converted operand is no longer text, so the recursion ends after one step. Two texts were
  // handled above, which is why "10" sorts before "9" while "10" against the integer 9 is greater.
  if (ka == VarKind::Text) return compareValues(textAs(a, kb), b);
  if (kb == VarKind::Text) return compareValues(a, textAs(b, ka));
  // Two Booleans compare as 0 and 1, so False is less than True. numOf would make True -1 and
  // reverse the order; that value does apply beside a number, where True equals -1 and not 1.
  if (ka == VarKind::Bool && kb == VarKind::Bool) return relationOf(A::b(a), A::b(b));
  return compareNum(numOf(a), numOf(b));
}

// The value Empty stands for beside `other` in a comparison.
Variant zeroLike(const Variant& other) {
  // Beside text, Empty becomes text too, so the two are compared bytewise and the other text need
  // not be a number. Beside an array the 0 is harmless, since compareValues then raises the
  // invalid operation error.
  switch (KindOf(other)) {
    case VarKind::Text: return Variant(std::string_view());
    case VarKind::Bool: return Variant(false);
    default: return Variant(0);
  }
}

// The relation the operators use; neither operand is null.
TVariantRelationship relate(const Variant& a, const Variant& b) {
  if (a.IsEmpty() && b.IsEmpty()) return vrEqual;
  if (a.IsEmpty()) return compareValues(zeroLike(b), b);
  if (b.IsEmpty()) return compareValues(a, zeroLike(a));
  return compareValues(a, b);
}

// ---- Arithmetic ---------------------------------------------------------------------------------

enum class Op { Add, Sub, Mul, Div };

// An exact integer result in the narrowest kind the rules allow.
Variant fromInt(__int128 r, bool wide, bool unsig) {
  // Without a 64-bit operand, 2147483647 + 1 leaves the Integer range and becomes an Int64. With
  // one, even a small result stays 64 bits wide.
  if (!wide && r >= kInt32Min && r <= kInt32Max) return Variant(static_cast<int32_t>(r));
  // A UInt64 operand keeps the result unsigned while it is not negative: 5 - 3 gives UInt64 2, but
  // 3 - 5 falls through to Int64 -2.
  if (unsig && r >= 0 && r <= kUInt64Max) return Variant(static_cast<unsigned long long>(r));
  if (r >= kInt64Min && r <= kInt64Max) return Variant(static_cast<long long>(r));
  // Reached by signed operands whose result passes the Int64 maximum, such as 9223372036854775807
  // + 1. Beyond this range the result becomes a Double and may lose digits.
  if (r >= 0 && r <= kUInt64Max) return Variant(static_cast<unsigned long long>(r));
  return Variant(static_cast<double>(r));
}

double realOp(Op op, double x, double y) {
  double r;
  switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    default:
      // Division by zero raises an error instead of yielding an infinity: 0/0 and NaN/0 are
      // invalid operations, any other dividend is a zero divide.
      if (y == 0) {
        if (x == 0 || std::isnan(x)) throw EInvalidOp("Invalid floating point operation");
        throw EZeroDivide("Floating point division by zero");
      }
      r = x / y;
      break;
  }
  // An infinity or NaN raises an error when the operation produced it from ordinary operands. One
  // that was already in an operand is passed on, except that infinity minus infinity creates a new
  // NaN and raises.
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) throw EOverflow("Floating point overflow");
  if (std::isnan(r) && !std::isnan(x) && !std::isnan(y)) throw EInvalidOp("Invalid floating point operation");
  return r;
}

// n / d rounded half to even (d != 0).
__int128 roundDiv(__int128 n, __int128 d) {
  __int128 q = n / d, rem = n % d;
  if (rem == 0) return q;
  __int128 twice = (rem < 0 ? -rem : rem) * 2, ad = d < 0 ? -d : d;
  // The sign comes from the operands, because the truncated quotient may be 0 and has none: -7 /
  // 10 gives q = 0 and must round to -1. On a tie the even quotient stays, so 25 / 10 gives 2 and
  // 35 / 10 gives 4.
  int sign = (n < 0) != (d < 0) ? -1 : 1;
  if (twice > ad || (twice == ad && (q & 1))) q += sign;
  return q;
}

// Currency with currency or an integer: exact in units of 1/10000; Double when the result
// leaves the currency range.
Variant currencyOp(Op op, const Num& a, const Num& b) {
  // Both operands are brought to units of 1/10000, which addition, subtraction and division need.
  // Multiplication by an integer goes back to the unscaled values.
  __int128 x = a.kind == Num::Curr ? a.i : a.i * 10000;
  __int128 y = b.kind == Num::Curr ? b.i : b.i * 10000;
  __int128 r = 0;
  bool overflow = false;
  switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul:
      if (a.kind == Num::Curr && b.kind == Num::Curr) {
        overflow = __builtin_mul_overflow(x, y, &r);
        // The product of two scaled values carries the factor 10000 twice, so one is divided out:
        // 1.5 * 2.0 is 15000 * 20000 = 300000000, which becomes 30000.
        if (!overflow) r = roundDiv(r, 10000);
      } else {
        // The integer factor is used unscaled, which leaves the product in currency units with no
        // rounding: 1.5 * 3 is 15000 * 3 = 45000.
        overflow = __builtin_mul_overflow(a.kind == Num::Curr ? a.i : b.i,
                                          a.kind == Num::Curr ? b.i : a.i, &r);
      }
      break;
    case Op::Div:
      if (y == 0) realOp(Op::Div, realOf(a), 0);  // throws the floating-point division error
      // The factor cancels in a quotient of two scaled values, so it is put back before dividing:
      // 1 / 3 is 10000 * 10000 / 30000, which rounds to 3333, or 0.3333.
      overflow = __builtin_mul_overflow(x, static_cast<__int128>(10000), &r);
      if (!overflow) r = roundDiv(r, y);
      break;
  }
  if (overflow || r < kInt64Min || r > kInt64Max) return Variant(realOp(op, realOf(a), realOf(b)));
  return Variant::FromCurrency(static_cast<int64_t>(r));
}

Variant arith(Op op, const Variant& a0, const Variant& b0) {
  // Null is tested before arrays, so Null with an array gives Null and no error.
  if (a0.IsNull() || b0.IsNull()) return Variant::Null();
  VarKind ka = KindOf(a0), kb = KindOf(b0);
  if (ka == VarKind::Array || kb == VarKind::Array) ThrowInvalidOp();
  // Addition is the one operation that joins text: "2" + "3" is "23", while "2" * "3" reads both
  // as numbers and gives 6.
  if (op == Op::Add) {
    // Empty beside text is "", so Empty + text is the text.
    if (ka == VarKind::Empty && kb == VarKind::Text) return b0;
    if (kb == VarKind::Empty && ka == VarKind::Text) return a0;
    if (ka == VarKind::Text && kb == VarKind::Text) {
      std::string s(a0.TextView());
      s += b0.TextView();
      return Variant(std::move(s));
    }
  }
  // Operands converted from text live here; the common numeric path copies nothing.
  Variant ta, tb;
  const Variant* pa = &a0;
  const Variant* pb = &b0;
  // ka and kb are updated along with the pointers, because the steps below choose the result kind
  // from the converted operand. Text beside a date is read as a date, otherwise as a number, even
  // beside a Boolean.
  if (ka == VarKind::Text) {
    ta = kb == VarKind::Date ? Variant::FromDateTime(a0.AsDateTime()) : TextToNumber(a0.TextView());
    pa = &ta;
    ka = KindOf(ta);
  }
  if (kb == VarKind::Text) {
    tb = ka == VarKind::Date ? Variant::FromDateTime(b0.AsDateTime()) : TextToNumber(b0.TextView());
    pb = &tb;
    kb = KindOf(tb);
  }
  Num na = numOf(*pa), nb = numOf(*pb);
  if (ka == VarKind::Date || kb == VarKind::Date) {
    double r = realOp(op, realOf(na), realOf(nb));
    bool bothDates = ka == VarKind::Date && kb == VarKind::Date;
    // A date plus or minus a number is a date again. The difference of two dates is a plain
    // Double, as are products and quotients.
    if (op == Op::Add || (op == Op::Sub && !bothDates)) return Variant::FromDateTime(r);
    return Variant(r);
  }
  // Real is tested before currency, so a Double beside a currency value gives a Double.
  if (na.kind == Num::Real || nb.kind == Num::Real) return Variant(realOp(op, realOf(na), realOf(nb)));
  if (na.kind == Num::Curr || nb.kind == Num::Curr) return currencyOp(op, na, nb);
  __int128 r;
  switch (op) {
    // Operands span at most 64 bits, so a sum or difference cannot overflow 128 bits. A product of
    // two large UInt64 values can, hence the check below.
    case Op::Add: r = na.i + nb.i; break;
    case Op::Sub: r = na.i - nb.i; break;
    case Op::Mul:
      if (__builtin_mul_overflow(na.i, nb.i, &r)) return Variant(realOp(op, realOf(na), realOf(nb)));
      break;
    // Dividing integers with / gives a Double even when it comes out even: 6 / 2 is 3.0. IntDiv is
    // the integer division.
    default: return Variant(realOp(op, realOf(na), realOf(nb)));
  }
  return fromInt(r, isWide(*pa) || isWide(*pb),
                 A::tag(*pa) == varUInt64 || A::tag(*pb) == varUInt64);
}

// An integer operand of div, mod and the bitwise operators (neither null nor an array).
__int128 intOperand(const Variant& v) {
  // UInt64 is read directly because AsInt64 raises an overflow above 2^63 - 1. Other kinds go
  // through AsInt64, so 2.5 becomes 2 and True becomes -1.
  if (A::tag(v) == varUInt64) return A::u(v);
  return v.AsInt64();
}

// A Boolean operand of the logical operators: a Boolean, or text reading "True"/"False".
bool boolOperand(const Variant& v, bool& out) {
  if (v.IsBoolean()) {
    out = A::b(v);
    return true;
  }
  if (!v.IsText()) return false;
  std::string_view t = v.TextView();
  bool b;
  if (TryStrToBool(t, b)) {
    double ignored;
    if (!TryStrToFloat(t, ignored)) {  // a number is an integer operand, not a Boolean
      out = b;
      return true;
    }
  }
  return false;
}

void checkOperands(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) ThrowInvalidOp();
}

enum class Logic { And, Or, Xor };

Variant logic(Logic op, const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  checkOperands(a, b);
  bool x = false, y = false;
  bool bx = boolOperand(a, x), by = boolOperand(b, y);
  // Empty beside a Boolean operand counts as False. Each line sets the value and marks the operand
  // as Boolean in one expression. Two Empty operands skip both lines and are combined as integers.
  if (a.IsEmpty() && by) bx = !(x = false);
  if (b.IsEmpty() && bx) by = !(y = false);
  if (bx && by) {
    switch (op) {
      case Logic::And: return Variant(x && y);
      case Logic::Or: return Variant(x || y);
      default: return Variant(x != y);
    }
  }
  // A Boolean mixed with an integer takes part as a bit pattern: True is -1, all bits set, so True
  // and 6 gives 6.
  uint64_t p = static_cast<uint64_t>(intOperand(a)), q = static_cast<uint64_t>(intOperand(b));
  uint64_t r = op == Logic::And ? (p & q) : op == Logic::Or ? (p | q) : (p ^ q);
  if (A::tag(a) == varUInt64 || A::tag(b) == varUInt64) return Variant(static_cast<unsigned long long>(r));
  // The signed cast restores negative results: -1 and -2 gives the bits of -2, which then fit an
  // Integer again.
  return fromInt(static_cast<int64_t>(r), isWide(a) || isWide(b), false);
}

Variant intDivMod(bool mod, const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  checkOperands(a, b);
  __int128 x = intOperand(a), y = intOperand(b);
  // The test follows the conversion to integers, so a divisor of 0.4 rounds to 0 and raises this
  // error too.
  if (y == 0) throw EDivByZero("Division by zero");
  // Division truncates toward zero and the remainder takes the sign of x: -7 gives -3 and -1 for a
  // divisor of 2. In 128 bits the Int64 minimum divided by -1 is exact and becomes a UInt64.
  return fromInt(mod ? x % y : x / y, isWide(a) || isWide(b),
                 A::tag(a) == varUInt64 || A::tag(b) == varUInt64);
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  // Unlike the operators, this does not let Empty stand for zero: Empty against the integer 0 is
  // vrNotEqual here, but == finds them equal.
  if (a.IsEmpty()) return b.IsEmpty() ? vrEqual : vrNotEqual;
  if (a.IsNull()) return b.IsNull() ? vrEqual : vrNotEqual;
  if (b.IsMissing()) return vrNotEqual;
  return compareValues(a, b);
}

bool operator==(const Variant& a, const Variant& b) {
  // Null equals Null and nothing else. It has to be settled here, because relate expects operands
  // that are not null.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return relate(a, b) == vrEqual;
}
bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
bool operator<(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return false;
  return relate(a, b) == vrLessThan;
}
bool operator>(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return false;
  return relate(a, b) == vrGreaterThan;
}
bool operator<=(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  TVariantRelationship r = relate(a, b);
  // The accepted relations are named one by one; the negation of > would be true for a NaN.
  return r == vrLessThan || r == vrEqual;
}
bool operator>=(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  TVariantRelationship r = relate(a, b);
  return r == vrGreaterThan || r == vrEqual;
}

Variant operator+(const Variant& a, const Variant& b) { return arith(Op::Add, a, b); }
Variant operator-(const Variant& a, const Variant& b) { return arith(Op::Sub, a, b); }
Variant operator*(const Variant& a, const Variant& b) { return arith(Op::Mul, a, b); }
Variant operator/(const Variant& a, const Variant& b) { return arith(Op::Div, a, b); }

Variant operator-(const Variant& a) {
  switch (KindOf(a)) {
    case VarKind::Null: return a;
    case VarKind::Array: ThrowInvalidOp();
    // The text becomes a number first, so the recursion goes one step deep: "5" gives the integer
    // -5.
    case VarKind::Text: return -TextToNumber(a.TextView());
    case VarKind::Float:
      return A::tag(a) == varSingle ? Variant(-A::f(a)) : Variant(-A::d(a));
    case VarKind::Date: return Variant::FromDateTime(-A::d(a));
    case VarKind::Currency:
      // The smallest currency value has no positive counterpart in 64 bits, so its negation is
      // returned as a Double.
      if (A::i(a) == std::numeric_limits<int64_t>::min()) return Variant(-realOf(numOf(a)));
      return Variant::FromCurrency(-A::i(a));
    // Negating in 128 bits is exact, so the Integer minimum gives the Int64 2147483648. Empty
    // gives 0 and True gives 1.
    default: return fromInt(-numOf(a).i, isWide(a), false);
  }
}

Variant IntDiv(const Variant& a, const Variant& b) { return intDivMod(false, a, b); }
Variant Mod(const Variant& a, const Variant& b) { return intDivMod(true, a, b); }

Variant Not(const Variant& a) {
  if (a.IsNull()) return a;
  if (a.IsArray()) ThrowInvalidOp();
  bool b;
  if (boolOperand(a, b)) return Variant(!b);
  // UInt64 is inverted apart from the rest to stay unsigned: Not of 0 is 18446744073709551615
  // here, while the signed path below gives -1.
  if (A::tag(a) == varUInt64) return Variant(static_cast<unsigned long long>(~A::u(a)));
  return fromInt(~static_cast<int64_t>(intOperand(a)), isWide(a), false);
}

Variant And(const Variant& a, const Variant& b) { return logic(Logic::And, a, b); }
Variant Or(const Variant& a, const Variant& b) { return logic(Logic::Or, a, b); }
Variant Xor(const Variant& a, const Variant& b) { return logic(Logic::Xor, a, b); }

}  // namespace rtl
