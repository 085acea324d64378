// Filtering in the cursor: Filter, Filtered, OnFilterRecord, StatusFilter, the record filter in
// navigation, counting and finding, and TestFilter.
#include <gtest/gtest.h>

#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using US = TUpdateStatus;

// Takes a two-column table through its filter settings and checks which rows a walk, a count or a
// find call reaches. fill() posts rows numbered 1 to 5 with types J, K, K, J, J, and visible()
// walks the table and returns the numbers it meets, so expected results read as lists of DNO.
// SetUp defines the fields but leaves the table closed, since some tests set a filter before
// opening; a test calls Open and then fill() when it needs rows. A separate test at the end
// compares text filters with plain byte order.
class FilteringTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("DTYPE", db::ftString, 5);
    t.FieldDefs().Add("DNO", db::ftInteger);
    // Counts refreshes, so that a test can tell a setting that refreshes the table from one that
    // changes nothing.
    t.BeforeRefresh = [this](db::TDataSet*) { ++refreshes; };
  }
  // Needs an open table. Numbering restarts at 1 on each call, so a second call gives the same
  // rows only after a close has dropped the first ones.
  void fill() {
    int no = 1;
    for (const char* type : {"J", "K", "K", "J", "J"}) {
      t.Append();
      t.FieldByName("DTYPE")->SetAsString(type);
      t.FieldByName("DNO")->SetAsInteger(no++);
      t.Post();
    }
  }
  // Leaves the cursor at the end of the table; a test that goes on from a certain row has to move
  // there first.
  std::vector<int> visible() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("DNO")->AsInteger());
    return out;
  }

  TvrlMemTable t;
  int refreshes = 0;
};

TEST_F(FilteringTest, WindowFilterShowsTheJRows) {
  t.Open();
  fill();
  t.SetFilterText("DTYPE= 'J' ");
  t.SetFiltered(true);
  EXPECT_TRUE(t.Engine().IsFiltered());
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(visible(), (std::vector<int>{1, 4, 5}));
  // RecNo is the position in the index, with gaps.
  t.First();
  // From row 1 this passes over the hidden rows 2 and 3.
  t.Next();
  EXPECT_EQ(t.RecNo(), 4);
  t.Last();
  t.Prior();
  EXPECT_EQ(t.FieldByName("DNO")->AsInteger(), 4);
  t.SetFiltered(false);
  EXPECT_FALSE(t.Engine().IsFiltered());
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(t.FieldByName("DNO")->AsInteger(), 1);   // back on the first row
  EXPECT_TRUE(t.IsSequenced());
}

TEST_F(FilteringTest, FilterSetWhileClosedAppliesAtOpen) {
  t.SetFilterText("DTYPE='K'");
  t.SetFiltered(true);
  // A closed table keeps the text but has no parser; the filter is compiled by Open.
  EXPECT_EQ(t.Engine().FilterParser(), nullptr);
  t.Open();
  fill();
  t.Close();   // the rows go with the close; the filter stays
  t.Open();
  EXPECT_NE(t.Engine().FilterParser(), nullptr);
  // The J rows are posted while the K filter is on. They are stored all the same and merely hidden
  // from the walk below.
  fill();
  EXPECT_EQ(visible(), (std::vector<int>{2, 3}));
}

TEST_F(FilteringTest, FilterCompiledWhenSwitchedOnAfterOpen) {
  t.SetFilterText("DNO > 3");
  t.Open();
  fill();
  // With Filtered off the text alone compiles nothing, even on an open table.
  EXPECT_EQ(t.Engine().FilterParser(), nullptr);
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetFiltered(true);
  EXPECT_NE(t.Engine().FilterParser(), nullptr);
  EXPECT_EQ(visible(), (std::vector<int>{4, 5}));
}

TEST_F(FilteringTest, BlankTextCompilesNothing) {
  t.Open();
  fill();
  t.SetFilterText("   ");
  t.SetFiltered(true);
  EXPECT_EQ(t.Engine().FilterParser(), nullptr);
  // Filtered is on here, yet IsFiltered() tells whether anything actually filters, and a blank
  // text does not.
  EXPECT_FALSE(t.Engine().IsFiltered());
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(FilteringTest, FilterRecordHandlerThatLeavesAcceptAcceptsAll) {
  t.Open();
  fill();
  int calls = 0;
  // The handler leaves accept as it finds it; the count of 5 shows that it arrives as true.
  t.SetOnFilterRecord([&](db::TDataSet*, bool&) { ++calls; });
  t.SetFiltered(true);
  EXPECT_TRUE(t.Engine().IsFiltered());
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_GT(calls, 0);
  // A handler reads the record under test through the fields.
  t.SetOnFilterRecord([&](db::TDataSet* ds, bool& accept) { accept = ds->FieldByName("DNO")->AsInteger() % 2 == 0; });
  t.First();
  EXPECT_EQ(visible(), (std::vector<int>{2, 4}));
  // Handler and text combine.
  t.SetFilterText("DTYPE='J'");
  // J rows are 1, 4 and 5, the handler passes the even ones, and only 4 satisfies both.
  EXPECT_EQ(visible(), (std::vector<int>{4}));
}

TEST_F(FilteringTest, StatusFilterRefreshesOnlyOnChange) {
  t.Open();
  fill();
  // The status is written straight into the stored record, without Edit and Post. Reference counts
  // from 0, so positions 1 and 3 are the rows with DNO 2 and 4.
  t.Engine().CurIndex()->Reference(1)->UpdateStatus = US::usModified;
  t.Engine().CurIndex()->Reference(3)->UpdateStatus = US::usModified;
  t.SetStatusFilter({US::usModified});
  EXPECT_TRUE(t.Engine().IsFiltered());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(visible(), (std::vector<int>{2, 4}));
  t.SetStatusFilter({US::usModified});
  // Setting an equal set again must not refresh, so the counter stays at 1.
  EXPECT_EQ(refreshes, 1);
  t.SetStatusFilter({});
  EXPECT_FALSE(t.Engine().IsFiltered());
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(FilteringTest, TestFilterIgnoresTheTablesFilter) {
  // On a closed table the answer is false even for an empty text; once it is open, a blank text is
  // true even without rows.
  EXPECT_FALSE(t.TestFilter("", {}));
  EXPECT_FALSE(t.TestFilter("DNO = 1", {}));   // closed
  t.Open();
  EXPECT_TRUE(t.TestFilter("  ", {}));
  fill();
  t.SetFilterText("DTYPE='K'");
  t.SetFiltered(true);
  t.First();   // DNO 2
  EXPECT_TRUE(t.TestFilter("DNO = 2", {}));
  // Row 1 would satisfy this, but the test looks only at the current record, DNO 2 of type K.
  EXPECT_FALSE(t.TestFilter("DTYPE = 'J'", {}));
  EXPECT_TRUE(t.TestFilter("DTYPE = 'k'", {db::TFilterOption::foCaseInsensitive}));
}

TEST_F(FilteringTest, FindCallsHonourTheFilterEvenWhenNotFiltered) {
  t.Open();
  fill();
  t.SetFilterText("DTYPE='K'");
  EXPECT_FALSE(t.Filtered());
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("DNO")->AsInteger(), 2);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("DNO")->AsInteger(), 3);
  // A failed find reports false at the last match instead of moving on to a row the filter
  // refuses.
  EXPECT_FALSE(t.FindNext());
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(t.FieldByName("DNO")->AsInteger(), 3);
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(t.FieldByName("DNO")->AsInteger(), 2);
}

TEST_F(FilteringTest, CompileErrorLeavesNoFilter) {
  t.Open();
  fill();
  t.SetFilterText("DTYPE='J'");
  t.SetFiltered(true);
  // The former, valid filter goes as well: all five rows are visible afterwards, not the three J
  // rows.
  EXPECT_THROW(t.SetFilterText("NOSUCH = 1"), rtl::EDatabaseError);
  EXPECT_EQ(t.Engine().FilterParser(), nullptr);
  EXPECT_FALSE(t.Engine().IsFiltered());
  EXPECT_EQ(t.RecordCount(), 5);
  // An evaluation error surfaces where the record filter runs.
  EXPECT_THROW(t.SetFilterText("FOO(DTYPE) = 'J'"), EMemTableFilterError);   // from going to the first row
  // This text compiles and fails only when evaluated, so unlike the one above it stays in force
  // and each count throws again.
  EXPECT_THROW(t.RecordCount(), EMemTableFilterError);
  EXPECT_EQ(t.State(), db::TDataSetState::dsBrowse);
}

TEST_F(FilteringTest, FilteredSortedIndexAndTableFilterCombine) {
  t.Open();
  fill();
  // The sort decides the order and the filter only leaves rows out, hence 5, 4, 1. The J row
  // numbered 9, added later, comes first.
  vrl::Indexing(t).SortOn("DNO", {TvrlMemTableCompareOption::mtcoDescending});
  t.SetFilterText("DTYPE='J'");
  t.SetFiltered(true);
  EXPECT_EQ(visible(), (std::vector<int>{5, 4, 1}));
  // A record the filter hides is not reached by a switch either.
  t.Append();
  t.FieldByName("DTYPE")->SetAsString("J");
  t.FieldByName("DNO")->SetAsInteger(9);
  t.Post();
  EXPECT_EQ(visible(), (std::vector<int>{9, 5, 4, 1}));
}

}  // namespace

namespace {

// Text against a text constant is compared byte by byte (unsigned), nulls never match; the table
// reads such texts where they lie in the record, and must agree with the plain comparison.
TEST(FilteringTextCompare, EveryOperatorAgreesWithByteOrder) {
  TvrlMemTable t;
  t.FieldDefs().Add("NAME", db::ftString, 6);
  t.Open();
  const std::vector<const char*> names = {"", "a", "B", "b", "ab", "\xC3\xA9", nullptr, "abc"};
  for (const char* n : names) {
    t.Append();
    if (n) t.FieldByName("NAME")->SetAsString(n);
    t.Post();
  }
  // holds receives the sign of the comparison of name with constant, so each operator is stated
  // without the table's own code.
  struct Case { const char* op; bool (*holds)(int); };
  const Case ops[] = {{"=", [](int c) { return c == 0; }}, {"<>", [](int c) { return c != 0; }},
                      {"<", [](int c) { return c < 0; }},  {">", [](int c) { return c > 0; }},
                      {"<=", [](int c) { return c <= 0; }}, {">=", [](int c) { return c >= 0; }}};
  for (const char* constant : {"b", "ab", "", "\xC3\xA9", "B"}) {
    for (const Case& op : ops) {
      const std::string filter = std::string("NAME ") + op.op + " '" + constant + "'";
      SCOPED_TRACE(filter);
      // The reference count skips the null name and uses string_view's compare, which orders char
      // as unsigned bytes. For NAME < 'b' it counts "", "a", "B", "ab" and "abc", which makes 5;
      // "\xC3\xA9" lies above "b", where signed bytes would put it below.
      int expected = 0;
      for (const char* n : names)
        if (n && op.holds(std::string_view(n).compare(constant))) ++expected;
      t.SetFilterText(filter);
      t.SetFiltered(true);
      EXPECT_EQ(t.RecordCount(), expected);
      // Switched off before the next text is set, so each filter is compiled by SetFiltered(true).
      t.SetFiltered(false);
    }
  }
}

}  // namespace
