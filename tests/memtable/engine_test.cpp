// The engine's record operations take their records explicitly: a record built in a buffer of the
// store is stored, fetched back by position and named by its handle, without the table's cursor or
// active record taking part. The record filter's verdict is split between the engine (the status)
// and the table (the user's handler and Filter), and the split must keep what each decides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check_invariants.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

class EngineRecords : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.Open();
  }
  // Stores a row through the engine alone, appended to the current index.
  PvrlRecord store(int id, const std::string& name) {
    TvrlTableEngine& e = t.Engine();
    TvrlRecordPtr buffer = e.Common().NewRecord();
    e.Common().ResetRecord(buffer.get());
    e.PopulateField(buffer.get(), t.FieldByName("ID"), id);
    e.PopulateField(buffer.get(), t.FieldByName("NAME"), name);
    return e.PostNewRecord(buffer.get(), true, -1);
  }
  int readID(PvrlRecord record) {
    int32_t id = 0;
    EXPECT_TRUE(t.Engine().ReadFieldData(record, t.FieldByName("ID"), {reinterpret_cast<uint8_t*>(&id), sizeof id}));
    return id;
  }
  TvrlMemTable t;
};

TEST_F(EngineRecords, AFetchedBufferNamesItsStoredRecordUntilTheRecordGoes) {
  TvrlTableEngine& e = t.Engine();
  TvrlStoreLock lock(e.Common());
  store(1, "one");
  PvrlRecord second = store(2, "two");
  store(3, "three");
  ASSERT_EQ(e.CurIndex()->Count(), 3);

  TvrlRecordPtr buffer = e.Common().NewRecord();
  e.Common().ResetRecord(buffer.get());
  e.FetchRecord(buffer.get(), 1);
  EXPECT_EQ(buffer->RecordNo, 1);
  EXPECT_EQ(e.BufferStoredRecord(buffer.get()), second);
  EXPECT_EQ(readID(buffer.get()), 2);

  // The row goes and a new one may take its slot: the buffer's handle no longer resolves, while
  // the buffer still holds the values it was fetched with.
  t.Refresh();
  ASSERT_TRUE(t.Locate("ID", 2, {}));
  t.Delete();
  store(4, "four");
  EXPECT_EQ(e.BufferStoredRecord(buffer.get()), nullptr);
  EXPECT_EQ(readID(buffer.get()), 2);
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 3);
  memtest::CheckTableInvariants(t);
}

TEST_F(EngineRecords, TheStatusIsTheEnginesTestAndTheFilterTheTables) {
  TvrlTableEngine& e = t.Engine();
  PvrlRecord one;
  PvrlRecord three;
  {
    TvrlStoreLock lock(e.Common());
    one = store(1, "one");
    store(2, "two");
    three = store(3, "three");
  }
  t.SetFilterText("ID > 1");
  // Filtered off: the cursor tests nothing, but a forced test applies the Filter.
  EXPECT_TRUE(e.FilterRecord(one, false));
  EXPECT_FALSE(e.FilterRecord(one, true));
  EXPECT_TRUE(e.FilterRecord(three, true));
  // A status filter is tested before any handler or expression, whatever Filtered says.
  bool handlerCalled = false;
  t.SetOnFilterRecord([&](db::TDataSet*, bool&) { handlerCalled = true; });
  t.SetStatusFilter({TUpdateStatus::usModified});
  EXPECT_FALSE(e.FilterRecord(three, false));
  EXPECT_FALSE(e.FilterRecord(three, true));
  EXPECT_FALSE(handlerCalled);
  t.SetStatusFilter({TUpdateStatus::usUnmodified});
  EXPECT_TRUE(e.FilterRecord(three, true));
  EXPECT_TRUE(handlerCalled);
  EXPECT_FALSE(e.FilterRecord(nullptr, true));
}

TEST(EngineInvariants, TheCheckSeesACursorOnAnotherTablesIndex) {
  TvrlMemTable a;
  TvrlMemTable b;
  for (TvrlMemTable* t : {&a, &b}) {
    t->FieldDefs().Add("ID", db::ftInteger);
    t->Open();
  }
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(a));
  TvrlCursor& cursor = a.Engine().Cursor();
  TvrlIndex* own = cursor.Index();
  cursor.SetIndex(b.Engine().CurIndex());
  EXPECT_THROW(a.Engine().CheckInvariants(), EMemTableInvariantError);
  cursor.SetIndex(own);
  EXPECT_NO_THROW(a.Engine().CheckInvariants());
}

}  // namespace
