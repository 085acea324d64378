// A record's tag goes with its versions: a version keeps the tag the record had when the version
// was made, and an undo, a rollback or a restore of a version brings that tag back with the values.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "fault_trip.h"
#include "memtable/errors.h"
#include "memtable/indexing.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;
using memtest::VersionedTableTest;

class RecordTagVersions : public VersionedTableTest {
protected:
  void undo(int id) {
    go(id);
    Versions(t).Undo();
  }
};

using Mode = TvrlVersioningMode;

// Each case runs on rows 1 .. 3 with versioning on in `mode`; afterwards row 2 shows `name` and
// `tag`, rows 1 and 3 keep the tags 11 and 33 they were given first, and the store is sound.
TEST_F(RecordTagVersions, UndoRollbackAndCommitLeaveTheTagOfTheValuesThatAreBack) {
  struct Case {
    const char* what;
    Mode mode;
    std::function<void()> run;
    const char* name;
    intptr_t tag;
  };
  auto& v = Versions(t);
  const std::vector<Case> cases = {
      {"an edit rolled back", Mode::mtvmAllSinceCheckPoint,
       [&] {
         v.StartTransaction();
         edit(2, "x");
         tag(2, 200);
         v.Rollback();
       },
       "n2", 7},
      {"an edit undone", Mode::mtvm1SinceCheckPoint,
       [&] {
         edit(2, "x");
         tag(2, 200);
         undo(2);
       },
       "n2", 7},
      {"two edits with one version kept, undone", Mode::mtvm1SinceCheckPoint,
       [&] {
         edit(2, "x");
         tag(2, 200);
         edit(2, "y");   // no second version in this mode
         tag(2, 300);
         undo(2);
       },
       "n2", 7},
      {"two edits with a version each, undone one by one", Mode::mtvmAllSinceCheckPoint,
       [&] {
         edit(2, "x");
         tag(2, 200);
         edit(2, "y");
         tag(2, 300);
         undo(2);
         EXPECT_EQ(name(2), "x");
         EXPECT_EQ(tagOf(2), 200);
         undo(2);
       },
       "n2", 7},
      {"nested transactions rolled back one by one", Mode::mtvmAllSinceCheckPoint,
       [&] {
         v.StartTransaction();
         edit(2, "x");
         tag(2, 200);
         v.StartTransaction();
         edit(2, "y");
         tag(2, 300);
         v.Rollback();
         EXPECT_EQ(name(2), "x");
         EXPECT_EQ(tagOf(2), 200);
         v.Rollback();
       },
       "n2", 7},
      {"a tag cleared after the edit, rolled back", Mode::mtvmAllSinceCheckPoint,
       [&] {
         v.StartTransaction();
         edit(2, "x");
         tag(2, 0);
         v.Rollback();
       },
       "n2", 7},
      {"a tag given to an untagged row after the edit, undone", Mode::mtvm1SinceCheckPoint,
       [&] {
         tag(2, 0);
         edit(2, "x");
         tag(2, 200);
         undo(2);
       },
       "n2", 0},
      {"a delete rolled back", Mode::mtvmAllSinceCheckPoint,
       [&] {
         v.StartTransaction();
         go(2);
         t.Delete();
         v.Rollback();
       },
       "n2", 7},
      {"a tag set after the last version, committed", Mode::mtvmAllSinceCheckPoint,
       [&] {
         v.StartTransaction();
         edit(2, "x");
         tag(2, 200);
         v.Commit();
       },
       "x", 200},
      {"a check point, then an undo that has nothing to return to", Mode::mtvmAllSinceCheckPoint,
       [&] {
         edit(2, "x");
         tag(2, 200);
         v.CheckPoint(false, false);
         undo(2);
       },
       "x", 200},
      {"a check point inside a transaction, then more edits rolled back", Mode::mtvmAllSinceCheckPoint,
       [&] {
         edit(2, "x");
         tag(2, 200);
         v.CheckPoint(false, false);
         v.StartTransaction();
         edit(2, "y");
         tag(2, 300);
         v.Rollback();
       },
       "x", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Close();
    t.FieldDefs().Clear();
    t.SetEnableVersioning(false);   // the rows come in unmodified
    open(3);
    versioning(c.mode);
    tag(1, 11);
    tag(2, 7);
    tag(3, 33);
    try {
      c.run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    check();
    EXPECT_EQ(name(2), c.name);
    EXPECT_EQ(tagOf(2), c.tag);
    EXPECT_EQ(tagOf(1), 11);
    EXPECT_EQ(tagOf(3), 33);
    EXPECT_EQ(t.Common().TagCount(), c.tag ? 3u : 2u);
  }
}

// A version read through the store shows its own tag, not the record's present one.
TEST_F(RecordTagVersions, AVersionReadsTheTagItWasMadeWith) {
  open(3);
  versioning(Mode::mtvmAllSinceCheckPoint);
  tag(2, 7);
  edit(2, "x");
  tag(2, 200);
  edit(2, "y");
  tag(2, 0);
  const PvrlRecord r = t.Common().Records(1);
  ASSERT_NE(r->PrevRecordVersion, nullptr);
  ASSERT_NE(r->PrevRecordVersion->PrevRecordVersion, nullptr);
  EXPECT_EQ(t.Common().RecordTag(r), 0);
  EXPECT_EQ(t.Common().RecordTag(r->PrevRecordVersion), 200);
  EXPECT_EQ(t.Common().RecordTag(r->PrevRecordVersion->PrevRecordVersion), 7);
  check();
}

// The tag of a version belongs to that version: one still held for a version no chain holds is
// what a free that missed it would leave, and the store's check says so.
TEST_F(RecordTagVersions, ATagOfAVersionNoChainHoldsIsAnInvariantBreach) {
  open(3);
  versioning(Mode::mtvmAllSinceCheckPoint);
  tag(2, 7);
  edit(2, "x");
  const PvrlRecord r = t.Common().Records(1);
  const PvrlRecord version = r->PrevRecordVersion;
  ASSERT_NE(version, nullptr);
  {
    TvrlStoreLock lock(t.Common());
    r->PrevRecordVersion = nullptr;   // the version is out of every chain, its tag still held
    EXPECT_THROW(t.Common().CheckInvariants(), EMemTableInvariantError);
    r->PrevRecordVersion = version;
  }
  check();
}

// A post that fails after it made its version (here: an index's own record test raising while
// the indexes place the row) takes the version back, and its tag with it: the store holds no
// tag for a version that is gone, and the row keeps its tag.
TEST_F(RecordTagVersions, APostThatFailsTakesBackTheTagOfItsVersion) {
  open(3);
  versioning(Mode::mtvmAllSinceCheckPoint);
  tag(2, 7);
  edit(2, "x");
  ASSERT_EQ(t.Common().VersionTagCount(), 1u);
  memtest::Trip trip;
  Indexing(t).AddFilteredIndex("ALL", "ID", {}, kDefaultIndexStatuses, "", {},
                               [&trip](db::TDataSet*, TvrlIndex*, bool& accept) {
                                 trip();
                                 accept = true;
                               });
  bool posted = false;
  int failures = 0;
  for (int n = 1; !posted && n < 50; ++n) {
    SCOPED_TRACE("comparison " + std::to_string(n));
    go(2);
    t.Edit();
    f("NAME")->SetAsString("y");
    trip.left = n;
    try {
      t.Post();
      posted = true;
    } catch (const memtest::EHandlerFailed&) {
      ++failures;
      t.Cancel();
    }
    trip.left = 0;
    check();
    // A failure before the row was placed left it as it was; one after (the cursor finding the
    // row again) left it posted. Either way every version the row has carries the tag, and the
    // store holds a tag for those versions only.
    size_t versions = 0;
    for (PvrlRecord v = t.Common().Records(1)->PrevRecordVersion; v; v = v->PrevRecordVersion, ++versions)
      EXPECT_EQ(t.Common().RecordTag(v), 7);
    EXPECT_GE(versions, 1u);
    EXPECT_EQ(t.Common().VersionTagCount(), versions);
    EXPECT_EQ(tagOf(2), 7);
  }
  EXPECT_TRUE(posted);
  EXPECT_GT(failures, 0);
  tag(2, 9);
  undo(2);
  EXPECT_EQ(tagOf(2), 7);
  check();
}

}  // namespace
