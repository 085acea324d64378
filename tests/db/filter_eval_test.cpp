// The generic filter evaluator over a record of named values: the semantics of each node kind,
// nulls, functions, errors raised at evaluation time, and buffers it must refuse.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/filter_eval.h"
#include "filter_test_support.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace {

using namespace db;
using namespace filter_test;
using rtl::Variant;

using Record = std::map<std::string, Variant>;

// Fields are the test catalogue's; a field missing from the record reads as null.
class RecordFilter : public TFilterEvaluator {
public:
  // Prepare never looks at this map; values are fetched from it while evaluating, so a test may
  // swap records under one prepared filter.
  Record record;
  rtl::TFormatSettings settings;  // C defaults, whatever the machine's locale
  // Holds the resolved field names; a handle is simply an index into this list. It grows by one
  // per ResolveField call, so its size tells a test how often fields were resolved.
  std::vector<std::string> handles;
  int reads = 0;
  // Runs inside GetFieldValue, in the middle of an evaluation; EvaluatorIsNotReentrant uses it to
  // call Evaluate from within Evaluate.
  std::function<void()> onRead;

protected:
  // Stores the catalogue's spelling rather than the filter's, because the record map is
  // case-sensitive: a filter that says "name" still finds the key "NAME". The same field named
  // twice gets two handles.
  TFilterFieldHandle ResolveField(std::string_view name) override {
    TFilterFieldInfo info;
    if (!ResolveTestField(name, info))
      throw rtl::EDatabaseError("Field '" + std::string(name) + "' not found");
    handles.push_back(info.Name);
    return handles.size() - 1;
  }
  void GetFieldValue(TFilterFieldHandle field, Variant& value) override {
    ++reads;
    if (onRead) onRead();
    // The at() turns a handle that was never given out into an exception instead of a stray read.
    auto it = record.find(handles.at(field));
    value = it == record.end() ? Variant::Null() : it->second;
  }
  const rtl::TFormatSettings& BaseFormatSettings() const override { return settings; }
};

// Builds a fresh evaluator per call, so no format setting or cached list leaks from one case into
// the next. Evaluate turns the root's value into a Boolean, which hides whether it was null;
// ValueOf keeps that visible.
bool Accepts(const std::string& filter, const Record& record, TFilterOptions options = {}) {
  RecordFilter f;
  f.Prepare(Compile(filter, options));
  f.record = record;
  return f.Evaluate();
}

// Returns the root's value without converting it to a Boolean, so a test can tell null from False
// and check text or numbers directly.
Variant ValueOf(const std::string& filter, const Record& record) {
  RecordFilter f;
  f.Prepare(Compile(filter));
  f.record = record;
  return f.EvaluateValue();
}

Variant Date(int y, int m, int d) { return Variant::FromDateTime(rtl::EncodeDate(y, m, d)); }

// The options come last with a default, so a case that needs none can leave them out of its
// braces.
struct Case {
  const char* filter;
  Record record;
  bool expected;
  TFilterOptions options = {};
};

class FilterEvalCases : public testing::TestWithParam<Case> {};

TEST_P(FilterEvalCases, Verdict) {
  const Case& c = GetParam();
  EXPECT_EQ(Accepts(c.filter, c.record, c.options), c.expected) << c.filter;
}

const TFilterOptions kCI{TFilterOption::foCaseInsensitive};
const TFilterOptions kNoPartial{TFilterOption::foNoPartialCompare};
const Variant kNull = Variant::Null();

// The blanks around the operator and after the closing quote belong to the filter text, not to the
// literal, so "J" matches while "J " does not. An unassigned Variant() is rejected just like a
// null one. The last case shows that equality needs the whole text: "早" is a prefix of the
// constant and still fails.
INSTANTIATE_TEST_SUITE_P(
    WindowFilter, FilterEvalCases,
    testing::Values(
        // Exact, case-sensitive, trailing blanks significant; null rejected.
        Case{"DTYPE= 'J' ", {{"DTYPE", "J"}}, true},
        Case{"DTYPE= 'J' ", {{"DTYPE", "j"}}, false},
        Case{"DTYPE= 'J' ", {{"DTYPE", "J "}}, false},
        Case{"DTYPE= 'J' ", {{"DTYPE", kNull}}, false},
        Case{"DTYPE= 'J' ", {{"DTYPE", Variant()}}, false},
        Case{"DTYPE='j'", {{"DTYPE", "J"}}, true, kCI},
        Case{"W = 'J'", {{"W", "J"}}, true},
        Case{"MEMO = '早安'", {{"MEMO", "早安"}}, true},
        Case{"MEMO = '早安'", {{"MEMO", "早"}}, false}));

// A trailing "*" turns = and <> into a prefix compare: 'Sm*' needs the field to begin with "Sm",
// so "Smith" passes, while "Sx" and the too short "S" fail. Under foNoPartialCompare the star is
// an ordinary character and just the text "Sm*" itself is equal. Ignoring case is more than
// mapping letter to letter: "straße" equals "STRASSE", although their lengths differ.
INSTANTIATE_TEST_SUITE_P(
    StringCompare, FilterEvalCases,
    testing::Values(
        Case{"NAME='Sm*'", {{"NAME", "Smith"}}, true},
        Case{"NAME='Sm*'", {{"NAME", "Smart"}}, true},
        Case{"NAME='Sm*'", {{"NAME", "Sx"}}, false},
        Case{"NAME='Sm*'", {{"NAME", "S"}}, false},
        Case{"NAME='Sm*'", {{"NAME", "sm"}}, false},
        Case{"NAME<>'Sm*'", {{"NAME", "Smith"}}, false},
        Case{"NAME='Sm*'", {{"NAME", "Smith"}}, false, kNoPartial},
        Case{"NAME='Sm*'", {{"NAME", "Sm*"}}, true, kNoPartial},
        Case{"NAME='sm*'", {{"NAME", "SMITH"}}, true, kCI},
        Case{"NAME<>'sm*'", {{"NAME", "SMITH"}}, false, kCI},
        Case{"NAME='straße'", {{"NAME", "STRASSE"}}, true, kCI},
        Case{"NAME='早安*'", {{"NAME", "早安你好"}}, true},
        Case{"NAME='早安*'", {{"NAME", "早"}}, false},
        Case{"NAME='Sm*'", {{"NAME", kNull}}, false, kCI},
        Case{"NAME = 'ABC'", {{"NAME", "abc"}}, true, kCI}));

// LIKE ignores case even without foCaseInsensitive, unlike =. The "?" stands for exactly one
// character, so "AC" is too short for 'a?c' and "ABCD" too long. The "%" of SQL is no wildcard
// here, and brackets hold a set that "!" negates. A number is matched by its text: 123 becomes
// "123" and fits '1*'.
INSTANTIATE_TEST_SUITE_P(
    Like, FilterEvalCases,
    testing::Values(
        Case{"NAME LIKE 'a?c'", {{"NAME", "ABC"}}, true},
        Case{"NAME LIKE 'a?c'", {{"NAME", "abc"}}, true},
        Case{"NAME LIKE 'a?c'", {{"NAME", "ABCD"}}, false},
        Case{"NAME LIKE 'a?c'", {{"NAME", "AC"}}, false},
        // A trailing "*" stays a wildcard (the mask is not cut to an exact match).
        Case{"NAME LIKE 'a?c*'", {{"NAME", "ABC"}}, true},
        Case{"NAME LIKE 'a?c*'", {{"NAME", "ABCD"}}, true},
        Case{"NAME LIKE 'Sm*'", {{"NAME", "Smith"}}, true},
        Case{"NAME LIKE 'Sm*'", {{"NAME", "Smith"}}, true, kCI},
        Case{"NAME LIKE '[a-c]x'", {{"NAME", "Bx"}}, true},
        Case{"NAME LIKE '[!a-c]x'", {{"NAME", "Bx"}}, false},
        Case{"NAME LIKE 'a%'", {{"NAME", "abc"}}, false},
        Case{"NAME LIKE 'a*'", {{"NAME", kNull}}, false},
        Case{"NAME NOT LIKE 'a*'", {{"NAME", "bcd"}}, true},
        Case{"X LIKE '1*'", {{"X", 123}}, true}));

// This is not SQL's three-valued logic. With B null, B = 2 is already False, so NOT (B = 2) is
// True. Arithmetic does carry null onwards: X + 1 is null, and then both = 2 and <> 2 are False.
// Comparing with the NULL keyword is a real test for null, which an unassigned value passes and an
// empty string does not.
INSTANTIATE_TEST_SUITE_P(
    NullsAndLogic, FilterEvalCases,
    testing::Values(
        // A comparison with a missing side is False, so an OR sees two Booleans.
        Case{"A=1 OR B=2", {{"A", 1}, {"B", kNull}}, true},
        Case{"A=1 AND B=2", {{"A", 1}, {"B", kNull}}, false},
        Case{"NOT (B = 2)", {{"B", kNull}}, true},
        Case{"X > 1", {{"X", kNull}}, false},
        Case{"X <> 1", {{"X", kNull}}, false},
        Case{"X + 1 = 2", {{"X", kNull}}, false},
        Case{"X + 1 <> 2", {{"X", kNull}}, false},
        // AND / OR with an operand whose value is itself null: False, even for OR.
        Case{"V OR X = 1", {{"V", kNull}, {"X", 1}}, false},
        Case{"V AND X = 1", {{"V", true}, {"X", 1}}, true},
        Case{"X = NULL", {{"X", kNull}}, true},
        Case{"X = NULL", {{"X", Variant()}}, true},
        Case{"X = NULL", {{"X", 0}}, false},
        Case{"X <> NULL", {{"X", 0}}, true},
        Case{"X IS NOT NULL", {{"X", kNull}}, false},
        Case{"NAME IS NULL", {{"NAME", ""}}, false},
        Case{"FLAG", {{"FLAG", true}}, true},
        Case{"FLAG", {{"FLAG", false}}, false},
        Case{"FLAG", {{"FLAG", kNull}}, false},
        Case{"NOT FLAG", {{"FLAG", false}}, true},
        Case{"FLAG = TRUE", {{"FLAG", true}}, true},
        Case{"X = 1 OR X = 2 AND NOT X = 2", {{"X", 2}}, false}));

// A null X is in no list, and a null element matches nothing without spoiling the others. In the
// last case the element is computed from the record: A is 1, so A + 1 gives 2 and equals X.
INSTANTIATE_TEST_SUITE_P(
    InLists, FilterEvalCases,
    testing::Values(
        Case{"X IN (1, 2, 3)", {{"X", 1}}, true},
        Case{"X IN (1, 2, 3)", {{"X", 3}}, true},
        Case{"X IN (1, 2, 3)", {{"X", 4}}, false},
        Case{"X IN (1, 2, 3)", {{"X", kNull}}, false},
        Case{"X IN (7)", {{"X", 7}}, true},
        Case{"X NOT IN (1, 2)", {{"X", 3}}, true},
        Case{"NAME IN ('a', 'b')", {{"NAME", "b"}}, true},
        // The last value arrives as text, the others keep their type: "03" equals the number 3
        // but not the text "3".
        Case{"V IN (3, 1)", {{"V", "03"}}, true},
        Case{"V IN (1, 3)", {{"V", "03"}}, false},
        // Lists with fields are evaluated per record.
        Case{"X IN (A, B)", {{"X", 2}, {"A", 1}, {"B", 2}}, true},
        Case{"X IN (A, B)", {{"X", 2}, {"A", 1}, {"B", kNull}}, false},
        Case{"X IN (A + 1, 5)", {{"X", 2}, {"A", 1}}, true}));

// Subtraction groups from the left: with N = 3, N - 1 - 1 is (3 - 1) - 1 = 1, whereas grouping
// from the right would give 3, the result of the parenthesised case after it. Dividing two
// integers keeps the fraction, 3 / 2 = 1.5, and + joins texts.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, FilterEvalCases,
    testing::Values(
        Case{"N * 2 + 1 = 7", {{"N", 3}}, true},
        Case{"N / 2 = 1.5", {{"N", 3}}, true},
        Case{"-N = -3", {{"N", 3}}, true},
        Case{"N - 1 - 1 = 1", {{"N", 3}}, true},
        Case{"N - (1 - 1) = 3", {{"N", 3}}, true},
        Case{"NUM > 1", {{"NUM", 1.5}}, true},
        Case{"5 < N", {{"N", 6}}, true},
        Case{"5 < N", {{"N", 5}}, false},
        Case{"NAME + 'x' = 'ax'", {{"NAME", "a"}}, true}));

// SUBSTRING counts from 1 and in characters, not UTF-8 bytes: position 2, length 2 of "早安你好" is
// "安你". A start beyond the end gives an empty text, not null, and start and length may also come
// in one text as '2,3'. DATE keeps the whole part of a date-time and TIME the fraction, so
// 43831.75 splits into 43831 and 0.75. The time 10:30 is 10.5 / 24 = 0.4375, hence above 0.4.
INSTANTIATE_TEST_SUITE_P(
    Functions, FilterEvalCases,
    testing::Values(
        Case{"SUBSTRING(NAME, 2, 3) = 'amb'", {{"NAME", "Hamburg"}}, true},
        Case{"SUBSTRING(NAME, 4) = 'burg'", {{"NAME", "Hamburg"}}, true},
        Case{"SUBSTRING(NAME, 2, 3) = 'amb'", {{"NAME", kNull}}, false},
        Case{"SUBSTRING(NAME, 2, 2) = '安你'", {{"NAME", "早安你好"}}, true},
        Case{"SUBSTRING(NAME, 9, 2) = ''", {{"NAME", "Hamburg"}}, true},
        Case{"SUBSTRING(NAME, '2,3') = 'amb'", {{"NAME", "Hamburg"}}, true},
        Case{"YEAR(BORN) = 1980", {{"BORN", Date(1980, 5, 6)}}, true},
        Case{"YEAR(BORN) = 1980", {{"BORN", kNull}}, false},
        Case{"MONTH(BORN) = 5 AND DAY(BORN) = 6", {{"BORN", Date(1980, 5, 6)}}, true},
        Case{"HOUR(V) = 10 AND MINUTE(V) = 30 AND SECOND(V) = 15",
             {{"V", Variant::FromDateTime(rtl::EncodeDateTime(2020, 1, 2, 10, 30, 15, 0))}}, true},
        Case{"upper(NAME) = 'ÄBC'", {{"NAME", "Äbc"}}, true},  // only a-z change
        Case{"LOWER(NAME) = 'abc'", {{"NAME", "ABC"}}, true},
        Case{"TRIM(NAME) = 'a b'", {{"NAME", "  a b \t"}}, true},
        Case{"TRIMLEFT(NAME) = 'a '", {{"NAME", " a "}}, true},
        Case{"TRIMRIGHT(NAME) = ' a'", {{"NAME", " a "}}, true},
        Case{"UPPER(NAME) = NULL", {{"NAME", kNull}}, true},
        Case{"GETDATE() > BORN", {{"BORN", Date(2000, 1, 1)}}, true},
        Case{"DATE('12/31/2020', 'mm/dd/yyyy') = BORN", {{"BORN", Date(2020, 12, 31)}}, true},
        Case{"DATE('31/12/2020', 'dd/mm/yyyy') = BORN", {{"BORN", Date(2020, 12, 31)}}, true},
        // The format set by DATE stays in force for the rest of the evaluation.
        Case{"DATE('31/12/2020', 'dd/mm/yyyy') = BORN AND YEAR('31/12/2020') = 2020",
             {{"BORN", Date(2020, 12, 31)}}, true},
        Case{"DATE(V) = 43831", {{"V", Variant::FromDateTime(43831.75)}}, true},
        Case{"DATE(V) = 43831", {{"V", kNull}}, false},
        Case{"TIME(V) = 0.75", {{"V", Variant::FromDateTime(43831.75)}}, true},
        Case{"TIME('10:30', 'hh:nn') > 0.4", {}, true}));

TEST(FilterEval, FunctionValues) {
  EXPECT_EQ(ValueOf("SUBSTRING(NAME, 2, 3)", {{"NAME", "Hamburg"}}).AsString(), "amb");
  EXPECT_EQ(ValueOf("SUBSTRING(NAME, 4)", {{"NAME", "Hamburg"}}).AsString(), "burg");
  // A start of 0 is read as 1 and does not shorten the result: two characters are still returned.
  EXPECT_EQ(ValueOf("SUBSTRING(NAME, 0, 2)", {{"NAME", "Hamburg"}}).AsString(), "Ha");
  // A null argument or operand gives a null result here and in the two lines below, where Accepts
  // would show no more than False.
  EXPECT_TRUE(ValueOf("UPPER(NAME)", {{"NAME", kNull}}).IsNull());
  EXPECT_TRUE(ValueOf("N + 1", {{"N", kNull}}).IsNull());
  EXPECT_TRUE(ValueOf("-N", {{"N", kNull}}).IsNull());
  EXPECT_EQ(ValueOf("N * 2", {{"N", 21}}).AsInteger(), 42);
}

// The text '31/12/2020' does not convert under the default date format, so YEAR succeeds only once
// DATE has set 'dd/mm/yyyy'. Operands are evaluated left to right without short-circuit, which
// makes their order decide the outcome.
TEST(FilterEval, FormatSettingsAreResetForEachEvaluation) {
  RecordFilter f;
  f.Prepare(Compile("YEAR('31/12/2020') = 2020 OR DATE('31/12/2020', 'dd/mm/yyyy') > 0"));
  // The DATE call comes after YEAR's conversion, so every evaluation fails the same way.
  EXPECT_THROW(f.Evaluate(), rtl::EConvertError);
  EXPECT_THROW(f.Evaluate(), rtl::EConvertError);
  // With the operands swapped, DATE sets the format before YEAR converts its text. Both
  // evaluations must succeed, since each one runs the DATE call again.
  f.Prepare(Compile("DATE('31/12/2020', 'dd/mm/yyyy') > 0 AND YEAR('31/12/2020') = 2020"));
  EXPECT_TRUE(f.Evaluate());
  EXPECT_TRUE(f.Evaluate());
  // DATE changes the evaluator's working format and not the owner's settings, which
  // BaseFormatSettings hands out by reference.
  EXPECT_EQ(f.settings.ShortDateFormat, rtl::TFormatSettings().ShortDateFormat);
}

struct ErrorCase {
  const char* filter;
  Record record;
  const char* message;
};

class FilterEvalErrors : public testing::TestWithParam<ErrorCase> {};

// Prepare stands outside the try block, so an error raised while preparing would fail the test:
// these faults may surface only during evaluation.
TEST_P(FilterEvalErrors, RaisedWhenEvaluated) {
  const ErrorCase& c = GetParam();
  RecordFilter f;
  f.Prepare(Compile(c.filter));
  f.record = c.record;
  try {
    f.Evaluate();
    ADD_FAILURE() << c.filter << ": no error";
  } catch (const EFilterError& e) {
    EXPECT_STREQ(e.what(), c.message) << c.filter;
  }
}

// The message repeats the name as the filter spells it, so NoSuch keeps its mixed case. SUBSTRING
// treats an unassigned value as an invalid parameter, although a null one merely gives a null
// result. For DATE, a null format is an error too.
INSTANTIATE_TEST_SUITE_P(
    Functions, FilterEvalErrors,
    testing::Values(
        ErrorCase{"NOSUCH(X) = 1", {{"X", 1}}, "Invalid function name NOSUCH"},
        ErrorCase{"NoSuch() = 1", {}, "Invalid function name NoSuch"},
        ErrorCase{"SUBSTRING(NAME) = 'a'", {{"NAME", "abc"}},
                  "Invalid or missing parameter for function SUBSTRING"},
        ErrorCase{"SUBSTRING(V, 1) = 'a'", {{"V", Variant()}},
                  "Invalid or missing parameter for function SUBSTRING"},
        ErrorCase{"DATE(V, NAME) = 1", {{"V", "1/2/2020"}, {"NAME", kNull}},
                  "Invalid or missing parameter for function DATE"}));

// Changing a copy of the default field map makes the compiler write constants for this field type
// with code 0. Such a buffer is well formed, so Prepare takes it, and the code is rejected when
// the constant's value is needed.
TEST(FilterEval, ConstantOfCodeZeroIsRejectedWhenEvaluated) {
  TFilterFieldMap map = DefaultFilterFieldMap();
  map[ftTimeStampOffset] = 0;
  RecordFilter f;
  f.Prepare(Compile("T_ftTimeStampOffset = '2020-01-02'", {}, map));  // prepares fine
  f.record = {{"T_ftTimeStampOffset", Date(2020, 1, 2)}};
  try {
    f.Evaluate();
    ADD_FAILURE() << "no error";
  } catch (const EFilterError& e) {
    EXPECT_STREQ(e.what(), "Unknown fieldtype (0)");
  }
}

// These errors keep their own exception types instead of being wrapped in EFilterError, so a
// caller that catches just EFilterError will miss them. Compare the null V here with the null FLAG
// in NullsAndLogic: the bare Boolean field evaluates to False, the bare variant field raises.
TEST(FilterEval, RuntimeErrorsPassThrough) {
  // A null root cannot become a Boolean; a text against a number must convert; a bad mask.
  EXPECT_THROW(Accepts("V", {{"V", kNull}}), rtl::EConvertError);
  EXPECT_THROW(Accepts("V = 1", {{"V", "abc"}}), rtl::EConvertError);
  EXPECT_THROW(Accepts("NAME LIKE '[a'", {{"NAME", "a"}}), rtl::EMaskException);
  EXPECT_THROW(Accepts("N / 0 = 1", {{"N", 1.0}}), rtl::EZeroDivide);
}

// The compiler would reject GONE against the same catalogue, so the buffer is built by hand. The
// exception thrown by ResolveField leaves Prepare unchanged, and the evaluator then counts as not
// prepared.
TEST(FilterEval, UnknownFieldFailsAtPrepare) {
  // A buffer naming a field the evaluator's owner does not have.
  const Bytes buffer = Layout(Bin(coEQ, E{nodeFIELD, coFIELD2, {Num(0), Lit{Z("GONE")}}}, Int(1)));
  RecordFilter f;
  EXPECT_THROW(f.Prepare(buffer), rtl::EDatabaseError);
  EXPECT_FALSE(f.IsPrepared());
  EXPECT_THROW(f.Evaluate(), EFilterError);  // "Filter expression is not prepared"
}

TEST(FilterEval, FieldsAreResolvedOnceAndReadOncePerNode) {
  RecordFilter f;
  f.Prepare(Compile("X = 1 OR X = 2 OR NAME LIKE 'a*'"));
  // X is mentioned twice and NAME once, and each mention has its own field node, which makes three
  // handles rather than two.
  EXPECT_EQ(f.handles.size(), 3u);
  f.record = {{"X", 2}, {"NAME", "b"}};
  EXPECT_TRUE(f.Evaluate());
  // X = 2 already settles the OR after two reads; the third read shows that the LIKE operand is
  // evaluated all the same.
  EXPECT_EQ(f.reads, 3);  // no short-circuit, and LIKE reads its field once
  f.record = {{"X", 3}, {"NAME", "abc"}};
  EXPECT_TRUE(f.Evaluate());
  f.record = {{"X", 3}, {"NAME", "b"}};
  EXPECT_FALSE(f.Evaluate());
  // Still three after three evaluations: handles come from Prepare and are reused for later
  // records.
  EXPECT_EQ(f.handles.size(), 3u);
}

// Both lists hold 61 values, more than the 51 slots that ListValuesAsTheyArrive finds in a list's
// array. The constant list and the one with a field are evaluated differently, so both are tried.
TEST(FilterEval, LongInListsWork) {
  std::string constants = "X IN (0", withField = "X IN (A";
  for (int i = 1; i <= 60; ++i) {
    constants += ", " + std::to_string(i);
    withField += ", " + std::to_string(i);
  }
  constants += ")";
  withField += ")";
  // 59 is the last value that keeps its type, 60 the list's final value that arrives as text, and
  // 61 lies just outside.
  EXPECT_TRUE(Accepts(constants, {{"X", 59}}));
  EXPECT_TRUE(Accepts(constants, {{"X", 60}}));
  EXPECT_FALSE(Accepts(constants, {{"X", 61}}));
  EXPECT_TRUE(Accepts(withField, {{"X", 59}, {"A", 0}}));
  EXPECT_TRUE(Accepts(withField, {{"X", 60}, {"A", 0}}));
  EXPECT_FALSE(Accepts(withField, {{"X", 61}, {"A", 0}}));
}

TEST(FilterEval, EvaluatorIsNotReentrant) {
  RecordFilter f;
  f.Prepare(Compile("X = 1"));
  f.record = {{"X", 1}};
  // The nested call must be refused rather than served: it would read X, run this hook again and
  // never end. Its exception travels out through the outer Evaluate, which the next line catches.
  f.onRead = [&] { f.Evaluate(); };
  EXPECT_THROW(f.Evaluate(), EFilterError);
  f.onRead = nullptr;
  EXPECT_TRUE(f.Evaluate());  // the failed nested call left it usable
}

// ---- Hand-made buffers --------------------------------------------------------------------------

class MyFilterError : public rtl::EDatabaseError {
public:
  using rtl::EDatabaseError::EDatabaseError;
};

// Shows that errors found in nodes go through RaiseFilterError, so an owner can substitute its own
// exception class. The tests below catch MyFilterError and would fail on a plain EFilterError.
class OwnErrorFilter : public RecordFilter {
protected:
  void RaiseFilterError(const std::string& message) override { throw MyFilterError(message); }
};

struct BufferCase {
  E root;
  const char* message;  // nullptr: evaluates to False without an error
};

class FilterEvalBuffers : public testing::TestWithParam<BufferCase> {};

// Prepare has to accept these buffers: their offsets are sound and just a class, operator or
// constant code is odd. Such a fault counts only when evaluation reaches the node.
TEST_P(FilterEvalBuffers, NodeErrorsAreRaisedWhenReached) {
  const BufferCase& c = GetParam();
  OwnErrorFilter f;
  f.record = {{"X", 1}};
  ASSERT_NO_THROW(f.Prepare(Layout(c.root)));
  if (!c.message) {
    EXPECT_FALSE(f.Evaluate());
    return;
  }
  try {
    f.Evaluate();
    ADD_FAILURE() << "no error";
  } catch (const MyFilterError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// The number in a message is the raw value found in the node. Field, function, list and constant
// nodes expect their own operator (coFIELD2, coFUNC2, coLISTELEM2, coCONST2), so coEQ in its place
// is reported as 3, except for the constant, which quietly yields no value. In the coGT case on
// NAME the record has no such field, so the left side is null and the unsupported operator is
// never examined.
INSTANTIATE_TEST_SUITE_P(
    Evaluator, FilterEvalBuffers,
    testing::Values(
        BufferCase{E{99, coEQ, {}}, "iClass Out of range (99)"},
        BufferCase{E{nodeTUPLE, coEQ, {}}, "iClass Out of range (6)"},
        BufferCase{Bin(coNOT, Int(1), Int(1)), "Operator not supported (9)."},
        BufferCase{Bin(coUPPER, Int(1), Int(1)), "Operator not supported (33)."},
        BufferCase{Cmp(coGT, 0, 0, Field("X"), Str("1")), "Operator not supported (5)."},
        BufferCase{E{nodeFIELD, coEQ, {Num(0), Lit{Z("X")}}}, "Unknown operator (3)"},
        BufferCase{E{nodeFUNC, coEQ, {Lit{Z("UPPER")}, Num(0)}}, "Operator not supported (3)."},
        BufferCase{Bin(coIN, Int(1), E{nodeLISTELEM, coEQ, {Child(Int(1)), Num(0)}}),
                   "Operator not supported (3)."},
        BufferCase{Bin(coEQ, Field("X"), Const(99, Raw<int32_t>(1))), "Unknown fieldtype (99)"},
        BufferCase{Bin(coEQ, Field("X"), Const(0, Raw<int32_t>(1))), "Unknown fieldtype (0)"},
        // A string compare with a missing side is False before its operator is looked at.
        BufferCase{Cmp(coGT, 0, 0, Field("NAME"), Str("1")), nullptr},
        // No value from a constant with another operator, nor from an unknown unary operator:
        // an empty root converts to False.
        BufferCase{E{nodeCONST, coEQ, {Num(3), Num(4), Lit{Raw<int32_t>(1)}}}, nullptr},
        BufferCase{Un(coADD, Int(1)), nullptr}));

// Comparing a constant with itself shows that the code is accepted as an operand; evaluating it
// alone then shows the type and value it decodes to.
TEST(FilterEval, ConstantsOfEveryCode) {
  struct C {
    int code;
    Bytes value;
    Variant expected;
  };
  // Three digits, two of them decimals, packed two to a byte: 0x12 0x50 holds 1, 2, 5 and a
  // filler, which gives 1.25, and the top bit of the second byte makes it negative. The expected
  // Currency counts ten-thousandths, so -1.25 is -12500. Code 37 takes the same form cut to its
  // first four bytes.
  Bytes bcd(18, 0);
  bcd[0] = 3;
  bcd[1] = 0x80 | 2;  // -1.25
  bcd[2] = 0x12;
  bcd[3] = 0x50;
  // The leading count is in bytes, not characters: two UTF-16 units, low byte first, take 4 bytes.
  Bytes wide = Raw<uint16_t>(4);
  for (uint8_t b : {0x41, 0x00, 0xE9, 0x65}) wide.push_back(b);  // "A" and U+65E9
  // Code 5 is true for any non-zero word, here 7. Code 9 counts days with 1 January of year 1 as
  // day 1, so 737426 is 2 January 2020. Code 10 holds milliseconds since midnight: 43200000 of
  // 86400000 is half a day, 0.5. Code 11 joins the two as days times 86400000 plus the
  // milliseconds. Codes 43 and 44 store an 8-bit value in 16 bits, and the result has the narrow
  // type again.
  const C cases[] = {
      {1, Z("abc"), "abc"},
      {23, Z("abc"), "abc"},
      {41, Z("abc"), "abc"},
      {2, Raw<int16_t>(-2), Variant(short(-2))},
      {3, Raw<int32_t>(-3), Variant(-3)},
      {14, Raw<int32_t>(14), Variant(14)},
      {4, Raw<uint16_t>(65535), Variant((unsigned short)65535)},
      {5, Raw<uint16_t>(7), Variant(true)},
      {5, Raw<uint16_t>(0), Variant(false)},
      {6, Raw(1.5), Variant(1.5)},
      {7, Raw(2.5), Variant(2.5)},
      {51, Raw(0.5f), Variant(0.5)},
      {45, [] {
         // An 80-bit extended number, low byte first. Its leading 1 is stored explicitly as the
         // top bit of byte 7, and the exponent bias is 16383, so this is 1.0 times 2 to the power
         // 0.
         Bytes b(10, 0);
         b[7] = 0x80;  // significand 1.0
         b[8] = 0xFF;
         b[9] = 0x3F;  // exponent 16383
         return b;
       }(),
       Variant(1.0)},
      {8, bcd, Variant::FromCurrency(-12500)},
      {37, Bytes(bcd.begin(), bcd.begin() + 4), Variant::FromCurrency(-12500)},
      {9, Raw<int32_t>(737426), Date(2020, 1, 2)},
      {10, Raw<int32_t>(43200000), Variant::FromDateTime(0.5)},
      {11, Raw(737426.0 * 86400000.0 + 43200000.0),
       Variant::FromDateTime(rtl::EncodeDateTime(2020, 1, 2, 12, 0, 0, 0))},
      {25, Raw<int64_t>(-5000000000), Variant(-5000000000LL)},
      {42, Raw<uint32_t>(4000000000u), Variant(4000000000u)},
      {43, Raw<int16_t>(-1), Variant((signed char)-1)},
      {44, Raw<uint16_t>(200), Variant((unsigned char)200)},
      {36, [] {
         // Six 16-bit parts from year to second, followed by a 32-bit fraction: 16 bytes in all.
         Bytes b;
         for (int v : {2020, 1, 2, 10, 30, 0}) {
           Bytes p = Raw<uint16_t>(uint16_t(v));
           b.insert(b.end(), p.begin(), p.end());
         }
         Bytes f = Raw<uint32_t>(0);
         b.insert(b.end(), f.begin(), f.end());
         return b;
       }(),
       Variant::FromDateTime(rtl::EncodeDateTime(2020, 1, 2, 10, 30, 0, 0))},
      {4103, wide, Variant(rtl::Utf16ToUtf8(u"A\u65E9"))},
  };
  for (const C& c : cases) {
    RecordFilter f;
    f.Prepare(Layout(Bin(coEQ, Const(c.code, c.value), Const(c.code, c.value))));
    EXPECT_TRUE(f.Evaluate()) << "code " << c.code;
    f.Prepare(Layout(Const(c.code, c.value)));
    const Variant v = f.EvaluateValue();
    EXPECT_EQ(v.Type(), c.expected.Type()) << "code " << c.code;
    EXPECT_TRUE(v == c.expected) << "code " << c.code << ": " << rtl::VarToStr(v);
  }
}

// The compiler tests on IN depend on this mixture of types: it is why "03" matches a 3 at the
// front of a list but not one at its end.
TEST(FilterEval, ListValuesAsTheyArrive) {
  RecordFilter f;
  // A list of one value is that value as text; of several, an array whose last value is text.
  f.Prepare(Layout(List({Int(5)})));
  Variant v = f.EvaluateValue();
  EXPECT_TRUE(v.IsText());
  EXPECT_EQ(v.AsString(), "5");
  f.Prepare(Layout(List({Int(1), Int(2), Int(3)})));
  v = f.EvaluateValue();
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.LowBound(), 0);
  // The array has 51 slots however few values there are; the slots after the last value stay
  // empty, and a reader must not take them for nulls in the list.
  EXPECT_EQ(v.HighBound(), 50);
  EXPECT_EQ(v.At(0).Type(), rtl::varInteger);
  EXPECT_EQ(v.At(1).Type(), rtl::varInteger);
  EXPECT_TRUE(v.At(2).IsText());
  EXPECT_TRUE(v.At(3).IsEmpty());
  // Evaluated again, the array is rebuilt in place with the same content.
  v = Variant();
  v = f.EvaluateValue();
  EXPECT_EQ(v.At(2).AsString(), "3");
  EXPECT_TRUE(v.At(3).IsEmpty());
}

TEST(FilterEval, MalformedBuffersAreRefused) {
  // Returns the message, or "(prepared)" when nothing was raised, so a buffer wrongly accepted
  // shows up as a readable mismatch. An exception of another type escapes and fails the test.
  auto prepareError = [](const Bytes& b) -> std::string {
    RecordFilter f;
    try {
      f.Prepare(b);
    } catch (const EFilterError& e) {
      return e.what();
    }
    return "(prepared)";
  };
  const std::string prefix = "Filter expression buffer is malformed: ";
  EXPECT_EQ(prepareError({2, 0, 10}), prefix + "shorter than its header");
  // Ten bytes are exactly one header, so the length check passes; the last word, the start of the
  // literal area, is 65535 and points far beyond the end.
  Bytes header = {2, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0xFF, 0xFF};
  EXPECT_EQ(prepareError(header), prefix + "literal area outside the buffer");
  // A binary node whose operands point at itself.
  Bytes cycle = {2, 0, 22, 0, 0xFF, 0xFF, 10, 0, 22, 0, 2, 0, 0, 0, coEQ, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(prepareError(cycle), prefix + "a node refers to itself");
  Bytes outside = cycle;
  // Byte 18 is the low half of the left operand, so it now refers to offset 200 in a node area of
  // 12 bytes.
  outside[18] = 200;
  EXPECT_EQ(prepareError(outside), prefix + "node outside the buffer");
  Bytes cut = Layout(Bin(coEQ, Field("X"), Int(1)));
  cut.resize(cut.size() - 6);  // the literal area loses the constant and half the name
  // Only the prefix is compared, which leaves open which of the checks refuses the shortened
  // buffer.
  EXPECT_EQ(prepareError(cut).substr(0, prefix.size()), prefix);
  // A chain of unary nodes deeper than the limit.
  Bytes deep(10, 0);
  const int levels = kMaxFilterDepth + 10;
  for (int i = 0; i < levels; ++i) {
    Bytes node(10, 0);
    WriteU32(&node[0], nodeUNARY);
    WriteU32(&node[4], coNOT);
    // A unary node takes 10 bytes, so node i refers to offset (i + 1) * 10. The last one refers to
    // itself, but the depth limit is passed ten levels earlier and is therefore the error
    // reported.
    WriteU16(&node[8], uint16_t(i + 1 < levels ? (i + 1) * 10 : i * 10));
    deep.insert(deep.end(), node.begin(), node.end());
  }
  // The literal area starts at the very end and is empty, as none of these nodes has a literal.
  WriteU16(&deep[8], uint16_t(deep.size()));
  EXPECT_EQ(prepareError(deep),
            prefix + "nodes nested deeper than " + std::to_string(kMaxFilterDepth) + " levels");
}

TEST(FilterEval, SharedNodesArePreparedOnce) {
  // Both operands of the root refer to one field node (a buffer the compiler never writes).
  Bytes b = Layout(Bin(coEQ, Field("X"), Int(1)));
  // The right operand sits behind the 10-byte header, the two 4-byte words of class and operator
  // and the left operand, at byte 20. The field node follows the 12-byte root, hence offset 12.
  // The constant node is left without a reference.
  WriteU16(&b[10 + 10], 12);  // right operand := the field node
  RecordFilter f;
  f.Prepare(b);
  EXPECT_EQ(f.handles.size(), 1u);
  f.record = {{"X", 4}};
  // X is compared with itself, so any non-null value gives True; 4 would fail against the constant
  // 1 that stood there before.
  EXPECT_TRUE(f.Evaluate());
}

}  // namespace

namespace {

// Buffers of real filters with bytes changed at random: preparing and evaluating them either works
// or raises one of the runtime's exceptions; no read outside the buffer, no endless recursion.
TEST(FilterEval, DamagedBuffersNeverCrash) {
  const char* const kFilters[] = {
      "DTYPE= 'J' ", "X IN (1, 2, 3)", "NAME = 'Sm*'", "SUBSTRING(NAME, 2, 3) = 'amb'",
      "A=1 OR B=2 AND NOT FLAG", "W LIKE 'a?c' AND BORN > '2020-01-01'", "-N * 2 + X / 3 > 1"};
  // A fixed seed and a generator written out here repeat the same damage on each run and platform,
  // so a failure can be reproduced.
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (const char* text : kFilters) {
    const Bytes good = Compile(text, {TFilterOption::foCaseInsensitive});
    for (int i = 0; i < 400; ++i) {
      Bytes b = good;
      // Overwrites one to three bytes; about a quarter of the buffers are then also cut, possibly
      // down to nothing. Indexing comes first because the cut may leave no byte to index.
      for (int k = 1 + int(next() % 3); k > 0; --k) b[next() % b.size()] = uint8_t(next());
      if (next() % 4 == 0) b.resize(next() % b.size());
      // A new evaluator for each of the 2800 buffers keeps one failure from influencing the next.
      RecordFilter f;
      f.record = {{"DTYPE", "J"}, {"X", 2}, {"NAME", "Smith"}, {"A", 1}, {"FLAG", true},
                  {"W", "abc"}, {"BORN", Date(2021, 1, 1)}, {"N", 3}};
      try {
        f.Prepare(b);
        // The verdict is ignored, as damage may change the filter's meaning. Only exceptions
        // derived from rtl::Exception are tolerated; others, such as the out_of_range of an
        // unknown handle, fail the test.
        f.Evaluate();
      } catch (const rtl::Exception&) {
      }
    }
  }
}

TEST(FilterEval, DateListAgainstADateField) {
  RecordFilter f;
  f.settings = rtl::FormatSettings();  // the list's last value goes through text and back
  f.Prepare(Compile("BORN IN ('2020-01-01', '2020-01-02')"));
  // This date is the list's last value and takes the way through text; the next record matches the
  // first value, which stays a date. The third matches neither.
  f.record = {{"BORN", Date(2020, 1, 2)}};
  EXPECT_TRUE(f.Evaluate());
  f.record = {{"BORN", Date(2020, 1, 1)}};
  EXPECT_TRUE(f.Evaluate());
  f.record = {{"BORN", Date(2020, 1, 3)}};
  EXPECT_FALSE(f.Evaluate());
}

}  // namespace

namespace {

// `levels` binary nodes, each with both operands on the next, over the constant 1: the value is
// 2^levels, reached by 2^levels evaluations of the constant.
Bytes SharedChain(int levels) {
  Bytes b(10, 0);
  for (int i = 0; i < levels; ++i) {
    Bytes node(12, 0);
    WriteU32(&node[0], nodeBINARY);
    WriteU32(&node[4], coADD);
    // Both operands get the same offset, that of the next 12-byte node. For the last node this is
    // levels * 12, where the constant is placed.
    WriteU16(&node[8], uint16_t((i + 1) * 12));
    WriteU16(&node[10], uint16_t((i + 1) * 12));
    b.insert(b.end(), node.begin(), node.end());
  }
  const Bytes leaf = Layout(Int(1));
  // Drops the 10-byte header and the 4-byte value of the one-constant buffer. The node's literal
  // offset of 0 stays right, because the value is again the first thing in the literal area.
  b.insert(b.end(), leaf.begin() + 10, leaf.end() - 4);  // the constant node
  // Must be set before the value is appended, while the size still marks the end of the nodes. The
  // other header words stay 0, which does not stop Prepare.
  WriteU16(&b[8], uint16_t(b.size()));
  b.insert(b.end(), leaf.end() - 4, leaf.end());  // its value
  return b;
}

TEST(FilterEval, BuffersThatExpandExponentiallyAreRefused) {
  RecordFilter f;
  try {
    // The buffer is about 500 bytes and its nesting is modest, so neither size nor depth would
    // stop it, yet evaluating it would take 2^40 visits to the constant. Prepare therefore has to
    // count a shared node once per reference.
    f.Prepare(SharedChain(40));
    ADD_FAILURE() << "prepared";
  } catch (const EFilterError& e) {
    EXPECT_STREQ(e.what(), "Filter expression buffer is malformed: too many nodes once shared "
                           "nodes are counted");
  }
  // The same evaluator is used again after its failed Prepare; 1 doubled three times is 8.
  f.Prepare(SharedChain(3));  // a few levels of sharing are harmless
  EXPECT_EQ(f.EvaluateValue().AsInteger(), 8);
}

}  // namespace
