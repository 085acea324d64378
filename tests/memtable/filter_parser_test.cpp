// The table's filter expressions: compiled by the framework's compiler with the table's field map,
// evaluated against the record under test with the table's own error class.
#include <gtest/gtest.h>

#include <optional>

#include "memtable/memtable.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using FO = db::TFilterOption;

// A member left empty means the field is not written and stays null. The default initializers let
// a case name only the fields it is about.
struct Row {
  std::optional<std::string> name = std::nullopt;
  std::optional<int> a = std::nullopt, b = std::nullopt, x = std::nullopt;
  std::optional<double> born = std::nullopt;   // date-time
  std::optional<std::string> dtype = std::nullopt;
};

class FilterParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.FieldDefs().Add("A", db::ftInteger);
    t.FieldDefs().Add("B", db::ftInteger);
    t.FieldDefs().Add("X", db::ftInteger);
    t.FieldDefs().Add("BORN", db::ftDateTime);
    t.FieldDefs().Add("DTYPE", db::ftString, 5);
    t.Open();
  }

  // The filter's verdict for a table holding just `row`.
  bool accepts(const std::string& filter, const Row& row, db::TFilterOptions options = {}) {
    // Clearing the table first keeps cases independent of each other. The row stays after the
    // call, so other tests also use this helper just to set up a record and ignore its result.
    t.EmptyTable();
    t.Append();
    if (row.name) t.FieldByName("NAME")->SetAsString(*row.name);
    if (row.a) t.FieldByName("A")->SetAsInteger(*row.a);
    if (row.b) t.FieldByName("B")->SetAsInteger(*row.b);
    if (row.x) t.FieldByName("X")->SetAsInteger(*row.x);
    if (row.born) t.FieldByName("BORN")->SetAsDateTime(*row.born);
    if (row.dtype) t.FieldByName("DTYPE")->SetAsString(*row.dtype);
    t.Post();
    t.First();
    // TestFilter judges the record under the cursor, which is why the row is posted and First is
    // called before it.
    return t.TestFilter(filter, options);
  }

  TvrlMemTable t;
};

// "=" respects case unless foCaseInsensitive is given, and a trailing "*" makes it a prefix match
// unless foNoPartialCompare is given. LIKE ignores case without any option. SUBSTRING counts from
// 1: in "Hamburg", 3 characters from position 2 are "amb", and without a length position 4 runs to
// the end, "burg".
TEST_F(FilterParserTest, CasesOfTheWindowFilterAndFriends) {
  const double born1980 = rtl::EncodeDate(1980, 5, 17);
  struct Case {
    const char* filter;
    Row row;
    db::TFilterOptions options;
    bool expected;
  } cases[] = {
      {"DTYPE='J'", {.dtype = "J"}, {}, true},
      {"DTYPE= 'J' ", {.dtype = "J"}, {}, true},
      {"DTYPE='J'", {.dtype = "j"}, {}, false},
      {"DTYPE='J'", {.dtype = "J "}, {}, false},   // trailing blanks count
      {"DTYPE='J'", {}, {}, false},                // null
      {"DTYPE='j'", {.dtype = "J"}, {FO::foCaseInsensitive}, true},
      {"NAME='Sm*'", {.name = "Smith"}, {}, true},
      {"NAME='Sm*'", {.name = "Smart"}, {}, true},
      {"NAME='Sm*'", {.name = "Jones"}, {}, false},
      {"NAME='Sm*'", {.name = "Smith"}, {FO::foNoPartialCompare}, false},
      {"NAME='Sm*'", {.name = "Sm*"}, {FO::foNoPartialCompare}, true},
      // A comparison with a null operand is False, so OR sees two Booleans.
      {"A=1 OR B=2", {.a = 1}, {}, true},
      {"A=1 AND B=2", {.a = 1}, {}, false},
      {"X IN (1, 2, 3)", {.x = 1}, {}, true},
      {"X IN (1, 2, 3)", {.x = 3}, {}, true},   // the last value arrives as text and still compares
      {"X IN (1, 2, 3)", {.x = 4}, {}, false},
      {"X IN (1, 2, 3)", {}, {}, false},
      {"NAME IN ('Anna', 'Bob')", {.name = "Bob"}, {}, true},
      {"NAME IN ('Anna', 'Bob')", {.name = "bob"}, {}, false},
      {"NAME LIKE 'a?c'", {.name = "ABC"}, {}, true},
      {"NAME LIKE 'a?c'", {.name = "abc"}, {}, true},
      {"NAME LIKE 'a?c'", {.name = "ABCD"}, {}, false},
      {"NAME LIKE 'a?c'", {.name = "AC"}, {}, false},
      // The framework's compiler keeps a LIKE mask whole, so the trailing "*" stays a wildcard.
      {"NAME LIKE 'a?c*'", {.name = "ABCD"}, {}, true},
      {"NAME LIKE 'a[a-c]c'", {.name = "abc"}, {}, true},
      {"NAME LIKE 'a[!a-c]c'", {.name = "abc"}, {}, false},
      {"NAME LIKE 'a%'", {.name = "abc"}, {}, false},   // no SQL wildcards
      {"SUBSTRING(NAME, 2, 3) = 'amb'", {.name = "Hamburg"}, {}, true},
      {"SUBSTRING(NAME, 4) = 'burg'", {.name = "Hamburg"}, {}, true},
      {"UPPER(NAME) = 'HAMBURG'", {.name = "Hamburg"}, {}, true},
      {"TRIM(NAME) = 'x'", {.name = "  x  "}, {}, true},
      {"YEAR(BORN) = 1980", {.born = born1980}, {}, true},
      {"YEAR(BORN) = 1980", {}, {}, false},
      {"MONTH(BORN) = 5 AND DAY(BORN) = 17", {.born = born1980}, {}, true},
      {"A + B = 5", {.a = 2, .b = 3}, {}, true},
      {"A * 2 > B", {.a = 2, .b = 3}, {}, true},
      {"A IS NULL", {}, {}, true},
      {"A <> NULL", {.a = 0}, {}, true},
      {"NOT (A = 1)", {.a = 2}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(accepts(c.filter, c.row, c.options), c.expected);
  }
}

TEST_F(FilterParserTest, EvaluationErrorsAreTheTablesFilterError) {
  // Only sets up a record, so that the expression below has something to be evaluated against.
  accepts("A = 1", {.a = 1});
  try {
    // An unknown function name gets through compilation and fails only on evaluation, hence the
    // table's own error class. An unknown field name already fails in the compiler.
    t.TestFilter("FOO(NAME) = 'x'", {});
    FAIL() << "no error";
  } catch (const EMemTableFilterError& e) {
    EXPECT_STREQ(e.what(), "Invalid function name FOO");
  }
  // Compiler errors are the compiler's, unchanged.
  EXPECT_THROW(t.TestFilter("NOSUCH = 1", {}), rtl::EDatabaseError);
  // Repeated on purpose: a failed compilation must leave nothing behind that lets the same filter
  // pass, or fail differently, the next time.
  EXPECT_THROW(t.TestFilter("NOSUCH = 1", {}), rtl::EDatabaseError);
}

TEST_F(FilterParserTest, FieldMapCodes) {
  const db::TFilterFieldMap& m = FilterFieldMap();
  EXPECT_EQ(m[db::ftString], 1);
  EXPECT_EQ(m[db::ftCurrency], 6);
  EXPECT_EQ(m[db::ftAutoInc], 3);
  EXPECT_EQ(m[db::ftMemo], 15);
  // Sharing code 1 with ftString means fixed-length text is handled in filters just like ordinary
  // strings.
  EXPECT_EQ(m[db::ftFixedChar], 1);
  EXPECT_EQ(m[db::ftWideMemo], 24);
  EXPECT_EQ(m[db::ftOraTimeStamp], 36);
  // A constant compared with such a field is stored with code 0, which evaluation refuses.
  EXPECT_EQ(m[db::ftTimeStampOffset], 0);
  EXPECT_EQ(m[db::ftSingle], db::ftSingle);
}

TEST_F(FilterParserTest, ParserOutlivesACloseAndReopen) {
  accepts("X = 1", {.x = 1});
  // Compiled while the first set of field objects exists. The parser must find the fields anew
  // when it evaluates, because pointers kept from here would dangle after Close.
  TvrlExprParser parser(&t, "NAME = 'Bob' AND X = 7", {});
  t.Close();   // the automatic fields go and come back as new objects
  t.Open();
  t.Append();
  t.FieldByName("NAME")->SetAsString("Bob");
  t.FieldByName("X")->SetAsInteger(7);
  t.Post();
  t.First();
  PvrlRecord stored = t.Engine().CurIndex()->Reference(0);
  // This is true only for a row with both "Bob" and 7, so entry 0 has to be the row appended after
  // reopening and not the earlier one with X = 1.
  EXPECT_TRUE(t.Engine().EvaluateParserOnRecord(stored, parser));
}

TEST_F(FilterParserTest, EvaluateParserOnRecordRestoresTheActiveRecordOnErrors) {
  accepts("A = 1", {.a = 1, .b = 2});
  t.Append();
  t.FieldByName("A")->SetAsInteger(5);
  t.Post();
  TvrlExprParser good(&t, "A = 1", {});
  // Building the parser raises nothing, although FOO does not exist; the error comes when it is
  // evaluated below.
  TvrlExprParser bad(&t, "FOO(A) = 1", {});
  // The cursor stands on the second row (A = 5) while records are evaluated by pointer, so each
  // evaluation has to switch the active record for its duration and switch it back.
  PvrlRecord first = t.Engine().CurIndex()->Reference(0);
  PvrlRecord second = t.Engine().CurIndex()->Reference(1);
  EXPECT_TRUE(t.Engine().EvaluateParserOnRecord(first, good));
  EXPECT_FALSE(t.Engine().EvaluateParserOnRecord(second, good));
  EXPECT_THROW(t.Engine().EvaluateParserOnRecord(first, bad), EMemTableFilterError);
  // The cursor's own record reads as before.
  EXPECT_EQ(t.FieldByName("A")->AsInteger(), 5);
}

TEST_F(FilterParserTest, IndirectTextsAreReadThroughTheFieldObjects) {
  TvrlMemTable b;
  b.SetPerformance(TvrlPerformance::mtpfSmall);   // long texts become indirect
  b.FieldDefs().Add("LONGTEXT", db::ftString, 200);
  b.Open();
  b.Append();
  b.FieldByName("LONGTEXT")->SetAsString(std::string(150, 'q'));
  b.Post();
  // The slot holds only a reference to the text, so both filters work only if evaluation follows
  // it to the 150 characters. Without a "*", "=" compares the whole text, and a single 'q' does
  // not match.
  EXPECT_TRUE(b.TestFilter("LONGTEXT LIKE 'qq*'", {}));
  EXPECT_FALSE(b.TestFilter("LONGTEXT = 'q'", {}));
}

}  // namespace
