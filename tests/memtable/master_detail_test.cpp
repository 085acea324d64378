// Master/detail: a detail table following its master's current row through MasterSource,
// MasterFields and DetailFields.
#include <gtest/gtest.h>

#include <algorithm>

#include "check_invariants.h"
#include "db/datasource.h"
#include "memtable/copying.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// A detail table of six rows is linked through a data source to a master of three, and the tests
// move, edit, close or unlink the master and then read which detail rows show. The path is master
// row, data source, detail range: link() sets it up and subs() reads the outcome. The master's
// current row when link() runs decides the first range, so tests position the master before
// linking.
class MasterDetailTest : public ::testing::Test {
protected:
  void SetUp() override {
    master.FieldDefs().Add("ID", db::ftInteger);
    master.FieldDefs().Add("NAME", db::ftString, 20);
    master.Open();
    for (int i = 1; i <= 3; ++i) master.AppendRecord({V(i), V("m" + std::to_string(i))});
    detail.FieldDefs().Add("MASTERID", db::ftInteger);
    detail.FieldDefs().Add("SUB", db::ftInteger);
    detail.FieldDefs().Add("TEXT", db::ftString, 20);
    detail.Open();
    int n = 0;
    // SUB numbers the rows 1 to 6, so master 1 owns 1, 3 and 5, master 2 owns 2 and 6, and master
    // 3 owns 4. The expected lists below come from this.
    for (int m : {1, 2, 1, 3, 1, 2}) detail.AppendRecord({V(m), V(++n), V("d" + std::to_string(n))});
    source.SetDataSet(&master);
  }
  void link(const std::string& detailFields = "MASTERID") {
    vrl::MasterDetail(detail).SetMasterFields("ID");
    vrl::MasterDetail(detail).SetDetailFields(detailFields);
    // The source is set last, once both field lists are in place.
    vrl::MasterDetail(detail).SetMasterSource(&source);
  }
  // The SUB values of the detail rows shown, sorted: which rows, not their order.
  std::vector<int> subs() {
    std::vector<int> out;
    // This walks the detail's own cursor and leaves it at the end.
    for (detail.First(); !detail.Eof(); detail.Next()) out.push_back(detail.FieldByName("SUB")->AsInteger());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The source is declared after the tables and so destroyed before them; unlinking here means the
  // detail no longer refers to it by then.
  void TearDown() override { vrl::MasterDetail(detail).SetMasterSource(nullptr); }
  TvrlMemTable master, detail;
  db::TDataSource source;
};

TEST_F(MasterDetailTest, DetailShowsTheRowsOfTheCurrentMasterAndFollowsIt) {
  master.First();
  link();
  EXPECT_TRUE(vrl::MasterDetail(detail).IsMasterDetailActive());
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
  master.Next();
  EXPECT_EQ(subs(), (std::vector<int>{2, 6}));
  master.Last();
  EXPECT_EQ(subs(), (std::vector<int>{4}));
  // RecordCount covers just the rows in the range, not all six.
  EXPECT_EQ(detail.RecordCount(), 1);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(detail));
}

TEST_F(MasterDetailTest, NewDetailRowsTakeTheMastersValues) {
  master.First();
  master.Next();   // ID 2
  link();
  detail.Append();
  // The value is there straight after Append, before anything is assigned or posted.
  EXPECT_EQ(detail.FieldByName("MASTERID")->AsInteger(), 2);
  detail.FieldByName("SUB")->SetAsInteger(7);
  detail.Post();
  EXPECT_EQ(subs(), (std::vector<int>{2, 6, 7}));
  master.First();
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
}

TEST_F(MasterDetailTest, TwoDetailFieldsAndOneMasterFieldRestrictByTheFirst) {
  master.First();
  link("MASTERID;SUB");
  // MASTERID pairs with ID by position; SUB has no partner and restricts nothing.
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
}

TEST_F(MasterDetailTest, DetailFieldsDefaultToTheIndexFields) {
  detail.SetIndexFieldNames("MASTERID");
  master.First();
  // With no detail fields named, the link falls back on MASTERID from the index set above.
  link("");
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
  master.Last();
  EXPECT_EQ(subs(), (std::vector<int>{4}));
}

TEST_F(MasterDetailTest, EditingAMasterFieldReRangesOtherFieldsDoNot) {
  master.First();
  link();
  master.Edit();
  master.FieldByName("NAME")->SetAsString("renamed");
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
  master.FieldByName("ID")->SetAsInteger(3);   // the key the detail follows
  // The detail follows the edited value before any Post: ID goes from 1 to 3, which shows SUB 4.
  // Cancel brings back 1 and its three rows.
  EXPECT_EQ(subs(), (std::vector<int>{4}));
  master.Cancel();
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
}

TEST_F(MasterDetailTest, UnlinkingShowsEveryRowAgain) {
  master.First();
  link();
  vrl::MasterDetail(detail).SetMasterSource(nullptr);
  EXPECT_FALSE(vrl::MasterDetail(detail).IsMasterDetailActive());
  EXPECT_EQ(subs(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(MasterDetailTest, SelfReferenceIsRefused) {
  db::TDataSource own;
  own.SetDataSet(&detail);
  // The error message starts with the table's name.
  detail.SetName("Detail1");
  try {
    vrl::MasterDetail(detail).SetMasterSource(&own);
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Detail1: Selfreferencing master/detail relations not allowed.");
  }
  EXPECT_EQ(vrl::MasterDetail(detail).MasterSource(), nullptr);
  // A chain that comes back counts too.
  vrl::MasterDetail(master).SetMasterSource(&own);
  // The master already follows the detail through own, so linking the detail to the master would
  // close the ring.
  EXPECT_THROW(vrl::MasterDetail(detail).SetMasterSource(&source), rtl::EDatabaseError);
  // own is local and ends with this test while the master lives on, so the master must let go of
  // it first.
  vrl::MasterDetail(master).SetMasterSource(nullptr);
}

TEST_F(MasterDetailTest, LoadingFromADataSetTakesEveryRowAndKeepsTheRelation) {
  master.First();
  link();
  TvrlMemTable copy;
  copy.FieldDefs().Add("MASTERID", db::ftInteger);
  copy.FieldDefs().Add("SUB", db::ftInteger);
  copy.FieldDefs().Add("TEXT", db::ftString, 20);
  copy.Open();
  // Gives MASTERID and SUB pairs 3/13, 3/13 and 1/11; two of the three lie outside the current
  // range of master 1.
  for (int m : {3, 3, 1}) copy.AppendRecord({V(m), V(10 + m), V("c")});
  vrl::Copying(detail).LoadFromDataSet(&copy, {}, "");
  EXPECT_EQ(vrl::MasterDetail(detail).MasterSource(), &source);
  // Common() counts the stored rows whatever the range: the six old rows are replaced by three,
  // though one shows.
  EXPECT_EQ(detail.Common().RecordCount(), 3);
  EXPECT_EQ(subs(), (std::vector<int>{11}));
  master.Last();
  EXPECT_EQ(subs(), (std::vector<int>{13, 13}));
}

TEST_F(MasterDetailTest, ClosingAndReopeningTheMaster) {
  master.First();
  link();
  master.Close();   // the link is disabled: the detail stays usable, on the last key it had
  EXPECT_EQ(subs(), (std::vector<int>{1, 3, 5}));
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(detail));
  master.Open();    // the master's rows are gone with its close: no master row, no detail row
  EXPECT_TRUE(master.IsEmpty());
  master.AppendRecord({V(2), V("again")});
  // The append makes ID 2 the current master row. The detail kept its own rows through the
  // master's close, so 2 and 6 show again.
  EXPECT_EQ(subs(), (std::vector<int>{2, 6}));
}

}  // namespace
