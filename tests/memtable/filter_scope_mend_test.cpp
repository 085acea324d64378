// The table's OnFilterIndex handler may be assigned, removed or change its mind at any time; the
// indexes keep what they listed until they are rebuilt. The debug builds' consistency check after
// each change must take that as it is: a valid post is no broken invariant. What depends on the
// record alone (a filter expression, a range) is still held to.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;

// Rows 1..6 with V 10, 60, 30, 80, 50, 90; BYNAME orders them by NAME.
class HandlerScope : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(InvariantChecksEnabled());   // the check runs after every change in this build
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.FieldDefs().Add("V", db::ftInteger);
    t.Open();
    vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
    const char* names[] = {"f", "b", "d", "a", "e", "c"};
    const int values[] = {10, 60, 30, 80, 50, 90};
    for (int i = 0; i < 6; ++i) t.AppendRecord({i + 1, names[i], values[i]});
  }

  // Accepts the rows whose V is at least `threshold`.
  TvrlOnFilterIndex atLeast(const int& threshold) {
    return [&threshold](db::TDataSet* ds, TvrlIndex*, bool& accept) {
      accept = ds->FieldByName("V")->AsInteger() >= threshold;
    };
  }

  // Posts through the table: an append, an edit and a delete.
  void postAll() {
    EXPECT_NO_THROW(t.AppendRecord({7, "g", 95}));
    EXPECT_EQ(t.Common().RecordCount(), 7);
    ASSERT_TRUE(t.Locate("ID", 7, {}));
    t.Edit();
    t.FieldByName("NAME")->SetAsString("h");
    EXPECT_NO_THROW(t.Post());
    ASSERT_TRUE(t.Locate("ID", 7, {}));
    EXPECT_EQ(t.FieldByName("NAME")->AsString(), "h");
    EXPECT_NO_THROW(t.Delete());
    EXPECT_FALSE(t.Locate("ID", 7, {}));
  }

  TvrlMemTable t;
  int threshold = 50;
};

TEST_F(HandlerScope, PostsAfterTheHandlerChangedAreNoBrokenInvariant) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a handler assigned after the rows were indexed", [&] { t.OnFilterIndex = atLeast(threshold); }},
      {"a handler removed after it narrowed the indexes",
       [&] {
         t.OnFilterIndex = atLeast(threshold);
         TvrlStoreLock lock(t.Common());
         t.Engine().Indexes().ReBuildAll();
         t.OnFilterIndex = nullptr;
       }},
      {"a handler whose verdict changed",
       [&] {
         t.OnFilterIndex = atLeast(threshold);
         TvrlStoreLock lock(t.Common());
         t.Engine().Indexes().ReBuildAll();
         threshold = 85;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_NO_FATAL_FAILURE(postAll());
    ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
    // Back to where the next case starts: no handler, every row indexed.
    t.OnFilterIndex = nullptr;
    threshold = 50;
    TvrlStoreLock lock(t.Common());
    t.Engine().Indexes().ReBuildAll();
  }
}

TEST_F(HandlerScope, AFilterExpressionIsStillHeldToWhileAHandlerIsAssigned) {
  vrl::Indexing(t).AddFilteredIndex("HIGH", "ID", {}, kDefaultIndexStatuses, "V > 50", {}, {});
  t.OnFilterIndex = atLeast(threshold);
  {
    TvrlStoreLock lock(t.Common());
    t.Engine().Indexes().ReBuildAll();
  }
  TvrlIndex& high = *vrl::Indexing(t).GetIndexByName("HIGH");
  ASSERT_EQ(high.Count(), 3);   // rows 2, 4, 6
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
  // Row 4's V changed behind the index's back: the expression no longer accepts it.
  t.Engine().PopulateField(high.Reference(1), t.FieldByName("V"), 20);
  try {
    high.CheckInvariants();
    ADD_FAILURE() << "the check passed";
  } catch (const EMemTableInvariantError& e) {
    EXPECT_STREQ(e.what(), "Index HIGH, position 1: lists the record of slot 3, which is out of its scope");
  }
  t.Engine().PopulateField(high.Reference(1), t.FieldByName("V"), 80);
  ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
}

}  // namespace
