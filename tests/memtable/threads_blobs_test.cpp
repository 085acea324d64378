// Tables attached to one store, each opened, used and closed by its own thread, without Lock():
// appends and edits that write a blob through blob streams, cancelled edits and inserts (which
// close the blob), reads of values and blobs, and the per-field modified flags, which every
// field write and post of every table touches. One table opens or closes at a time; everything
// else overlaps.
// scripts/tsan runs these (Threads*) under ThreadSanitizer, where any race fails the run.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_invariants.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using db::TBlobStreamMode;
using V = rtl::Variant;

constexpr int kRows = 80;

int rowId(int thread, int i) { return thread * 100000 + i; }

std::string blobText(int thread, int i, bool edited) {
  return "thread " + std::to_string(thread) + " row " + std::to_string(i) + (edited ? " edited" : "");
}

void writeBlob(TvrlCustomMemTable& t, const std::string& text, TBlobStreamMode mode) {
  auto s = t.CreateBlobStream(t.FieldByName("PIC"), mode);
  if (mode == TBlobStreamMode::bmReadWrite) s->Seek(0, rtl::TSeekOrigin::soEnd);
  s->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string readBlob(TvrlCustomMemTable& t) {
  auto s = t.CreateBlobStream(t.FieldByName("PIC"), TBlobStreamMode::bmRead);
  std::string out(static_cast<size_t>(s->Size()), '\0');
  if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

// One table's work on its own thread: every row it adds carries its blob; some rows are edited
// (the blob grows through a read-write stream), some edits and inserts are cancelled.
void work(TvrlCustomMemTable& t, int thread) {
  const int pic = t.FieldByName("PIC")->FieldNo() - 1;
  for (int i = 0; i < kRows; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(rowId(thread, i));
    t.FieldByName("THREAD")->SetAsInteger(thread);
    t.FieldByName("N")->SetAsInteger(i);
    writeBlob(t, blobText(thread, i, false), TBlobStreamMode::bmWrite);
    // Every table's posts clear the flags: only the reading is checked here, not the value.
    (void)t.GetModifiedFlags(pic);
    t.Post();
    if (i % 3 == 0) {
      ASSERT_TRUE(t.Locate("ID", V(rowId(thread, i)), {})) << "thread " << thread;
      t.Edit();
      writeBlob(t, " edited", TBlobStreamMode::bmReadWrite);
      t.Post();
    }
    if (i % 4 == 1) {
      ASSERT_TRUE(t.Locate("ID", V(rowId(thread, i)), {})) << "thread " << thread;
      t.Edit();
      writeBlob(t, "dropped", TBlobStreamMode::bmWrite);
      t.Cancel();
      EXPECT_EQ(readBlob(t), blobText(thread, i, i % 3 == 0)) << "thread " << thread;
    }
    if (i % 5 == 2) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(-1);
      writeBlob(t, "never posted", TBlobStreamMode::bmWrite);
      t.Cancel();
    }
    if (i % 7 == 0) {
      ASSERT_TRUE(t.Locate("ID", V(rowId(thread, i)), {})) << "thread " << thread;
      EXPECT_EQ(readBlob(t), blobText(thread, i, i % 3 == 0)) << "thread " << thread;
      EXPECT_EQ(t.FieldByName("N")->AsInteger(), i);
    }
    if (i % 11 == 0) {
      t.RefreshIfRequested();
      t.First();
      for (int s = 0; s < 5 && !t.Eof(); ++s) {
        (void)readBlob(t);
        t.Next();
      }
    }
  }
}

// This thread's rows, with their blobs, once refreshed; every other thread may still be at work.
void checkOwnRows(TvrlCustomMemTable& t, int thread) {
  t.RefreshIfRequested();
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(t.Locate("ID", V(rowId(thread, i)), {})) << "thread " << thread << " row " << i;
    EXPECT_EQ(readBlob(t), blobText(thread, i, i % 3 == 0)) << "thread " << thread << " row " << i;
  }
  memtest::CheckTableInvariants(t);
}

// Each attached table is opened, used and closed on a thread of its own, the opening and closing
// one table at a time while the other tables are at work; the owner works on this thread.
TEST(Threads, AttachedTablesWriteBlobsOnTheirOwnThreadsWithoutLocking) {
  constexpr int kAttached = 3;
  constexpr int kThreads = kAttached + 1;
  TvrlMemTable owner;
  TvrlMemTable attached[kAttached];
  owner.FieldDefs().Add("ID", db::ftInteger);
  owner.FieldDefs().Add("THREAD", db::ftInteger);
  owner.FieldDefs().Add("N", db::ftInteger);
  owner.FieldDefs().Add("PIC", db::ftBlob);
  owner.SetAttachMaxCount(kThreads);
  for (TvrlMemTable& t : attached) t.SetAttachedTo(&owner);
  owner.Open();

  std::mutex turn;
  auto run = [&](TvrlCustomMemTable& t, int thread) {
    {
      std::lock_guard<std::mutex> one(turn);
      t.Open();
    }
    work(t, thread);
    checkOwnRows(t, thread);
    std::lock_guard<std::mutex> one(turn);
    t.Close();
  };
  std::vector<std::thread> pool;
  for (int k = 0; k < kAttached; ++k) pool.emplace_back(run, std::ref(attached[k]), k + 1);
  work(owner, 0);
  for (std::thread& th : pool) th.join();

  owner.Refresh();
  EXPECT_EQ(owner.RecordCount(), kRows * kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int i = 0; i < kRows; ++i) {
      ASSERT_TRUE(owner.Locate("ID", V(rowId(thread, i)), {})) << "thread " << thread << " row " << i;
      EXPECT_EQ(readBlob(owner), blobText(thread, i, i % 3 == 0)) << "thread " << thread << " row " << i;
    }
  }
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(owner));
}

}  // namespace
