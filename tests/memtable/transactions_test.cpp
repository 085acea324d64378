// Nested transactions: start, commit and rollback over edits, inserts and deletes,
// through one table and through tables attached to the same store, and the errors.
#include <gtest/gtest.h>

#include "memtable/indexing.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;
using US = TUpdateStatus;

// Fixture for the tests below: each one opens a small keyed table, turns on multiversion
// versioning, makes changes and compares ids, names, update statuses and the transaction level
// with what they were before.
class TransactionsTest : public memtest::VersionedTableTest {
protected:
  void open(int rows = 5) {
    VersionedTableTest::open(rows);
    // Indexes the column that edit() changes, so each edited name moves its row's key here and a
    // rollback has to move it back; ID separates rows with equal names.
    vrl::Indexing(t).AddIndex("BYNAME", "NAME;ID", {});
  }
  // Called after open(), so the starting rows are posted before versioning begins and still count
  // as unmodified.
  void multiversion() { versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint); }
  // Changes two fields at once, so a rollback has both NAME and NOTE to restore.
  void edit(int id, const std::string& name) { VersionedTableTest::edit(id, name, "note " + name); }
  void expectNeedsVersions() {
    // ADD_FAILURE only records a failure and does not leave the function, so the level is still
    // checked when no error is raised. A refused start must leave that level at 0.
    try {
      Versions(t).StartTransaction();
      ADD_FAILURE() << "no error";
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "Transactioning requires multiversion versioning.");
    }
    EXPECT_EQ(t.Common().TransactionLevel(), 0);
  }
};

TEST_F(TransactionsTest, StartTransactionNeedsMultiversionVersioning) {
  open();
  expectNeedsVersions();
  t.SetEnableVersioning(true);   // mode 1
  expectNeedsVersions();
  t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  Versions(t).StartTransaction();
  EXPECT_EQ(t.Common().TransactionLevel(), 1);
  // The level is kept by the shared store and outlives the closing. Had the three calls on the
  // closed table counted, the level would go 2, 1, 0 instead of staying at 1.
  t.Close();
  Versions(t).StartTransaction();   // a closed table: nothing
  Versions(t).Commit();
  Versions(t).Rollback();
  EXPECT_EQ(t.Common().TransactionLevel(), 1);
}

TEST_F(TransactionsTest, CommitAndRollbackAtLevelZeroDoNothing) {
  open();
  multiversion();
  // Posted outside any transaction, so neither call below may take it back.
  edit(1, "a");
  Versions(t).Commit();
  Versions(t).Rollback();
  EXPECT_EQ(name(1), "a");
  EXPECT_EQ(t.Common().TransactionLevel(), 0);
  check();
}

TEST_F(TransactionsTest, RollbackUndoesEditsInsertsAndDeletes) {
  open();
  multiversion();
  Versions(t).StartTransaction();
  edit(2, "x");
  // A second version of the same row: rollback has to go back past both "y" and "x" to "n2",
  // leaving a version count of 1.
  edit(2, "y");
  t.AppendRecord({6, "six"});
  go(4);
  t.Delete();
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 5, 6}));
  check();
  Versions(t).Rollback();
  EXPECT_EQ(t.Common().TransactionLevel(), 0);
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(name(2), "n2");
  EXPECT_EQ(f("NOTE")->AsString(), "note 2");
  EXPECT_EQ(t.UpdateStatus(), US::usUnmodified);   // as posted before versioning
  EXPECT_EQ(Versions(t).GetVersionCount(), 1);
  EXPECT_EQ(name(4), "n4");
  EXPECT_EQ(t.UpdateStatus(), US::usUnmodified);
  EXPECT_FALSE(t.Locate("ID", 6, {}));
  EXPECT_FALSE(t.Common().IsDataModified());   // every row is as it was
  check();
  // Rows inserted under versioning stay inserted, and count as modified data.
  t.AppendRecord({7, "seven"});
  // Row 7 was inserted before this start, so rolling back returns it to its inserted state, not to
  // unmodified, and does not remove it.
  Versions(t).StartTransaction();
  edit(7, "changed");
  Versions(t).Rollback();
  EXPECT_EQ(name(7), "seven");
  EXPECT_EQ(t.UpdateStatus(), US::usInserted);
  EXPECT_TRUE(t.Common().IsDataModified());
  check();
}

TEST_F(TransactionsTest, RollbackAfterACheckPointRestoresUnmodifiedRows) {
  open();
  multiversion();
  Versions(t).CheckPoint(false, false);
  Versions(t).StartTransaction();
  edit(3, "z");
  // Switches the index while row 3 is keyed under "z", so the rollback has to put the row back in
  // order in the active index.
  t.SetIndexName("BYNAME");
  Versions(t).Rollback();
  EXPECT_FALSE(t.Common().IsDataModified());
  EXPECT_EQ(name(3), "n3");
  EXPECT_EQ(t.UpdateStatus(), US::usUnmodified);
  check();
}

TEST_F(TransactionsTest, NestedCommitThenRollbackUndoesTheEdit) {
  open();
  multiversion();
  Versions(t).StartTransaction();
  Versions(t).StartTransaction();
  EXPECT_EQ(t.Common().TransactionLevel(), 2);
  edit(1, "inner");
  Versions(t).Commit();
  EXPECT_EQ(t.Common().TransactionLevel(), 1);
  EXPECT_EQ(name(1), "inner");
  // The inner commit does not make the edit final: it passes the record from level 2 to level 1,
  // which is why the outer rollback still undoes it.
  EXPECT_EQ(t.Common().Records(0)->TransactionLevel, 1);
  check();
  Versions(t).Rollback();
  EXPECT_EQ(t.Common().TransactionLevel(), 0);
  EXPECT_EQ(name(1), "n1");
  check();
}

TEST_F(TransactionsTest, InnerRollbackKeepsTheOuterChanges) {
  open();
  multiversion();
  Versions(t).StartTransaction();
  edit(1, "outer");
  Versions(t).StartTransaction();
  // Row 1 now has three values: "n1", "outer" from level 1 and "inner" from level 2. The inner
  // rollback may drop only the last.
  edit(1, "inner");
  edit(2, "inner2");
  go(3);
  t.Delete();
  Versions(t).Rollback();
  EXPECT_EQ(name(1), "outer");
  EXPECT_EQ(t.UpdateStatus(), US::usModified);
  EXPECT_EQ(name(2), "n2");
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  check();
  Versions(t).Commit();
  EXPECT_EQ(t.Common().TransactionLevel(), 0);
  EXPECT_EQ(name(1), "outer");
  go(1);
  // The two versions are "outer" and the original "n1"; the one rolled back is gone from the
  // history.
  EXPECT_EQ(Versions(t).GetVersionCount(), 2);
  check();
}

TEST_F(TransactionsTest, CommitKeepsEveryChangeAndItsHistory) {
  open();
  multiversion();
  Versions(t).StartTransaction();
  edit(1, "a");
  t.AppendRecord({6, "six"});
  go(5);
  t.Delete();
  Versions(t).Commit();
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 6}));
  go(1);
  EXPECT_EQ(Versions(t).GetVersionCount(), 2);
  // Version 1 is the value before the edit, still readable after the commit.
  EXPECT_EQ(Versions(t).GetVersionFieldData(f("NAME"), 1).AsString(), "n1");
  t.SetIndexName("BYNAME");
  go(6);
  EXPECT_EQ(t.RecNo(), 5);   // a, n2, n3, n4, six
  check();
}

TEST_F(TransactionsTest, ATransactionCoversEveryAttachedTable) {
  t.SetAttachMaxCount(2);
  open();
  multiversion();
  TvrlMemTable b;
  b.SetAttachedTo(&t);
  b.Open();
  // The second table gets its own descending index, so a rollback called through the first must
  // also keep this order right: ID 5 comes first afterwards.
  vrl::Indexing(b).AddIndex("BYID", "ID", {db::TIndexOption::ixDescending});
  b.SetIndexName("BYID");
  Versions(t).StartTransaction();
  EXPECT_EQ(b.Common().TransactionLevel(), 1);
  ASSERT_TRUE(b.Locate("ID", 2, {}));
  b.Edit();
  b.FieldByName("NAME")->SetAsString("from b");
  b.Post();
  b.AppendRecord({7, "seven"});
  ASSERT_TRUE(b.Locate("ID", 3, {}));
  b.Delete();
  EXPECT_EQ(name(2), "from b");
  Versions(t).Rollback();
  EXPECT_EQ(name(2), "n2");
  EXPECT_EQ(b.RecordCount(), 5);
  b.First();
  EXPECT_EQ(b.FieldByName("ID")->AsInteger(), 5);
  ASSERT_TRUE(b.Locate("ID", 2, {}));
  EXPECT_EQ(b.FieldByName("NAME")->AsString(), "n2");
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(b));
  check();
  // Undo through the attached table.
  ASSERT_TRUE(b.Locate("ID", 4, {}));
  b.Edit();
  b.FieldByName("NAME")->SetAsString("b4");
  b.Post();
  EXPECT_EQ(name(4), "b4");
  // No transaction is open here, so this takes back a single posted edit, and both tables must
  // read "n4" again.
  Versions(b).Undo();
  EXPECT_EQ(b.FieldByName("NAME")->AsString(), "n4");
  EXPECT_EQ(name(4), "n4");
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(b));
  check();
}

TEST_F(TransactionsTest, AChangeWithoutAVersionSurvivesRollback) {
  open();
  multiversion();
  Versions(t).StartTransaction();
  // With versioning off, the edit keeps no earlier version and the record stays at level 0, so the
  // rollback has nothing to return to and the new name remains.
  t.SetEnableVersioning(false);
  edit(2, "unversioned");
  t.SetEnableVersioning(true);
  Versions(t).Rollback();
  EXPECT_EQ(name(2), "unversioned");
  EXPECT_EQ(t.UpdateStatus(), US::usModified);
  EXPECT_EQ(t.Common().Records(1)->TransactionLevel, 0);
  check();
}

TEST_F(TransactionsTest, RollbackCancelsAPendingEdit) {
  open();
  multiversion();
  Versions(t).StartTransaction();
  edit(1, "a");
  go(2);
  t.Edit();
  f("NAME")->SetAsString("pending");
  // Row 2 is still being edited and unposted at this point. The rollback discards that text and
  // returns the table to browsing, besides undoing the posted edit of row 1.
  Versions(t).Rollback();
  EXPECT_EQ(t.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(name(2), "n2");
  EXPECT_EQ(name(1), "n1");
  check();
}

}  // namespace
