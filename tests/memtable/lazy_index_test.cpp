// A table loaded from a file makes the indexes the file defines but builds the plain ones only
// when something first needs their order. Every way of reaching such an index must answer as an
// index built at the end of the load would, edits made before that first use included, and the
// indexes whose content depends on when they are built (unique ones among them) are built at
// the load still.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "formats/binaryformat.h"
#include "memtable/alloc_faults.h"
#include "memtable/errors.h"
#include "memtable/grouping.h"
#include "memtable/indexing.h"
#include "memtable/integrity.h"
#include "memtable/keysearch.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/ranges.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

constexpr const char* kDeferrable[] = {"IX_NAME", "IX_CITY_NAME", "IX_MID"};

// Rows with many equal keys (NAME, CITY, MID), so that the order of equal keys shows too.
void fill(TvrlMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 10);
  t.FieldDefs().Add("CITY", db::ftString, 10);
  t.FieldDefs().Add("MID", db::ftInteger);
  t.Open();
  const char* names[] = {"b", "B", "a", "\xC3\xA9t\xC3\xA9", "c", "A", "b"};
  const char* cities[] = {"Oslo", "bergen", "oslo", "Bergen", "Troms\xC3\xB8"};
  for (int i = 0; i < 60; ++i)
    t.AppendRecord({V(i + 1), V(names[(i * 5) % 7]), V(cities[(i * 3) % 5]), V(i % 4 + 1)});
  Indexing(t).AddIndex("IX_NAME", "NAME", {});
  Indexing(t).AddIndex("IX_CITY_NAME", "CITY;NAME", {db::TIndexOption::ixCaseInsensitive});
  Indexing(t).AddIndex("IX_MID", "MID", {});
  Indexing(t).AddIndex("IX_ID", "ID", {db::TIndexOption::ixUnique});
}

// The IDs of the rows the table shows, in its order.
std::vector<int> ids(TvrlMemTable& t) {
  std::vector<int> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID")->AsInteger());
  return out;
}

std::vector<int> idsOf(const TvrlIndex& index) {
  std::vector<int> out;
  for (PvrlRecord r : index.References()) out.push_back(static_cast<int>(r->RecordID));
  return out;
}

class LazyIndex : public ::testing::Test {
protected:
  void SetUp() override {
    TvrlMemTable source;
    fill(source);
    Persistence(source).SaveToStreamViaFormat(image, &format);
  }
  void load(TvrlMemTable& t) {
    image.SetPosition(0);
    Persistence(t).LoadFromStreamViaFormat(image, &format);
  }
  // As a load that builds every index as it ends.
  void loadBuilt(TvrlMemTable& t) {
    load(t);
    TvrlStoreLock lock(t.Common());
    for (int i = 0; i < t.Engine().Indexes().Count(); ++i) t.Engine().Indexes().Items(i)->Update();
  }
  static TvrlIndex& index(TvrlMemTable& t, const char* name) {
    TvrlIndex* i = Indexing(t).GetIndexByName(name);
    if (!i) throw std::runtime_error(std::string("no index ") + name);
    return *i;
  }

  TvrlBinaryStreamFormat format;
  rtl::TMemoryStream image;
};

TEST_F(LazyIndex, ALoadBuildsNoPlainIndexButTheUniqueOne) {
  TvrlMemTable t;
  load(t);
  ASSERT_EQ(t.RecordCount(), 60);
  for (const char* name : kDeferrable) {
    SCOPED_TRACE(name);
    TvrlIndex& i = index(t, name);
    EXPECT_TRUE(i.IsBuildDeferred());
    EXPECT_EQ(i.BuiltRows(), 0);
  }
  EXPECT_FALSE(index(t, "IX_ID").IsBuildDeferred());
  EXPECT_EQ(index(t, "IX_ID").BuiltRows(), 60);
  EXPECT_EQ(ids(t).size(), 60u);   // the row order, built
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
  const TvrlIntegrityReport report = IntegrityCheck(t);
  EXPECT_TRUE(report.Ok);
  EXPECT_EQ(report.DirtyIndexes, 3);   // waiting for a reader, not checked
  for (const char* name : kDeferrable) EXPECT_EQ(index(t, name).BuiltRows(), 0) << name;
}

// Each way of reaching an index, done on a table whose load left the indexes unbuilt and on one
// whose indexes were built as the load ended: the answers are the same, and the index the way
// goes through is built by it, once.
TEST_F(LazyIndex, EveryWayOfReachingALoadedIndexAnswersAsABuiltOne) {
  using Answer = std::vector<int>;
  struct Case {
    const char* what;
    const char* through;   // the index the way must build; null: none
    std::function<Answer(TvrlMemTable&)> run;
  };
  auto here = [](TvrlMemTable& t) { return t.FieldByName("ID")->AsInteger(); };
  const Case cases[] = {
      {"IndexName", "IX_NAME", [](TvrlMemTable& t) { t.SetIndexName("IX_NAME"); return ids(t); }},
      {"IndexFieldNames", "IX_CITY_NAME",
       [](TvrlMemTable& t) { t.SetIndexFieldNames("CITY;NAME"); return ids(t); }},
      // In the row order Locate walks the rows: no index is asked.
      {"Locate in the row order", nullptr,
       [&](TvrlMemTable& t) {
         const int count = t.Engine().Indexes().Count();
         Answer a{t.Locate("NAME", V("A"), {}) ? here(t) : -1};
         a.push_back(t.Locate("NAME", V("zz"), {}) ? here(t) : -1);
         a.push_back(t.Engine().Indexes().Count() - count);   // no automatic index was made
         return a;
       }},
      {"Locate case-insensitive", "IX_CITY_NAME",
       [&](TvrlMemTable& t) {
         t.SetIndexName("IX_CITY_NAME");
         return Answer{t.Locate("CITY", V("OSLO"), {db::TLocateOption::loCaseInsensitive}) ? here(t) : -1};
       }},
      {"FindKey and FindNearest", "IX_MID",
       [&](TvrlMemTable& t) {
         t.SetIndexName("IX_MID");
         Answer a{KeySearch(t).FindKey({V(3)}) ? here(t) : -1};
         KeySearch(t).FindNearest({V(0)});
         a.push_back(here(t));
         return a;
       }},
      {"a range", "IX_NAME",
       [](TvrlMemTable& t) {
         t.SetIndexName("IX_NAME");
         Ranges(t).SetRange({V("a")}, {V("b")});
         return ids(t);
       }},
      {"the order read from the index object", "IX_CITY_NAME",
       [](TvrlMemTable& t) {
         TvrlIndex& i = index(t, "IX_CITY_NAME");
         Answer a = idsOf(i);
         a.push_back(static_cast<int>(i.Count()));
         a.push_back(static_cast<int>(i.Reference(0)->RecordID));
         return a;
       }},
      {"grouping over the index's fields", "IX_MID",
       [](TvrlMemTable& t) {
         TvrlMemTable groups;
         Grouping(t).GroupBy(&groups, "MID", "ID:SUM");
         Answer a;
         for (groups.First(); !groups.Eof(); groups.Next())
           for (db::TField* f : groups.Fields()) a.push_back(f->AsInteger());
         return a;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TvrlMemTable lazy, built;
    load(lazy);
    loadBuilt(built);
    const Answer expected = c.run(built);
    const Answer got = c.run(lazy);
    EXPECT_EQ(got, expected);
    for (const char* name : kDeferrable) {
      const bool through = c.through && std::string(name) == c.through;
      EXPECT_EQ(index(lazy, name).BuiltRows(), through ? 60 : 0) << name;   // one build, or none
    }
    for (const char* name : kDeferrable) EXPECT_EQ(idsOf(index(lazy, name)), idsOf(index(built, name))) << name;
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(lazy));
  }
}

TEST_F(LazyIndex, AMasterDetailLinkThroughALoadedIndexShowsTheSameRows) {
  TvrlMemTable master;
  master.FieldDefs().Add("ID", db::ftInteger);
  master.Open();
  for (int i = 1; i <= 5; ++i) master.AppendRecord({V(i)});
  db::TDataSource source;
  source.SetDataSet(&master);
  std::vector<std::vector<int>> answers[2];
  for (int built = 0; built < 2; ++built) {
    TvrlMemTable detail;
    if (built) loadBuilt(detail);
    else load(detail);
    detail.SetIndexName("IX_MID");
    MasterDetail(detail).SetMasterFields("ID");
    MasterDetail(detail).SetDetailFields("MID");
    MasterDetail(detail).SetMasterSource(&source);
    for (master.First(); !master.Eof(); master.Next()) answers[built].push_back(ids(detail));
    MasterDetail(detail).SetMasterSource(nullptr);
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].back(), std::vector<int>{});   // master 5 has no rows
}

// Appends, edits and deletes before the first use: the index lists what the table holds, in the
// order an index built at the load and maintained through the same changes has (equal keys
// included). The first change builds it over the rows before the change, once.
TEST_F(LazyIndex, EditsBeforeTheFirstUseAreSeen) {
  auto edit = [](TvrlMemTable& t) {
    t.AppendRecord({V(101), V("b"), V("oslo"), V(2)});
    t.AppendRecord({V(102), V("a"), V("Oslo"), V(3)});
    t.First();
    t.Edit();
    t.FieldByName("NAME")->SetAsString("b");   // onto a key many rows hold
    t.FieldByName("MID")->SetAsInteger(4);
    t.Post();
    for (int k = 0; k < 5; ++k) t.Next();
    t.Delete();
    t.Last();
    t.Edit();
    t.FieldByName("CITY")->SetAsString("bergen");
    t.Post();
  };
  TvrlMemTable lazy, built;
  load(lazy);
  loadBuilt(built);
  edit(lazy);
  edit(built);
  for (const char* name : kDeferrable) {
    EXPECT_FALSE(index(lazy, name).IsBuildDeferred()) << name;
    // The loaded rows and the first appended one, which the build leaves to maintenance.
    EXPECT_EQ(index(lazy, name).BuiltRows(), 61) << name;
  }
  for (const char* name : kDeferrable) {
    SCOPED_TRACE(name);
    lazy.SetIndexName(name);
    built.SetIndexName(name);
    EXPECT_EQ(ids(lazy), ids(built));
    EXPECT_EQ(ids(lazy).size(), 61u);
  }
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(lazy));
}

TEST_F(LazyIndex, TheUniqueIndexRefusesADuplicateRightAfterTheLoad) {
  TvrlMemTable t;
  load(t);
  EXPECT_THROW(t.AppendRecord({V(7), V("x"), V("y"), V(1)}), EMemTableDupKey);
  EXPECT_EQ(t.RecordCount(), 60);
  t.Cancel();
  t.AppendRecord({V(61), V("x"), V("y"), V(1)});
  EXPECT_EQ(t.RecordCount(), 61);
  t.SetIndexName("IX_ID");
  EXPECT_EQ(ids(t).back(), 61);
}

// A save writes the definitions, not the order: it builds nothing, and the file is the one a
// table with built indexes writes.
TEST_F(LazyIndex, ASaveBuildsNothingAndWritesTheSameImage) {
  TvrlMemTable lazy, built;
  load(lazy);
  loadBuilt(built);
  rtl::TMemoryStream fromLazy, fromBuilt;
  Persistence(lazy).SaveToStreamViaFormat(fromLazy, &format);
  Persistence(built).SaveToStreamViaFormat(fromBuilt, &format);
  ASSERT_EQ(fromLazy.Size(), fromBuilt.Size());
  EXPECT_EQ(std::memcmp(fromLazy.Memory(), fromBuilt.Memory(), static_cast<size_t>(fromLazy.Size())), 0);
  for (const char* name : kDeferrable) EXPECT_EQ(index(lazy, name).BuiltRows(), 0) << name;
}

// A first reader whose build fails (memory runs out) sees the failure, and the index waits for
// the next reader still, with nothing half built in it.
TEST_F(LazyIndex, ABuildThatFailsLeavesTheIndexWaiting) {
  TvrlMemTable lazy, built;
  load(lazy);
  loadBuilt(built);
  TvrlIndex& i = index(lazy, "IX_NAME");
  FailAllocationAt(1);
  EXPECT_THROW(i.Count(), rtl::EOutOfMemory);
  FailAllocationAt(0);
  EXPECT_TRUE(i.IsBuildDeferred());
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(lazy));
  EXPECT_EQ(idsOf(i), idsOf(index(built, "IX_NAME")));
  EXPECT_FALSE(i.IsBuildDeferred());
}

// A table left on an index the file defines gets that one built by the load: the cursor reads it.
TEST_F(LazyIndex, TheCurrentIndexIsBuiltByTheLoad) {
  TvrlMemTable t;
  load(t);
  t.SetIndexName("IX_NAME");
  const std::vector<int> before = ids(t);
  load(t);
  EXPECT_FALSE(index(t, "IX_NAME").IsBuildDeferred());
  EXPECT_TRUE(index(t, "IX_MID").IsBuildDeferred());
  EXPECT_EQ(t.IndexName(), "IX_NAME");
  EXPECT_EQ(ids(t), before);
}

}  // namespace
