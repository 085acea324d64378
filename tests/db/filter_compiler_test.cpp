// The filter compiler: exact node buffers for the language's constructs, constant forms per field
// type, and clear errors (never a crash) for texts that do not compile.
#include <gtest/gtest.h>

#include <string>

#include "db/filter_compiler.h"
#include "filter_test_support.h"
#include "rtl/exceptions.h"

namespace {

using namespace db;
using namespace filter_test;

const TFilterOptions kNone{};
// Turns equality and LIKE against text into a string compare node whose first number is 1. Other
// forms stay plain binary nodes even with this option: NAME > 'a', a comparison with empty text,
// and a comparison with a number.
const TFilterOptions kCaseInsensitive{TFilterOption::foCaseInsensitive};
// Without this option a trailing star in an equality test means "starts with" and is removed from
// the constant. With it, 'Sm*' is compared as three ordinary characters.
const TFilterOptions kNoPartial{TFilterOption::foNoPartialCompare};

// The sizes add up as 10 header bytes, 12 for the operator, 12 for the field, 14 for the constant
// and 8 for the literals, which gives the 56 in the header. Operand offsets count from the end of
// the header, so the field node is at 0 + 12 and the constant at 12 + 12 = 24. Literal offsets
// count from the start of the literals: DTYPE and its zero byte take 0 to 5, so J starts at 6.
TEST(FilterCompiler, WindowFilterBytes) {
  // Written out byte by byte once, so that the layout itself is pinned, not only its builder.
  const Bytes expected = {
      2, 0,  56, 0,  0xFF, 0xFF, 10, 0, 48, 0,             // header: literals at 10 + 38
      2, 0, 0, 0,  coEQ, 0, 0, 0,  12, 0,  24, 0,          // binary coEQ (field, constant)
      4, 0, 0, 0,  coFIELD2, 0, 0, 0,  1, 0,  0, 0,        // field #1, name at literal 0
      5, 0, 0, 0,  coCONST2, 0, 0, 0,  1, 0,  2, 0,  6, 0, // code 1, 2 bytes, at literal 6
      'D', 'T', 'Y', 'P', 'E', 0,  'J', 0};
  // Spaces around tokens must leave no trace in the buffer, so both spellings give the same bytes.
  // The third check ties the hand-written bytes to Layout, which the table tests below rely on.
  EXPECT_EQ(Compile("DTYPE= 'J' "), expected);
  EXPECT_EQ(Compile("DTYPE='J'"), expected);
  EXPECT_EQ(Compile("DTYPE= 'J' "), Layout(Bin(coEQ, Field("DTYPE"), Str("J"))));
}

// One row of the language table: a filter text, the options to compile it with, and the tree it
// should give. The tree is turned into bytes by Layout, so a row states the structure and not the
// offsets.
struct Case {
  const char* text;
  TFilterOptions options;
  E expected;
};

class FilterCompilerCases : public testing::TestWithParam<Case> {};

// Whole buffers are compared, so a wrong node order, offset or literal fails as surely as a wrong
// operator. The filter text is printed on failure because the bytes alone do not tell which row
// broke.
TEST_P(FilterCompilerCases, Bytes) {
  const Case& c = GetParam();
  EXPECT_EQ(Compile(c.text, c.options), Layout(c.expected)) << c.text;
}

// Boolean constants take two bytes, 0 for false and 1 for true, and are shared by the rows that
// test flags.
const E kFalse = Const(constcode::kBoolean, Raw<uint16_t>(0));
const E kTrue = Const(constcode::kBoolean, Raw<uint16_t>(1));

// In a string compare node the first number is the case flag and the second the length of a
// partial match, 0 meaning the whole text. The length counts characters, not bytes: '名稱*' gives 2
// although the two characters take six bytes in UTF-8. A lone '*' has no prefix to match and stays
// an ordinary constant. Signs before a number are folded into it, so - -5 becomes the constant 5,
// while -N keeps a minus node because its value is not known until a row is read.
INSTANTIATE_TEST_SUITE_P(
    Language, FilterCompilerCases,
    testing::Values(
        // Constant on the left: exchanged, operator mirrored.
        Case{"5 < N", kNone, Bin(coGT, Field("N"), Int(5))},
        Case{"5 >= N", kNone, Bin(coLE, Field("N"), Int(5))},
        Case{"'J' = DTYPE", kNone, Bin(coEQ, Field("DTYPE"), Str("J"))},
        Case{"A < B", kNone, Bin(coLT, Field("A"), Field("B"))},
        // NULL becomes a blank test, whichever side and spelling.
        Case{"X = NULL", kNone, Un(coISBLANK, Field("X"))},
        Case{"X <> null", kNone, Un(coNOTBLANK, Field("X"))},
        Case{"NULL = X", kNone, Un(coISBLANK, Field("X"))},
        Case{"X IS NULL", kNone, Un(coISBLANK, Field("X"))},
        Case{"X is not null", kNone, Un(coNOTBLANK, Field("X"))},
        Case{"UPPER(NAME) = NULL", kNone, Un(coISBLANK, Func("UPPER", {Field("NAME")}))},
        // Partial compare and case-insensitivity give string compare nodes.
        Case{"NAME='Sm*'", kNone, Cmp(coEQ, 0, 2, Field("NAME"), Str("Sm"))},
        Case{"NAME<>'Sm*'", kNone, Cmp(coNE, 0, 2, Field("NAME"), Str("Sm"))},
        Case{"NAME='Sm*'", kNoPartial, Bin(coEQ, Field("NAME"), Str("Sm*"))},
        Case{"NAME='*'", kNone, Bin(coEQ, Field("NAME"), Str("*"))},
        Case{"NAME='名稱*'", kNone, Cmp(coEQ, 0, 2, Field("NAME"), Str("名稱"))},
        Case{"DTYPE='j'", kCaseInsensitive, Cmp(coEQ, 1, 0, Field("DTYPE"), Str("j"))},
        Case{"'j' = DTYPE", kCaseInsensitive, Cmp(coEQ, 1, 0, Field("DTYPE"), Str("j"))},
        Case{"NAME='Sm*'", kCaseInsensitive, Cmp(coEQ, 1, 2, Field("NAME"), Str("Sm"))},
        Case{"NAME=''", kCaseInsensitive, Bin(coEQ, Field("NAME"), Str(""))},
        Case{"NAME > 'a'", kCaseInsensitive, Bin(coGT, Field("NAME"), Str("a"))},
        Case{"X = 5", kCaseInsensitive, Bin(coEQ, Field("X"), Int(5))},
        // LIKE keeps its mask whole (a trailing "*" is a wildcard there).
        Case{"NAME LIKE 'a?c*'", kNone, Bin(coLIKE, Field("NAME"), Str("a?c*"))},
        Case{"NAME LIKE 'a?c*'", kCaseInsensitive, Cmp(coLIKE, 1, 0, Field("NAME"), Str("a?c*"))},
        Case{"NAME NOT LIKE 'a*'", kNone, Un(coNOT, Bin(coLIKE, Field("NAME"), Str("a*")))},
        Case{"X LIKE '1*'", kNone, Bin(coLIKE, Field("X"), Str("1*"))},
        // IN lists and argument lists are list element chains.
        Case{"X IN (1, 2, 3)", kNone, Bin(coIN, Field("X"), List({Int(1), Int(2), Int(3)}))},
        Case{"X IN (7)", kNone, Bin(coIN, Field("X"), List({Int(7)}))},
        Case{"X NOT IN (1,2)", kNone,
             Un(coNOT, Bin(coIN, Field("X"), List({Int(1), Int(2)})))},
        Case{"SUBSTRING(NAME, 2, 3)", kNone,
             Func("SUBSTRING", {Field("NAME"), Int(2), Int(3)})},
        Case{"substring(NAME, 4) = 'burg'", kNone,
             Bin(coEQ, Func("substring", {Field("NAME"), Int(4)}), Str("burg"))},
        Case{"UPPER(NAME) = 'ABC'", kNone,
             Bin(coEQ, Func("UPPER", {Field("NAME")}), Str("ABC"))},
        Case{"GETDATE() > BORN", kNone, Bin(coGT, Func("GETDATE", {}), Field("BORN"))},
        Case{"NOSUCH(X) = 1", kNone, Bin(coEQ, Func("NOSUCH", {Field("X")}), Int(1))},
        // Arithmetic: precedence, left association, signs.
        Case{"N + 1 * 2 > 10", kNone,
             Bin(coGT, Bin(coADD, Field("N"), Bin(coMUL, Int(1), Int(2))), Int(10))},
        Case{"(N + 1) * 2 > 10", kNone,
             Bin(coGT, Bin(coMUL, Bin(coADD, Field("N"), Int(1)), Int(2)), Int(10))},
        Case{"N - 1 - 2 = 0", kNone,
             Bin(coEQ, Bin(coSUB, Bin(coSUB, Field("N"), Int(1)), Int(2)), Int(0))},
        Case{"N / 2 = -1", kNone, Bin(coEQ, Bin(coDIV, Field("N"), Int(2)), Int(-1))},
        Case{"N-1=0", kNone, Bin(coEQ, Bin(coSUB, Field("N"), Int(1)), Int(0))},
        Case{"-N = 5", kNone, Bin(coEQ, Un(coMINUS, Field("N")), Int(5))},
        Case{"N = - -5", kNone, Bin(coEQ, Field("N"), Int(5))},
        // Logic: NOT binds looser than comparisons, AND tighter than OR.
        Case{"A=1 OR B=2 AND NOT X=3", kNone,
             Bin(coOR, Bin(coEQ, Field("A"), Int(1)),
                 Bin(coAND, Bin(coEQ, Field("B"), Int(2)),
                     Un(coNOT, Bin(coEQ, Field("X"), Int(3)))))},
        // A Boolean field standing alone as a condition is "field <> False".
        Case{"FLAG", kNone, Bin(coNE, Field("FLAG"), kFalse)},
        Case{"NOT FLAG AND X=1", kNone,
             Bin(coAND, Un(coNOT, Bin(coNE, Field("FLAG"), kFalse)),
                 Bin(coEQ, Field("X"), Int(1)))},
        Case{"FLAG = TRUE", kNone, Bin(coEQ, Field("FLAG"), kTrue)},
        // Quoted field names.
        Case{"[My Field] = 'a'", kNone, Bin(coEQ, Field("My Field"), Str("a"))},
        Case{"\"My Field\" = 'a'", kNone, Bin(coEQ, Field("My Field"), Str("a"))},
        Case{"名稱 = '早安'", kNone, Bin(coEQ, Field("名稱"), Str("早安"))},
        Case{"dtype = 'it''s'", kNone, Bin(coEQ, Field("DTYPE"), Str("it's"))},
        // Constants not tied to a field keep their own type.
        Case{"UPPER(NAME) = 12", kNone, Bin(coEQ, Func("UPPER", {Field("NAME")}), Int(12))},
        Case{"V = 1.5", kNone, Bin(coEQ, Field("V"), Const(constcode::kFloat, Raw(1.5)))},
        Case{"V = 5000000000", kNone,
             Bin(coEQ, Field("V"), Const(constcode::kInt64, Raw<int64_t>(5000000000)))},
        Case{"V = 'x'", kNone, Bin(coEQ, Field("V"), Str("x"))},
        Case{"V = true", kNone, Bin(coEQ, Field("V"), kTrue)}));

// A constant compared with a field of each type: its code and bytes.
struct FormCase {
  // Must have the form "field = constant" with a space after the field name, because the test cuts
  // the name out of this text.
  const char* text;
  // The type code expected in the constant node. It usually follows the field's type, not the way
  // the constant is written: '7' against an integer field gives code 3 and not the code for text.
  int code;
  // The constant's literal bytes in full, including a length prefix or terminator where the form
  // has one.
  Bytes value;
};

class FilterConstantForms : public testing::TestWithParam<FormCase> {};

TEST_P(FilterConstantForms, Bytes) {
  const FormCase& c = GetParam();
  const std::string text = c.text;
  // Takes everything before the first space, so "T_ftWord = 65535" yields T_ftWord. A bracketed
  // name with a space inside would be cut short here.
  const std::string field = text.substr(0, text.find(' '));
  EXPECT_EQ(Compile(text), Layout(Bin(coEQ, Field(field), Const(c.code, c.value)))) << text;
}

Bytes Bcd15() {  // 1.5: two digits, one place, "15" in the first byte
  Bytes b(kBcdConstSize, 0);
  b[0] = 2;
  b[1] = 1;
  // Each decimal digit fills half a byte, the first digit in the high half. The rest of the
  // fixed-size block stays zero, and since whole buffers are compared, those zeros are checked
  // too.
  b[2] = 0x15;
  return b;
}

Bytes Utf16(std::u16string_view s) {
  // The prefix holds the length in bytes, twice the number of code units, and no terminator
  // follows. "Ab" gives 4, 0, 'A', 0, 'b', 0. The cast to 16 bits limits this helper to 32767 code
  // units.
  Bytes b = Raw<uint16_t>(uint16_t(s.size() * 2));
  for (char16_t c : s) {
    // Low byte first, written out by shifts so that the expected bytes do not depend on the byte
    // order of the machine.
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

Bytes SqlStamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  Bytes b;
  // The six parts from year to second take two bytes each, in this order, and the milliseconds
  // follow in four, which makes 16 bytes. The parts are appended one by one, so no struct padding
  // can slip in.
  for (int v : {y, mo, d, h, mi, s}) {
    Bytes p = Raw<uint16_t>(uint16_t(v));
    b.insert(b.end(), p.begin(), p.end());
  }
  Bytes f = Raw<uint32_t>(uint32_t(ms));
  b.insert(b.end(), f.begin(), f.end());
  return b;
}

constexpr int32_t kDay20200102 = 737426;  // days since 0001-01-01, that day being 1
// 10:30 is 630 minutes, or 37,800,000 milliseconds since midnight, which fits a 32-bit integer. A
// date and time together do not: 737426 days times 86,400,000 is about 6.4e13, so the date-time
// row multiplies in double, where whole numbers of that size are still exact.
constexpr int32_t kMs1030 = (10 * 60 + 30) * 60 * 1000;

// Several values sit at the edge of a type to show which width is used. 65535 is the largest value
// of an unsigned 16-bit number, and 4000000000 is too large for a signed 32-bit one, so it is
// stored in eight bytes. Conversion works both ways: the number 12 becomes text for a string
// field, and '1.5' becomes a number for a currency field. 2.0 is stored as an integer because
// nothing is lost, but 1.5 is not.
INSTANTIATE_TEST_SUITE_P(
    FieldTypes, FilterConstantForms,
    testing::Values(
        FormCase{"T_ftString = 'ab'", 1, Z("ab")},
        FormCase{"T_ftFixedChar = 'ab'", 1, Z("ab")},
        FormCase{"T_ftGuid = 'ab'", 1, Z("ab")},
        FormCase{"T_ftString = 12", 1, Z("12")},
        FormCase{"T_ftMemo = 'ab'", 1, Z("ab")},
        FormCase{"T_ftWideString = 'Ab'", 4103, Utf16(u"Ab")},
        FormCase{"T_ftFixedWideChar = '早'", 4103, Utf16(u"早")},
        FormCase{"T_ftWideMemo = 'J'", 4103, Utf16(u"J")},
        FormCase{"T_ftSmallint = -2", 2, Raw<int16_t>(-2)},
        FormCase{"T_ftWord = 65535", 4, Raw<uint16_t>(65535)},
        FormCase{"T_ftShortint = -1", 43, Raw<int16_t>(-1)},
        FormCase{"T_ftByte = 200", 44, Raw<uint16_t>(200)},
        FormCase{"T_ftInteger = '7'", 3, Raw<int32_t>(7)},
        FormCase{"T_ftAutoInc = 7", 14, Raw<int32_t>(7)},
        FormCase{"T_ftLargeint = -5000000000", 25, Raw<int64_t>(-5000000000)},
        FormCase{"T_ftLongWord = 4000000000", 42, Raw<int64_t>(4000000000)},
        FormCase{"T_ftFloat = 1.5", 6, Raw(1.5)},
        FormCase{"T_ftFloat = 2", 6, Raw(2.0)},
        FormCase{"T_ftCurrency = '1.5'", 6, Raw(1.5)},
        FormCase{"T_ftExtended = 1.5", 6, Raw(1.5)},
        FormCase{"T_ftSingle = 1.5", 51, Raw(1.5f)},
        FormCase{"T_ftBCD = 1.5", 8, Bcd15()},
        FormCase{"T_ftFMTBcd = '1.5'", 8, Bcd15()},
        FormCase{"T_ftBoolean = FALSE", 5, Raw<uint16_t>(0)},
        FormCase{"T_ftBoolean = 'true'", 5, Raw<uint16_t>(1)},
        FormCase{"T_ftDate = '2020-01-02'", 9, Raw(kDay20200102)},
        FormCase{"T_ftTime = '10:30'", 10, Raw(kMs1030)},
        FormCase{"T_ftDateTime = '2020-01-02 10:30'", 11,
                 Raw(double(kDay20200102) * 86400000.0 + kMs1030)},
        FormCase{"T_ftTimeStamp = '2020-01-02 10:30'", 36, SqlStamp(2020, 1, 2, 10, 30, 0, 0)},
        FormCase{"T_ftTimeStampOffset = '2020-01-02'", 49, [] {
                   Bytes b = SqlStamp(2020, 1, 2, 0, 0, 0, 0);
                   // The stamp built above is 16 bytes long, so this appends four zero bytes to
                   // reach the longer form.
                   b.resize(20, 0);
                   return b;
                 }()},
        // Numbers the field's form cannot hold exactly keep their own form.
        FormCase{"T_ftSmallint = 100000", 3, Raw<int32_t>(100000)},
        FormCase{"T_ftInteger = 1.5", 6, Raw(1.5)},
        FormCase{"T_ftInteger = 2.0", 3, Raw<int32_t>(2)},
        FormCase{"T_ftByte = -1", 3, Raw<int32_t>(-1)}));

// The map is a local object, so the changes made here do not reach the other tests, which compile
// with the default codes.
TEST(FilterCompiler, FieldMapChoosesTheCodes) {
  TFilterFieldMap map = DefaultFilterFieldMap();
  map[ftAutoInc] = 3;
  map[ftFixedChar] = 1;
  // A zero entry does not stop the text from compiling; the code 0 is written into the constant
  // node, as the last check shows.
  map[ftTimeStampOffset] = 0;
  map[ftString] = 23;  // an accepted alias, to see that text takes the ftString entry
  EXPECT_EQ(Compile("T_ftAutoInc = 7", kNone, map),
            Layout(Bin(coEQ, Field("T_ftAutoInc"), Const(3, Raw<int32_t>(7)))));
  // The field's own entry is 1, yet the node carries 23, the code set for ftString.
  EXPECT_EQ(Compile("T_ftFixedChar = 'a'", kNone, map),
            Layout(Bin(coEQ, Field("T_ftFixedChar"), Const(23, Z("a")))));
  const Bytes offset = Compile("T_ftTimeStampOffset = '2020-01-02'", kNone, map);
  // Skips the 10-byte header, the 12-byte operator node and the 12-byte field node, then 8 bytes
  // into the constant node, where its code stands. Only the code is checked, not the literal
  // bytes.
  EXPECT_EQ(ReadU16(&offset[10 + 12 + 12 + 8]), 0);  // the constant node's code
}

// 300 characters are more than a one-byte length can count, so a clipped or wrapped length would
// show up here.
TEST(FilterCompiler, LongTextConstantIsKeptWhole) {
  const std::string value(300, 'x');
  EXPECT_EQ(Compile("NAME = '" + value + "'"), Layout(Bin(coEQ, Field("NAME"), Str(value))));
}

TEST(FilterCompiler, ParserKeepsTextAndOptions) {
  // The text is kept with its outer spaces. Positions in error messages count from its true start,
  // and a trimmed copy would shift them.
  TExprParser p(" X = 1 ", kCaseInsensitive, {TParserOption::poExtSyntax}, ResolveTestField);
  EXPECT_EQ(p.Text(), " X = 1 ");
  EXPECT_EQ(p.FilterOptions(), kCaseInsensitive);
  EXPECT_TRUE(p.ParserOptions().Contains(TParserOption::poExtSyntax));
}

// ---- Errors -------------------------------------------------------------------------------------

struct ErrorCase {
  // A std::string and not a char pointer, because one row contains a NUL character in the middle
  // of its meaning: a C string would end there and the error would never be reached.
  std::string text;
  std::string message;  // the whole message, or its start when it ends with "..."
};

// The parser compiles in its constructor, so building the object is enough to provoke an error.
// The result is always text: the message, a marked message for another kind of standard exception,
// or "(compiled)". Neither of the last two can match an expected error, so a wrong class or a
// missing error fails the comparison. Extended syntax is on by default because most texts may
// contain function calls.
std::string CompileError(const std::string& text, TParserOptions parser = {TParserOption::poExtSyntax}) {
  try {
    TExprParser p(text, {}, parser, ResolveTestField);
  } catch (const rtl::EDatabaseError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong exception class: ") + e.what();
  }
  return "(compiled)";
}

void ExpectMessage(const std::string& actual, const std::string& expected, const std::string& text) {
  const std::string_view dots = "...";
  // The length test keeps a bare "..." from counting as an empty prefix that would accept every
  // message. If the actual message is shorter than the prefix, substr returns what there is and
  // the comparison fails normally. The text is cut to 80 characters in the output because some
  // tests pass more than 100,000.
  if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, dots) == 0)
    EXPECT_EQ(actual.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3))
        << "text: " << text.substr(0, 80) << "\nmessage: " << actual;
  else
    EXPECT_EQ(actual, expected) << "text: " << text.substr(0, 80);
}

// Serves two tables, one for texts with wrong meaning and one for broken syntax. The prefixes
// Compiler and Malformed keep their test names apart.
class FilterCompilerErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(FilterCompilerErrors, Message) {
  ExpectMessage(CompileError(GetParam().text), GetParam().message, GetParam().text);
}

// Positions start at 1 and count characters, so in "名稱 = 'a' ?" the question mark is at 10. They
// point at the token to blame: the constant in "X = 'abc'", the operator in "FLAG + 1 = 2", and
// the opening sign of an unclosed quote or parenthesis. When something is missing at the end, the
// position is one past the text, which is why three spaces give 4.
INSTANTIATE_TEST_SUITE_P(
    Compiler, FilterCompilerErrors,
    testing::Values(
        ErrorCase{"NOSUCH = 1", "Field 'NOSUCH' not found"},
        ErrorCase{"[no such] = 1", "Field 'no such' not found"},
        ErrorCase{"X > NULL", "NULL only allowed with '=' and '<>' at position 5"},
        ErrorCase{"X LIKE NULL", "NULL only allowed with '=' and '<>' at position 8"},
        ErrorCase{"X + NULL = 1", "NULL only allowed with '=' and '<>' at position 5"},
        ErrorCase{"X IN (1, NULL)", "NULL only allowed with '=' and '<>' at position 10"},
        ErrorCase{"NULL", "NULL only allowed with '=' and '<>' at position 1"},
        ErrorCase{"NULL = NULL", "NULL cannot be compared with NULL at position 6"},
        ErrorCase{"PIC = 'a'", "Type mismatch in expression at position 5"},
        ErrorCase{"DS = 1", "Type mismatch in expression at position 4"},
        ErrorCase{"FLAG + 1 = 2", "Type mismatch in expression at position 6"},
        ErrorCase{"X = 'abc'", "'abc' is not a valid numeric value at position 5"},
        ErrorCase{"BORN = 'someday'", "'someday' is not a valid date value at position 8"},
        ErrorCase{"FLAG = 'maybe'", "'maybe' is not a valid boolean value at position 8"},
        ErrorCase{"X = TRUE", "Type mismatch in expression at position 5"},
        ErrorCase{"", "Filter expression is empty at position 1"},
        ErrorCase{"   ", "Filter expression is empty at position 4"},
        ErrorCase{"X IN ()", "IN predicate list may not be empty at position 7"},
        ErrorCase{"X IN 1", "'(' expected after IN but '1' found at position 6"},
        ErrorCase{"X IS 1", "NULL expected after IS but '1' found at position 6"},
        ErrorCase{"X NOT 1", "LIKE or IN expected after NOT but '1' found at position 7"}));

// Malformed texts: each gives a clear error, none crashes.
INSTANTIATE_TEST_SUITE_P(
    Malformed, FilterCompilerErrors,
    testing::Values(
        ErrorCase{"DTYPE = 'J", "Unterminated text constant: missing closing ' at position 9"},
        ErrorCase{"DTYPE = 'J''", "Unterminated text constant: missing closing ' at position 9"},
        ErrorCase{"[DTYPE = 'J'", "Unterminated field name: missing closing ] at position 1"},
        ErrorCase{"\"DTYPE = 'J'", "Unterminated field name: missing closing \" at position 1"},
        ErrorCase{"(X = 1", "Missing closing parenthesis for '(' at position 1"},
        ErrorCase{"((X = 1)", "Missing closing parenthesis for '(' at position 1"},
        ErrorCase{"X = 1)", "Filter expression incorrectly terminated: unexpected ')' at position 6"},
        ErrorCase{"X IN (1, 2", "Missing closing parenthesis for '(' at position 6"},
        ErrorCase{"UPPER(NAME", "Missing closing parenthesis for '(' at position 6"},
        ErrorCase{"(X = 1 Y", "')' expected but 'Y' found at position 8"},
        ErrorCase{"X == 1", "Expression expected but '=' found at position 4"},
        ErrorCase{"X != 1", "Invalid character '!' in filter expression at position 3"},
        ErrorCase{"X = 1 && Y = 2", "Invalid character '&' in filter expression at position 7"},
        ErrorCase{"X = 1 || Y = 2", "Invalid character '|' in filter expression at position 7"},
        ErrorCase{"X = 1 2", "Filter expression incorrectly terminated: unexpected '2' at position 7"},
        ErrorCase{"X = 1 = 2", "Filter expression incorrectly terminated: unexpected '=' at position 7"},
        ErrorCase{"X =", "Expression expected but end of expression found at position 4"},
        ErrorCase{"AND X = 1", "Expression expected but 'AND' found at position 1"},
        ErrorCase{"X = 1 AND", "Expression expected but end of expression found at position 10"},
        ErrorCase{"X = 12abc", "Invalid number '12abc' at position 5"},
        ErrorCase{"X = 1.2.3", "Invalid number '1.2.3' at position 5"},
        ErrorCase{"X = 1e", "Invalid number '1e' at position 5"},
        ErrorCase{"X = 1e999", "Invalid number '1e999' at position 5"},
        ErrorCase{"名稱 = 'a' ?", "Invalid character '?' in filter expression at position 10"},
        ErrorCase{std::string("X = 1\0", 6), "Invalid character (NUL) in filter expression at position 6"},
        ErrorCase{"UPPER(X,)", "Expression expected but ')' found at position 9"},
        ErrorCase{"X = ;", "Invalid character ';' in filter expression at position 5"}));

TEST(FilterCompiler, FunctionsNeedExtendedSyntax) {
  // The empty option set has to be passed explicitly, since the helper's default would allow the
  // call.
  EXPECT_EQ(CompileError("UPPER(NAME) = 'A'", {}),
            "Function calls are not allowed here: 'UPPER' at position 1");
}

TEST(FilterCompiler, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Parentheses, NOT and unary minus can each nest without limit in the language, so each one is
  // tried alone at 10,000 levels. A limit that covered only one of them would leave the others
  // free to exhaust the stack.
  const std::string deep = std::string(10000, '(') + "X = 1" + std::string(10000, ')');
  ExpectMessage(CompileError(deep), "Filter expression nested too deeply (more than 256 levels)...",
                deep);
  std::string nots;
  for (int i = 0; i < 10000; ++i) nots += "NOT ";
  ExpectMessage(CompileError(nots + "FLAG"),
                "Filter expression nested too deeply (more than 256 levels)...", nots);
  ExpectMessage(CompileError("X = " + std::string(10000, '-') + "1"),
                "Filter expression nested too deeply (more than 256 levels)...", "minus");
  // 200 levels are fine.
  const std::string ok = std::string(200, '(') + "X = 1" + std::string(200, ')');
  // Parentheses group but add no nodes, so 200 pairs around a comparison give exactly the same
  // buffer as the bare comparison.
  EXPECT_EQ(Compile(ok), Compile("X = 1"));
}

TEST(FilterCompiler, LongChainsAreRefusedWhenTooDeepOrTooLarge) {
  std::string chain = "X = 0";
  // There is no nesting in the text, but operators associate to the left, so each OR puts the
  // whole chain so far one level deeper. 1,999 of them pass the limit of 1024 levels, which is
  // separate from the 256 for nesting.
  for (int i = 1; i < 2000; ++i) chain += " OR X = " + std::to_string(i);
  ExpectMessage(CompileError(chain),
                "Filter expression too complex (more than 1024 levels of operations)...", chain);
  std::string sum = "X";
  while (sum.size() < 100000) sum += "+X";
  // The sum has 50,000 additions and breaks more than one limit. The shortened message accepts
  // either "too complex" or "too large", so the test does not depend on which check comes first.
  ExpectMessage(CompileError(sum + " = 1"), "Filter expression too ...", sum);
  // Within the limits a long chain compiles.
  std::string fine = "X = 0";
  // 499 ORs stay below the depth limit. With 38 node bytes for a comparison and 12 for an OR, the
  // nodes take about 25,000 bytes, well above the 10,000 checked and below the 65535 limit.
  for (int i = 1; i < 500; ++i) fine += " OR X = " + std::to_string(i);
  EXPECT_GT(Compile(fine).size(), 10000u);
}

TEST(FilterCompiler, BufferLimitIsAnErrorNotAWrappedOffset) {
  // A wide list of long texts: shallow, but more than 64 KiB of literals.
  std::string text = "NAME IN ('" + std::string(1000, 'a') + "'";
  // With the first text this makes 71 literals of 1,001 bytes, about 71,000 in all. The 70 equal
  // texts only exceed the limit because each is stored separately; if equal literals were merged,
  // this filter would fit and the test would need different texts.
  for (int i = 0; i < 70; ++i) text += ", '" + std::string(1000, 'b') + "'";
  text += ")";
  EXPECT_EQ(CompileError(text), "Filter expression too large (its compiled form exceeds 65535 bytes)");
  // One literal alone can also pass the limit. Offsets in the buffer are two bytes wide, so
  // without the check they would wrap round and point at the wrong data.
  EXPECT_EQ(CompileError("NAME = '" + std::string(70000, 'x') + "'"),
            "Filter expression too large (its compiled form exceeds 65535 bytes)");
}

TEST(FilterCompiler, HugeTextGivesAClearError) {
  // 100k characters of unterminated quote, and of garbage after a valid start.
  EXPECT_EQ(CompileError("NAME = '" + std::string(100000, 'x')),
            "Unterminated text constant: missing closing ' at position 8");
  // Parsing stops at the first surplus parenthesis, so the remaining 99,999 do not matter. The
  // empty text argument keeps the input out of the failure output.
  ExpectMessage(CompileError("X = 1 " + std::string(100000, ')')),
                "Filter expression incorrectly terminated...", "")
      ;
}

}  // namespace

namespace {

// Texts stitched together from the language's pieces, good and bad: each compiles or raises
// EDatabaseError, and nothing else happens (the sanitizers watch for the rest).
TEST(FilterCompiler, RandomTextsCompileOrFailCleanly) {
  // Single parentheses are listed twice to be drawn more often. Lone quotes and brackets, and
  // function names that bring their own opening parenthesis, make unbalanced texts common.
  static const char* const kPieces[] = {
      "X", "NAME", "FLAG", "BORN", "W", "PIC", "V", "[My Field]", "\"NAME\"", "NOSUCH", "1",
      "2.5", "-", "+", "*", "/", "=", "<>", "<", ">=", "(", ")", "(", ")", ",", "'a*'", "'",
      "''", "AND", "OR", "NOT", "LIKE", "IN", "IS", "NULL", "TRUE", "UPPER(", "SUBSTRING(",
      "GETDATE()", "[", "]", "\"", "1e", "名稱", "!", " ", "  "};
  // A fixed seed gives the same 3,000 texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps by definition, which this generator relies on. The low bits of
    // such a sequence repeat after a few steps, so the next line drops the lowest 16 and returns
    // the 15 above them.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = 1 + int(next() % 12);
    for (int k = 0; k < n; ++k) {
      text += kPieces[next() % std::size(kPieces)];
      // The space keeps neighbouring pieces apart; without it NOT and X would join into the name
      // NOTX.
      text += ' ';
    }
    // EDatabaseError is the one accepted failure. Another exception type leaves the test body and
    // is reported by the test framework as a failure.
    try {
      TExprParser p(text, {TFilterOption::foCaseInsensitive}, {TParserOption::poExtSyntax},
                    ResolveTestField);
      ++compiled;
      // A compiled text must hold more than the 10-byte header: at least ten further bytes are
      // required for its nodes.
      ASSERT_GE(p.FilterData().size(), 10u + 10u) << text;
    } catch (const rtl::EDatabaseError&) {
    }
  }
  // Guards against a hollow pass: if the parser refused every text, the loop above would succeed
  // without having compiled anything.
  EXPECT_GT(compiled, 0);
}

}  // namespace
