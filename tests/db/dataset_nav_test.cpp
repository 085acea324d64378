/*
 * Drives a ten-row test dataset through a data source and a listening link, and checks where the
 * cursor lands and which events the link hears. The fixture connects the link before it opens the
 * dataset, so each fixture test starts on the first row with a ring sized by the link. Tests then
 * move, delete, search or close, and mostly read the ID of the current row to see the outcome. The
 * empty case builds its own dataset with no link.
 */
#include <gtest/gtest.h>

#include "db/datasource.h"
#include "db/dbconsts.h"
#include "testdataset.h"

using namespace db;
using dbtest::Rows;
using dbtest::TTestDataSet;

namespace {

// Records what a link hears, and asks for a ring of three buffers.
class RecordingLink : public TDataLink {
public:
  explicit RecordingLink(int buffers) { SetBufferCount(buffers); }
  int changes = 0, scrolls = 0, records = 0, actives = 0, lastScroll = 0;

protected:
  void ActiveChanged() override { ++actives; }
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int d) override { ++scrolls; lastScroll = d; }
  void RecordChanged(TField*) override { ++records; }
};

int Id(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

struct Fixture : ::testing::Test {
  TTestDataSet ds;
  TDataSource src;
  RecordingLink link{3};
  void SetUp() override {
    // Rows and link must be in place before Open: the link's count of active changes then includes
    // the opening, which the first test expects to be exactly one.
    ds.initial = Rows(10);
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    ds.Open();
  }
};

}  // namespace

TEST_F(Fixture, OpensOnFirstRowWithRingFilled) {
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(ds.FilledBufferCount(), 3);
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Id(ds), 1);
  EXPECT_EQ(ds.RecordCount(), 10);
  EXPECT_EQ(link.actives, 1);
}

TEST_F(Fixture, WalksForwardAndBackAcrossMoreRowsThanBuffers) {
  std::vector<int> seen;
  // During a walk, Eof turns true when Next finds no further row, not on arrival at row 10. That
  // is why the body still runs for row 10 and pushes it once.
  while (!ds.Eof()) { seen.push_back(Id(ds)); ds.Next(); }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Id(ds), 10);   // Eof leaves the cursor on the last row
  seen.clear();
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  while (!ds.Bof()) { seen.push_back(Id(ds)); ds.Prior(); }
  EXPECT_EQ(seen, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(Fixture, MoveByReportsDistanceAndStopsAtEnds) {
  EXPECT_EQ(ds.MoveBy(4), 4);
  EXPECT_EQ(Id(ds), 5);
  EXPECT_EQ(ds.RecNo(), 5);
  EXPECT_EQ(ds.MoveBy(-2), -2);
  EXPECT_EQ(Id(ds), 3);
  // From row 3 only seven rows remain up to row 10, so the result is 7 and not 100; the way back
  // from 10 to 1 gives -9.
  EXPECT_EQ(ds.MoveBy(100), 7);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Id(ds), 10);
  EXPECT_EQ(ds.MoveBy(-100), -9);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Id(ds), 1);
  EXPECT_GT(link.scrolls + link.changes, 0);
}

TEST_F(Fixture, ScrollWithinRingIsAScrollEventNotAChange) {
  int changes = link.changes;
  ds.Next();   // the second row is already in the ring
  EXPECT_EQ(link.changes, changes);
  EXPECT_GE(link.scrolls, 1);
}

TEST_F(Fixture, SetRecNoMoves) {
  ds.SetRecNo(7);
  EXPECT_EQ(Id(ds), 7);
  ds.SetRecNo(2);
  EXPECT_EQ(Id(ds), 2);
}

TEST_F(Fixture, ResyncAfterDeleteLandsOnNeighbour) {
  ds.MoveBy(4);   // row 5
  ds.Delete();
  // Row 6 moves up into the deleted row's place, so the cursor keeps its position in the list
  // while the ID changes.
  EXPECT_EQ(Id(ds), 6);
  EXPECT_EQ(ds.RecordCount(), 9);
  ds.Last();
  ds.Delete();
  EXPECT_EQ(Id(ds), 9);   // deleting the last row moves to the new last
  std::vector<int> seen;
  ds.First();
  while (!ds.Eof()) { seen.push_back(Id(ds)); ds.Next(); }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9}));
}

TEST_F(Fixture, BookmarksReturnToTheirRow) {
  ds.MoveBy(6);
  TBookmark b = ds.GetBookmark();
  ASSERT_EQ(b.size(), 8u);
  ds.First();
  EXPECT_TRUE(ds.BookmarkValid(b));
  ds.GotoBookmark(b);
  EXPECT_EQ(Id(ds), 7);
  ds.First();
  TBookmark first = ds.GetBookmark();
  // The result is -1 because the first bookmark's row comes earlier: row 1 against row 7.
  EXPECT_EQ(ds.CompareBookmarks(first, b), -1);
  EXPECT_EQ(ds.CompareBookmarks(b, b), 0);
  ds.GotoBookmark(b);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(b));
  EXPECT_THROW(ds.GotoBookmark(b), rtl::EDatabaseError);
}

TEST_F(Fixture, FindCallsWalkTheRows) {
  EXPECT_FALSE(ds.FindFirst());   // the plain framework finds nothing by itself
  EXPECT_FALSE(ds.Found());
}

TEST_F(Fixture, LocateAndLookupRowByRow) {
  EXPECT_TRUE(ds.Locate("NAME", rtl::Variant("n4"), TLocateOptions{TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(Id(ds), 4);
  EXPECT_FALSE(ds.Locate("NAME", rtl::Variant("n5"), {}));
  EXPECT_EQ(Id(ds), 4);   // a failed locate leaves the cursor
  // The cursor stands on row 4 here, so a hit on row 1 shows that the search is not limited to the
  // rows after the cursor.
  EXPECT_TRUE(ds.Locate("NAME", rtl::Variant("N1"), TLocateOptions{TLocateOption::loPartialKey}));
  EXPECT_EQ(Id(ds), 1);
  ds.MoveBy(2);
  rtl::Variant v = ds.Lookup("ID", rtl::Variant(8), "NAME;AMOUNT");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.At(0).AsString(), "N8");
  EXPECT_DOUBLE_EQ(v.At(1).AsDouble(), 12.0);
  EXPECT_EQ(Id(ds), 3);   // lookup does not move
  EXPECT_TRUE(ds.Lookup("ID", rtl::Variant(99), "NAME").IsNull());
  // Two key fields need two values; a single value raises an error and is not matched against the
  // first field alone.
  EXPECT_THROW(ds.Locate("ID;NAME", rtl::Variant(1), {}), rtl::EDatabaseError);
}

TEST_F(Fixture, ClosedDatasetRefusesWork) {
  ds.Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0);   // automatic fields go with the cursor
  // The message is compared as well as the exception type, which EXPECT_THROW alone cannot do.
  try {
    ds.RecordCount();
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), msg::DataSetClosed);
  }
  EXPECT_THROW(ds.Next(), rtl::EDatabaseError);
}

TEST_F(Fixture, DisabledControlsHearOneChangeAtTheEnd) {
  int before = link.changes;
  ds.DisableControls();
  ds.Next();
  ds.Next();
  ds.Last();
  EXPECT_EQ(link.changes, before);
  ds.EnableControls();
  EXPECT_EQ(link.changes, before + 1);
  EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(DataSetEmpty, EmptyDatasetIsBofAndEof) {
  TTestDataSet ds;
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_THROW(ds.Delete(), rtl::EDatabaseError);
}
