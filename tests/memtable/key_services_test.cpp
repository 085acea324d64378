// The key search, range and master/detail services follow their table's life: the indexes they
// name go when the table closes, an opening detail is restricted before the user's AfterOpen
// event sees it, and a search key entered goes with the close.
#include <gtest/gtest.h>

#include "check_invariants.h"
#include "db/datasource.h"
#include "memtable/keysearch.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// `rows` owns the store and keeps the rows; `view` is attached to it, so closing and opening the
// view loses nothing.
class KeyServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    master.FieldDefs().Add("ID", db::ftInteger);
    master.Open();
    for (int i = 1; i <= 3; ++i) master.AppendRecord({V(i)});
    rows.FieldDefs().Add("MASTERID", db::ftInteger);
    rows.FieldDefs().Add("SUB", db::ftInteger);
    rows.SetAttachMaxCount(2);
    view.SetAttachedTo(&rows);
    rows.Open();
    int n = 0;
    for (int m : {1, 2, 1, 3, 1, 2}) rows.AppendRecord({V(m), V(++n)});
    view.Open();
    source.SetDataSet(&master);
  }
  void TearDown() override {
    MasterDetail(view).SetMasterSource(nullptr);
    view.Close();
  }
  void link() {
    MasterDetail(view).SetMasterFields("ID");
    MasterDetail(view).SetDetailFields("MASTERID");
    MasterDetail(view).SetMasterSource(&source);
  }
  TvrlMemTable master, rows, view;
  db::TDataSource source;
};

TEST_F(KeyServicesTest, TheRangeIndexIsForgottenWhenTheTableCloses) {
  view.SetIndexFieldNames("SUB");
  Ranges(view).SetRange({V(2)}, {V(4)});
  ASSERT_NE(Ranges(view).RangeIndex(), nullptr);
  EXPECT_NO_THROW(Ranges(view).CheckInvariants());
  view.Close();
  EXPECT_EQ(Ranges(view).RangeIndex(), nullptr);
  EXPECT_FALSE(Ranges(view).RangeActive());
  view.Open();
  EXPECT_EQ(view.RecordCount(), 6);
  Ranges(view).CancelRange();   // nothing to cancel: no stale index is reached
  EXPECT_EQ(view.RecordCount(), 6);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(view));
}

TEST_F(KeyServicesTest, TheDetailIndexGoesWithTheCloseAndComesBackWithTheOpen) {
  master.First();
  link();
  ASSERT_NE(MasterDetail(view).DetailIndex(), nullptr);
  EXPECT_NO_THROW(MasterDetail(view).CheckInvariants());
  EXPECT_EQ(view.RecordCount(), 3);
  view.Close();
  EXPECT_EQ(MasterDetail(view).DetailIndex(), nullptr);
  master.Next();   // a closed detail does not follow
  view.Open();
  ASSERT_NE(MasterDetail(view).DetailIndex(), nullptr);
  EXPECT_EQ(view.RecordCount(), 2);   // the rows of master 2
  EXPECT_NO_THROW(MasterDetail(view).CheckInvariants());
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(view));
}

TEST_F(KeyServicesTest, AnOpeningDetailIsRestrictedBeforeTheAfterOpenEvent) {
  master.Last();
  link();
  view.Close();
  int seen = -1;
  view.AfterOpen = [&](db::TDataSet*) { seen = view.RecordCount(); };
  view.Open();
  EXPECT_EQ(seen, 1);   // only the row of master 3
}

TEST_F(KeyServicesTest, AKeyEnteredBeforeACloseIsGoneAfterIt) {
  view.SetIndexFieldNames("SUB");
  KeySearch(view).SetKey();
  view.FieldByName("SUB")->SetAsInteger(4);
  ASSERT_TRUE(KeySearch(view).GotoKey());
  view.Close();
  view.Open();
  view.SetIndexFieldNames("SUB");
  view.Last();
  EXPECT_FALSE(KeySearch(view).GotoKey());   // no key entered since the open: the cursor stays
  EXPECT_EQ(view.FieldByName("SUB")->AsInteger(), 6);
  KeySearch(view).EditKey();                 // a new buffer, empty
  EXPECT_TRUE(view.FieldByName("SUB")->IsNull());
  view.Cancel();
}

}  // namespace
