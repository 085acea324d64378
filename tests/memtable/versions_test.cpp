// Record versions and check points: the two versioning modes, the version accessors,
// old values, undo, check points (forced, marking, kept records, a pass that fails part-way), the
// deleted count, and the store's checks of version chains.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "memtable/indexing.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;
using US = TUpdateStatus;
using PC = TvrlProgressCode;

using VersionsTest = memtest::VersionedTableTest;

// Three edits still give a count of 2, the current contents plus one prior version. That version
// is filled by the first edit, so it holds "n2" and "note 2"; the contents "a" and "b" in between
// cannot be read back.
TEST_F(VersionsTest, ModeOneKeepsTheContentsAtTheLastCheckPoint) {
  open();
  versioning(TvrlVersioningMode::mtvm1SinceCheckPoint);
  edit(2, "a", "first");
  edit(2, "b", "second");
  // No note is given here, so the current version must still read "second" further down.
  edit(2, "c");
  go(2);
  EXPECT_EQ(Versions(t).GetVersionCount(), 2);
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 0).AsString(), "c");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 1).AsString(), "n2");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NOTE"), 1).AsString(), "note 2");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NOTE"), 0).AsString(), "second");
  EXPECT_EQ(Versions(t).GetVersionStatus(0), US::usModified);
  // A prior version keeps the status the row had with those contents, here from before the first
  // edit.
  EXPECT_EQ(Versions(t).GetVersionStatus(1), US::usUnmodified);
  // The framework's old value is the oldest version.
  EXPECT_EQ(f("NAME")->OldValue().AsString(), "n2");
  EXPECT_EQ(f("NOTE")->OldValue().AsString(), "note 2");
  check();
}

// Versions are numbered backwards from the current one: 0 is "c", 1 is "b", 2 is "a" and 3 is
// "n3". Three edits therefore give a count of 4, since the current contents are counted too.
TEST_F(VersionsTest, ModeAllKeepsOneVersionPerPostedChange) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(3, "a", "A");
  edit(3, "b", "B");
  edit(3, "c", "C");
  go(3);
  EXPECT_EQ(Versions(t).GetVersionCount(), 4);
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 1).AsString(), "b");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 2).AsString(), "a");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 3).AsString(), "n3");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 10).AsString(), "n3");   // past the oldest: the oldest
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NOTE"), 2).AsString(), "A");
  // The status accessor clamps in the same way, so 10 reads version 3, the row as it was before
  // any edit.
  EXPECT_EQ(Versions(t).GetVersionStatus(10), US::usUnmodified);
  EXPECT_EQ(f("NAME")->OldValue().AsString(), "n3");
  // An edit that changes nothing makes no version.
  t.Edit();
  t.Post();
  EXPECT_EQ(Versions(t).GetVersionCount(), 4);
  // A null value reads as null in its version.
  t.Edit();
  f("NOTE")->Clear();
  t.Post();
  EXPECT_TRUE(Versions(t).GetVersionFieldData(f("NOTE"), 0).IsNull());
  // The post moved the former contents down one number: "C" was version 0 and is now version 1,
  // untouched by the null that replaced it.
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NOTE"), 1).AsString(), "C");
  check();
}

TEST_F(VersionsTest, VersionOperationsNeedACurrentRecord) {
  open(0);
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  // The message is compared as well as the type, because EMemTableError also reports other
  // refusals, such as a check point on an attached table. An exception of another type escapes the
  // lambda and fails the test.
  auto expectNoRecord = [&](auto&& op) {
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "No current record.");
    }
  };
  expectNoRecord([&] { Versions(t).GetVersionCount(); });
  expectNoRecord([&] { Versions(t).GetVersionFieldData(f("NAME"), 0); });
  expectNoRecord([&] { Versions(t).GetVersionStatus(1); });
  expectNoRecord([&] { Versions(t).SetVersionStatus(0, US::usModified); });
  expectNoRecord([&] { Versions(t).SetVersionFieldData(f("NAME"), 0, "x"); });
  // A closed table must give the same error as an open one without rows.
  t.Close();
  expectNoRecord([&] { Versions(t).GetVersionCount(); });
}

TEST_F(VersionsTest, SettingVersionsWritesTheSelectedVersion) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(1, "a");
  go(1);
  // The field write path needs an edit state.
  EXPECT_THROW(Versions(t).SetVersionFieldData(f("NAME"), 1, "z"), rtl::EDatabaseError);
  t.Edit();
  // The setter returns the value it replaced, so "n1" comes back while "older" is stored.
  EXPECT_EQ(Versions(t).SetVersionFieldData(f("NAME"), 1, "older").AsString(), "n1");
  EXPECT_EQ(Versions(t).SetVersionFieldData(f("NOTE"), 1, "older note").AsString(), "note 1");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 1).AsString(), "older");
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 0).AsString(), "a");
  // Cancel drops the pending edit of the current contents only. Writes to version 1 went straight
  // into the stored version and survive it.
  t.Cancel();
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NOTE"), 1).AsString(), "older note");
  // With one edit there is one prior version, so version 1 is also the oldest, and the old value
  // follows the write to it.
  EXPECT_EQ(f("NAME")->OldValue().AsString(), "older");
  // Unlike the field setter, this one works in browse state; it too returns what it replaced.
  EXPECT_EQ(Versions(t).SetVersionStatus(1, US::usInserted), US::usUnmodified);
  EXPECT_EQ(Versions(t).GetVersionStatus(1), US::usInserted);
  check();
}

TEST_F(VersionsTest, DeleteKeepsTheRecordUntilACheckPoint) {
  open();
  versioning(TvrlVersioningMode::mtvm1SinceCheckPoint);
  go(2);
  t.Delete();
  go(4);
  t.Delete();
  EXPECT_EQ(t.Common().DeletedCount(), 2);
  // Both deleted records still occupy their slots, so the store counts 5 while the table shows 3.
  EXPECT_EQ(t.Common().RecordCount(), 5);
  EXPECT_TRUE(t.Engine().IsFiltered());   // every table filters while records are held deleted
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));
  // Row n sits in slot n - 1, so slot 1 is row 2. The delete itself made a version: the record is
  // marked deleted and its unmodified state hangs below it.
  EXPECT_EQ(t.Common().Records(1)->UpdateStatus, US::usDeleted);
  EXPECT_EQ(t.Common().Records(1)->PrevRecordVersion->UpdateStatus, US::usUnmodified);
  vrl::Indexing(t).AddIndex2("DELETED", "ID", {}, {US::usDeleted, US::usUnmodified});
  go(5);
  t.Delete();   // the new index keeps this one
  t.SetIndexName("DELETED");
  // Rows 2 and 4 were deleted before this index was built and do not appear in it; row 5 was
  // deleted afterwards and does.
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(t.Common().DeletedCount(), 3);
  check();
  // Freeing the records must also take row 5 out of the index that lists deleted ones, which is
  // current during the pass.
  Versions(t).CheckPoint(false, false);
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  t.SetIndexName("");
  EXPECT_EQ(t.Common().DeletedCount(), 0);
  EXPECT_FALSE(t.Engine().IsFiltered());
  EXPECT_EQ(t.Common().DeletedRecordCount(), 3);   // their slots are free
  // Dropping deleted records leaves the store marked as modified. A check point that finds none,
  // and marks nothing as inserted, leaves the mark cleared.
  EXPECT_TRUE(t.Common().IsDataModified());
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  EXPECT_TRUE(t.Common().EnableVersioning());
  check();
}

TEST_F(VersionsTest, CheckPointAcceptsEveryChange) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(1, "a");
  edit(1, "b");
  t.AppendRecord({6, "six"});
  EXPECT_TRUE(t.Common().IsDataModified());
  std::vector<std::pair<int, PC>> seen;
  t.OnProgress = [&](db::TDataSet*, int pct, PC code) { seen.emplace_back(pct, code); };
  t.SetProgressFlags(TvrlProgressCodes{PC::mtpcCheckPoint});
  t.MoveBy(2);
  Versions(t).CheckPoint(false, false);
  // Six slots never reach the hundred that triggers a report in between, so only the opening 0 and
  // the closing 100 arrive.
  EXPECT_EQ(seen, (std::vector<std::pair<int, PC>>{{0, PC::mtpcCheckPoint}, {100, PC::mtpcCheckPoint}}));
  EXPECT_EQ(t.RecNo(), 1);   // on the first row
  EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
  EXPECT_FALSE(t.Common().IsDataModified());
  EXPECT_EQ(statuses(), std::vector<US>(6, US::usUnmodified));
  go(1);
  // The prior versions "n1" and "a" are gone, and the newest contents stay as the only version.
  EXPECT_EQ(Versions(t).GetVersionCount(), 1);
  EXPECT_EQ(name(1), "b");
  check();

  edit(2, "x");
  Versions(t).CheckPoint(false, true);
  // Marking covers every row, not just the edited row 2, and the store then counts as modified
  // although nothing was deleted.
  EXPECT_EQ(statuses(), std::vector<US>(6, US::usInserted));
  EXPECT_TRUE(t.Common().IsDataModified());
  check();
}

// The pass runs from slot 249 down to 0 and reports the slot's position, not the share done: 150
// of 250 is 60 and 50 of 250 is 20. The numbers between the opening 0 and the closing 100
// therefore fall.
TEST_F(VersionsTest, CheckPointReportsProgressEveryHundredSlotsFromTheLast) {
  open(250);
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  std::vector<int> seen;
  t.OnProgress = [&](db::TDataSet*, int pct, PC) { seen.push_back(pct); };
  t.SetProgressFlags(TvrlProgressCodes{PC::mtpcCheckPoint});
  Versions(t).CheckPoint(false, false);
  // Slot 150 is the 100th counted, slot 50 the 200th.
  EXPECT_EQ(seen, (std::vector<int>{0, 60, 20, 100}));
}

TEST_F(VersionsTest, KeptRecordsNeedAForcedCheckPoint) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(2, "a");
  go(4);
  t.Delete();
  // The flag is set directly on one edited record (row 2) and one deleted record (row 4), so the
  // pass meets both kinds.
  t.Common().Records(1)->Flag |= kRecordFlagKeep;
  t.Common().Records(3)->Flag |= kRecordFlagKeep;
  // Without force the kept record is passed over, and its status is still modified.
  EXPECT_EQ(Versions(t).CheckPointRecord(1, false, false), US::usModified);
  Versions(t).CheckPoint(false, false);
  EXPECT_EQ(t.Common().Records(1)->UpdateStatus, US::usModified);
  ASSERT_NE(t.Common().Records(1)->PrevRecordVersion, nullptr);
  ASSERT_NE(t.Common().Records(3), nullptr);   // kept although deleted
  EXPECT_EQ(t.Common().DeletedCount(), 1);     // and still counted
  EXPECT_TRUE(t.Common().IsDataModified());
  check();
  Versions(t).CheckPoint(true, false);
  EXPECT_EQ(t.Common().Records(1)->UpdateStatus, US::usUnmodified);
  // A forced pass also clears the keep flag, so the next unforced check point treats this record
  // like the others.
  EXPECT_EQ(t.Common().Records(1)->Flag, kRecordFlagStored);
  EXPECT_EQ(t.Common().Records(1)->PrevRecordVersion, nullptr);
  EXPECT_EQ(t.Common().Records(3), nullptr);
  EXPECT_EQ(t.Common().DeletedCount(), 0);
  // An empty slot, and one past the list.
  EXPECT_EQ(Versions(t).CheckPointRecord(3, true, true), US::usUnmodified);
  // An empty slot inside the list is harmless, but an index beyond the list is an error.
  EXPECT_THROW(Versions(t).CheckPointRecord(99, true, true), rtl::ERangeError);
  check();
}

TEST_F(VersionsTest, CheckPointFailingPartWayRestoresTheSwitchAndTheTable) {
  open(250);
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  // Rows 240, 120 and 1 lie on both sides of slot 150, where the pass will stop: slot 239 is
  // handled before it, slots 119 and 0 are not.
  for (int id : {1, 120, 240}) edit(id, "changed");
  // An index that keeps deleted records holds two that the pass frees before it fails.
  vrl::Indexing(t).AddIndex2("ALL", "ID", {}, {US::usUnmodified, US::usModified, US::usInserted, US::usDeleted});
  for (int id : {200, 210}) {
    go(id);
    t.Delete();
  }
  // Sparing 0 and 100 makes the first report in between throw, which is the one at slot 150 (60
  // percent).
  t.OnProgress = [&](db::TDataSet*, int pct, PC) {
    if (pct != 0 && pct != 100) throw std::runtime_error("stop");
  };
  t.SetProgressFlags(TvrlProgressCodes{PC::mtpcCheckPoint});
  EXPECT_THROW(Versions(t).CheckPoint(false, false), std::runtime_error);
  // After the error the versioning switch, the table state and the cursor must be as after a pass
  // that succeeds.
  EXPECT_TRUE(t.Common().EnableVersioning());
  EXPECT_EQ(t.TableState(), TvrlState::mtstBrowse);
  EXPECT_EQ(t.RecNo(), 1);
  // The lock is free for another thread.
  auto other = std::async(std::launch::async, [&] {
    // The lock is tried from another thread because a lock that lets its holder enter again would
    // hide one left locked here.
    t.Common().Lock();
    t.Common().Unlock();
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Slots 249 .. 151 were processed before the report at slot 150 failed; the rest were not.
  EXPECT_EQ(t.Common().Records(239)->UpdateStatus, US::usUnmodified);
  EXPECT_EQ(t.Common().Records(239)->PrevRecordVersion, nullptr);
  EXPECT_EQ(t.Common().Records(119)->UpdateStatus, US::usModified);
  EXPECT_NE(t.Common().Records(119)->PrevRecordVersion, nullptr);
  EXPECT_EQ(t.Common().Records(199), nullptr);
  t.SetIndexName("ALL");
  // 250 rows less rows 200 and 210, whose slots 199 and 209 were freed before the stop.
  EXPECT_EQ(t.RecordCount(), 248);   // the freed records are gone from it
  check();
  t.SetIndexName("");
  // The handler has to go first, or it would stop this pass at slot 150 again.
  t.OnProgress = nullptr;
  Versions(t).CheckPoint(false, false);
  EXPECT_EQ(t.Common().Records(119)->UpdateStatus, US::usUnmodified);
  check();
}

TEST_F(VersionsTest, CheckPointOnAnAttachedTableIsRefused) {
  t.SetAttachMaxCount(2);
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(1, "a");
  TvrlMemTable b;
  b.SetAttachedTo(&t);
  b.Open();
  try {
    Versions(b).CheckPoint(false, false);
    ADD_FAILURE() << "no error";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Cannot checkpoint attached table.");
  }
  // The refused call must have changed nothing: row 1 keeps its prior version and its modified
  // status.
  go(1);
  EXPECT_EQ(Versions(t).GetVersionCount(), 2);
  EXPECT_EQ(t.UpdateStatus(), US::usModified);
  // The owner's check point covers the rows the attached table shows.
  ASSERT_TRUE(b.Locate("ID", 1, {}));
  // The deleted count belongs to the shared store, so a delete through one table switches on
  // filtering in both.
  b.Delete();
  EXPECT_TRUE(b.Engine().IsFiltered());
  EXPECT_TRUE(t.Engine().IsFiltered());
  Versions(t).CheckPoint(false, false);
  EXPECT_FALSE(b.Engine().IsFiltered());
  EXPECT_EQ(b.RecordCount(), 4);
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(b));
  check();
}

TEST_F(VersionsTest, UndoStepsOneRecordBackOneVersion) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(2, "a", "A");
  edit(2, "b", "B");
  go(2);
  Versions(t).Undo();
  EXPECT_EQ(name(2), "a");
  EXPECT_EQ(f("NOTE")->AsString(), "A");
  // Each undo takes the newest prior version off the chain, so the count goes from 3 to 2 and then
  // to 1.
  EXPECT_EQ(Versions(t).GetVersionCount(), 2);
  Versions(t).Undo();
  EXPECT_EQ(name(2), "n2");
  EXPECT_EQ(t.UpdateStatus(), US::usUnmodified);
  Versions(t).Undo();   // unmodified: nothing
  EXPECT_EQ(name(2), "n2");
  check();

  // A deleted record comes back (at the end of the row order, through its prior version).
  // An index that lists deleted records keeps the record when it is deleted.
  vrl::Indexing(t).AddIndex2("DELETED", "ID", {}, {US::usDeleted, US::usUnmodified});
  go(3);
  // Remembered to show later that undo puts the prior version's own record into the slot instead
  // of copying its contents back.
  const PvrlRecord before = t.Common().Records(2);
  t.Delete();
  go(1);
  t.SetStatusFilter({US::usDeleted});
  ASSERT_EQ(t.RecordCount(), 0);   // the default indexes do not list deleted records
  t.SetStatusFilter({});
  t.SetIndexName("DELETED");
  t.First();   // a deleted record is no bookmark target, so no Locate: walk to it
  while (!t.Eof() && f("ID")->AsInteger() != 3) t.Next();
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.UpdateStatus(), US::usDeleted);
  Versions(t).Undo();
  t.SetIndexName("");
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  // The id list above reads 1 to 5 and does not show the new position, so the last row is looked
  // at directly.
  t.Last();
  EXPECT_EQ(f("ID")->AsInteger(), 3);
  EXPECT_EQ(t.UpdateStatus(), US::usUnmodified);
  EXPECT_NE(t.Common().Records(2), before);   // the prior version took the slot
  EXPECT_EQ(t.Common().DeletedCount(), 1);    // undo does not lower it
  // After an undo the deleted count may exceed the number of records held as deleted, and the
  // checks must accept that. A check point sets it back to 0.
  check();
}

TEST_F(VersionsTest, UndoOfAnInsertRemovesItForGood) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  // Built before the insert, so row 6 enters this index and the undo has to take it out again.
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  t.AppendRecord({6, "six", "new"});
  go(6);
  EXPECT_EQ(t.UpdateStatus(), US::usInserted);
  Versions(t).Undo();
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.Common().DeletedRecordCount(), 1);
  {
    // The rebuild runs under the store lock, released at the end of this block. If the undone
    // record were still held, the rebuild would list it again.
    TvrlStoreLock lock(t.Common());
    t.Engine().Indexes().RebuildAll();
  }
  t.SetIndexName("BYNAME");
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(t.Locate("ID", 6, {}));
  check();
}

// A missing prior version does not by itself make undo remove a record. An inserted record goes,
// as in the test above, but a modified one stays as it is.
TEST_F(VersionsTest, UndoNeedsVersioningAndAChangedRecordWithoutVersionStays) {
  open();
  edit(2, "off");   // versioning off: usModified without a prior version
  go(2);
  EXPECT_EQ(t.UpdateStatus(), US::usModified);
  Versions(t).Undo();         // versioning off: nothing
  EXPECT_EQ(name(2), "off");
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  go(2);
  Versions(t).Undo();         // no earlier contents: left unchanged
  EXPECT_EQ(name(2), "off");
  EXPECT_EQ(t.UpdateStatus(), US::usModified);
  EXPECT_EQ(Versions(t).GetVersionCount(), 1);
  check();
}

TEST_F(VersionsTest, IndexesThatListSomeStatusesFollowACheckPoint) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  vrl::Indexing(t).AddIndex2("MODIFIED", "ID", {}, {US::usModified});
  edit(2, "a");
  edit(4, "b");
  t.SetIndexName("MODIFIED");
  EXPECT_EQ(ids(), (std::vector<int>{2, 4}));
  // Rows 2 and 4 become unmodified and so no longer belong in this index, which is the current one
  // while the pass runs.
  Versions(t).CheckPoint(false, false);
  EXPECT_EQ(ids(), (std::vector<int>{}));
  check();
  t.SetIndexName("");
  edit(5, "c");
  t.SetIndexName("MODIFIED");
  EXPECT_EQ(ids(), (std::vector<int>{5}));
  check();
}

TEST_F(VersionsTest, PackTableDropsHistoryAndDeletedRecords) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  Versions(t).StartTransaction();
  edit(1, "a");
  go(3);
  t.Delete();
  // Packing inside an open transaction commits it first, then drops the history and the deleted
  // record.
  t.PackTable();
  EXPECT_EQ(t.Common().TransactionLevel(), 0);   // committed
  // Row 3's slot is removed from the list, whereas a check point alone would leave it there as a
  // free slot.
  EXPECT_EQ(t.Common().RecordCount(), 4);
  EXPECT_EQ(t.Common().DeletedCount(), 0);
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(name(1), "a");
  EXPECT_EQ(Versions(t).GetVersionCount(), 1);
  EXPECT_EQ(t.RecNo(), 1);
  check();
}

TEST_F(VersionsTest, EmptyingAndClosingFreeEveryChain) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  // The edits hit rows 1, 2, 3, 1, 2, so chains of different lengths exist: two prior versions for
  // rows 1 and 2, one for row 3.
  for (int i = 0; i < 5; ++i) edit(1 + i % 3, "v" + std::to_string(i), "note v" + std::to_string(i));
  go(5);
  t.Delete();
  t.EmptyTable();
  EXPECT_EQ(t.Common().RecordCount(), 0);
  // The new ids are 0, 1 and 2, which gives the edit of id 1 below a row to find.
  for (int i = 0; i < 3; ++i) t.AppendRecord({i, "x"});
  edit(1, "y");
  t.Close();   // the sanitizer build reports any chain left behind
  EXPECT_EQ(t.Common().RecordCount(), 0);
}

// ---- The store's checks of version chains --------------------------------------------------------

class VersionInvariants : public VersionsTest {
protected:
  // The text needs to be only a part of the message, so callers name just the slot, the version
  // and the fault.
  void expectBroken(const std::string& text) {
    try {
      t.Common().CheckInvariants();
      ADD_FAILURE() << "not reported: " << text;
    } catch (const EMemTableInvariantError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  PvrlRecord slot(intptr_t i) { return t.Common().Records(i); }
};

// Each damage is repaired before the next, so that a check meets one fault at a time. The repairs
// also matter at the end: closing frees every chain, and a shared or circular one would be freed
// twice.
TEST_F(VersionInvariants, BrokenChainsAreNamed) {
  open();
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(1, "a");
  edit(1, "b");
  edit(2, "c");
  check();
  // Slot 0 holds "b", v1 holds "a" and v2 holds "n1".
  PvrlRecord v1 = slot(0)->PrevRecordVersion;
  PvrlRecord v2 = v1->PrevRecordVersion;

  // Saved because the link overwritten next is the chain's only path to this version.
  PvrlRecord own = slot(1)->PrevRecordVersion;
  slot(1)->PrevRecordVersion = v2;   // shared with slot 0
  expectBroken("slot 1, version 1 is shared with slot 0");
  slot(1)->PrevRecordVersion = slot(2);
  expectBroken("slot 1, version 1 is the record of slot 2");
  slot(1)->PrevRecordVersion = own;

  // v1 is version 1 and v2 is version 2, so the walk meets v1 again as version 3.
  v2->PrevRecordVersion = v1;   // a cycle
  expectBroken("slot 0, version 3 closes a cycle in its own chain");
  v2->PrevRecordVersion = nullptr;

  v1->Flag = 0;
  expectBroken("slot 0, version 1 lacks the stored flag");
  // The message gives the whole flag value: the stored bit is 1, and with 8 added it reads 9.
  v1->Flag = kRecordFlagStored | 8;
  expectBroken("slot 0, version 1 has flag bits 9");
  v1->Flag = kRecordFlagStored;

  // No transaction is open, so a record at level 1 cannot be right.
  slot(3)->TransactionLevel = 1;
  expectBroken("slot 3 holds a record at transaction level 1, above the store's level 0");
  slot(3)->TransactionLevel = 0;
  slot(3)->Flag |= 4;
  expectBroken("slot 3 holds a record with flag bits 5");
  slot(3)->Flag = kRecordFlagStored;

  go(4);
  t.Delete();
  // One record is held as deleted, and a count below that number is the fault reported.
  t.Common().SetDeletedCount(0);
  expectBroken("1 record(s) held as deleted but the deleted count is 0");
  t.Common().SetDeletedCount(1);
  check();
}

}  // namespace
