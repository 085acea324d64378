// The native test of simple filters (TvrlFilterPredicate) against the evaluator: every filter of
// a table of texts, under every combination of filter options, on rows with nulls, empty and
// full-width texts, mixed case, non-ASCII letters and numbers at their edges, must give the
// evaluator's verdict (or its error) on each row. The filters of the first table must take the
// native road, so that the comparison is not vacuous; those of the second must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memtable/memtable.h"
#include "rtl/datetime.h"

namespace {

using namespace vrl;
using FO = db::TFilterOption;
using rtl::Variant;

// Runs each filter text of two tables through one parser twice per option set, first with in-place
// evaluation off and then on, and expects the same verdict for each row. Rows() supplies the data,
// matched to kCols by position, and the fixture posts it into a table before each test. compare()
// builds the parsers, gets both lists from verdicts() and counts the parsers that report in-place
// evaluation, which the tests hold to four or to zero. A second fixture works on the table's own
// filter: it checks counts, walks and handler calls, and flips the same switch on the table's
// expression.
struct Col {
  const char* name;
  db::TFieldType type;
  int size;
};
// The order here is the order of the values in each row of Rows(), so a new column goes at the end
// or into each row. The text size of 6 is filled exactly by "SMITHS" and by the UTF-8 bytes of
// "\xC3\x84rger", two for the first letter and four for the rest.
const Col kCols[] = {{"S", db::ftString, 6},     {"W", db::ftWideString, 6}, {"I", db::ftInteger, 0},
                     {"SI", db::ftSmallint, 0},  {"WO", db::ftWord, 0},      {"LI", db::ftLargeint, 0},
                     {"F", db::ftFloat, 0},      {"SG", db::ftSingle, 0},    {"B", db::ftBoolean, 0},
                     {"D", db::ftDate, 0},       {"T", db::ftTime, 0},       {"DT", db::ftDateTime, 0},
                     {"BC", db::ftBCD, 0},       {"EX", db::ftExtended, 0},  {"CU", db::ftCurrency, 0}};

// One row: a value per column, null where absent.
using Row = std::vector<std::optional<Variant>>;

// The day around which the D and DT filters turn. A fraction added to it is a time of that day, so
// kDay + 0.5 in DT is noon, the very bound of DT >= '12/31/1999 12:00:00'.
const double kDay = rtl::EncodeDate(1999, 12, 31);

// Builds the rows in the order in which they are posted. Their values sit on or next to the
// constants of the filters, so a changed value can empty a filter of matches and shift the counts
// in TheRowsSpanWhatTheFiltersTell.
std::vector<Row> Rows() {
  // NaN is unordered: by the floating-point rules =, < and > are false for it and <> is true. A
  // native comparison built from a three-way result could easily differ, so one F value holds it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Taking an initializer list of optionals lets a bare {} stand for a null field in the middle of
  // a row.
  auto row = [](std::initializer_list<std::optional<Variant>> v) { return Row(v); };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: it rounds to 9007199254740992.
  // Comparing LI as a double would therefore accept that row for LI = 9007199254740992 too.
  // Currency values are given in ten-thousandths, so 15000 is the 1.5 of CU = 1.5 and -1 is the
  // -0.0001 of CU = -0.0001.
  std::vector<Row> rows = {
      row({}),  // every field null
      row({Variant("J"), Variant("J"), Variant(1), Variant(short(1)), Variant(1), Variant(1LL), Variant(1.0),
           Variant(1.0), Variant(true), Variant::FromDateTime(kDay), Variant::FromDateTime(0.5),
           Variant::FromDateTime(kDay + 0.25), Variant(1.5), Variant(1.0), Variant::FromCurrency(15000)}),
      row({Variant("j"), Variant("j"), Variant(-1), Variant(short(-32768)), Variant(65535), Variant(-1LL), Variant(-0.5),
           Variant(0.1), Variant(false), Variant::FromDateTime(kDay + 1), Variant::FromDateTime(0.0),
           Variant::FromDateTime(kDay), Variant(-2.25), Variant(-1e300), Variant::FromCurrency(-1)}),
      row({Variant(""), Variant(""), Variant(0), Variant(short(0)), Variant(0), Variant(0LL), Variant(0.0),
           Variant(0.0), Variant(true), Variant::FromDateTime(kDay - 400), Variant::FromDateTime(0.75),
           Variant::FromDateTime(kDay + 0.75), Variant(0.0), Variant(0.0), Variant::FromCurrency(0)}),
      row({Variant("J "), Variant("Jx"), Variant(2147483647), Variant(short(32767)), Variant(2), Variant(9007199254740993LL),
           Variant(nan), Variant(1e30), {}, {}, {}, {}, Variant(99999.9999), Variant(2.5), Variant::FromCurrency(10000)}),
      row({Variant("Smith"), Variant("Smith"), Variant(42), {}, Variant(42), Variant(-9007199254740993LL), Variant(42.0),
           {}, Variant(false), Variant::FromDateTime(kDay), {}, Variant::FromDateTime(kDay + 0.5), Variant(42), {}, {}}),
      row({Variant("smart"), Variant("SMART"), Variant(-2147483647 - 1), Variant(short(7)), {}, Variant(42LL), Variant(1.5),
           Variant(1.5), {}, {}, Variant::FromDateTime(0.25), {}, {}, Variant(42.0), Variant::FromCurrency(420000)}),
      row({Variant("SMITHS"), {}, {}, {}, Variant(7), {}, Variant(-0.0), {}, {}, {}, {}, {}, Variant(1), {}, {}}),
      row({Variant("\xC3\x84rger"), Variant("\xC3\xA4rger"), Variant(7), Variant(short(-7)), Variant(0), Variant(7LL),
           Variant(7.0), Variant(7.0), Variant(true), {}, {}, {}, Variant(7), Variant(7.0), Variant::FromCurrency(70000)}),
      row({Variant("\xC3\xA4rger"), Variant("\xC3\x84RGER"), {}, {}, {}, {}, Variant(1e-300), {}, {}, {}, {}, {}, {}, {},
           {}}),
      row({Variant("Sm*"), Variant("Sm*"), Variant(100), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}),
      row({Variant("abc"), Variant("abc"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}),
      row({Variant("ABCD"), Variant("ABCD"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}),
      row({Variant("zz\xC3\xA9"), Variant("zz"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}),
  };
  return rows;
}

// Filters every one of which takes the native road.
const char* const kNative[] = {
    "S = 'J'", "S= 'J' ", "S <> 'J'", "S < 'J'", "S <= 'J'", "S > 'J'", "S >= 'J'", "S = ''", "S <> ''",
    "S > ''", "S = 'J '", "S = 'Smith'", "S = 'SMITHS'", "S = 'SMITHSX'", "S < 'SMITHSX'", "S > 'SMITHS'",
    "S = 'Sm*'", "S <> 'Sm*'", "S = 'sm*'", "S = 'J*'", "S = '\xC3\xA4rger'", "S = '\xC3\x84RGER'",
    "S = '\xC3\xA4r*'", "S >= '\xC3\xA4'", "S < 'z'", "'J' = S", "'J' < S",
    "S LIKE 'a?c'", "S LIKE 'a?c*'", "S LIKE '*i*'", "S LIKE '[!a-m]*'", "S LIKE 'Sm*'",
    "S IS NULL", "S IS NOT NULL", "S = NULL", "S <> NULL", "I IS NULL", "D IS NOT NULL", "BC IS NULL",
    "I = 1", "I <> 1", "I < 0", "I <= 0", "I > 1", "I >= 42", "I = 1.5", "I < 1.5", "I > -2147483648",
    "I = 2147483647", "I > 2147483648", "I < 1e10", "SI = -32768", "SI > -1", "WO = 65535", "WO < 100000",
    "LI = 9007199254740993", "LI = 9007199254740992", "LI < -9007199254740992", "LI > 41.5",
    "F = 1", "F <> 1", "F < 0", "F > 1e29", "F = 0", "F >= -0.5", "F <> 7", "F < 1e-299",
    "SG = 0.1", "SG > 0.1", "SG = 1.5", "SG < 1e31",
    "B = TRUE", "B = FALSE", "B <> TRUE", "B", "NOT B", "B > FALSE", "B < TRUE", "B = 1", "B = -1", "B < 0",
    "D = '12/31/1999'", "D > '12/31/1999'", "D <= '01/01/2000'", "D < 36525",
    "DT >= '12/31/1999 12:00:00'", "DT < '12/31/1999'", "DT > 36525.5",
    "T < 0.5", "T = 0.25", "T >= 0.75",
    "BC = 1.5", "BC > 42", "BC < 0", "BC = 99999.9999", "BC >= -2.25",
    "EX = 1", "EX < -1e299", "EX > 2",
    "W = 'J'", "W <> 'j'", "W < 'Smith'", "W >= ''", "W = 'sm*'", "W = 'SMART'", "W LIKE '*rg*'",
    "W = '\xC3\xA4rger'", "W > '\xC3\x84'", "W = '\xC3\xA4r*'", "W IS NULL",
    "CU = 1.5", "CU > 0", "CU < -0.0001", "CU = -0.0001", "CU = 42", "CU >= 1", "CU <> 1",
    "S = 'J' AND I = 1", "S = 'J' OR I = 7", "S = 'J' OR I IS NULL", "NOT (S = 'J')", "NOT S = 'J' AND NOT F > 0",
    "(I > 0 AND I < 100) OR (F <> 7) OR S LIKE 'A*'", "NOT (I IS NULL) AND NOT (S IS NULL OR S = '')",
};

// Filters outside the native road: functions, arithmetic, lists, fields beside fields.
const char* const kEvaluated[] = {
    "UPPER(S) = 'J'", "I + 1 = 2", "I IN (1, 7, 42)", "S IN ('J', 'j')", "I = SI", "S = W",
    "CU + 1 = 2.5", "YEAR(D) = 1999", "S = 'J' AND I + 1 = 2", "-I = 1",
};

// The test framework constructs a new fixture for each test, so each one starts with its own table
// holding the 14 rows.
class FilterPredicateTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const Col& c : kCols) t.FieldDefs().Add(c.name, c.type, c.size);
    t.Open();
    for (const Row& r : Rows()) {
      t.Append();
      // Only present values are set, so an absent one stays as Append left it. The first row has
      // no values at all: the loop does not run and the record is posted untouched.
      for (size_t i = 0; i < r.size(); ++i)
        if (r[i]) t.FieldByName(kCols[i].name)->SetAsVariant(*r[i]);
      t.Post();
    }
  }

  // The verdict on every row, or the error's text, by one road.
  std::vector<std::string> verdicts(TvrlExprParser& p, bool inPlace) {
    // The switch stays on the parser after the return. compare() makes its in-place run last, so
    // the parser is still switched on when it is asked for EvaluatesInPlace().
    p.SetInPlace(inPlace);
    std::vector<std::string> out;
    // The records are taken from the index by position, not by First and Next, so entry i of both
    // result lists speaks of the same record.
    TvrlIndex* index = t.Engine().CurIndex();
    for (intptr_t i = 0; i < index->Count(); ++i) {
      // The try stands inside the loop so that an error takes the place of one verdict and the
      // next rows are still evaluated. The error's text goes into the list, so both roads must
      // fail on the same rows with the same message.
      try {
        out.push_back(t.Engine().EvaluateParserOnRecord(index->Reference(i), p) ? "true" : "false");
      } catch (const std::exception& e) {
        out.push_back(std::string("error: ") + e.what());
      }
    }
    return out;
  }

  // Compares the two roads for `filter` under every option set; returns how many compiled
  // natively.
  int compare(const char* filter) {
    // The four combinations of the two options; this is the 4 that the first test expects back.
    const db::TFilterOptions optionSets[] = {
        {}, {FO::foCaseInsensitive}, {FO::foNoPartialCompare}, {FO::foCaseInsensitive, FO::foNoPartialCompare}};
    int native = 0;
    for (const db::TFilterOptions& options : optionSets) {
      SCOPED_TRACE(std::string(filter) + (options.Contains(FO::foCaseInsensitive) ? " case-insensitive" : "") +
                   (options.Contains(FO::foNoPartialCompare) ? " no-partial" : ""));
      // Declared outside the try so that the parser outlives it, while an exception from its
      // construction is still caught.
      std::unique_ptr<TvrlExprParser> made;
      try {
        made = std::make_unique<TvrlExprParser>(&t, filter, options);
      } catch (const std::exception& e) {
        // This failure does not end the test: the remaining option sets still run. It is needed
        // for the second table, where a filter that does not compile would otherwise add nothing
        // to the count and pass as the expected 0.
        ADD_FAILURE() << "does not compile: " << e.what();
        continue;
      }
      TvrlExprParser& p = *made;
      const std::vector<std::string> evaluated = verdicts(p, false);
      const std::vector<std::string> inPlace = verdicts(p, true);
      EXPECT_EQ(inPlace, evaluated);
      // Asked only after the in-place run, so that the parser has evaluated records with the
      // switch on.
      if (p.EvaluatesInPlace()) ++native;
    }
    return native;
  }

  TvrlMemTable t;
};

// A count below 4 means that at least one option set fell back to the evaluator or did not
// compile; differing verdicts are reported separately, inside compare().
TEST_F(FilterPredicateTest, SimpleFiltersGiveTheEvaluatorsVerdicts) {
  for (const char* filter : kNative) EXPECT_EQ(compare(filter), 4) << filter << " did not compile natively";
}

// The filter S = 'J' AND I + 1 = 2 shows that one unsuitable operand keeps the whole expression
// off the native road, although its first half is in kNative by itself.
TEST_F(FilterPredicateTest, OtherFiltersStayWithTheEvaluator) {
  for (const char* filter : kEvaluated) EXPECT_EQ(compare(filter), 0) << filter << " compiled natively";
}

TEST_F(FilterPredicateTest, TheRowsSpanWhatTheFiltersTell) {
  // Sanity of the table above: some filters accept a part of the rows, not none or all.
  TvrlExprParser p(&t, "S = 'J'", {});
  const std::vector<std::string> v = verdicts(p, true);
  // Only the text "J" matches: "j" differs in case and "J " in its trailing blank.
  EXPECT_EQ(std::count(v.begin(), v.end(), "true"), 1);
  TvrlExprParser q(&t, "S = 'sm*'", {FO::foCaseInsensitive});
  const std::vector<std::string> w = verdicts(q, true);
  EXPECT_EQ(std::count(w.begin(), w.end(), "true"), 4);   // Smith, smart, SMITHS, Sm*
}

// The table's own filter takes the native road; what users see of it stays the same.
class TableFilterTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("DTYPE", db::ftString, 5);
    t.FieldDefs().Add("DNO", db::ftInteger);
    t.Open();
    int no = 1;
    // The list type is spelled out because it cannot be deduced from a mix of string literals and
    // nullptr. The nullptr row leaves DTYPE unset, which gives the null row 3.
    for (const char* type : std::initializer_list<const char*>{"J", "K", nullptr, "J", "j"}) {
      t.Append();
      if (type) t.FieldByName("DTYPE")->SetAsString(type);
      t.FieldByName("DNO")->SetAsInteger(no++);
      t.Post();
    }
  }
  TvrlMemTable t;
};

TEST_F(TableFilterTest, CountAndWalkAreTheEvaluators) {
  t.SetFilterText("DTYPE = 'J'");
  t.SetFiltered(true);
  // Without this check the rest could pass by the evaluator alone and would say nothing about the
  // native road.
  ASSERT_TRUE(t.Engine().RecordFilter().Expression()->EvaluatesInPlace());
  // Rows 1 and 4; the "j" of row 5 does not match, as no case-insensitive option is set.
  EXPECT_EQ(t.RecordCount(), 2);
  std::vector<int> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("DNO")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{1, 4}));
  EXPECT_EQ(t.State(), db::TDataSetState::dsBrowse);
}

TEST_F(TableFilterTest, AHandlerStillSeesEveryRowAsTheActiveRecord) {
  t.SetFilterText("DTYPE = 'J'");
  std::vector<int> asked;
  t.SetOnFilterRecord([&](db::TDataSet* ds, bool& accept) {
    asked.push_back(ds->FieldByName("DNO")->AsInteger());
    accept = ds->FieldByName("DNO")->AsInteger() != 4;
  });
  t.SetFiltered(true);
  // Switching the filter on may already call the handler, so the list is emptied to hold only the
  // calls made by RecordCount().
  asked.clear();
  EXPECT_EQ(t.RecordCount(), 1);   // row 4 refused by the handler, 1 kept by both
  // The handler is asked once for each row in index order, also for rows 2, 3 and 5, which the
  // text refuses. A count that tried the text first and skipped the handler would break this.
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(TableFilterTest, CountsByEitherRoadAgreeWithStatusFiltersAndHandlers) {
  // Rows: 1 J, 2 K, 3 null, 4 J, 5 j; row 4 edited (usModified) below.
  t.SetFilterText("DTYPE = 'J' OR DTYPE IS NULL");
  t.SetFiltered(true);
  ASSERT_TRUE(t.Locate("DNO", 4, {}));
  t.Edit();
  t.FieldByName("DNO")->SetAsInteger(40);
  t.Post();
  // The text passes rows 1 and 3 and the edited row, now numbered 40, which gives 3. Of these one
  // is modified and two are not; none counts as inserted, although all were appended. The handler
  // takes away row 1, leaving 3 and 40, or row 3 alone among the unmodified. An empty status set
  // sets no limit.
  struct Case {
    TUpdateStatusSet status;
    bool handler;
    int expected;
  } cases[] = {
      {{}, false, 3},
      {{TUpdateStatus::usModified}, false, 1},
      {{TUpdateStatus::usUnmodified}, false, 2},
      {{TUpdateStatus::usInserted}, false, 0},
      {{}, true, 2},   // the handler refuses row 1
      {{TUpdateStatus::usUnmodified}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case expecting " << c.expected << (c.handler ? " with handler" : ""));
    t.SetStatusFilter(c.status);
    if (c.handler)
      t.SetOnFilterRecord([](db::TDataSet* ds, bool& accept) { accept = ds->FieldByName("DNO")->AsInteger() != 1; });
    else
      t.SetOnFilterRecord(nullptr);
    TvrlExprParser& e = *t.Engine().RecordFilter().Expression();
    // The evaluator's count is taken first as the reference, then the native road must repeat it.
    // Each pass ends with the switch on again.
    e.SetInPlace(false);
    const int evaluated = t.RecordCount();
    e.SetInPlace(true);
    t.First();   // the native test's fields are bound by the walk's first evaluation
    EXPECT_EQ(t.RecordCount(), evaluated);
    EXPECT_EQ(evaluated, c.expected);
  }
}

TEST_F(TableFilterTest, AFilterKeptOverACloseReadsTheNewFields) {
  t.SetFilterText("DNO > 2");
  t.SetFiltered(true);
  // Rows 3, 4 and 5.
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  t.Open();   // new field objects; the stored rows went with the close
  // Neither the text nor Filtered is set again after the reopening. Of the new rows 5 and 9 pass,
  // so a count of 2 shows that the filter reads the new fields.
  for (int no : {1, 5, 9}) t.AppendRecord({"J", no});
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_TRUE(t.Engine().RecordFilter().Expression()->EvaluatesInPlace());
}

}  // namespace
