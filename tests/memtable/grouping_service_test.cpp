// The grouping service of a table: one per table, its settings last as long as the table, and the
// group index it made is forgotten when the table closes or the index is removed, so that the
// next grouping never drops an index that is gone.
#include <gtest/gtest.h>

#include <string>

#include "memtable/grouping.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

class GroupingServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("DTYPE", db::ftString, 5);
    t.FieldDefs().Add("QTY", db::ftInteger);
    fill();
  }
  void fill() {
    t.Open();
    for (const char* type : {"J", "E", "J", "C"}) t.AppendRecord({type, 1});
  }
  TvrlMemTable t;
  TvrlMemTable d;
};

TEST_F(GroupingServiceTest, OneServicePerTableWhoseHandlerOutlivesAClose) {
  EXPECT_EQ(&Grouping(t), &Grouping(t));
  EXPECT_NE(&Grouping(t), &Grouping(d));
  int calls = 0;
  Grouping(t).OnUserAggregate = [&](db::TDataSet*, int, int, double, double& acc) { acc = ++calls; };
  t.Close();
  fill();
  EXPECT_EQ(Grouping(t).Aggregate("QTY:USR1").AsDouble(), 4.0);
}

TEST_F(GroupingServiceTest, TheGroupIndexIsForgottenWhenTheTableCloses) {
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  ASSERT_NE(Grouping(t).GroupIndex(), nullptr);
  t.Close();   // the table's indexes go, the group index among them
  EXPECT_EQ(Grouping(t).GroupIndex(), nullptr);
  fill();
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");   // drops nothing that is gone
  EXPECT_EQ(d.RecordCount(), 3);
  EXPECT_NE(Grouping(t).GroupIndex(), nullptr);
}

TEST_F(GroupingServiceTest, TheGroupIndexIsForgottenWhenItIsRemoved) {
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  ASSERT_NE(Grouping(t).GroupIndex(), nullptr);
  vrl::Indexing(t).DeleteIndex(kGroupIndexName);
  EXPECT_EQ(Grouping(t).GroupIndex(), nullptr);
  Grouping(t).GroupBy(&d, "DTYPE", "QTY:SUM");
  EXPECT_EQ(d.RecordCount(), 3);
}

}  // namespace
