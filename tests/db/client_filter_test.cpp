/*
 * Checks which rows a dataset lets through when a filter text, a filter handler or both are in
 * force. The tests set the text and options on a TTestDataSet, switch Filtered on and walk from
 * First to Eof, collecting the IDs met on the way. Six hand-picked rows cover the expression
 * language, and a set of 300 rows covers finding, editing and bookmarking rows during a filtered
 * walk.
 */
#include <gtest/gtest.h>

#include "testdataset.h"

using namespace db;
using dbtest::TTestDataSet;

namespace {

// Rows 1 to 3 differ only in case and in a trailing blank, row 3 has no amount and row 4 has no
// name. Changing one of them shifts the expected lists of many cases.
struct FilterFixture : ::testing::Test {
  TTestDataSet ds;
  void SetUp() override {
    ds.initial = {
        {1, "J", 1.5, rtl::Variant::Null()},
        {2, "j", 2.5, rtl::Variant::Null()},
        {3, "J ", rtl::Variant::Null(), rtl::Variant::Null()},
        {4, rtl::Variant::Null(), 4.5, rtl::Variant::Null()},
        {5, "Smith", 5.5, rtl::Variant::Null()},
        {6, "Smart", 6.5, rtl::Variant::Null()},
    };
    ds.Open();
  }
  // Moves the cursor and leaves it at the end, so anything about the current row has to be checked
  // before this is called.
  std::vector<int> Visible() {
    std::vector<int> out;
    ds.First();
    while (!ds.Eof()) { out.push_back(ds.FieldByName("ID")->AsInteger()); ds.Next(); }
    return out;
  }
  // The filter is switched off first, so the old text is never applied with the new options or the
  // other way round. The new pair takes effect together at SetFiltered(true).
  std::vector<int> With(const std::string& filter, TFilterOptions opts = {}) {
    ds.SetFiltered(false);
    ds.SetFilterOptions(opts);
    ds.SetFilterText(filter);
    ds.SetFiltered(true);
    return Visible();
  }
};

}  // namespace

// AMOUNT > 2 AND AMOUNT < 6 keeps 2.5, 4.5 and 5.5, so rows 2, 4 and 5; row 3 has a null amount
// and drops out. LIKE ignores case, and its ? stands for one character: 's?i*' takes Smith but not
// Smart. SUBSTRING counts from 1, so characters 2 to 4 of Smart give "mar".
TEST_F(FilterFixture, FilterTextsSelectRows) {
  struct Case { const char* text; TFilterOptions opts; std::vector<int> want; } cases[] = {
      {"NAME= 'J' ", {}, {1}},                          // exact, case- and blank-sensitive; null rejected
      {"NAME = 'j'", TFilterOptions{TFilterOption::foCaseInsensitive}, {1, 2}},
      {"NAME = 'Sm*'", {}, {5, 6}},                      // trailing * is a partial compare
      {"NAME = 'Sm*'", TFilterOptions{TFilterOption::foNoPartialCompare}, {}},
      {"NAME LIKE 's?i*'", {}, {5}},
      {"ID IN (1, 3, 5)", {}, {1, 3, 5}},
      {"AMOUNT > 2 AND AMOUNT < 6", {}, {2, 4, 5}},
      {"ID = 1 OR AMOUNT = 99", {}, {1}},
      {"ID = 3 OR AMOUNT = 99", {}, {3}},                // a comparison with null is False, not null
      {"NOT (ID > 2)", {}, {1, 2}},
      {"NAME IS NULL", {}, {4}},
      {"NAME <> NULL", {}, {1, 2, 3, 5, 6}},
      {"ID * 2 = 8", {}, {4}},
      {"UPPER(NAME) = 'SMITH'", {}, {5}},
      {"SUBSTRING(NAME, 2, 3) = 'mar'", {}, {6}},
  };
  for (const auto& c : cases) EXPECT_EQ(With(c.text, c.opts), c.want) << c.text;
}

TEST_F(FilterFixture, SwitchingOffShowsEverythingAndCountsFollow) {
  With("NAME= 'J' ");
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
}

// A row must pass both tests. The text alone lets 2, 4, 5 and 6 through, and the handler then
// drops 5 as odd.
TEST_F(FilterFixture, HandlerAndTextCombine) {
  ds.SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(With("AMOUNT > 2"), (std::vector<int>{2, 4, 6}));
  ds.SetOnFilterRecord(nullptr);
  EXPECT_EQ(With(""), (std::vector<int>{1, 2, 3, 4, 5, 6}));   // an empty text filters nothing
}

TEST_F(FilterFixture, BadTextsRaiseAndLeaveTheDatasetUsable) {
  const char* bad[] = {"NAME = 'open", "(ID = 1", "ID = 1)", "ID === 1", "NOPE = 1", "ID > NULL", "ID = ",
                       "FOO(ID) = 1"};
  // A bad text may be refused when it is set, when the filter is switched on or when rows are
  // read, so all three steps share one block and the test does not fix which of them raises.
  for (const char* t : bad) {
    ds.SetFiltered(false);
    EXPECT_ANY_THROW({
      ds.SetFilterText(t);
      ds.SetFiltered(true);
      Visible();
    }) << t;
  }
  // The last bad text may still be set, so it is switched off and cleared before the rows are
  // counted.
  ds.SetFiltered(false);
  ds.SetFilterText("");
  EXPECT_EQ(Visible().size(), 6u);
}

// With the dataset closed there are no rows to test, so the text and the flag must be kept and
// applied to the rows at Open.
TEST_F(FilterFixture, FilterSetWhileClosedAppliesAtOpen) {
  ds.Close();
  ds.SetFilterText("ID >= 5");
  ds.SetFiltered(true);
  ds.Open();
  EXPECT_EQ(Visible(), (std::vector<int>{5, 6}));
}

// A filtered walk over many rows finds every buffer's row, whether the rows are in the order
// they were made (found by halving) or an insert put a newer row before older ones (found by a
// scan); edits and bookmarks reach the right row in both.
TEST(ClientFilterRows, FilteredWalksFindTheirRowsBeforeAndAfterAnInsert) {
  TTestDataSet ds;
  ds.initial = dbtest::Rows(300);
  ds.Open();
  // Amounts are 1.5 times the ID: row 200 has exactly 300 and fails, row 201 has 301.5 and passes.
  ds.SetFilterText("AMOUNT > 300");  // ids 201..300
  ds.SetFiltered(true);
  const auto ids = [&ds] {
    std::vector<int> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("ID")->AsInteger());
    return out;
  };
  std::vector<int> want;
  for (int i = 201; i <= 300; ++i) want.push_back(i);
  for (bool afterInsert : {false, true}) {
    SCOPED_TRACE(afterInsert ? "after an insert" : "rows in order");
    EXPECT_EQ(ids(), want);
    ds.First();
    ds.MoveBy(50);
    // The bookmark is taken before the edit and used after Post, so it must still lead to the row
    // once its contents have been rewritten. On the first pass this is want[50] = 251; on the
    // second, with 1000 in front, it is 250.
    const TBookmark mark = ds.GetBookmark();
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("edited");
    ds.Post();
    ds.First();
    ds.GotoBookmark(mark);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "edited");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), want[50]);
    if (!afterInsert) {
      // The filter is off here so that ten moves reach ID 11, and the new row goes in before it.
      // In the filtered list it then comes ahead of 201, although it was made last.
      ds.SetFiltered(false);
      ds.First();
      ds.MoveBy(10);
      ds.Insert();
      ds.FieldByName("ID")->SetAsInteger(1000);
      // 999 passes the filter, so the new row takes part in the second walk.
      ds.FieldByName("AMOUNT")->SetAsFloat(999);
      ds.Post();
      ds.SetFiltered(true);
      want.insert(want.begin(), 1000);  // made last, shown first
    }
  }
}
