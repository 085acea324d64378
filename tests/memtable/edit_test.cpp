// The in-memory table while editing: insert positions, new-record defaults and auto-increment
// numbers, statuses, uniqueness, tags, row-order moves and copies.
#include <gtest/gtest.h>

#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/roworder.h"

namespace {

using namespace vrl;

// Edits a small table and checks what each change does to row order, generated numbers, statuses
// and modified flags, and what a refused change leaves behind. Tests call define() before Open, or
// openWithFive() for rows with IDs 1 to 5 and the cursor on the first. They then change rows
// through the data set or through the row-order and indexing helpers, and read the result back
// with ids(). As ids() moves the cursor to the end, a test that goes on editing positions itself
// again with goTo().
class EditTest : public ::testing::Test {
protected:
  // Fields must be defined before Open. AUTO comes first when asked for, so rows appended to such
  // a table start with a null value in its place.
  void define(bool withAutoInc = false) {
    if (withAutoInc) t.FieldDefs().Add("AUTO", db::ftAutoInc);
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
  }
  void openWithFive() {
    define();
    t.Open();
    for (int i = 1; i <= 5; ++i) t.AppendRecord({i, "n" + std::to_string(i)});
    t.First();
  }
  // Lists the IDs in the order of the current index, or in row order when none is set.
  std::vector<int> ids() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID")->AsInteger());
    return out;
  }
  // recNo counts from 1, and the move is relative to the first row: goTo(3) moves by 2.
  void goTo(int recNo) {
    t.First();
    t.MoveBy(recNo - 1);
  }
  TvrlMemTable t;
};

TEST_F(EditTest, InsertGoesInFrontOfTheCurrentRecord) {
  openWithFive();
  goTo(3);
  t.Insert();
  t.FieldByName("ID")->SetAsInteger(30);
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 30);
  // The new row takes position 3 and pushes ID 3 to position 4.
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 30, 3, 4, 5}));
  goTo(3);
  t.InsertRecord({31});
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 31, 30, 3, 4, 5}));
  // Appending ignores the current position, both through AppendRecord and through Append with
  // Post.
  goTo(2);
  t.AppendRecord({99});
  EXPECT_EQ(ids().back(), 99);
  goTo(1);
  t.Append();
  t.FieldByName("ID")->SetAsInteger(100);
  t.Post();
  EXPECT_EQ(ids().back(), 100);
}

TEST_F(EditTest, AutoIncNumbersAndCancelledInsert) {
  define(true);
  t.Open();
  t.SetAutoIncMinValue(100);
  t.Append();
  EXPECT_EQ(t.FieldByName("AUTO")->AsInteger(), 100);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 0);
  // Cancelling gives the number back: the maximum returns to 99, one below the minimum, so the
  // next two rows get 100 and 101.
  EXPECT_EQ(t.Common().AutoIncMax(), 99);
  t.AppendRecord({rtl::Variant(), 1});
  t.AppendRecord({rtl::Variant(), 2});
  t.Last();
  EXPECT_EQ(t.FieldByName("AUTO")->AsInteger(), 101);
  t.Append();
  // Puts 500 straight into the record being inserted. Post raises the maximum to match, so the
  // following insert gets 501.
  t.Engine().PopulateField(t.GetActiveRecord(), t.FieldByName("AUTO"), 500);
  t.Post();
  EXPECT_EQ(t.Common().AutoIncMax(), 500);
  t.Append();
  EXPECT_EQ(t.FieldByName("AUTO")->AsInteger(), 501);
  t.Cancel();
  t.SetIgnoreAutoIncPopulation(true);
  t.Append();
  EXPECT_TRUE(t.FieldByName("AUTO")->IsNull());
  t.Cancel();
}

TEST_F(EditTest, DefaultExpressionsExceptLargeInt) {
  t.FieldDefs().Add("BIG", db::ftLargeint);
  define();
  t.Open();
  t.FieldByName("BIG")->SetDefaultExpression("7");
  t.FieldByName("NAME")->SetDefaultExpression("fresh");
  t.Append();
  // The large integer field stays null despite its default expression, while the string field gets
  // its own.
  EXPECT_TRUE(t.FieldByName("BIG")->IsNull());
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "fresh");
  t.Cancel();
}

TEST_F(EditTest, StatusesWithVersioningOffAndOn) {
  openWithFive();
  EXPECT_EQ(t.UpdateStatus(), TUpdateStatus::usUnmodified);
  t.Edit();
  t.FieldByName("NAME")->SetAsString("x");
  t.Post();
  EXPECT_EQ(t.UpdateStatus(), TUpdateStatus::usModified);
  t.SetEnableVersioning(true);
  EXPECT_TRUE(t.Common().EnableVersioning());
  t.AppendRecord({6});
  t.Last();
  EXPECT_EQ(t.UpdateStatus(), TUpdateStatus::usInserted);
  t.Edit();
  t.FieldByName("NAME")->SetAsString("y");
  t.Post();
  EXPECT_EQ(t.UpdateStatus(), TUpdateStatus::usInserted);   // same transaction level
  // The second row was there before versioning was switched on, so editing it gives modified,
  // whereas the row inserted above stays inserted after an edit.
  t.First();
  t.Next();
  t.Edit();
  t.FieldByName("NAME")->SetAsString("z");
  t.Post();
  EXPECT_EQ(t.UpdateStatus(), TUpdateStatus::usModified);
}

TEST_F(EditTest, UnchangedEditSetsNothing) {
  openWithFive();
  // Filling the table counts as a change, so the flag has to be cleared before the test can tell
  // what an edit without assignments does.
  t.ClearModified();
  ASSERT_FALSE(t.Common().IsDataModified());
  t.Edit();
  t.Post();
  EXPECT_FALSE(t.Common().IsDataModified());
  EXPECT_EQ(t.UpdateStatus(), TUpdateStatus::usUnmodified);
  t.Edit();
  t.FieldByName("ID")->SetAsInteger(11);
  // The flag of field 0 is set by the assignment, before any Post, and Cancel takes it back
  // without marking the table's data as changed.
  EXPECT_TRUE(t.GetModifiedFlags(0));
  t.Cancel();
  EXPECT_FALSE(t.GetModifiedFlags(0));
  EXPECT_FALSE(t.Common().IsDataModified());
  t.Delete();
  EXPECT_TRUE(t.Common().IsDataModified());
  t.ClearModified();
  EXPECT_FALSE(t.Common().IsDataModified());
}

TEST_F(EditTest, UniqueIndexRefusesDuplicatesAndKeepsTheEdit) {
  openWithFive();
  vrl::Indexing(t).AddIndex("UID", "ID", {db::TIndexOption::ixUnique});
  t.Edit();
  t.FieldByName("ID")->SetAsInteger(3);
  try {
    t.Post();
    FAIL();
  } catch (const EMemTableDupKey& e) {
    EXPECT_EQ(std::string(e.what()), "UID : Duplicate index value. Operation aborted.");
  }
  // A refused Post leaves the table in edit state, so the value can be corrected and posted again.
  EXPECT_EQ(t.State(), db::TDataSetState::dsEdit);
  t.FieldByName("ID")->SetAsInteger(1);   // its own key is allowed
  t.Post();
  EXPECT_THROW(t.AppendRecord({2}), EMemTableDupKey);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(EditTest, RequiredFieldIsChecked) {
  openWithFive();
  t.FieldByName("NAME")->SetRequired(true);
  t.Append();
  t.FieldByName("ID")->SetAsInteger(9);
  EXPECT_THROW(t.Post(), rtl::EDatabaseError);
  // The check fails before the row is stored: the insert stays open, and Cancel leaves the five
  // rows as they were.
  EXPECT_EQ(t.State(), db::TDataSetState::dsInsert);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(EditTest, MoveAndCopyInRowOrder) {
  openWithFive();
  // Moving to the same position does nothing and returns false, as do positions outside 1 to 5.
  EXPECT_FALSE(RowOrder(t).MoveRecord(2, 2));
  EXPECT_FALSE(RowOrder(t).MoveRecord(0, 2));
  EXPECT_FALSE(RowOrder(t).MoveRecord(1, 6));
  EXPECT_TRUE(RowOrder(t).MoveRecord(1, 5));
  EXPECT_EQ(ids(), (std::vector<int>{2, 3, 4, 5, 1}));
  // The cursor is on ID 3 at position 2; moving it to position 1 turns 2, 3, 4, 5, 1 into 3, 2, 4,
  // 5, 1.
  goTo(2);
  EXPECT_TRUE(RowOrder(t).MoveCurRecord(1));
  EXPECT_EQ(ids(), (std::vector<int>{3, 2, 4, 5, 1}));
  // Target 0 puts the copy in front: row 3 holds ID 4, giving 4, 3, 2, 4, 5, 1. Target -1 then
  // adds a copy of the new first row, again ID 4, at the end.
  EXPECT_TRUE(RowOrder(t).CopyRecord(3, 0));
  EXPECT_TRUE(RowOrder(t).CopyRecord(1, -1));
  EXPECT_FALSE(RowOrder(t).CopyRecord(2, 2));
  EXPECT_FALSE(RowOrder(t).CopyRecord(1, 9));
  EXPECT_EQ(ids(), (std::vector<int>{4, 3, 2, 4, 5, 1, 4}));
  vrl::Indexing(t).AddIndex("BYID", "ID", {});
  t.SetIndexName("BYID");
  // Rows cannot be moved or copied by position while an index decides the order.
  EXPECT_FALSE(RowOrder(t).MoveRecord(1, 2));
  EXPECT_FALSE(RowOrder(t).CopyRecord(1, 2));
}

TEST_F(EditTest, RowOrderSurvivesAnIndexSwitch) {
  openWithFive();
  goTo(2);
  t.Delete();   // frees a slot the next record reuses
  goTo(3);
  t.InsertRecord({40});
  // Before the move the rows are 1, 3, 40, 4, 5; taking the first to position 5 gives 3, 40, 4, 5,
  // 1.
  EXPECT_TRUE(RowOrder(t).MoveRecord(1, 5));
  const std::vector<int> rows{3, 40, 4, 5, 1};
  EXPECT_EQ(ids(), rows);
  t.SetIndexFieldNames("ID");
  t.AppendRecord({7});
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 4, 5, 7, 40}));
  // Dropping the index brings the row order back, with the row added under the index at its end.
  t.SetIndexFieldNames("");
  EXPECT_EQ(ids(), (std::vector<int>{3, 40, 4, 5, 1, 7}));
}

TEST_F(EditTest, CopyRefusesADuplicateUniqueKey) {
  openWithFive();
  vrl::Indexing(t).AddIndex("UID", "ID", {db::TIndexOption::ixUnique});
  // The copy would repeat ID 1 in the unique index, so it is refused and no row is added.
  EXPECT_THROW(RowOrder(t).CopyRecord(1, 2), EMemTableDupKey);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(EditTest, RecordTagIsSharedThroughTheStore) {
  define();
  TvrlMemTable other;
  other.SetAttachedTo(&t);
  t.Open();
  other.Open();
  // An empty table has no record to read a tag from.
  EXPECT_THROW(t.RecordTag(), EMemTableError);
  t.AppendRecord({1});
  t.AppendRecord({2});
  t.Last();
  t.SetRecordTag(77);
  EXPECT_EQ(t.RecordTag(), 77);
  // The tag lives with the shared record, but the attached table is refreshed before it is read
  // there.
  other.Refresh();
  other.Last();
  EXPECT_EQ(other.RecordTag(), 77);
  t.Append();
  EXPECT_THROW(t.SetRecordTag(1), EMemTableError);   // not stored yet
  t.Cancel();
}

TEST_F(EditTest, IsIndexFieldFollowsTheCurrentIndex) {
  openWithFive();
  EXPECT_FALSE(t.FieldByName("ID")->IsIndexField());
  t.SetIndexFieldNames("ID");
  EXPECT_TRUE(t.FieldByName("ID")->IsIndexField());
  EXPECT_FALSE(t.FieldByName("NAME")->IsIndexField());
}

TEST_F(EditTest, AutoRepositionFollowsTheRecordInASortedIndex) {
  openWithFive();
  t.SetIndexFieldNames("ID");
  t.SetAutoReposition(true);
  t.First();
  t.Edit();
  t.FieldByName("ID")->SetAsInteger(10);
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 10);
  // The edited ID changes the order to 2, 3, 4, 5, 10, and the cursor goes with its record from
  // position 1 to 5.
  EXPECT_EQ(t.RecNo(), 5);
}

}  // namespace
