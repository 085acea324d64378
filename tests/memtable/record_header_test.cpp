// The compact record header: the tag kept beside the records, the 32-bit identities and their
// limits, versions and transactions on records whose header is packed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memtable/errors.h"
#include "memtable/roworder.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;
using memtest::VersionedTableTest;

class RecordHeader : public VersionedTableTest {
protected:
  int count(int id) {
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) n += f("ID")->AsInteger() == id;
    return n;
  }
};

// Each operation runs on rows 1 .. 5 with row 2 tagged 77 and row 4 tagged -5; afterwards every row
// with ID 2 or 4 still shows its tag (a copy of row 2 included), the others none, and the store
// holds exactly `tags` of them.
TEST_F(RecordHeader, TagsStayWithTheirRecordsThroughEveryChange) {
  struct Case {
    const char* what;
    bool versioned;
    std::function<void()> run;
    size_t tags;
  };
  const std::vector<Case> cases = {
      {"an edit and post", false, [this] { edit(2, "edited", "a longer note"); }, 2},
      {"an edit undone", true,
       [this] {
         edit(2, "edited");
         go(2);
         Versions(t).Undo();
       },
       2},
      {"a delete rolled back", true,
       [this] {
         Versions(t).StartTransaction();
         go(2);
         t.Delete();
         Versions(t).Rollback();
       },
       2},
      {"nested transactions rolled back and committed", true,
       [this] {
         Versions(t).StartTransaction();
         edit(2, "outer");
         Versions(t).StartTransaction();
         edit(4, "inner");
         Versions(t).Rollback();
         Versions(t).Commit();
       },
       2},
      {"a copy of the row", false, [this] { ASSERT_TRUE(RowOrder(t).CopyRecord(2, -1)); }, 3},
      {"a delete whose slot a new row takes", false,
       [this] {
         go(4);
         t.Delete();
         t.AppendRecord({6, "n6", "note 6"});
         ASSERT_EQ(t.Common().DeletedRecordCount(), 0);   // the new row took row 4's slot
       },
       1},
      {"a pack after deletes", false,
       [this] {
         go(1);
         t.Delete();
         go(3);
         t.Delete();
         t.PackTable();
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Close();
    t.FieldDefs().Clear();
    open(5);
    t.SetEnableVersioning(false);
    if (c.versioned) versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
    tag(2, 77);
    tag(4, -5);
    c.run();
    check();
    EXPECT_EQ(t.Common().TagCount(), c.tags);
    std::vector<std::pair<int, intptr_t>> seen;
    for (t.First(); !t.Eof(); t.Next()) seen.emplace_back(f("ID")->AsInteger(), t.RecordTag());
    for (const auto& [id, value] : seen) {
      EXPECT_EQ(value, id == 2 ? 77 : id == 4 ? -5 : 0) << "row " << id;
    }
    if (c.tags == 3) {
      EXPECT_EQ(count(2), 2);
    }
  }
}

TEST_F(RecordHeader, ATagOfZeroTakesNoRoomAndAnEmptiedTableKeepsNone) {
  open(3);
  tag(1, 5);
  tag(2, 6);
  EXPECT_EQ(t.Common().TagCount(), 2u);
  tag(1, 0);
  EXPECT_EQ(t.Common().TagCount(), 1u);
  EXPECT_EQ(tagOf(1), 0);
  t.EmptyTable();
  EXPECT_EQ(t.Common().TagCount(), 0u);
  t.AppendRecord({9, "n9", "note 9"});
  EXPECT_EQ(tagOf(9), 0);   // the first slot again, and unique ids counted from 0 again
  check();
}

TEST_F(RecordHeader, ATagThatOutlivesItsRecordIsAnInvariantBreach) {
  open(3);
  tag(3, 42);
  PvrlRecord third = t.Common().Records(2);
  {
    TvrlStoreLock lock(t.Common());
    // What a delete that forgot the map would leave: the tag of a unique id no slot holds.
    const int32_t unique = third->UniqueRecordID;
    const intptr_t counter = t.Common().UniqueRecordID();
    t.Common().SetUniqueRecordID(counter + 1);
    third->UniqueRecordID = static_cast<int32_t>(counter);   // an id no record had
    EXPECT_THROW(t.Common().CheckInvariants(), EMemTableInvariantError);
    third->UniqueRecordID = unique;
    t.Common().SetUniqueRecordID(counter);
  }
  check();
}

// A bookmark names its record by slot and unique id: a new row in the slot of a deleted one is
// not the row the bookmark was taken on, and its own bookmark leads to it.
TEST_F(RecordHeader, BookmarksTellANewOccupantOfASlotFromTheOldOne) {
  open(4);
  go(3);
  const db::TBookmark old = t.GetBookmark();
  t.Delete();
  t.AppendRecord({7, "n7", "note 7"});
  ASSERT_EQ(t.Common().DeletedRecordCount(), 0);
  go(7);
  EXPECT_EQ(t.Common().Records(2), t.Common().Resolve(HandleOf(t.Common().Records(2))));
  const db::TBookmark fresh = t.GetBookmark();
  EXPECT_FALSE(t.BookmarkValid(old));
  EXPECT_TRUE(t.BookmarkValid(fresh));
  t.First();
  t.GotoBookmark(fresh);
  EXPECT_EQ(f("ID")->AsInteger(), 7);
  check();
}

// The header holds the slot and the unique id in 32 bits: the store refuses what would not fit
// instead of wrapping, and says so.
TEST(RecordHeaderLimits, CountersAtTheLimitRaiseAClearErrorInsteadOfWrapping) {
  struct Case {
    const char* what;
    intptr_t recordCounter;   // -1: as it is
    intptr_t uniqueCounter;
    bool fatal;               // EMemTableFatalError: stored all the same
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the slot counter", TvrlCommon::kUniqueRecordIDLimit, -1, false, "Record counter is out of range"},
      {"the unique-id counter", -1, TvrlCommon::kUniqueRecordIDLimit - 1, true, "Bookmark counter is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TvrlMemTable table;
    table.FieldDefs().Add("N", db::ftInteger);
    table.CreateTable();
    TvrlCommon& store = table.Common();
    TvrlStoreLock held(store);
    if (c.recordCounter >= 0) store.SetRecordID(c.recordCounter);
    if (c.uniqueCounter >= 0) store.SetUniqueRecordID(c.uniqueCounter);
    PvrlRecord r = store.InternalAllocRecord();
    std::string what;
    bool fatal = false;
    try {
      store.AppendRecord(r);
    } catch (const EMemTableFatalError& e) {
      fatal = true;
      what = e.what();
    } catch (const EMemTableError& e) {
      what = e.what();
    }
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_EQ(fatal, c.fatal);
    if (c.fatal) {
      ASSERT_EQ(store.RecordCount(), 1);
      EXPECT_EQ(r->UniqueRecordID, TvrlCommon::kUniqueRecordIDLimit - 1);   // the last id, not a wrapped one
      store.ClearRecords();
    } else {
      EXPECT_EQ(store.RecordCount(), 0);   // nothing stored: the record is still the caller's
      EXPECT_EQ(r->RecordID, -1);
      EXPECT_EQ(r->Flag & kRecordFlagStored, 0);
      store.InternalFreeRecord(r, true, true);
    }
  }
}

// A post that meets the slot limit fails as a whole: the row stays in the edit buffer and the
// table is as it was.
TEST(RecordHeaderLimits, APostAtTheSlotLimitLeavesTheTableAsItWas) {
  TvrlMemTable t;
  t.FieldDefs().Add("N", db::ftInteger);
  t.FieldDefs().Add("S", db::ftString, 300);
  t.SetPerformance(TvrlPerformance::mtpfSmall);   // S in a var-length block the post must give back
  t.Open();
  t.AppendRecord({1, "one"});
  t.Common().SetRecordID(TvrlCommon::kUniqueRecordIDLimit);
  t.Append();
  t.FieldByName("N")->SetAsInteger(2);
  t.FieldByName("S")->SetAsString("two");
  EXPECT_THROW(t.Post(), EMemTableError);
  EXPECT_EQ(t.State(), db::TDataSetState::dsInsert);
  EXPECT_EQ(t.FieldByName("S")->AsString(), "two");
  t.Cancel();
  t.Common().SetRecordID(1);
  EXPECT_EQ(t.RecordCount(), 1);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

// The identities and the transaction level of the packed header go with a record through its
// versions: every version of a record names the record's slot and unique id once it is back.
TEST_F(RecordHeader, VersionsKeepTheIdentitiesOfTheirRecord) {
  open(3);
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  go(2);
  const TvrlRecordHandle before = HandleOf(t.Common().Records(1));
  Versions(t).StartTransaction();
  edit(2, "first");
  Versions(t).StartTransaction();
  edit(2, "second");
  PvrlRecord r = t.Common().Records(1);
  ASSERT_NE(r->PrevRecordVersion, nullptr);
  EXPECT_EQ(r->TransactionLevel, 2);
  EXPECT_EQ(r->PrevRecordVersion->TransactionLevel, 1);
  Versions(t).Rollback();
  r = t.Common().Records(1);
  EXPECT_EQ(r->RecordID, before.Slot);
  EXPECT_EQ(r->UniqueRecordID, before.UniqueID);
  EXPECT_EQ(r->TransactionLevel, 1);
  EXPECT_EQ(name(2), "first");
  Versions(t).Rollback();
  r = t.Common().Records(1);
  EXPECT_EQ(HandleOf(r).UniqueID, before.UniqueID);
  EXPECT_EQ(name(2), "n2");
  check();
}

}  // namespace
