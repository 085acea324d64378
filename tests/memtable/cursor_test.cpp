// The in-memory table as a cursor: counts, record numbers, finding, bookmarks, GotoCurrent.
#include <gtest/gtest.h>

#include "calc_table.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

// Moves a cursor over a handful of rows and checks where it lands when rows are hidden, reordered,
// deleted or emptied away. The fixture gives row i the ID i and starts on row 1, so id() tells
// which record is current while RecNo() tells its place in the current index; the two part once a
// descending index is chosen. Tests that need a closed, attached or calculated-field table build
// their own.
class CursorTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.Open();
    for (int i = 1; i <= 5; ++i) t.AppendRecord({i, "n" + std::to_string(i)});
    t.First();
  }
  int id() { return t.FieldByName("ID")->AsInteger(); }
  TvrlMemTable t;
};

TEST(CursorEmpty, EmptyTableHasNoRows) {
  TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  // Counting needs an open table: before Open the call throws, and after it an empty table counts
  // 0 and has no current record, hence RecNo -1.
  EXPECT_THROW(t.RecordCount(), rtl::EDatabaseError);
  try {
    t.RecordCount();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot perform this operation on a closed dataset"), std::string::npos);
  }
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.RecNo(), -1);
  t.First();
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_FALSE(t.FindFirst());
}

TEST_F(CursorTest, FilterHidingTwoOfFive) {
  t.SetFilterText("ID <> 2 and ID <> 3");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 3);
  t.First();
  t.Next();
  EXPECT_EQ(id(), 4);
  EXPECT_EQ(t.RecNo(), 4);   // the position in the index, not among visible rows
  t.First();
  // The step is 4 - 1 = 3, taken among the visible rows 1, 4 and 5. Two of them lie ahead, so the
  // cursor stops on ID 5 rather than on ID 4.
  t.SetRecNo(4);             // moves by three visible records
  EXPECT_EQ(id(), 5);
  EXPECT_EQ(t.RecNo(), 5);
  t.SetRecNo(9);             // out of range: ignored
  EXPECT_EQ(id(), 5);
}

TEST_F(CursorTest, RecNoSetUnfilteredAndInInsert) {
  t.SetRecNo(3);
  EXPECT_EQ(id(), 3);
  EXPECT_EQ(t.RecNo(), 3);
  // The new record has no place in the index until it is posted, so RecNo is -1 meanwhile; Cancel
  // returns to record 3.
  t.Insert();
  EXPECT_EQ(t.RecNo(), -1);
  t.Cancel();
  EXPECT_EQ(t.RecNo(), 3);
}

TEST_F(CursorTest, FindCallsHonourTheFilterEvenWhenNotFiltered) {
  t.SetFilterText("ID <> 2 and ID <> 3");
  ASSERT_FALSE(t.Filtered());
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(id(), 1);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(id(), 4);
  ASSERT_TRUE(t.FindLast());
  EXPECT_EQ(id(), 5);
  ASSERT_TRUE(t.FindPrior());
  EXPECT_EQ(id(), 4);
  // No row matches, so the failed search must leave the cursor on ID 4 and clear Found.
  t.SetFilterText("ID > 10");
  EXPECT_FALSE(t.FindNext());
  EXPECT_FALSE(t.Found());
  EXPECT_EQ(id(), 4);
}

TEST_F(CursorTest, BookmarksCompareAndFollow) {
  t.Next();
  const db::TBookmark second = t.GetBookmark();
  t.Last();
  const db::TBookmark fifth = t.GetBookmark();
  EXPECT_EQ(t.CompareBookmarks(second, second), 0);
  EXPECT_EQ(t.CompareBookmarks(second, fifth), -1);
  EXPECT_EQ(t.CompareBookmarks(fifth, second), 1);
  // 2 lies outside the -1, 0, 1 ordering results and reports a bookmark that cannot be compared.
  EXPECT_EQ(t.CompareBookmarks(second, db::TBookmark{1, 2, 3}), 2);
  t.GotoBookmark(second);
  EXPECT_EQ(id(), 2);
  // Under a descending index the order turns round.
  vrl::Indexing(t).AddIndex("DESC", "ID", {db::TIndexOption::ixDescending});
  t.SetIndexName("DESC");
  EXPECT_EQ(t.CompareBookmarks(second, fifth), 1);
  t.GotoBookmark(fifth);
  EXPECT_EQ(id(), 5);
  // ID 5 comes first in descending order, so its record number is now 1 although the bookmark was
  // taken at row 5.
  EXPECT_EQ(t.RecNo(), 1);
  try {
    t.GotoBookmark(db::TBookmark{});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(std::string(e.what()), "Bookmark -200 not found.");
  }
}

// The row appended after EmptyTable may occupy the old record's memory, so an address match alone
// must not make the bookmark valid. Validity also comes before equality: the stale bookmark
// compared with itself gives 2, not 0.
TEST_F(CursorTest, BookmarkInvalidAfterEmptyingEvenInTheSameMemory) {
  const db::TBookmark first = t.GetBookmark();
  ASSERT_TRUE(t.BookmarkValid(first));
  t.EmptyTable();
  t.AppendRecord({7, "again"});
  EXPECT_FALSE(t.BookmarkValid(first));
  EXPECT_EQ(t.CompareBookmarks(first, first), 2);
  t.GotoBookmark(first);   // no error, no movement
  EXPECT_EQ(id(), 7);
}

TEST_F(CursorTest, BookmarkInvalidAfterDeleteUnderVersioning) {
  t.SetEnableVersioning(true);
  t.Next();
  const db::TBookmark second = t.GetBookmark();
  // With versioning on, the deleted record stays in the store, which still counts 5, while the
  // table shows 4 and its bookmark no longer counts as valid.
  t.Delete();
  EXPECT_EQ(t.Common().RecordCount(), 5);   // still held
  EXPECT_FALSE(t.BookmarkValid(second));
  EXPECT_EQ(t.RecordCount(), 4);
}

TEST_F(CursorTest, BlockReadSizeMinusOneIsZero) {
  t.SetBlockReadSize(-1);
  EXPECT_EQ(t.BlockReadSize(), 0);
  t.SetBlockReadSize(10);
  EXPECT_EQ(t.BlockReadSize(), 10);
  t.SetBlockReadSize(-1);
  EXPECT_EQ(t.BlockReadSize(), 0);
  EXPECT_EQ(id(), 1);
}

TEST(CursorAttached, GotoCurrentFollowsAnAttachedTable) {
  TvrlMemTable t, other;
  t.FieldDefs().Add("ID", db::ftInteger);
  other.SetAttachedTo(&t);
  // The rows go into t without an Open call of its own; opening the attached table has to be
  // enough.
  other.Open();
  for (int i = 1; i <= 5; ++i) t.AppendRecord({i});
  auto id = [&] { return t.FieldByName("ID")->AsInteger(); };
  other.Last();
  // Last then Prior puts other on ID 4, which the filter on t leaves visible.
  other.Prior();
  t.SetFilterText("ID <> 2 and ID <> 3");
  t.SetFiltered(true);
  t.GotoCurrent(&other);
  EXPECT_EQ(id(), 4);
  other.First();
  other.Next();
  try {
    t.GotoCurrent(&other);   // record 2 is hidden here
    FAIL();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Record not found");
  }
  EXPECT_EQ(id(), 4);
}

TEST(CursorCalc, CalculatedFieldsAreComputedOnFetchAndForLookups) {
  rtl::TComponent form(nullptr);
  auto* c = new TvrlMemTable(&form);
  memtest::AddField<db::TIntegerField>(form, c, "ID");
  memtest::AddField<db::TIntegerField>(form, c, "TWICE", db::TFieldKind::fkCalculated);
  c->OnCalcFields = [](db::TDataSet* ds) {
    ds->FieldByName("TWICE")->SetAsInteger(ds->FieldByName("ID")->AsInteger() * 2);
  };
  c->Open();
  c->AppendRecord({21});
  c->AppendRecord({5});
  c->First();
  EXPECT_EQ(c->FieldByName("TWICE")->AsInteger(), 42);
  // The lookup has to run OnCalcFields for the row with ID 5, giving 10, while the current row
  // keeps 21 * 2 = 42.
  EXPECT_EQ(c->Lookup("ID", 5, "TWICE").AsInteger(), 10);
  EXPECT_EQ(c->FieldByName("TWICE")->AsInteger(), 42);   // the cursor's buffer is untouched
}

}  // namespace
