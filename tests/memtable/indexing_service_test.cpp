// The indexing service of a table: one per table, and the sort index it made is forgotten when
// the table's indexes go (a close, attaching to another store), so that the next sort never drops
// an index that is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

class IndexingServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (TvrlMemTable* table : {&t, &owner}) table->FieldDefs().Add("N", db::ftInteger);
    fill();
  }
  void fill() {
    t.Open();
    for (int n : {2, 3, 1}) t.AppendRecord({n});
  }
  std::vector<int> rows() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("N")->AsInteger());
    return out;
  }
  TvrlMemTable t;
  TvrlMemTable owner;
};

TEST_F(IndexingServiceTest, OneServicePerTable) {
  EXPECT_EQ(&Indexing(t), &Indexing(t));
  EXPECT_NE(&Indexing(t), &Indexing(owner));
}

TEST_F(IndexingServiceTest, TheSortIndexIsForgottenWhenTheTableCloses) {
  Indexing(t).SortOn("N", {TvrlMemTableCompareOption::mtcoDescending});
  ASSERT_NE(Indexing(t).SortIndex(), nullptr);
  EXPECT_NO_THROW(Indexing(t).CheckInvariants());
  t.Close();   // the table's indexes go, the sort index among them
  EXPECT_EQ(Indexing(t).SortIndex(), nullptr);
  EXPECT_EQ(Indexing(t).SortedOn(), "N");   // what was asked for stays
  fill();
  Indexing(t).SortOn("N", {});   // drops nothing that is gone
  EXPECT_EQ(rows(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t.Engine().CurIndex(), Indexing(t).SortIndex());
}

TEST_F(IndexingServiceTest, TheSortIndexGoesWhenTheTableAttachesToAnotherStore) {
  Indexing(t).SortOn("N", {});
  ASSERT_NE(Indexing(t).SortIndex(), nullptr);
  owner.SetAttachMaxCount(2);
  t.SetAttachedTo(&owner);
  EXPECT_EQ(Indexing(t).SortIndex(), nullptr);
  EXPECT_EQ(t.Engine().Indexes().Get(kSortIndexName), nullptr);
  t.Open();
  Indexing(t).Sort({});   // blank SortFields: the row order, nothing to drop
  EXPECT_EQ(t.Engine().CurIndex(), t.Engine().Indexes().RowOrderIndex());
}

}  // namespace
