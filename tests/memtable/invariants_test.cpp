// The store's and the indexes' consistency checks: an intact table passes them, and each kind of
// break that public operations can cause is reported with the slot, index and position it is at.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;

static_assert(std::is_base_of_v<EMemTableFatalError, EMemTableInvariantError>);

// What the check reports, or "(passes)".
std::string failureOf(const std::function<void()>& check) {
  try {
    check();
  } catch (const EMemTableInvariantError& e) {
    return e.what();
  }
  return "(passes)";
}

struct BreakCase {
  const char* what;
  std::function<void()> breakIt;
  std::function<void()> check;
  std::string message;
  std::function<void()> repair;
};

class Invariants : public ::testing::Test {
protected:
  // Rows 1..6 in slots 0..5, then row 3 deleted: slot 2 is free. BYNAME orders them a(4) b(2) c(6)
  // e(5) f(1); HIGH lists the rows with V above 50 by ID: 2, 4, 6.
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.FieldDefs().Add("V", db::ftInteger);
    t.Open();
    vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
    vrl::Indexing(t).AddFilteredIndex("HIGH", "ID", {}, kDefaultIndexStatuses, "V > 50", {}, {});
    const char* names[] = {"f", "b", "d", "a", "e", "c"};
    const int values[] = {10, 60, 30, 80, 50, 90};
    for (int i = 0; i < 6; ++i) t.AppendRecord({i + 1, names[i], values[i]});
    ASSERT_TRUE(t.Locate("ID", 3, {}));
    t.Delete();
    ASSERT_EQ(t.Common().Records(2), nullptr);
    held.emplace(t.Common());   // the cases reach the store and indexes directly
  }

  TvrlIndex& index(const char* name) { return *vrl::Indexing(t).GetIndexByName(name); }
  PvrlRecord slot(intptr_t i) { return t.Common().Records(i); }
  std::function<void()> checkIndex(const char* name) {
    return [this, name] { index(name).CheckInvariants(); };
  }
  std::function<void()> checkStore() {
    return [this] { t.Common().CheckInvariants(); };
  }

  void runCases(const std::vector<BreakCase>& cases) {
    for (const BreakCase& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
      c.breakIt();
      EXPECT_EQ(failureOf(c.check), c.message);
      c.repair();
      ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
    }
  }

  TvrlMemTable t;
  std::optional<TvrlStoreLock> held;   // released before the table goes
};

TEST_F(Invariants, AnIntactTablePasses) {
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));   // with a free slot
  t.AppendRecord({7, "g", 70});                       // takes the free slot
  ASSERT_EQ(t.Common().DeletedRecordCount(), 0);
  t.SetIndexName("BYNAME");
  t.First();
  t.Edit();
  t.FieldByName("NAME")->SetAsString("z");
  t.FieldByName("V")->SetAsInteger(99);
  t.Post();
  t.InsertRecord({8, "h", 5});
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
  // A row deleted under versioning stays in the store, out of every index.
  t.SetEnableVersioning(true);
  t.SetIndexName("");
  ASSERT_TRUE(t.Locate("ID", 5, {}));
  t.Delete();
  ASSERT_EQ(t.Common().DeletedCount(), 1);
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
  t.SetEnableVersioning(false);
  t.PackTable();
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
}

TEST_F(Invariants, TheStoreCheckNamesTheBrokenSlotOrCounter) {
  runCases({
      {"a record that is not in its own slot", [this] { slot(1)->RecordID = 4; }, checkStore(),
       "Record store: slot 1 holds a record whose RecordID is 4", [this] { slot(1)->RecordID = 1; }},
      {"a stored record without the stored flag", [this] { slot(1)->Flag = 0; }, checkStore(),
       "Record store: slot 1 holds a record without the stored flag", [this] { slot(1)->Flag = kRecordFlagStored; }},
      {"two records with one unique id", [this] { slot(4)->UniqueRecordID = 1; }, checkStore(),
       "Record store: slot 1 and slot 4 share unique record id 1", [this] { slot(4)->UniqueRecordID = 4; }},
      {"a unique id the counter will give again", [this] { t.Common().SetUniqueRecordID(5); }, checkStore(),
       "Record store: slot 5 holds unique record id 5, not below the counter 5",
       [this] { t.Common().SetUniqueRecordID(6); }},
      {"a record counter behind the list", [this] { t.Common().SetRecordID(5); }, checkStore(),
       "Record store: the record counter is 5 but the list has 6 slots", [this] { t.Common().SetRecordID(6); }},
      {"a deleted record the deleted count does not know",
       [this] { slot(0)->UpdateStatus = TUpdateStatus::usDeleted; }, checkStore(),
       "Record store: 1 record(s) held as deleted but the deleted count is 0",
       [this] { slot(0)->UpdateStatus = TUpdateStatus::usUnmodified; }},
  });
}

TEST_F(Invariants, TheIndexCheckNamesTheIndexAndPosition) {
  PvrlRecord taken = nullptr;   // a record taken out of the store behind the indexes' back
  // Freed only after the check has looked at the index that still refers to it.
  auto rebuildAndFreeTaken = [&] {
    t.Engine().Indexes().ReBuildAll();
    t.Common().InternalFreeRecord(taken, true, true);
    taken = nullptr;
  };
  PvrlRecord added = nullptr;   // a record stored behind the indexes' back
  // The cases run in turn on one table; the two that take a record out of the store come last.
  runCases({
      {"a sorted index put out of order", [this] { index("BYNAME").MoveReference(0, 4); }, checkIndex("BYNAME"),
       "Index BYNAME, position 4: is out of order with the position before it",
       [this] { index("BYNAME").MoveReference(4, 0); }},
      {"a record listed twice",
       [this] {
         t.Engine().Indexes().ReflectToIndexes(t.Engine().CurIndex(), TvrlIndexUpdateHow::mtiuhAppend, nullptr, slot(1),
                                               -1, false);
       },
       checkIndex("__MT__ROWORDER_"),
       "Index __MT__ROWORDER_, position 5: lists the record of slot 1 again (first at position 1)",
       [this] { t.Engine().Indexes().ReBuildAll(); }},
      {"a record the index filter no longer accepts",
       [this] { t.Engine().PopulateField(slot(3), t.FieldByName("V"), 20); }, checkIndex("HIGH"),
       "Index HIGH, position 1: lists the record of slot 3, which is out of its scope",
       [this] { t.Engine().PopulateField(slot(3), t.FieldByName("V"), 80); }},
      {"a record with a status the index does not list", [this] { slot(3)->UpdateStatus = TUpdateStatus::usDeleted; },
       checkIndex("__MT__ROWORDER_"),
       "Index __MT__ROWORDER_, position 2: lists the record of slot 3 with update status 3, which the index does "
       "not list",
       [this] { slot(3)->UpdateStatus = TUpdateStatus::usUnmodified; }},
      {"records below a range start set afterwards",
       [this] {
         PvrlRecord key = t.Common().InternalAllocRecord();
         t.Engine().PopulateField(key, t.FieldByName("NAME"), "c");
         index("BYNAME").SetRangeStartKey(key);   // keeps a copy
         t.Common().InternalFreeRecord(key, true, false);
       },
       checkIndex("BYNAME"), "Index BYNAME, position 0: lists the record of slot 3, which is out of its scope",
       [this] { index("BYNAME").SetRangeStartKey(nullptr); }},
      {"a stored record the row order misses",
       [&] {
         added = t.Common().InternalAllocRecord();
         t.Engine().PopulateRecord(added, "ID;NAME;V", rtl::VarArrayOf({7, "g", 70}));
         t.Common().AppendRecord(added);   // into the free slot 2
       },
       checkIndex("__MT__ROWORDER_"), "Index __MT__ROWORDER_ misses the record of slot 2",
       [&] {
         t.Engine().Indexes().ReflectToIndexes(t.Engine().CurIndex(), TvrlIndexUpdateHow::mtiuhAppend, nullptr, added,
                                               -1, false);
       }},
      // Row order now: slots 0 1 3 4 5 2; BYNAME: a b c e f g.
      {"a record deleted from the store (row order)",
       [&] {
         taken = slot(1);   // row 2, "b"
         t.Common().DeleteRecord(taken);
       },
       checkIndex("__MT__ROWORDER_"), "Index __MT__ROWORDER_, position 1: refers to a record that is not stored",
       rebuildAndFreeTaken},
      {"a record deleted from the store (sorted)",
       [&] {
         taken = slot(5);   // row 6, "c", after "a" now that "b" is gone
         t.Common().DeleteRecord(taken);
       },
       checkIndex("BYNAME"), "Index BYNAME, position 1: refers to a record that is not stored", rebuildAndFreeTaken},
  });
  EXPECT_EQ(t.RecordCount(), 4);
}

TEST_F(Invariants, ADirtyIndexIsNotChecked) {
  PvrlRecord taken = slot(1);
  t.Common().DeleteRecord(taken);
  EXPECT_NE(failureOf(checkIndex("BYNAME")), "(passes)");
  index("BYNAME").MarkDirty();   // its readers rebuild it first, so stale references are allowed
  EXPECT_EQ(failureOf(checkIndex("BYNAME")), "(passes)");
  t.Engine().Indexes().ReBuildAll();
  t.Common().InternalFreeRecord(taken, true, true);
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
}

// Rows a loader stores keep RecordNo -1, and a rebuild orders their equal keys by slot; a row
// inserted among them goes in front of them. That is how maintenance places equal keys, not a
// break, so the order check must hold the keys alone to the order.
TEST(InvariantsOrder, ARowInsertedAmongEqualKeysOfLoadedRowsIsInOrder) {
  TvrlMemTable t;
  t.FieldDefs().Add("K", db::ftInteger);
  t.FieldDefs().Add("V", db::ftInteger);
  t.Open();
  vrl::Indexing(t).AddIndex("IK", "K", {});
  TvrlStoreLock lock(t.Common());   // rows stored behind the table's back, as a loader does
  for (int i = 0; i < 3; ++i) {
    PvrlRecord r = t.Common().InternalAllocRecord();
    t.Engine().PopulateRecord(r, "K;V", rtl::VarArrayOf({1, i}));
    t.Common().AppendRecord(r);
  }
  t.Engine().Indexes().MarkAllDirty();
  vrl::Indexing(t).UpdateIndexes();
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
  t.First();
  t.Insert();
  t.FieldByName("K")->SetAsInteger(1);
  t.Post();
  const TvrlIndex& ik = *vrl::Indexing(t).GetIndexByName("IK");
  ASSERT_EQ(ik.Count(), 4);
  ASSERT_EQ(ik.Reference(0)->RecordID, 3);   // the new row, in front of the loaded ones
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
}

}  // namespace
