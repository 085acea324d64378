// The debug build's checks after a change: a change of one record checks what it touched (the
// record, its neighbours in every index, the counters) and the whole check runs only every so
// many changes and after an operation over many records, so that the work per change stays the
// same as the table grows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "formats/binaryformat.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/store.h"
#include "memtable/versions.h"
#include "rtl/streams.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;

#ifndef NDEBUG

// Full and one-change checks run since the fixture began.
struct Counted {
  TvrlInvariantCheckCounts start = InvariantCheckCounts();
  intptr_t full() const { return InvariantCheckCounts().Full - start.Full; }
  intptr_t changes() const { return InvariantCheckCounts().Changes - start.Changes; }
};

class ChangeChecks : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(InvariantChecksEnabled());
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.Open();
    vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
  }
  void append(int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) t.AppendRecord({next++, prefix + std::to_string(i)});
  }

  TvrlMemTable t;
  int next = 1;
};

TEST_F(ChangeChecks, TheWholeCheckRunsEverySoManyChangesAndLessOftenThanTheTableGrows) {
  Counted counted;
  append(640, "r");
  // Below 512 slots every 64th change, beyond every eighth of the slots.
  EXPECT_GE(counted.full(), 8);
  EXPECT_LE(counted.full(), 10);
  EXPECT_EQ(counted.full() + counted.changes(), 640);

  Counted more;
  append(4000, "s");
  // 4,640 rows: a whole check at most every 64, then every (slots / 8) changes: far fewer than
  // one per 64 changes.
  EXPECT_GE(more.full(), 4000 / 580);
  EXPECT_LE(more.full(), 30);
  EXPECT_EQ(more.full() + more.changes(), 4000);
}

TEST_F(ChangeChecks, OperationsOverManyRowsEndWithTheWholeCheck) {
  append(10, "r");
  TvrlMemTable copy;
  copy.FieldDefs().Add("ID", db::ftInteger);
  copy.FieldDefs().Add("NAME", db::ftString, 10);
  copy.Open();
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a copy from another dataset", [&] { vrl::Copying(copy).LoadFromDataSet(&t, {}, ""); }},
      {"a load from a stream",
       [&] {
         TvrlBinaryStreamFormat format;
         rtl::TMemoryStream image;
         vrl::Persistence(t).SaveToStreamViaFormat(image, &format);
         image.SetPosition(0);
         vrl::Persistence(copy).LoadFromStreamViaFormat(image, &format);
       }},
      {"a rollback",
       [&] {
         t.SetEnableVersioning(true);
         t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
         Versions(t).StartTransaction();
         append(3, "x");
         Versions(t).Rollback();
       }},
      {"a commit",
       [&] {
         Versions(t).StartTransaction();
         append(3, "y");
         Versions(t).Commit();
       }},
      {"a check point", [&] { Versions(t).CheckPoint(false, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counted counted;
    c.run();
    // The appends inside a transaction are few and fall in the budget; the whole check is the
    // operation's own.
    EXPECT_EQ(counted.full(), 1);
  }
  EXPECT_EQ(copy.RecordCount(), 10);
}

TEST_F(ChangeChecks, AChangeNextToABrokenRecordFindsItAtOnce) {
  append(3, "m");   // m0 m1 m2
  // The row before which "m10" sorts: m1.
  PvrlRecord m1 = t.Common().Records(1);
  ASSERT_EQ(t.Common().DeletedCount(), 0);
  m1->UpdateStatus = TUpdateStatus::usDeleted;   // a status BYNAME does not list
  Counted counted;
  EXPECT_THROW(t.AppendRecord({99, "m10"}), EMemTableInvariantError);
  EXPECT_EQ(counted.full(), 0);   // found by the check of the change itself
  m1->UpdateStatus = TUpdateStatus::usUnmodified;
  if (t.State() != db::TDataSetState::dsBrowse) t.Cancel();
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
}

TEST_F(ChangeChecks, ABrokenRecordNoChangeTouchesIsFoundByTheWholeCheckWithinItsInterval) {
  append(2, "a");   // a0 a1: the changes below sort after both and append after both
  PvrlRecord a0 = t.Common().Records(0);
  a0->UpdateStatus = TUpdateStatus::usDeleted;
  int changes = 0;
  try {
    for (; changes < 2 * TvrlCommon::kFullCheckInterval; ++changes) t.AppendRecord({next++, "z" + std::to_string(100 + changes)});
  } catch (const EMemTableInvariantError&) {
  }
  EXPECT_LE(changes, TvrlCommon::kFullCheckInterval);
  EXPECT_GT(changes, 0);   // the first changes do not touch it
  a0->UpdateStatus = TUpdateStatus::usUnmodified;
  if (t.State() != db::TDataSetState::dsBrowse) t.Cancel();
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
}

#endif  // NDEBUG

}  // namespace
