// Variant: kinds, construction and the conversion rules.
#include <cmath>
#include <limits>

#include "rtl/datetime.h"
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Same;
using vtest::Throws;

namespace {

// Some conversions read text with the process settings; they assume a '.' decimal separator.
bool processUsesDot() { return FormatSettings().DecimalSeparator == '.'; }

// Where it is passed explicitly, the expected text does not depend on the locale of the machine
// running the tests.
const TFormatSettings kUS;  // the C/POSIX defaults

// Each integer width and signedness must keep its own kind. On 64-bit Linux long and long long are
// distinct types and int64_t names just one of them, so 5L and 5LL both have to end up as
// varInt64. A string literal must become text, although the language would prefer the built-in
// pointer-to-bool conversion over one to std::string. A char becomes text as well, not a small
// number.
TEST(VariantKinds, ConstructorsPickTheKind) {
  int8_t i8 = -5;
  uint8_t u8 = 200;
  int16_t i16 = -300;
  uint16_t u16 = 60000;
  uint32_t u32 = 4000000000u;
  int64_t i64 = 5;
  uint64_t u64 = 5;
  size_t sz = 5;
  std::string s = "text";
  struct Case {
    Variant v;
    TVarType type;
  } cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(true), varBoolean},
      {Variant(i8), varShortInt},
      {Variant(u8), varByte},
      {Variant(i16), varSmallint},
      {Variant(u16), varWord},
      {Variant(5), varInteger},
      {Variant(u32), varLongWord},
      {Variant(5L), varInt64},
      {Variant(5LL), varInt64},
      {Variant(i64), varInt64},
      {Variant(u64), varUInt64},
      {Variant(sz), varUInt64},
      {Variant(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant("x"), varString},
      {Variant(s), varString},
      {Variant(std::string_view("x")), varString},
      {Variant('c'), varString},
      {Variant::FromCurrency(15000), varCurrency},
      {Variant::FromDateTime(1.5), varDate},
      {Variant::FromBytes({1, 2}), static_cast<TVarType>(varArray | varByte)},
      {Variant::VarArrayOf({1, 2}), static_cast<TVarType>(varArray | varVariant)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.Type(), c.type) << VarTypeAsText(c.type);
  // Growing Variant beyond 16 bytes stops the build here, before a test can run.
  static_assert(sizeof(Variant) == 16);
}

// The groups are narrower than the storage suggests. A Boolean is not ordinal, Currency counts as
// a float although it is given as a scaled integer, and neither a date nor text holding digits is
// numeric. Missing covers both Empty and Null.
TEST(VariantKinds, Queries) {
  EXPECT_TRUE(Variant().IsMissing());
  EXPECT_TRUE(Variant::Null().IsMissing());
  EXPECT_TRUE(VarIsNull(Variant::Null()));
  EXPECT_TRUE(VarIsEmpty(Variant()));
  EXPECT_FALSE(Variant(0).IsMissing());
  EXPECT_TRUE(Variant(uint64_t(1)).IsOrdinal());
  EXPECT_FALSE(Variant(true).IsOrdinal());
  EXPECT_TRUE(Variant::FromCurrency(1).IsFloat());
  EXPECT_TRUE(Variant(1.5f).IsNumeric());
  EXPECT_FALSE(Variant::FromDateTime(1).IsNumeric());
  EXPECT_FALSE(Variant("1").IsNumeric());
  // A byte array with no elements is still an array, not Empty.
  EXPECT_TRUE(VarIsArray(Variant::FromBytes({})));
  EXPECT_EQ(VarType(Variant("a")), varString);
}

TEST(VariantKinds, TypeNames) {
  EXPECT_EQ(VarTypeAsText(varNull), "Null");
  EXPECT_EQ(VarTypeAsText(varSmallint), "Smallint");
  EXPECT_EQ(VarTypeAsText(varLongWord), "LongWord");
  EXPECT_EQ(VarTypeAsText(varUInt64), "UInt64");
  EXPECT_EQ(VarTypeAsText(varString), "String");
  EXPECT_EQ(VarTypeAsText(static_cast<TVarType>(varArray | varByte)), "Array Byte");
  // A code without a name is shown as a dollar sign and four hex digits, so naming a type does not
  // fail.
  EXPECT_EQ(VarTypeAsText(static_cast<TVarType>(0x0123)), "$0123");
}

TEST(VariantKinds, TextIsCopiedAndMovedAsAValue) {
  std::string longText(100, 'x');
  // The two lengths cover both ways of holding text: 100 bytes exceed the inline limit of 13, and
  // "short" fits inside it.
  Variant a(longText), shortText("short");
  Variant b = a;  // shares the block
  // Assigning to a must release its share of the block without disturbing b, which still reads the
  // long text.
  a = Variant("changed");
  EXPECT_EQ(b.TextView(), longText);
  Variant c = std::move(b);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(c.TextView(), longText);
  // By now c is the sole holder of the long text: a was reassigned and b was moved from. An
  // assignment that released the old value before taking the new one would free the text it is
  // about to copy.
  c = c;  // self-assignment keeps the value
  EXPECT_EQ(c.TextView(), longText);
  Variant d(std::string(14, 'y'));  // one past the inline limit
  Variant e(std::string(13, 'z'));  // the longest inline text
  EXPECT_EQ(d.TextView(), std::string(14, 'y'));
  EXPECT_EQ(e.TextView(), std::string(13, 'z'));
  EXPECT_EQ(shortText.TextView(), "short");
  // The length is passed explicitly because a string_view built from the pointer alone would stop
  // at the first zero byte.
  Variant f(std::string_view("a\0b", 3));  // embedded zero bytes are part of the text
  EXPECT_EQ(f.TextView().size(), 3u);
  c.Clear();
  EXPECT_TRUE(c.IsEmpty());
}

// ---- Conversion table ---------------------------------------------------------------------------

struct Conv {
  const char* name;
  // The conversion is wrapped in a function so that it runs inside RunTable, where an exception
  // can be checked, and not while the table is being built.
  std::function<Variant()> run;
  // Compared when error is null; rows built by Err leave it Empty.
  Variant want;
  // Null marks a row that must succeed. Otherwise it points to a type_info, which lives as long as
  // the program, so keeping the address is fine.
  const std::type_info* error = nullptr;
  const char* message = "";
};

Conv Ok(const char* name, std::function<Variant()> run, Variant want) {
  return {name, std::move(run), std::move(want)};
}
// Err takes the expected exception type and its full message, so a row also pins down the type
// names that appear in the text.
Conv Err(const char* name, std::function<Variant()> run, const std::type_info& error,
         const char* message) {
  return {name, std::move(run), Variant(), &error, message};
}

void RunTable(const std::vector<Conv>& table) {
  for (const Conv& c : table) {
    // Adds the row's name to failure messages, since the checks below share the same source line
    // for the whole table.
    SCOPED_TRACE(c.name);
    if (c.error) {
      // Failed expectations do not stop the loop, so one run reports all rows that give a wrong
      // result.
      EXPECT_TRUE(Throws([&] { c.run(); }, *c.error, c.message));
    } else {
      // An unexpected exception from run leaves the loop, so the remaining rows of that table are
      // not checked.
      EXPECT_TRUE(Same(c.run(), c.want));
    }
  }
}

// These constants are at namespace scope so that the lambdas in the tables can use them without a
// capture.
const Variant kNull = Variant::Null();
const Variant kArray = Variant::VarArrayOf({1});
// 2^64 - 1 lies above the int64 range and needs more than the 53 bits of precision of a double, so
// it exposes a conversion that takes a detour through either type.
const Variant kMaxU64 = Variant(std::numeric_limits<uint64_t>::max());

TEST(VariantConvert, ToIntegers) {
  // AsInteger is called without settings, so the "1.5" row depends on the process; with a comma as
  // separator that text would not be expected to read as one and a half.
  if (!processUsesDot()) GTEST_SKIP() << "reads \"1.5\" with the process settings";
  // Text can fail in two ways. "abc" is no number and raises EConvertError, while "3000000000" is
  // a valid number above 2147483647 and raises an overflow error. NaN counts as overflow too. Null
  // is refused although Empty converts to 0, and true becomes -1, not 1. The two texts with the
  // largest 64-bit values must be read as integers, since a double would round them up to 2^63 and
  // 2^64.
  RunTable({
      Ok("empty", [] { return Variant(Variant().AsInteger()); }, Variant(0)),
      Ok("true is -1", [] { return Variant(Variant(true).AsInteger()); }, Variant(-1)),
      Ok("false", [] { return Variant(Variant(false).AsInteger()); }, Variant(0)),
      Ok("byte", [] { return Variant(Variant(uint8_t(200)).AsInteger()); }, Variant(200)),
      Ok("half to even down", [] { return Variant(Variant(2.5).AsInteger()); }, Variant(2)),
      Ok("half to even up", [] { return Variant(Variant(3.5).AsInteger()); }, Variant(4)),
      Ok("negative half", [] { return Variant(Variant(-2.5).AsInteger()); }, Variant(-2)),
      Ok("currency 2.5", [] { return Variant(Variant::FromCurrency(25000).AsInteger()); }, Variant(2)),
      Ok("currency 3.5", [] { return Variant(Variant::FromCurrency(35000).AsInteger()); }, Variant(4)),
      Ok("currency -2.5001", [] { return Variant(Variant::FromCurrency(-25001).AsInteger()); }, Variant(-3)),
      Ok("date", [] { return Variant(Variant::FromDateTime(45000.75).AsInteger()); }, Variant(45001)),
      Ok("text", [] { return Variant(Variant(" 12 ").AsInteger()); }, Variant(12)),
      Ok("hex text", [] { return Variant(Variant("$FF").AsInteger()); }, Variant(255)),
      Ok("float text", [] { return Variant(Variant("1.5").AsInteger()); }, Variant(2)),
      Ok("int64 max", [] { return Variant(Variant("9223372036854775807").AsInt64()); },
         Variant(std::numeric_limits<int64_t>::max())),
      Ok("uint64 max", [] { return Variant(kMaxU64.AsUInt64()); }, kMaxU64),
      Ok("uint64 text", [] { return Variant(Variant("18446744073709551615").AsUInt64()); }, kMaxU64),
      Err("null", [] { return Variant(kNull.AsInteger()); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Null) into type (Integer)"),
      Err("null to int64", [] { return Variant(kNull.AsInt64()); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Null) into type (Int64)"),
      Err("array", [] { return Variant(kArray.AsInteger()); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Array Variant) into type (Integer)"),
      Err("bad text", [] { return Variant(Variant("abc").AsInteger()); }, typeid(EConvertError),
          "'abc' is not a valid integer value"),
      Err("longword too big", [] { return Variant(Variant(4000000000u).AsInteger()); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (LongWord) into type (Integer)"),
      Err("double too big", [] { return Variant(Variant(1e10).AsInteger()); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (Double) into type (Integer)"),
      Err("NaN", [] { return Variant(Variant(std::nan("")).AsInt64()); }, typeid(EVariantOverflowError),
          "Overflow while converting variant of type (Double) into type (Int64)"),
      Err("text too big", [] { return Variant(Variant("3000000000").AsInteger()); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (String) into type (Integer)"),
      Err("uint64 to int64", [] { return Variant(kMaxU64.AsInt64()); }, typeid(EVariantOverflowError),
          "Overflow while converting variant of type (UInt64) into type (Int64)"),
      Err("negative to uint64", [] { return Variant(Variant(-1).AsUInt64()); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (Integer) into type (UInt64)"),
  });
}

// AsCurrency returns the amount times 10000 as an integer, so 1.5 is 15000 and true, being -1, is
// -10000. A fifth decimal is rounded half to even: 1.23456 scales to 12345.6 and gives 12346, and
// the text "1.00005" scales to 10000.5 and gives 10000.
TEST(VariantConvert, ToDoubleAndCurrency) {
  // The largest uint64 has no exact double, so the expected value is its nearest neighbour 2^64.
  // The overflow rows fail after scaling: 1 << 62 fits in an int64, but multiplied by 10000 it is
  // about 4.6e22, far above the limit of about 9.2e18.
  RunTable({
      Ok("empty", [] { return Variant(Variant().AsDouble(kUS)); }, Variant(0.0)),
      Ok("true", [] { return Variant(Variant(true).AsDouble(kUS)); }, Variant(-1.0)),
      Ok("currency", [] { return Variant(Variant::FromCurrency(15000).AsDouble(kUS)); }, Variant(1.5)),
      Ok("uint64", [] { return Variant(kMaxU64.AsDouble(kUS)); }, Variant(18446744073709551616.0)),
      Ok("single", [] { return Variant(Variant(0.5f).AsDouble(kUS)); }, Variant(0.5)),
      Ok("text", [] { return Variant(Variant(" -1.5e3 ").AsDouble(kUS)); }, Variant(-1500.0)),
      Ok("hex text", [] { return Variant(Variant("$FF").AsDouble(kUS)); }, Variant(255.0)),
      Err("comma under US", [] { return Variant(Variant("1,5").AsDouble(kUS)); }, typeid(EConvertError),
          "'1,5' is not a valid floating point value"),
      Err("null", [] { return Variant(kNull.AsDouble(kUS)); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Null) into type (Double)"),
      Ok("double to currency rounds half even", [] { return Variant::FromCurrency(Variant(1.23456).AsCurrency(kUS)); },
         Variant::FromCurrency(12346)),
      Ok("tiny double", [] { return Variant::FromCurrency(Variant(0.00005).AsCurrency(kUS)); },
         Variant::FromCurrency(0)),
      Ok("text exact", [] { return Variant::FromCurrency(Variant("0.1").AsCurrency(kUS)); },
         Variant::FromCurrency(1000)),
      Ok("text half even", [] { return Variant::FromCurrency(Variant("1.00005").AsCurrency(kUS)); },
         Variant::FromCurrency(10000)),
      Ok("integer", [] { return Variant::FromCurrency(Variant(5).AsCurrency(kUS)); },
         Variant::FromCurrency(50000)),
      Ok("true", [] { return Variant::FromCurrency(Variant(true).AsCurrency(kUS)); },
         Variant::FromCurrency(-10000)),
      Err("double too big", [] { return Variant::FromCurrency(Variant(1e20).AsCurrency(kUS)); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (Double) into type (Currency)"),
      Err("int64 too big", [] { return Variant::FromCurrency(Variant(int64_t(1) << 62).AsCurrency(kUS)); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (Int64) into type (Currency)"),
      Err("text too big", [] { return Variant::FromCurrency(Variant("1e20").AsCurrency(kUS)); },
          typeid(EVariantOverflowError),
          "Overflow while converting variant of type (String) into type (Currency)"),
      Err("bad text", [] { return Variant::FromCurrency(Variant("x").AsCurrency(kUS)); },
          typeid(EConvertError), "'x' is not a valid floating point value"),
  });
}

// Text converts to Boolean if it is True or False in whatever letter case, or else a number, where
// nonzero means true. Other words such as "yes" raise a type cast error, not the EConvertError
// that unreadable dates and numbers give.
TEST(VariantConvert, ToBooleanAndDate) {
  // A number becomes a date by being taken as the day count, but a Boolean is refused although it
  // converts to -1 elsewhere. With kUS the month comes first, so "2/29/2024" is the leap day. The
  // ISO form is read in the row that passes no settings.
  RunTable({
      Ok("empty", [] { return Variant(Variant().AsBoolean()); }, Variant(false)),
      Ok("True", [] { return Variant(Variant("True").AsBoolean()); }, Variant(true)),
      Ok("fALSE", [] { return Variant(Variant("fALSE").AsBoolean()); }, Variant(false)),
      Ok("numeric text", [] { return Variant(Variant("0").AsBoolean()); }, Variant(false)),
      Ok("-1 text", [] { return Variant(Variant("-1").AsBoolean()); }, Variant(true)),
      Ok("two", [] { return Variant(Variant(2).AsBoolean()); }, Variant(true)),
      Ok("zero double", [] { return Variant(Variant(0.0).AsBoolean()); }, Variant(false)),
      Err("yes", [] { return Variant(Variant("yes").AsBoolean()); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (String) into type (Boolean)"),
      Err("null", [] { return Variant(kNull.AsBoolean()); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Null) into type (Boolean)"),
      Ok("number to date", [] { return Variant::FromDateTime(Variant(45000).AsDateTime(kUS)); },
         Variant::FromDateTime(45000)),
      Ok("text to date", [] { return Variant::FromDateTime(Variant("2/29/2024 13:00").AsDateTime(kUS)); },
         Variant::FromDateTime(EncodeDateTime(2024, 2, 29, 13, 0, 0, 0))),
      Ok("ISO text to date", [] { return Variant::FromDateTime(Variant("2024-02-29").AsDateTime()); },
         Variant::FromDateTime(EncodeDate(2024, 2, 29))),
      Err("boolean to date", [] { return Variant::FromDateTime(Variant(true).AsDateTime(kUS)); },
          typeid(EVariantTypeCastError), "Could not convert variant of type (Boolean) into type (Date)"),
      Err("bad date text", [] { return Variant::FromDateTime(Variant("x").AsDateTime(kUS)); },
          typeid(EConvertError), "'x' is not a valid date and time"),
  });
}

TEST(VariantConvert, ToText) {
  // A local object, so the lambdas that use it capture it by value; the copy stays valid however
  // long the table keeps the function.
  TFormatSettings de;
  de.DecimalSeparator = ',';
  de.DateSeparator = '.';
  de.ShortDateFormat = "dd.mm.yyyy";
  // Currency drops trailing zeros, so 120000 becomes "12", while the smallest negative amount, -1,
  // keeps all four decimals as "-0.0001". A date at midnight is written without a time part.
  // AsString refuses Null, whereas VarToStr turns it into empty text and VarToStrDef into the
  // given default. A day number as large as 1e10 can be stored as a date and fails when it is
  // turned into text.
  RunTable({
      Ok("empty", [] { return Variant(Variant().AsString(kUS)); }, Variant("")),
      Ok("true", [] { return Variant(Variant(true).AsString(kUS)); }, Variant("True")),
      Ok("1.5", [] { return Variant(Variant(1.5).AsString(kUS)); }, Variant("1.5")),
      Ok("0.1", [] { return Variant(Variant(0.1).AsString(kUS)); }, Variant("0.1")),
      Ok("0.1 + 0.2", [] { return Variant(Variant(0.1 + 0.2).AsString(kUS)); }, Variant("0.3")),
      Ok("1/3", [] { return Variant(Variant(1.0 / 3).AsString(kUS)); }, Variant("0.333333333333333")),
      Ok("100.0", [] { return Variant(Variant(100.0).AsString(kUS)); }, Variant("100")),
      Ok("1e20", [] { return Variant(Variant(1e20).AsString(kUS)); }, Variant("1E20")),
      Ok("1.5e-7", [] { return Variant(Variant(-1.5e-7).AsString(kUS)); }, Variant("-1.5E-7")),
      Ok("single", [] { return Variant(Variant(0.1f).AsString(kUS)); }, Variant("0.1")),
      Ok("decimal comma", [de] { return Variant(Variant(1.5).AsString(de)); }, Variant("1,5")),
      Ok("currency", [] { return Variant(Variant::FromCurrency(15000).AsString(kUS)); }, Variant("1.5")),
      Ok("currency whole", [] { return Variant(Variant::FromCurrency(120000).AsString(kUS)); }, Variant("12")),
      Ok("currency tiny", [] { return Variant(Variant::FromCurrency(-1).AsString(kUS)); }, Variant("-0.0001")),
      Ok("int64 min", [] { return Variant(Variant(std::numeric_limits<int64_t>::min()).AsString(kUS)); },
         Variant("-9223372036854775808")),
      Ok("uint64 max", [] { return Variant(kMaxU64.AsString(kUS)); }, Variant("18446744073709551615")),
      Ok("date", [] { return Variant(Variant::FromDateTime(EncodeDateTime(2024, 2, 9, 13, 5, 7, 0)).AsString(kUS)); },
         Variant("2/9/2024 13:05:07")),
      Ok("date German", [de] { return Variant(Variant::FromDateTime(EncodeDate(2024, 2, 9)).AsString(de)); },
         Variant("09.02.2024")),
      Ok("VarToStr of null", [] { return Variant(VarToStr(kNull)); }, Variant("")),
      Ok("VarToStrDef of null", [] { return Variant(VarToStrDef(kNull, "-")); }, Variant("-")),
      Err("null", [] { return Variant(kNull.AsString(kUS)); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Null) into type (String)"),
      Err("bytes", [] { return Variant(Variant::FromBytes({1}).AsString(kUS)); },
          typeid(EVariantTypeCastError), "Could not convert variant of type (Array Byte) into type (String)"),
      Err("date out of range", [] { return Variant(Variant::FromDateTime(1e10).AsString(kUS)); },
          typeid(EConvertError), "Invalid argument to date encode"),
  });
}

// Rounding comes before the range check: 65535.4 becomes 65535 and still fits a Word. Values
// outside the target range raise instead of wrapping, so 300 does not become a Byte, nor -1 a
// Word. 1e300 is refused for Single, whose largest value is about 3.4e38, rather than turning into
// infinity.
TEST(VariantConvert, ChangeType) {
  // ChangeType is given no settings here, so the row that writes 1.5 as text would show the
  // separator of the process.
  if (!processUsesDot()) GTEST_SKIP() << "reads numbers with the process settings";
  // Null can be changed to Null or Empty but not to a number. Changing to Empty drops the value,
  // whatever it was. Text turns into a byte array of its characters, while a scalar cannot become
  // an array of variants.
  RunTable({
      Ok("text to smallint", [] { return Variant("12").ChangeType(varSmallint); }, Variant(int16_t(12))),
      Ok("double to word", [] { return Variant(65535.4).ChangeType(varWord); }, Variant(uint16_t(65535))),
      Ok("int to single", [] { return Variant(3).ChangeType(varSingle); }, Variant(3.0f)),
      Ok("double to text", [] { return Variant(1.5).ChangeType(varString); }, Variant("1.5")),
      Ok("int to date", [] { return Variant(2).ChangeType(varDate); }, Variant::FromDateTime(2)),
      Ok("same type", [] { return Variant(7).ChangeType(varInteger); }, Variant(7)),
      Ok("to empty", [] { return Variant(7).ChangeType(varEmpty); }, Variant()),
      Ok("null to null", [] { return kNull.ChangeType(varNull); }, kNull),
      Ok("null to empty", [] { return kNull.ChangeType(varEmpty); }, Variant()),
      Ok("text to bytes", [] { return Variant("ab").ChangeType(static_cast<TVarType>(varArray | varByte)); },
         Variant::FromBytes({'a', 'b'})),
      Err("int to byte overflow", [] { return Variant(300).ChangeType(varByte); },
          typeid(EVariantOverflowError), "Overflow while converting variant of type (Integer) into type (Byte)"),
      Err("-1 to word", [] { return Variant(-1).ChangeType(varWord); }, typeid(EVariantOverflowError),
          "Overflow while converting variant of type (Integer) into type (Word)"),
      Err("double to single overflow", [] { return Variant(1e300).ChangeType(varSingle); },
          typeid(EVariantOverflowError), "Overflow while converting variant of type (Double) into type (Single)"),
      Err("null to integer", [] { return kNull.ChangeType(varInteger); }, typeid(EVariantTypeCastError),
          "Could not convert variant of type (Null) into type (Integer)"),
      Err("to array of variants", [] { return Variant(1).ChangeType(static_cast<TVarType>(varArray | varVariant)); },
          typeid(EVariantTypeCastError), "Could not convert variant of type (Integer) into type (Array Variant)"),
  });
}

// Empty gives no bytes, text gives its characters, and an array of variants is converted element
// by element, so each element has to lie in 0 to 255.
TEST(VariantConvert, Bytes) {
  EXPECT_EQ(Variant().AsBytes(), std::vector<uint8_t>{});
  EXPECT_EQ(Variant("hi").AsBytes(), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(Variant::FromBytes({0, 255}).AsBytes(), (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(Variant::VarArrayOf({1, 255}).AsBytes(), (std::vector<uint8_t>{1, 255}));
  // The message names the kind of the offending element, Integer, and not that of the array around
  // it.
  EXPECT_TRUE(Throws([] { Variant::VarArrayOf({256}).AsBytes(); }, typeid(EVariantOverflowError),
                     "Overflow while converting variant of type (Integer) into type (Byte)"));
  // A lone number is refused and not treated as a one-byte array, although the value 5 would fit
  // into a byte.
  EXPECT_TRUE(Throws([] { Variant(5).AsBytes(); }, typeid(EVariantTypeCastError),
                     "Could not convert variant of type (Integer) into type (Array Byte)"));
}

}  // namespace
