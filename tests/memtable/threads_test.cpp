// Tables attached to one store, each used by its own thread at the same time: posts in pairs
// made atomic with Lock/Unlock, reads, searches, index switches, filters and refresh requests.
// Checked afterwards: no post lost, every table sees every row once refreshed, indexes whole.
// scripts/tsan runs these (Threads*) under ThreadSanitizer.
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

constexpr int kPairs = 80;

struct Worker {
  TvrlCustomMemTable* table;
  int thread;
  enum Kind { Plain, Indexed, Filtered } kind;
};

int rowId(int thread, int i, int k) { return thread * 100000 + 2 * i + k; }

// Posts kPairs pairs of rows, each pair under Lock/Unlock, reading in between.
void postAndRead(const Worker& w) {
  TvrlCustomMemTable& t = *w.table;
  for (int i = 0; i < kPairs; ++i) {
    t.Lock();
    for (int k = 0; k < 2; ++k) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(rowId(w.thread, i, k));
      t.FieldByName("THREAD")->SetAsInteger(w.thread);
      t.FieldByName("N")->SetAsInteger(i);
      t.Post();
    }
    t.Unlock();
    // Pairs are posted atomically: no table ever counts an odd number of rows.
    if (i % 5 == 0) {
      EXPECT_EQ(t.RecordCount() % 2, 0) << "thread " << w.thread;
    }
    if (i % 7 == 0) {
      EXPECT_TRUE(t.Locate("ID", V(rowId(w.thread, i, 1)), {})) << "thread " << w.thread;
    }
    if (i % 9 == 0) {
      EXPECT_EQ(t.Lookup("ID", V(rowId(w.thread, i, 0)), "N").AsInteger(), i);
    }
    if (i % 11 == 0) t.RefreshIfRequested();
    if (i % 13 == 0) {
      t.First();
      for (int s = 0; s < 5 && !t.Eof(); ++s) t.Next();
      t.Last();
      t.SetRecNo(1);
    }
    if (w.kind == Worker::Indexed && i % 17 == 0) t.SetIndexFieldNames(i % 34 == 0 ? "N;ID" : "THREAD;N");
    if (w.kind == Worker::Indexed && t.Engine().IndexFieldNames() == "THREAD;N") {
      EXPECT_TRUE(vrl::KeySearch(t).FindKey({V(w.thread), V(i)}));
    }
  }
}

// After every thread posted: what this table sees once refreshed.
void checkTable(const Worker& w, int threads) {
  TvrlCustomMemTable& t = *w.table;
  t.RefreshIfRequested();
  std::set<int> seen;
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++rows;
    seen.insert(t.FieldByName("ID")->AsInteger());
  }
  const int expected = w.kind == Worker::Filtered ? 2 * kPairs : 2 * kPairs * threads;
  EXPECT_EQ(rows, expected) << "thread " << w.thread;
  EXPECT_EQ(static_cast<int>(seen.size()), expected) << "thread " << w.thread;
  EXPECT_EQ(t.RecordCount(), expected);
  memtest::CheckTableInvariants(t);
}

TEST(Threads, AttachedTablesOnTheirOwnThreadsLoseNothingAndStayConsistent) {
  TvrlMemTable owner, b, c, d;
  owner.FieldDefs().Add("ID", db::ftInteger);
  owner.FieldDefs().Add("THREAD", db::ftInteger);
  owner.FieldDefs().Add("N", db::ftInteger);
  owner.SetAttachMaxCount(4);
  for (TvrlMemTable* t : {&b, &c, &d}) t->SetAttachedTo(&owner);
  owner.Open();
  owner.SetIndexFieldNames("ID");

  std::vector<Worker> workers = {{&owner, 0, Worker::Plain}, {&b, 1, Worker::Indexed}, {&c, 2, Worker::Filtered},
                                 {&d, 3, Worker::Plain}};
  const int threads = static_cast<int>(workers.size());
  std::barrier opened(threads), posted(threads), checked(threads);
  auto run = [&](const Worker& w) {
    TvrlCustomMemTable& t = *w.table;
    if (&t != &owner) {
      t.Open();   // the table belongs to this thread from here on
      if (w.kind == Worker::Filtered) {
        t.SetFilterText("THREAD = " + std::to_string(w.thread));
        t.SetFiltered(true);
        // An index with a scope test of its own: others' posts leave it dirty for this thread.
        vrl::Indexing(t).AddFilteredIndex("EVEN", "N", {}, kDefaultIndexStatuses, "N < 40", {}, {});
      }
    }
    opened.arrive_and_wait();
    postAndRead(w);
    posted.arrive_and_wait();
    checkTable(w, threads);
    checked.arrive_and_wait();
    if (&t != &owner) t.Close();
  };
  std::vector<std::thread> pool;
  for (size_t i = 1; i < workers.size(); ++i) pool.emplace_back(run, workers[i]);
  run(workers[0]);
  for (std::thread& th : pool) th.join();

  EXPECT_EQ(owner.Common().RecordCount(), 2 * kPairs * threads);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(owner));
}

// Another thread's post only notes a refresh for a table; the table's own thread applies it.
TEST(Threads, RefreshRequestsAreHandedToTheOwningThread) {
  TvrlMemTable owner, other;
  owner.FieldDefs().Add("ID", db::ftInteger);
  owner.SetAttachMaxCount(2);
  other.SetAttachedTo(&owner);
  owner.Open();
  std::atomic<int> told{0};
  other.OnRefreshRequest = [&](TvrlCustomMemTable* sender) {
    EXPECT_EQ(sender, &other);
    ++told;
  };
  std::barrier step(2);
  std::thread reader([&] {
    other.Open();
    EXPECT_TRUE(other.IsEmpty());
    step.arrive_and_wait();   // the owner posts
    step.arrive_and_wait();
    EXPECT_TRUE(other.RefreshRequested());
    EXPECT_TRUE(other.IsEmpty());   // nothing was written into this thread's buffers
    EXPECT_TRUE(other.RefreshIfRequested());
    EXPECT_FALSE(other.RefreshRequested());
    EXPECT_EQ(other.FieldByName("ID")->AsInteger(), 1);
    EXPECT_FALSE(other.RefreshIfRequested());
    other.Close();
  });
  step.arrive_and_wait();
  owner.AppendRecord({V(1)});
  EXPECT_EQ(told.load(), 1);
  step.arrive_and_wait();
  reader.join();
}

}  // namespace
