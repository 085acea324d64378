// IntegrityCheck: the store's and the indexes' checks in any build, as a report that names every
// broken part instead of raising at the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memtable/indexing.h"
#include "memtable/integrity.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

class Integrity : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.Open();
    vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
    for (int i = 0; i < 5; ++i) t.AppendRecord({i + 1, std::string(1, static_cast<char>('e' - i))});
  }
  TvrlMemTable t;
};

TEST_F(Integrity, ASoundTableGetsAReportWithoutProblems) {
  const TvrlIntegrityReport report = IntegrityCheck(t);
  EXPECT_TRUE(report.Ok);
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_EQ(report.Slots, 5);
  EXPECT_EQ(report.IndexesChecked, t.Engine().Indexes().Count());
  EXPECT_EQ(report.DirtyIndexes, 0);
}

TEST_F(Integrity, EveryBrokenPartIsReportedAndNothingIsRaised) {
  // Also without the debug build's own checks, as in a release build.
  const bool checks = InvariantChecksEnabled();
  SetInvariantChecksEnabled(false);
  PvrlRecord r = t.Common().Records(2);
  r->UpdateStatus = TUpdateStatus::usDeleted;   // held as deleted, unknown to the deleted count and the indexes
  TvrlIntegrityReport report;
  EXPECT_NO_THROW(report = IntegrityCheck(t));
  r->UpdateStatus = TUpdateStatus::usUnmodified;
  SetInvariantChecksEnabled(checks);
  EXPECT_FALSE(report.Ok);
  const std::vector<std::string> expected = {
      "Record store: 1 record(s) held as deleted but the deleted count is 0",
      "Index __MT__ROWORDER_, position 2: lists the record of slot 2 with update status 3, which the index does not list",
      "Index BYNAME, position 2: lists the record of slot 2 with update status 3, which the index does not list",
  };
  EXPECT_EQ(report.Problems, expected);
  EXPECT_TRUE(IntegrityCheck(t).Ok);
}

TEST_F(Integrity, ADirtyIndexIsCountedNotChecked) {
  vrl::Indexing(t).GetIndexByName("BYNAME")->MarkDirty();
  const TvrlIntegrityReport report = IntegrityCheck(t);
  EXPECT_TRUE(report.Ok);
  EXPECT_EQ(report.DirtyIndexes, 1);
  EXPECT_EQ(report.IndexesChecked, t.Engine().Indexes().Count() - 1);
}

}  // namespace
