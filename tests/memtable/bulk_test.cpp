// The store's bulk port: a load's writer stores and places records, checks what it placed, and
// leaves the store as it was when the load is abandoned or its room fails.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "memtable/alloc_faults.h"
#include "memtable/bulk.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/record_pool.h"

namespace {

using namespace vrl;

// An open table with an index over N and an indirect text field, holding one record; the store
// lock is held as a load holds it.
class BulkTest : public ::testing::Test {
protected:
  void SetUp() override {
    table.SetPerformance(TvrlPerformance::mtpfBalanced);
    table.FieldDefs().Add("N", db::ftInteger);
    table.FieldDefs().Add("TEXT", db::ftString, 40);
    table.Open();
    vrl::Indexing(table).AddIndex("ByN", "N", {});
    table.Append();
    table.FieldByName("N")->SetAsInteger(7);
    table.FieldByName("TEXT")->SetAsString("kept");
    table.Post();
    held.emplace(store());
  }
  void TearDown() override {
    held.reset();
    table.Close();
  }
  TvrlCommon& store() { return table.Common(); }
  // A record filled as a load fills it: a number, a text in a var-length block, a status.
  void fill(PvrlRecord r, int32_t n, const char* text, db::TUpdateStatus status) {
    std::memcpy(store().GetFieldPointer(r, table.FieldByName("N")) + 1, &n, sizeof n);
    store().GetFieldPointer(r, table.FieldByName("N"))[0] = kPresenceValue;
    uint8_t* slot = store().GetFieldPointer(r, table.FieldByName("TEXT"));
    PvrlVarLength b = TvrlCommon::AllocVarLength(static_cast<int32_t>(std::strlen(text)));
    std::memcpy(VarLengthBytes(b), text, std::strlen(text));
    SetSlotReference(slot, b);
    slot[0] = kPresenceValue;
    r->UpdateStatus = status;
  }
  // What the store holds and counts, to compare before and after.
  struct Shape {
    intptr_t slots, deleted, recordID, uniqueID;
    size_t blocks;
    bool operator==(const Shape&) const = default;
  };
  Shape shape() {
    return {store().RecordCount(), store().DeletedCount(), store().RecordID(), store().UniqueRecordID(),
            TvrlRecordPools::LiveBlocks()};
  }
  // The same while a hand still holds its batch of pool blocks.
  Shape listShape() {
    Shape s = shape();
    s.blocks = 0;
    return s;
  }
  static Shape listOf(Shape s) {
    s.blocks = 0;
    return s;
  }
  TvrlMemTable table;
  std::optional<TvrlStoreLock> held;
};

TEST_F(BulkTest, CommitStoresAppendedAndPlacedRecordsAndMarksTheIndexesDirty) {
  const intptr_t first = store().RecordCount();
  {
    TvrlBulkWriter writer = store().BeginBulkLoad();
    PvrlRecord a = writer.NewRecord();
    fill(a, 1, "one", db::TUpdateStatus::usDeleted);
    writer.Append(a);
    ASSERT_TRUE(writer.OpenRoom(3));
    const db::TUpdateStatus statuses[] = {db::TUpdateStatus::usModified, db::TUpdateStatus::usDeleted,
                                          db::TUpdateStatus::usUnmodified};
    TvrlBulkHand hand(writer);
    for (size_t k = 0; k < 3; ++k) {
      PvrlRecord r = hand.NewRecord();
      fill(r, static_cast<int32_t>(10 + k), "placed", statuses[k]);
      writer.Place(k, r);
    }
    EXPECT_EQ(writer.CloseRoom(), 3u);
    EXPECT_EQ(writer.Stored(), 4);
    writer.Commit();
  }
  ASSERT_EQ(store().RecordCount(), first + 4);
  EXPECT_EQ(store().DeletedCount(), 2);
  for (intptr_t i = first; i < first + 4; ++i) {
    const PvrlRecord r = store().Records(i);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->RecordID, i);
    EXPECT_TRUE(r->Flag & kRecordFlagStored);
  }
  EXPECT_EQ(store().Records(first + 2)->UpdateStatus, db::TUpdateStatus::usDeleted);   // statuses kept
  EXPECT_EQ(store().Records(first + 1)->UpdateStatus, db::TUpdateStatus::usModified);
  EXPECT_EQ(store().Records(first + 3)->UniqueRecordID, store().Records(first)->UniqueRecordID + 3);
  for (int i = 0; i < table.Engine().Indexes().Count(); ++i) EXPECT_TRUE(table.Engine().Indexes().Items(i)->IsDirty()) << i;
  store().CheckInvariants();
}

// Abandoned at each step: the records handed out, their versions and blobs, and what was placed
// in an open room all go, and the store is as it was.
TEST_F(BulkTest, AnAbandonedLoadLeavesTheStoreAsItWasAndFreesEverything) {
  const Shape before = shape();
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    {
      TvrlBulkWriter writer = store().BeginBulkLoad();
      PvrlRecord head = writer.NewRecord();
      fill(head, 1, "head", db::TUpdateStatus::usModified);
      if (step >= 1) fill(writer.NewVersion(head), 1, "older", db::TUpdateStatus::usUnmodified);
      if (step >= 2) {
        writer.UseBatches();
        fill(writer.NewRecord(), 2, "second", db::TUpdateStatus::usUnmodified);
      }
      if (step >= 3) {
        TvrlBulkHand hand(writer);
        ASSERT_TRUE(writer.OpenRoom(2));
        PvrlRecord r = hand.NewRecord();
        fill(r, 3, "placed", db::TUpdateStatus::usDeleted);
        writer.Place(0, r);
      }
    }
    EXPECT_EQ(shape(), before);
    store().CheckInvariants();
  }
}

// A room closed with a position that holds no record would leave a slot that is neither stored
// nor free: the close reports it, takes the room back and frees what was placed.
TEST_F(BulkTest, ARoomWithAnEmptyPositionIsReportedAndTakenBack) {
  const Shape before = shape();
  {
    TvrlBulkWriter writer = store().BeginBulkLoad();
    TvrlBulkHand hand(writer);
    ASSERT_TRUE(writer.OpenRoom(3));
    for (size_t k : {0u, 2u}) {
      PvrlRecord r = hand.NewRecord();
      fill(r, 5, "placed", db::TUpdateStatus::usDeleted);
      writer.Place(k, r);
    }
    EXPECT_THROW(writer.CloseRoom(), EMemTableInvariantError);
    EXPECT_EQ(writer.Stored(), 0);
    EXPECT_EQ(listShape(), listOf(before));
    writer.Commit();   // nothing placed: the load ends with the store as it was
  }
  EXPECT_EQ(shape(), before);
  store().CheckInvariants();
}

TEST_F(BulkTest, CommittingWithTheRoomOpenIsReportedAndTakesItBack) {
  const Shape before = shape();
  {
    TvrlBulkWriter writer = store().BeginBulkLoad();
    TvrlBulkHand hand(writer);
    ASSERT_TRUE(writer.OpenRoom(1));
    PvrlRecord r = hand.NewRecord();
    fill(r, 5, "placed", db::TUpdateStatus::usUnmodified);
    writer.Place(0, r);
    EXPECT_THROW(writer.Commit(), EMemTableInvariantError);
    EXPECT_EQ(listShape(), listOf(before));
  }
  EXPECT_EQ(shape(), before);
}

TEST_F(BulkTest, ARoomTheListCannotGiveChangesNothing) {
  const Shape before = shape();
  TvrlBulkWriter writer = store().BeginBulkLoad();
  FailAllocationAt(1);
  EXPECT_THROW(writer.OpenRoom(1000), rtl::EOutOfMemory);
  FailAllocationAt(0);
  EXPECT_EQ(shape(), before);
  writer.Commit();
}

// With a free slot to fill first the records go one by one: no room is given.
TEST_F(BulkTest, NoRoomWhileTheListHasFreeSlots) {
  PvrlRecord extra = store().InternalAllocRecord();
  store().AppendRecord(extra);
  store().DeleteRecord(extra);
  store().InternalFreeRecord(extra, true, true);
  const Shape before = shape();
  TvrlBulkWriter writer = store().BeginBulkLoad();
  EXPECT_FALSE(writer.OpenRoom(2));
  EXPECT_EQ(shape(), before);
  PvrlRecord r = writer.NewRecord();
  fill(r, 8, "into the free slot", db::TUpdateStatus::usUnmodified);
  writer.Append(r);
  EXPECT_EQ(store().RecordCount(), before.slots);
  writer.Commit();
}

// The hand on another thread makes and places the room's latter half while this thread places
// the first (as a load on two threads does); what it does not place it frees.
TEST_F(BulkTest, TwoThreadsFillOneRoom) {
  constexpr size_t kRecords = 5000;
  const intptr_t first = store().RecordCount();
  const size_t blocksBefore = TvrlRecordPools::LiveBlocks();
  const int offset = store().GetFieldDataOffset(table.FieldByName("N"));
  {
    TvrlBulkWriter writer = store().BeginBulkLoad();
    writer.UseBatches();
    TvrlBulkHand hand(writer), mine(writer);
    ASSERT_TRUE(writer.OpenRoom(kRecords));
    auto fillPlain = [offset](PvrlRecord r, size_t k) {
      r->UpdateStatus = k % 3 == 0 ? db::TUpdateStatus::usDeleted : db::TUpdateStatus::usUnmodified;
      const auto n = static_cast<int32_t>(k);
      std::memcpy(r->Data + offset + 1, &n, sizeof n);
      r->Data[offset] = kPresenceValue;
    };
    std::thread other([&] {
      for (size_t k = kRecords / 2; k < kRecords; ++k) {
        PvrlRecord r = hand.NewRecord();
        fillPlain(r, k);
        writer.Place(k, r);
      }
      hand.Free(hand.NewRecord());
    });
    for (size_t k = 0; k < kRecords / 2; ++k) {
      PvrlRecord r = mine.NewRecord();
      fillPlain(r, k);
      writer.Place(k, r);
    }
    other.join();
    EXPECT_EQ(writer.CloseRoom(), kRecords);
    writer.Commit();
  }
  ASSERT_EQ(store().RecordCount(), first + static_cast<intptr_t>(kRecords));
  EXPECT_EQ(store().DeletedCount(), static_cast<intptr_t>((kRecords + 2) / 3));
  for (size_t k = 0; k < kRecords; ++k) {
    int32_t n = -1;
    std::memcpy(&n, store().Records(first + static_cast<intptr_t>(k))->Data + offset + 1, sizeof n);
    ASSERT_EQ(n, static_cast<int32_t>(k));
  }
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), blocksBefore + kRecords);
  store().CheckInvariants();
}

}  // namespace
