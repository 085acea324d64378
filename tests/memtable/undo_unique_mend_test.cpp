// Undo and unique indexes: the version an undo brings back must not duplicate a key another row
// holds by now; the undo is refused, as a post of that key would be, and nothing changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memtable/indexing.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;
using US = TUpdateStatus;

class UndoUnique : public memtest::VersionedTableTest {
public:
  using memtest::VersionedTableTest::edit;
  using memtest::VersionedTableTest::go;
  using memtest::VersionedTableTest::t;

protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open());
    vrl::Indexing(t).AddIndex("UNAME", "NAME", {db::TIndexOption::ixUnique});
    // Lists deleted rows too, so that the cursor can stand on one.
    vrl::Indexing(t).AddIndex2("WITHDELETED", "ID", {},
                               {US::usUnmodified, US::usModified, US::usInserted, US::usDeleted});
    versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  }

  // Everything an undo touches: each slot's record, status and chain of versions, and every
  // index's references.
  struct Footprint {
    std::vector<PvrlRecord> records;
    std::vector<US> statuses;
    std::vector<std::vector<PvrlRecord>> chains;
    std::vector<TvrlRecordList> indexes;
    bool operator==(const Footprint&) const = default;
  };
  Footprint footprint() {
    Footprint fp;
    for (intptr_t i = 0; i < t.Common().RecordCount(); ++i) {
      PvrlRecord r = t.Common().Records(i);
      fp.records.push_back(r);
      fp.statuses.push_back(r ? r->UpdateStatus : US::usUnmodified);
      fp.chains.emplace_back();
      for (PvrlRecord v = r ? r->PrevRecordVersion : nullptr; v; v = v->PrevRecordVersion) fp.chains.back().push_back(v);
    }
    for (int i = 0; i < t.Engine().Indexes().Count(); ++i) {
      t.Engine().Indexes().Items(i)->Update();
      fp.indexes.push_back(t.Engine().Indexes().Items(i)->References());
    }
    return fp;
  }
  // Puts the cursor on row `id` through the index that also lists deleted rows.
  void standOn(int id) {
    t.SetIndexName("WITHDELETED");
    for (t.First(); !t.Eof(); t.Next())
      if (f("ID")->AsInteger() == id) return;
    FAIL() << "row " << id << " not found";
  }
  std::vector<std::string> namesByID() {
    std::vector<std::string> out;
    t.SetIndexName("");
    t.SetIndexFieldNames("ID;NAME");   // not WITHDELETED: the rows the table shows
    for (t.First(); !t.Eof(); t.Next()) out.push_back(f("NAME")->AsString());
    return out;
  }
};

// Each arrangement leaves row 1 with an undo that would bring back the key "n1", which another
// row holds by then.
struct RefusedCase {
  const char* what;
  std::function<void(UndoUnique&)> arrange;
  std::vector<std::string> names;   // by ID, after the refusal
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class UndoUniqueRefused : public UndoUnique, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UndoUniqueRefused, TheUndoRaisesTheUniqueIndexErrorAndChangesNothing) {
  GetParam().arrange(*this);
  ASSERT_NO_FATAL_FAILURE(standOn(1));
  const Footprint before = footprint();
  const US status = t.UpdateStatus();
  try {
    Versions(t).Undo();
    ADD_FAILURE() << "the undo went through";
  } catch (const EMemTableDupKey& e) {
    EXPECT_STREQ(e.what(), "UNAME : Duplicate index value. Operation aborted.");
  }
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(f("ID")->AsInteger(), 1);   // the cursor stays on the row
  EXPECT_EQ(t.UpdateStatus(), status);
  ASSERT_NO_FATAL_FAILURE(check());
  EXPECT_EQ(namesByID(), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoUniqueRefused,
    ::testing::Values(
        RefusedCase{"KeyChangedThenTaken",
                    [](UndoUnique& u) {
                      u.edit(1, "x");
                      u.edit(2, "n1");
                    },
                    {"x", "n1", "n3", "n4", "n5"}},
        RefusedCase{"DeletedThenKeyTakenByANewRow",
                    [](UndoUnique& u) {
                      u.go(1);
                      u.t.Delete();
                      u.t.AppendRecord({6, "n1", "new"});
                    },
                    {"n2", "n3", "n4", "n5", "n1"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

TEST_F(UndoUnique, ARefusedUndoLeavesAPendingEditAsItWas) {
  edit(1, "x");
  edit(2, "n1");
  go(1);
  t.Edit();
  f("NOTE")->SetAsString("pending");
  EXPECT_THROW(Versions(t).Undo(), EMemTableDupKey);
  EXPECT_EQ(t.State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(f("NOTE")->AsString(), "pending");
  t.Post();
  EXPECT_EQ(name(1), "x");
  go(1);
  EXPECT_EQ(f("NOTE")->AsString(), "pending");
  check();
}

TEST_F(UndoUnique, AnUndoOfItsOwnKeyOrAFreedKeyGoesThrough) {
  // The prior version holds the record's own key: no other row has it.
  edit(3, "n3", "changed");
  go(3);
  Versions(t).Undo();
  go(3);
  EXPECT_EQ(f("NOTE")->AsString(), "note 3");
  // The old key was taken and given up again before the undo.
  edit(1, "x");
  edit(2, "n1");
  edit(2, "y");
  go(1);
  Versions(t).Undo();
  EXPECT_EQ(namesByID(), (std::vector<std::string>{"n1", "y", "n3", "n4", "n5"}));
  check();
}

}  // namespace
