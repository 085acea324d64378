// The order a user chose with IndexFieldNames or IndexName outlives the operations that bring the
// index set in line with the definitions: a load from another dataset and adding an index. The
// index IndexFieldNames makes has no definition of its own, and those operations remove such
// indexes; the table must come back on the same order, not on the row order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;

void define(TvrlMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 10);
}

void fill(TvrlMemTable& t, const std::vector<std::pair<int, const char*>>& rows) {
  for (auto [id, name] : rows) t.AppendRecord({id, name});
}

std::vector<int> ids(db::TDataSet& ds) {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("ID")->AsInteger());
  return out;
}

// How the user chose the order before the operation; the table is open and holds rows.
struct Order {
  const char* name;
  std::function<void(TvrlMemTable&)> choose;
  const char* indexFieldNames;   // what IndexFieldNames and IndexName say afterwards
  const char* indexName;
};

const Order kOrders[] = {
    {"IndexFieldNames over a field", [](TvrlMemTable& t) { t.SetIndexFieldNames("NAME"); }, "NAME",
     "__MT__DEFAULT_"},
    {"IndexFieldNames, descending", [](TvrlMemTable& t) { t.SetIndexFieldNames("NAME:D"); }, "NAME:D",
     "__MT__DEFAULT_"},
    {"IndexFieldNames naming a defined index",
     [](TvrlMemTable& t) {
       vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
       t.SetIndexFieldNames("NAME");
     },
     "NAME", "BYNAME"},
    {"IndexName", [](TvrlMemTable& t) {
       vrl::Indexing(t).AddIndex("BYNAME", "NAME", {});
       t.SetIndexName("BYNAME");
     },
     "NAME", "BYNAME"},
};

using Rows = std::vector<std::pair<int, const char*>>;

// The IDs of `rows` in the order's NAME order (names are distinct).
std::vector<int> inOrder(const Order& o, Rows rows) {
  const bool descending = std::string(o.indexFieldNames).find(":D") != std::string::npos;
  std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    return descending ? std::string(a.second) > b.second : std::string(a.second) < b.second;
  });
  std::vector<int> out;
  for (const auto& r : rows) out.push_back(r.first);
  return out;
}

void expectOrder(TvrlMemTable& t, const Order& o, const std::vector<int>& expected) {
  EXPECT_EQ(t.IndexFieldNames(), o.indexFieldNames);
  EXPECT_EQ(t.IndexName(), o.indexName);
  EXPECT_EQ(ids(t), expected);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

const Rows kTableRows{{3, "b"}, {1, "c"}, {2, "a"}};
const Rows kSourceRows{{4, "d"}, {5, "0"}};

struct Load {
  const char* name;
  TvrlMemTableCopyTableOptions options;
  bool appends;
};

const Load kLoads[] = {
    {"load", {}, false},
    {"appending load", {CO::mtcpoAppend}, true},
    {"load keeping index maintenance", {CO::mtcpoDontDisableIndexes}, false},
    {"appending load keeping index maintenance", {CO::mtcpoAppend, CO::mtcpoDontDisableIndexes}, true},
};

TEST(IndexOrderKept, LoadFromDataSetKeepsTheChosenOrder) {
  for (const Order& o : kOrders)
    for (const Load& l : kLoads) {
      SCOPED_TRACE(std::string(o.name) + ", " + l.name);
      TvrlMemTable source, t;
      define(source);
      source.Open();
      fill(source, kSourceRows);
      define(t);
      t.Open();
      fill(t, kTableRows);
      o.choose(t);
      vrl::Copying(t).LoadFromDataSet(&source, l.options, "");
      Rows expected = kSourceRows;
      if (l.appends) expected.insert(expected.end(), kTableRows.begin(), kTableRows.end());
      expectOrder(t, o, inOrder(o, expected));
      // A row posted afterwards goes into the chosen order too.
      t.AppendRecord({9, "bb"});
      expected.push_back({9, "bb"});
      expectOrder(t, o, inOrder(o, expected));
    }
}

TEST(IndexOrderKept, LoadKeepsTheOrderOfAnAttachedTable) {
  TvrlMemTable source, owner, other;
  define(source);
  source.Open();
  fill(source, {{4, "d"}, {5, "0"}, {6, "m"}});
  define(owner);
  owner.SetAttachMaxCount(2);
  other.SetAttachedTo(&owner);
  owner.Open();
  other.Open();
  other.SetIndexFieldNames("NAME");
  vrl::Copying(owner).LoadFromDataSet(&source, {}, "");
  EXPECT_EQ(other.IndexFieldNames(), "NAME");
  EXPECT_EQ(ids(other), (std::vector<int>{5, 4, 6}));
  EXPECT_EQ(ids(owner), (std::vector<int>{4, 5, 6}));
}

TEST(IndexOrderKept, LoadWithStructureKeepsTheOrderOverAFieldTheSourceHas) {
  TvrlMemTable source, t;
  define(source);
  source.Open();
  fill(source, {{4, "d"}, {5, "0"}, {6, "m"}});
  define(t);
  t.Open();
  t.SetIndexFieldNames("NAME");
  vrl::Copying(t).LoadFromDataSet(&source, {CO::mtcpoStructure}, "");
  EXPECT_EQ(t.IndexFieldNames(), "NAME");
  EXPECT_EQ(ids(t), (std::vector<int>{5, 4, 6}));
}

struct Add {
  const char* name;
  std::function<void(TvrlMemTable&)> add;
};

const Add kAdds[] = {
    {"AddIndex", [](TvrlMemTable& t) { vrl::Indexing(t).AddIndex("BYID", "ID", {}); }},
    {"AddIndex2",
     [](TvrlMemTable& t) { vrl::Indexing(t).AddIndex2("BYID", "ID", {TvrlMemTableCompareOption::mtcoDescending}); }},
    {"AddFilteredIndex",
     [](TvrlMemTable& t) {
       vrl::Indexing(t).AddFilteredIndex("SOME", "ID", {}, kDefaultIndexStatuses, "ID > 1", {}, {});
     }},
    {"AddIndex over the order's own field", [](TvrlMemTable& t) { vrl::Indexing(t).AddIndex("ALSO", "NAME", {}); }},
};

TEST(IndexOrderKept, AddingAnIndexKeepsTheChosenOrder) {
  for (const Order& o : kOrders)
    for (const Add& a : kAdds) {
      SCOPED_TRACE(std::string(o.name) + ", " + a.name);
      TvrlMemTable t;
      define(t);
      t.Open();
      fill(t, kTableRows);
      o.choose(t);
      t.First();
      t.Next();   // on the second row of the order
      const int onRow = t.FieldByName("ID")->AsInteger();
      a.add(t);
      EXPECT_EQ(t.FieldByName("ID")->AsInteger(), onRow);   // the cursor stays on its row
      if (std::string(o.indexName) == "__MT__DEFAULT_" && std::string(a.name) == "AddIndex over the order's own field") {
        // The new definition now serves the same field text.
        EXPECT_EQ(t.IndexFieldNames(), o.indexFieldNames);
        EXPECT_EQ(ids(t), inOrder(o, kTableRows));
        continue;
      }
      expectOrder(t, o, inOrder(o, kTableRows));
    }
}

// An index that cannot be made is refused, and the order stays as it was.
TEST(IndexOrderKept, AFailedAddKeepsTheChosenOrder) {
  for (const Order& o : kOrders) {
    SCOPED_TRACE(o.name);
    TvrlMemTable t;
    define(t);
    t.Open();
    fill(t, kTableRows);
    o.choose(t);
    EXPECT_THROW(vrl::Indexing(t).AddIndex("BAD", "NOPE", {}), rtl::EDatabaseError);
    EXPECT_EQ(t.IndexDefs().IndexOf("BAD"), -1);
    expectOrder(t, o, inOrder(o, kTableRows));
  }
}

}  // namespace
