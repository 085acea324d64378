// A detail table whose current index is not in the order of its detail fields: each master move
// finds the detail rows by binary search in an index over those fields, not by a pass over every
// detail row, and shows the rows it showed before in the same order.
//
// The work is counted through OnCompareFields, which every comparison of two field values runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "db/datasource.h"
#include "memtable/compare.h"
#include "memtable/indexing.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/store.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

constexpr int kMasters = 200;
constexpr int kDetailsPerMaster = 10;
constexpr int kDetailRows = kMasters * kDetailsPerMaster;

// Fills the tables with the invariant checks of debug builds off: they compare every row after
// each append, which is not what the tests count.
class QuietChecks {
public:
  QuietChecks() : was_(InvariantChecksEnabled()) { SetInvariantChecksEnabled(false); }
  ~QuietChecks() { SetInvariantChecksEnabled(was_); }
  QuietChecks(const QuietChecks&) = delete;
  QuietChecks& operator=(const QuietChecks&) = delete;

private:
  bool was_;
};

class DetailWalkTest : public ::testing::Test {
protected:
  void SetUp() override {
    QuietChecks quiet;
    master.FieldDefs().Add("ID", db::ftInteger);
    master.Open();
    for (int i = 0; i < kMasters; ++i) master.AppendRecord({V(i)});
    source.SetDataSet(&master);
    build(detail);
  }
  void TearDown() override {
    vrl::MasterDetail(detail).SetMasterSource(nullptr);
    vrl::MasterDetail(twin).SetMasterSource(nullptr);
  }

  // MASTERID in a shuffled order (row order is not key order); SUB numbers the rows; AMOUNT runs
  // against SUB so that an index on it orders a master's rows differently from row order; KIND
  // has two values only.
  static void build(TvrlMemTable& t) {
    t.FieldDefs().Add("MASTERID", db::ftInteger);
    t.FieldDefs().Add("SUB", db::ftInteger);
    t.FieldDefs().Add("AMOUNT", db::ftInteger);
    t.FieldDefs().Add("KIND", db::ftInteger);
    t.Open();
    std::vector<int> keys;
    for (int i = 0; i < kDetailRows; ++i) keys.push_back(i % kMasters);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    for (int i = 0; i < kDetailRows; ++i)
      t.AppendRecord({V(keys[static_cast<size_t>(i)]), V(i), V(kDetailRows - i), V(i % 2)});
  }
  void link(TvrlMemTable& t) {
    vrl::MasterDetail(t).SetMasterFields("ID");
    vrl::MasterDetail(t).SetDetailFields("MASTERID");
    vrl::MasterDetail(t).SetMasterSource(&source);
  }
  // Counts every comparison of two values of the detail's fields, comparing as the engine does.
  void countComparisons(TvrlMemTable& t) {
    t.OnCompareFields = [this, &t](db::TDataSet*, db::TField*, const uint8_t* key, const uint8_t* value,
                                   db::TFieldType type, int size, int keyBytes, int valueBytes, TvrlifoOptions options,
                                   bool& fullCompare, int& result) {
      ++comparisons;
      result = CompareFieldValue(key, value, type, size, keyBytes, valueBytes, t.Common().LocaleID(), options,
                                 fullCompare);
    };
  }
  // The SUB values the detail shows, in the order shown.
  static std::vector<int> shown(TvrlMemTable& t) {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("SUB")->AsInteger());
    return out;
  }
  // Comparisons per master move, over `moves` moves from the master's first row.
  double comparisonsPerMove(int moves) {
    master.First();
    comparisons = 0;
    for (int i = 0; i < moves; ++i) master.Next();
    return static_cast<double>(comparisons) / moves;
  }

  TvrlMemTable master, detail, twin;
  db::TDataSource source;
  int64_t comparisons = 0;
};

// A pass over the detail compares every row with the master's key at least once; a binary search
// and the rows of the range cost a small part of that.
constexpr double kFewComparisons = kDetailRows / 8.0;

struct OrderCase {
  const char* name;
  const char* indexFieldNames;   // the detail's current index; empty: row order
};

class DetailWalkWorkTest : public DetailWalkTest, public ::testing::WithParamInterface<OrderCase> {};
class DetailWalkOrderTest : public DetailWalkTest, public ::testing::WithParamInterface<OrderCase> {
protected:
  // Rows put in amid the others while the table is in row order: the row order is then not the
  // order the rows were made in.
  static void insertMidway(TvrlMemTable& t) {
    for (int k = 0; k < 5; ++k) {
      t.First();
      t.MoveBy(300 * k + 7);
      t.Insert();
      t.FieldByName("MASTERID")->SetAsInteger(3 * k);
      t.FieldByName("SUB")->SetAsInteger(-k - 1);
      t.FieldByName("AMOUNT")->SetAsInteger(k);
      t.FieldByName("KIND")->SetAsInteger(0);
      t.Post();
    }
  }
};

TEST_P(DetailWalkWorkTest, EachMasterMoveIsASearchNotAPass) {
  detail.SetIndexFieldNames(GetParam().indexFieldNames);
  link(detail);
  countComparisons(detail);
  EXPECT_LT(comparisonsPerMove(20), kFewComparisons);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(detail));
}

TEST_P(DetailWalkOrderTest, RowsAndTheirOrderAreThoseOfAPassOverTheDetail) {
  // The twin's OnFilterIndex leaves every row in, but a table-wide test may judge indexes apart,
  // so its detail index is loaded by a pass over its base: the order that pass gives is the one
  // to keep.
  {
    QuietChecks quiet;
    build(twin);
  }
  twin.OnFilterIndex = [](db::TDataSet*, TvrlIndex*, bool& accept) { accept = true; };
  for (bool midway : {false, true}) {
    for (TvrlMemTable* t : {&detail, &twin}) {
      vrl::MasterDetail(*t).SetMasterSource(nullptr);
      t->SetIndexFieldNames("");
      if (midway) insertMidway(*t);
      t->SetIndexFieldNames(GetParam().indexFieldNames);
      link(*t);
    }
    size_t rowsShown = 0;
    for (master.First(); !master.Eof(); master.Next()) {
      const std::vector<int> rows = shown(detail);
      rowsShown += rows.size();
      ASSERT_EQ(rows, shown(twin)) << "ID " << master.FieldByName("ID")->AsInteger() << (midway ? ", midway" : "");
    }
    EXPECT_EQ(rowsShown, static_cast<size_t>(detail.Common().RecordCount()));
  }
}

const OrderCase kSearchedCases[] = {{"RowOrder", ""}, {"OtherField", "AMOUNT"}, {"KeyThenOther", "MASTERID;AMOUNT"}};
// KIND: a master's rows are placed in the current index by a walk among a thousand equal keys.
const OrderCase kOrderCases[] = {{"RowOrder", ""}, {"OtherField", "AMOUNT"}, {"KeyThenOther", "MASTERID;AMOUNT"},
                                 {"FewValues", "KIND"}};
auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Indexes, DetailWalkWorkTest, ::testing::ValuesIn(kSearchedCases), caseName);
INSTANTIATE_TEST_SUITE_P(Indexes, DetailWalkOrderTest, ::testing::ValuesIn(kOrderCases), caseName);

TEST_F(DetailWalkTest, RowsPostedAfterLinkingAreFoundAndTheSearchStays) {
  link(detail);
  master.First();
  master.MoveBy(5);   // ID 5
  detail.AppendRecord({V(5), V(-1), V(0), V(0)});
  detail.AppendRecord({V(7), V(-2), V(0), V(0)});
  auto shows = [](const std::vector<int>& rows, int sub) { return std::find(rows.begin(), rows.end(), sub) != rows.end(); };
  std::vector<int> rows = shown(detail);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kDetailsPerMaster + 1));
  EXPECT_TRUE(shows(rows, -1));
  master.Next();
  master.Next();   // ID 7
  rows = shown(detail);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kDetailsPerMaster + 1));
  EXPECT_TRUE(shows(rows, -2));
  // An edit moves a row from one master to another.
  detail.First();
  detail.Edit();
  detail.FieldByName("MASTERID")->SetAsInteger(5);
  detail.Post();
  EXPECT_EQ(shown(detail).size(), static_cast<size_t>(kDetailsPerMaster));
  master.Prior();
  master.Prior();   // ID 5
  EXPECT_EQ(shown(detail).size(), static_cast<size_t>(kDetailsPerMaster + 2));
  countComparisons(detail);
  EXPECT_LT(comparisonsPerMove(20), kFewComparisons);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(detail));
}

TEST_F(DetailWalkTest, LocateByTheDetailFieldsFindsTheFirstRowShown) {
  link(detail);
  for (int id : {0, 17, 199}) {
    master.Locate("ID", V(id), {});
    const std::vector<int> rows = shown(detail);
    detail.Last();
    ASSERT_TRUE(detail.Locate("MASTERID", V(id), {}));
    EXPECT_EQ(detail.FieldByName("SUB")->AsInteger(), rows.front()) << id;
  }
}

TEST_F(DetailWalkTest, OrderingByTheDetailFieldsKeepsShowingTheMastersRows) {
  link(detail);
  master.First();
  master.MoveBy(3);
  const std::vector<int> rows = shown(detail);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kDetailsPerMaster));
  detail.SetIndexFieldNames("MASTERID");
  EXPECT_EQ(shown(detail).size(), rows.size());
  master.Next();
  EXPECT_EQ(shown(detail).size(), static_cast<size_t>(kDetailsPerMaster));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(detail));
}

TEST_F(DetailWalkTest, AnIndexOverTheDetailFieldsIsReusedAndTheTableAddsNoneToKeep) {
  vrl::Indexing(detail).AddIndex("BYMASTER", "MASTERID", {});
  const int before = detail.Engine().Indexes().Count();
  link(detail);
  EXPECT_EQ(detail.Engine().Indexes().Count(), before + 1);   // the detail index alone
  countComparisons(detail);
  EXPECT_LT(comparisonsPerMove(20), kFewComparisons);
  detail.OnCompareFields = nullptr;
  vrl::MasterDetail(detail).SetMasterSource(nullptr);
  EXPECT_EQ(detail.Engine().Indexes().Count(), before);
}

TEST_F(DetailWalkTest, EndingTheRelationLeavesNoIndexBehind) {
  const int before = detail.Engine().Indexes().Count();
  link(detail);
  EXPECT_GT(detail.Engine().Indexes().Count(), before);
  vrl::MasterDetail(detail).SetMasterSource(nullptr);
  EXPECT_EQ(detail.Engine().Indexes().Count(), before);
  EXPECT_EQ(shown(detail).size(), static_cast<size_t>(kDetailRows));
  // Linking again builds what the relation needs again.
  link(detail);
  master.First();
  EXPECT_EQ(shown(detail).size(), static_cast<size_t>(kDetailsPerMaster));
}

}  // namespace
