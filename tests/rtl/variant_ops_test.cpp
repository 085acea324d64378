// Variant: comparison, arithmetic and logic rules.
#include <cmath>
#include <limits>

#include "rtl/datetime.h"
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Same;
using vtest::Throws;

namespace {

// Tells whether the process-wide settings use '.' as decimal separator. Some tables hold text such
// as "1.5" that is read with those settings, so their tests skip under another separator instead
// of failing for a reason unrelated to the rules under test.
bool processUsesDot() { return FormatSettings().DecimalSeparator == '.'; }

// Has static storage, so the capture-less lambdas in the tables below can use it directly.
const Variant kNull = Variant::Null();
// As doubles, this value and the one below it both round to 2^63. The "large ints are exact" row
// therefore passes only if two integers are compared as integers, not through floating point.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
// One below this has no 64-bit integer form, so the subtraction row expects a Double. The literal
// -9223372036854775809.0 itself rounds to -2^63, which makes the type check the telling part of
// that row.
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Turns a relation into text so that a failed EXPECT_STREQ prints words instead of enum numbers.
// Whatever is not one of the three named relations reads as "not equal".
const char* relName(TVariantRelationship r) {
  switch (r) {
    case vrEqual: return "equal";
    case vrLessThan: return "less";
    case vrGreaterThan: return "greater";
    default: return "not equal";
  }
}

// Pins VarCompareValue, which treats missing values more strictly than the operators do: Empty
// against 0 is vrNotEqual here, while Variant() == 0 holds in the Operators test. Text pairs
// compare by unsigned bytes, so "a" (0x61) is above "B" (0x42) and a lead byte of 0xC3 is above
// 'z' (0x7A). Text beside a number is compared as a number, which puts "10" above 9.
TEST(VariantCompare, CompareValue) {
  if (!processUsesDot()) GTEST_SKIP() << "reads \"1.5\" with the process settings";
  // FromCurrency takes the raw count of ten-thousandths, so 15000 in these rows means 1.5 and
  // 10000 means 1.
  struct Case {
    const char* name;
    Variant a, b;
    // Relation of a to b, in that order; swapping the operands would flip less and greater.
    TVariantRelationship want;
  } cases[] = {
      {"int = double", 1, 1.0, vrEqual},
      {"int < int", 1, 2, vrLessThan},
      {"int64 max < uint64 max", Variant(kI64Max), Variant(kU64Max), vrLessThan},
      {"uint64 max > -1", Variant(kU64Max), -1, vrGreaterThan},
      {"large ints are exact", Variant(kI64Max), Variant(kI64Max - 1), vrGreaterThan},
      {"byte = int64", Variant(uint8_t(7)), Variant(int64_t(7)), vrEqual},
      {"text bytewise", "abc", "abd", vrLessThan},
      {"text with case", "a", "B", vrGreaterThan},
      {"trailing blank matters", "J", "J ", vrLessThan},
      {"UTF-8 after ASCII", "\xC3\xA9", "z", vrGreaterThan},
      {"text vs number is numeric", "10", 9, vrGreaterThan},
      {"number vs text", 9, "10", vrLessThan},
      {"float text", "1.5", 1.5, vrEqual},
      {"currency = double", Variant::FromCurrency(15000), 1.5, vrEqual},
      {"currency > int", Variant::FromCurrency(15000), 1, vrGreaterThan},
      {"currency exact vs int64", Variant::FromCurrency(10000), Variant(int64_t(1)), vrEqual},
      {"booleans", true, false, vrGreaterThan},
      {"boolean text", "True", true, vrEqual},
      {"true is -1", true, -1, vrEqual},
      {"date = number", Variant::FromDateTime(45000), 45000, vrEqual},
      {"date vs ISO text", Variant::FromDateTime(EncodeDate(2024, 2, 29)), "2024-02-29", vrEqual},
      {"dates", Variant::FromDateTime(1.5), Variant::FromDateTime(1.25), vrGreaterThan},
      {"null = null", kNull, kNull, vrEqual},
      {"empty = empty", Variant(), Variant(), vrEqual},
      {"null vs empty", kNull, Variant(), vrNotEqual},
      {"null vs value", kNull, 1, vrNotEqual},
      {"value vs empty", 0, Variant(), vrNotEqual},
      {"NaN", std::nan(""), std::nan(""), vrNotEqual},
  };
  for (const Case& c : cases) EXPECT_STREQ(relName(VarCompareValue(c.a, c.b)), relName(c.want)) << c.name;
}

// The kind of the other operand decides how text is converted, and so which error bad text raises.
TEST(VariantCompare, Failures) {
  // A number on the other side makes the text go through the floating point conversion, even
  // though that number is an integer.
  EXPECT_TRUE(Throws([] { VarCompareValue("abc", 1); }, typeid(EConvertError),
                     "'abc' is not a valid floating point value"));
  EXPECT_TRUE(Throws([] { VarCompareValue(Variant::VarArrayOf({1}), 1); },
                     typeid(EVariantInvalidOpError), "Invalid variant operation"));
  // Beside a Boolean, bad text raises a variant type cast error instead of EConvertError. The cast
  // to void only discards the unused result.
  EXPECT_TRUE(Throws([] { (void)(Variant("maybe") == Variant(true)); }, typeid(EVariantTypeCastError),
                     "Could not convert variant of type (String) into type (Boolean)"));
  EXPECT_TRUE(Throws([] { (void)(Variant("x") < Variant::FromDateTime(1)); }, typeid(EConvertError),
                     "'x' is not a valid date and time"));
}

TEST(VariantCompare, Operators) {
  // Empty beside a value is that kind's zero; Null is equal only to Null and unordered.
  EXPECT_TRUE(Variant() == 0);
  EXPECT_TRUE(Variant() == "");
  EXPECT_TRUE(Variant() == false);
  EXPECT_TRUE(Variant() < 1);
  EXPECT_TRUE(kNull == kNull);
  // Empty is not turned into a zero when the other side is Null, so the two stay different.
  EXPECT_FALSE(kNull == Variant());
  EXPECT_FALSE(kNull == 0);
  EXPECT_TRUE(kNull != 0);
  // With Null beside a value, <, > and >= are all false. Code must not infer a >= b from !(a < b)
  // when an operand may be Null.
  EXPECT_FALSE(kNull < 1);
  EXPECT_FALSE(kNull > 1);
  EXPECT_FALSE(kNull >= 1);
  // Holds through the equality half of <=, since Null has no order.
  EXPECT_TRUE(kNull <= kNull);
  EXPECT_TRUE(Variant("J") == "J");
  EXPECT_FALSE(Variant("J") == "j");
  EXPECT_FALSE(Variant("J") == "J ");
  EXPECT_TRUE(Variant(2) >= 2.0);
  EXPECT_TRUE(Variant(2) <= 3);
  // 29999 ten-thousandths is 2.9999, just under 3; rounding the currency to a whole number first
  // would break this.
  EXPECT_TRUE(Variant(3) > Variant::FromCurrency(29999));
}

// ---- Arithmetic ---------------------------------------------------------------------------------

struct OpCase {
  const char* name;
  // Deferred so that the operation runs inside the loop of RunOps, under the trace that names its
  // row.
  std::function<Variant()> run;
  Variant want;
};

// Runs each row and checks the result with Same, which compares the type before the value. A row
// expecting Variant(5) fails on an Int64 5, so the tables pin the result type too. Numeric values
// are then compared through VarCompareValue, so a fault there can also show up in these tests.
void RunOps(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) {
    // Adds the row name to a failure reported in this pass of the loop.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Same(c.run(), c.want));
  }
}

// Integer results widen only when they must: 2147483647 + 1 becomes Int64, Int64 max + 1 becomes
// the unsigned 2^63, and unsigned max + 1 becomes a Double. Text + text joins, but text - text and
// text + number calculate. True counts as -1, so true + 1 is 0. Currency products are rescaled:
// 15000 * 15000 / 10000 = 22500, while 1 * 5000 / 10000 = 0.5 ends as 0. Currency division rounds,
// giving 6667 for 2 / 3. A date plus a number stays a date, but date - date is a plain Double.
TEST(VariantArithmetic, TypePromotion) {
  if (!processUsesDot()) GTEST_SKIP() << "reads \"1.5\" with the process settings";
  // A local, unlike kNull, so the lambda that uses it has to capture it by copy.
  const Variant i32max(std::numeric_limits<int32_t>::max());
  RunOps({
      {"int + int", [] { return Variant(2) + 3; }, Variant(5)},
      {"int overflow widens", [=] { return i32max + 1; }, Variant(int64_t(2147483648LL))},
      {"small kinds give Integer", [] { return Variant(int16_t(2)) + Variant(int8_t(3)); }, Variant(5)},
      {"longword sum widens", [] { return Variant(4000000000u) + Variant(4000000000u); },
       Variant(int64_t(8000000000LL))},
      {"int64 stays int64", [] { return Variant(int64_t(1)) + 1; }, Variant(int64_t(2))},
      {"int64 max + 1", [] { return Variant(kI64Max) + 1; }, Variant(uint64_t(1) << 63)},
      {"uint64 - 1", [] { return Variant(kU64Max) - 1; }, Variant(kU64Max - 1)},
      {"uint64 past the top", [] { return Variant(kU64Max) + 1; }, Variant(18446744073709551616.0)},
      {"int64 min - 1", [] { return Variant(kI64Min) - 1; }, Variant(-9223372036854775809.0)},
      {"int64 product overflow", [] { return Variant(kI64Max) * Variant(kI64Max); },
       Variant(static_cast<double>(kI64Max) * static_cast<double>(kI64Max))},
      {"int * int", [] { return Variant(-4) * 5; }, Variant(-20)},
      {"real division", [] { return Variant(7) / 2; }, Variant(3.5)},
      {"int + double", [] { return Variant(1) + 0.5; }, Variant(1.5)},
      {"single + int", [] { return Variant(1.5f) + 1; }, Variant(2.5)},
      {"text + text", [] { return Variant("a") + "b"; }, Variant("ab")},
      {"long text concat", [] { return Variant(std::string(20, 'a')) + "b"; },
       Variant(std::string(20, 'a') + "b")},
      {"text + int", [] { return Variant("10") + 5; }, Variant(15)},
      {"text - text", [] { return Variant("10") - "4"; }, Variant(6)},
      {"float text + int", [] { return Variant("1.5") + 1; }, Variant(2.5)},
      {"empty + int", [] { return Variant() + 5; }, Variant(5)},
      {"empty + text", [] { return Variant() + "x"; }, Variant("x")},
      {"null + int", [] { return kNull + 1; }, kNull},
      {"int * null", [] { return Variant(1) * kNull; }, kNull},
      {"null + text", [] { return kNull + "x"; }, kNull},
      {"true + 1", [] { return Variant(true) + 1; }, Variant(0)},
      {"currency + int", [] { return Variant::FromCurrency(15000) + 1; }, Variant::FromCurrency(25000)},
      {"currency * currency", [] { return Variant::FromCurrency(15000) * Variant::FromCurrency(15000); },
       Variant::FromCurrency(22500)},
      {"currency * currency rounds", [] { return Variant::FromCurrency(1) * Variant::FromCurrency(5000); },
       Variant::FromCurrency(0)},
      {"currency * int", [] { return Variant::FromCurrency(15000) * 3; }, Variant::FromCurrency(45000)},
      {"currency / int", [] { return Variant::FromCurrency(10000) / 3; }, Variant::FromCurrency(3333)},
      {"currency / currency", [] { return Variant::FromCurrency(20000) / Variant::FromCurrency(30000); },
       Variant::FromCurrency(6667)},
      {"currency + double", [] { return Variant::FromCurrency(15000) + 0.25; }, Variant(1.75)},
      {"currency overflow", [] { return Variant::FromCurrency(kI64Max) + 1; },
       Variant(static_cast<double>(kI64Max) / 10000 + 1)},
      {"date + int", [] { return Variant::FromDateTime(45000) + 1; }, Variant::FromDateTime(45001)},
      {"int + date", [] { return Variant(1) + Variant::FromDateTime(45000); }, Variant::FromDateTime(45001)},
      {"date - double", [] { return Variant::FromDateTime(45000) - 0.5; }, Variant::FromDateTime(44999.5)},
      {"date - date", [] { return Variant::FromDateTime(45001) - Variant::FromDateTime(45000); }, Variant(1.0)},
      {"date * 2", [] { return Variant::FromDateTime(2) * 2; }, Variant(4.0)},
      {"date + ISO text", [] { return Variant::FromDateTime(1) + "1899-12-31"; }, Variant::FromDateTime(2)},
  });
}

// Operands of IntDiv and Mod are rounded to integers before dividing: 7.5 becomes 8, and 8 div 2
// is 4, where truncating first would give 3. The quotient itself truncates toward zero, so -7 div
// 2 is -3 and the remainder is -1. Results that leave the range widen as in addition: negating the
// Integer minimum gives an Int64, and Int64 min div -1 gives the unsigned 2^63.
TEST(VariantArithmetic, UnaryAndIntegerOps) {
  if (!processUsesDot()) GTEST_SKIP() << "reads numbers with the process settings";
  RunOps({
      {"negate int", [] { return -Variant(5); }, Variant(-5)},
      {"negate int32 min", [] { return -Variant(std::numeric_limits<int32_t>::min()); },
       Variant(int64_t(2147483648LL))},
      {"negate double", [] { return -Variant(1.5); }, Variant(-1.5)},
      {"negate currency", [] { return -Variant::FromCurrency(5); }, Variant::FromCurrency(-5)},
      {"negate date", [] { return -Variant::FromDateTime(2); }, Variant::FromDateTime(-2)},
      {"negate text", [] { return -Variant("3"); }, Variant(-3)},
      {"negate null", [] { return -kNull; }, kNull},
      {"div", [] { return IntDiv(7, 2); }, Variant(3)},
      {"div truncates", [] { return IntDiv(-7, 2); }, Variant(-3)},
      {"mod takes the dividend's sign", [] { return Mod(-7, 2); }, Variant(-1)},
      {"mod operator", [] { return Variant(7) % 4; }, Variant(3)},
      {"div of a double rounds first", [] { return IntDiv(7.5, 2); }, Variant(4)},
      {"div of text", [] { return IntDiv("9", 2); }, Variant(4)},
      {"div of int64", [] { return IntDiv(Variant(kI64Min), -1); }, Variant(uint64_t(1) << 63)},
      {"div null", [] { return IntDiv(kNull, 2); }, kNull},
      {"mod of uint64", [] { return Mod(Variant(kU64Max), 10); }, Variant(uint64_t(5))},
  });
}

// The / operator reports floating point errors even for integer operands, with 0 / 0 kept apart
// from 1 / 0, whereas IntDiv and Mod raise EDivByZero. The 0.2 divisor counts as zero because it
// is rounded first. The exception type must match exactly; a subclass fails the row.
TEST(VariantArithmetic, Failures) {
  vtest::ExpectErrors({
      {"int / 0", [] { Variant(1) / 0; }, typeid(EZeroDivide), "Floating point division by zero"},
      {"0 / 0", [] { Variant(0) / 0; }, typeid(EInvalidOp), "Invalid floating point operation"},
      {"double / 0", [] { Variant(1.5) / 0.0; }, typeid(EZeroDivide), "Floating point division by zero"},
      {"currency / 0", [] { Variant::FromCurrency(1) / 0; }, typeid(EZeroDivide),
       "Floating point division by zero"},
      {"double overflow", [] { Variant(1e308) * 10; }, typeid(EOverflow), "Floating point overflow"},
      {"div by zero", [] { IntDiv(7, 0); }, typeid(EDivByZero), "Division by zero"},
      {"mod by zero", [] { Mod(7, 0.2); }, typeid(EDivByZero), "Division by zero"},
      {"text that is no number", [] { Variant("abc") + 1; }, typeid(EConvertError),
       "'abc' is not a valid floating point value"},
      {"text that is no date", [] { Variant::FromDateTime(1) - "abc"; }, typeid(EConvertError),
       "'abc' is not a valid date and time"},
      {"array operand", [] { Variant::VarArrayOf({1}) + 1; }, typeid(EVariantInvalidOpError),
       "Invalid variant operation"},
      {"negate array", [] { -Variant::FromBytes({1}); }, typeid(EVariantInvalidOpError),
       "Invalid variant operation"},
      {"and with array", [] { And(Variant::VarArrayOf({1}), true); }, typeid(EVariantInvalidOpError),
       "Invalid variant operation"},
      {"div of text", [] { IntDiv("x", 1); }, typeid(EConvertError), "'x' is not a valid integer value"},
      {"div of huge double", [] { IntDiv(1e30, 1); }, typeid(EVariantOverflowError),
       "Overflow while converting variant of type (Double) into type (Int64)"},
  });
}

// Two Booleans combine logically and give a Boolean; an integer operand makes the operation
// bitwise. True then acts as -1, all bits set, so true and 3 is 3. With 12 (1100) and 10 (1010),
// and gives 8, or gives 14 and xor gives 6. Not widens a byte to Integer, so Not of byte 0 is -1
// and not 255, while 64-bit kinds keep their type. Text follows its content: "False" negates as a
// Boolean, "5" as a number.
TEST(VariantLogic, BooleansAndBits) {
  RunOps({
      {"not true", [] { return Not(true); }, Variant(false)},
      {"not int is bitwise", [] { return Not(5); }, Variant(-6)},
      {"not byte", [] { return Not(uint8_t(0)); }, Variant(-1)},
      {"not int64", [] { return Not(int64_t(0)); }, Variant(int64_t(-1))},
      {"not uint64", [] { return Not(uint64_t(0)); }, Variant(kU64Max)},
      {"not boolean text", [] { return Not("False"); }, Variant(true)},
      {"not number text", [] { return Not("5"); }, Variant(-6)},
      {"not null", [] { return Not(kNull); }, kNull},
      {"and", [] { return And(true, false); }, Variant(false)},
      {"or", [] { return Or(true, false); }, Variant(true)},
      {"xor", [] { return Xor(true, true); }, Variant(false)},
      {"and of ints", [] { return And(12, 10); }, Variant(8)},
      {"or of ints", [] { return Or(12, 10); }, Variant(14)},
      {"xor of ints", [] { return Xor(12, 10); }, Variant(6)},
      {"true and int is bitwise with -1", [] { return And(true, 3); }, Variant(3)},
      {"boolean text and boolean", [] { return And("true", true); }, Variant(true)},
      {"empty and boolean", [] { return Or(Variant(), false); }, Variant(false)},
      {"null and boolean", [] { return And(kNull, true); }, kNull},
      {"int64 bits", [] { return Or(Variant(int64_t(1) << 40), 1); }, Variant((int64_t(1) << 40) | 1)},
  });
}

}  // namespace
