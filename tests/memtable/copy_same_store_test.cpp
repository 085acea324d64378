// Copies whose source and destination are tables of one record store: the rows the copy adds
// show up in the source as it walks, and must not be copied again. Each case copies what the
// source held when the copy began, in the source's order, filter and range.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;

// An owner with ID integer and NAME string 10, holding rows `ids` (NAME "n<ID>"), and a second
// table attached to its store; both open.
struct SharedStore {
  TvrlMemTable owner, other;
  explicit SharedStore(const std::vector<int>& ids) {
    owner.FieldDefs().Add("ID", db::ftInteger);
    owner.FieldDefs().Add("NAME", db::ftString, 10);
    owner.SetAttachMaxCount(2);
    other.SetAttachedTo(&owner);
    owner.Open();
    other.Open();
    for (int id : ids) owner.AppendRecord({id, "n" + std::to_string(id)});
    owner.First();
    other.First();
  }
};

std::vector<int> ids(db::TDataSet& ds) {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("ID")->AsInteger());
  return out;
}

// The ways a copy within one store runs: the owner as source of a save into the attached
// table, or as source of the attached table's appending load.
enum class Way { Save, AppendingLoad };

struct Outcome {
  intptr_t count;
  bool complete;
};

Outcome copyWithin(SharedStore& s, Way way, intptr_t limit) {
  if (way == Way::Save) {
    s.owner.SetSaveLimit(limit);
    vrl::Copying(s.owner).SaveToDataSet(&s.other, {}, "");
    return {s.owner.SaveCount(), s.owner.SavedCompletely()};
  }
  s.other.SetLoadLimit(limit);
  vrl::Copying(s.other).LoadFromDataSet(&s.owner, {CO::mtcpoAppend}, "");
  return {s.other.LoadCount(), s.other.LoadedCompletely()};
}

struct Case {
  const char* name;
  intptr_t limit;
  // Prepares the source (the owner) before the copy.
  std::function<void(TvrlMemTable&)> prepare;
  intptr_t count;
  bool complete;
  std::vector<int> rowsAfter;   // the store's rows in ID order afterwards
};

const Case kCases[] = {
    {"row order, limit above the rows", 100, [](TvrlMemTable&) {}, 3, true, {1, 1, 2, 2, 3, 3}},
    {"row order, limit below the rows", 2, [](TvrlMemTable&) {}, 2, false, {1, 1, 2, 3, 3}},
    // Each copy lands right behind its original in the source's sorted order.
    {"sorted index", 100, [](TvrlMemTable& t) { t.SetIndexFieldNames("ID"); }, 3, true, {1, 1, 2, 2, 3, 3}},
    {"descending index", 100,
     [](TvrlMemTable& t) {
       vrl::Indexing(t).AddIndex("BYID", "ID", {db::TIndexOption::ixDescending});
       t.SetIndexName("BYID");
     },
     3, true, {1, 1, 2, 2, 3, 3}},
    {"filter", 100,
     [](TvrlMemTable& t) { t.SetFilterText("ID <> 2"); t.SetFiltered(true); }, 2, true, {1, 1, 2, 3, 3}},
    {"range", 100,
     [](TvrlMemTable& t) {
       t.SetIndexFieldNames("ID");
       vrl::Ranges(t).SetRange({rtl::Variant(2)}, {rtl::Variant(3)});
     },
     2, true, {1, 2, 2, 3, 3}},
};

TEST(CopySameStore, CopiesWhatTheSourceHeldWhenTheCopyBegan) {
  for (Way way : {Way::Save, Way::AppendingLoad})
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(way == Way::Save ? "save, " : "appending load, ") + c.name);
      SharedStore s({3, 1, 2});
      c.prepare(s.owner);
      const Outcome got = copyWithin(s, way, c.limit);
      EXPECT_EQ(got.count, c.count);
      EXPECT_EQ(got.complete, c.complete);
      s.other.SetIndexFieldNames("ID");
      EXPECT_EQ(ids(s.other), c.rowsAfter);
      ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.owner));
      ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s.other));
    }
}

TEST(CopySameStore, WithoutALimitTheCopyEnds) {
  for (Way way : {Way::Save, Way::AppendingLoad}) {
    SharedStore s({1, 2, 3, 4});
    const Outcome got = copyWithin(s, way, -1);
    EXPECT_EQ(got.count, 4);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(s.owner.RecordCount(), 8);
  }
}

TEST(CopySameStore, TheCopiedValuesAreTheOriginals) {
  SharedStore s({1, 2});
  vrl::Copying(s.owner).SaveToDataSet(&s.other, {}, "");
  std::vector<std::string> names;
  for (s.other.First(); !s.other.Eof(); s.other.Next()) names.push_back(s.other.FieldByName("NAME")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n1", "n2"}));
}

// An update by key appends the rows whose key the destination does not show; under a filter that
// hides them, each appended row would be looked up again, not found, and appended once more.
TEST(CopySameStore, AnUpdateAppendsEachMissingKeyOnce) {
  SharedStore s({1, 2, 3});
  s.other.SetFilterText("ID > 2");
  s.other.SetFiltered(true);
  int posts = 0;
  s.other.BeforePost = [&](db::TDataSet*) {
    if (++posts > 10) throw EMemTableError("the update keeps appending");
  };
  vrl::Copying(s.owner).UpdateToDataSet(&s.other, "ID", {TvrlMemTableUpdateFlag::mtufAppend}, "");
  EXPECT_EQ(posts, 2);
  s.other.SetFiltered(false);
  s.other.SetIndexFieldNames("ID");
  EXPECT_EQ(ids(s.other), (std::vector<int>{1, 1, 2, 2, 3}));
}

}  // namespace
