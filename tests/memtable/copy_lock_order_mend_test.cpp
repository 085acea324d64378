// Two threads load from one store into another in opposite directions at the same time, through
// tables attached to the two stores: a load that holds both stores' locks while it reads must
// take them in the same order on both threads, or the two wait for each other for ever. The
// test waits a generous while and fails (leaving the stuck threads behind) rather than hang.
// scripts/tsan runs it under ThreadSanitizer, whose lock-order check also sees an inversion that
// happened not to block.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "check_invariants.h"
#include "memtable/copying.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;

constexpr int kRows = 20;       // each store's rows before the loads
constexpr int kLoads = 150;     // loads per thread
constexpr int kLoadLimit = 4;   // rows per load

// A store (its owner) with two attached tables: one the source of a load on one thread, one the
// destination of a load on the other.
struct TStore {
  TvrlMemTable owner, source, destination;
  explicit TStore(int base) {
    owner.FieldDefs().Add("ID", db::ftInteger);
    owner.FieldDefs().Add("N", db::ftInteger);
    owner.SetAttachMaxCount(3);
    source.SetAttachedTo(&owner);
    destination.SetAttachedTo(&owner);
    owner.Open();
    for (int i = 0; i < kRows; ++i) owner.AppendRecord({base + i, i});
  }
};

struct TStores {
  TStore a{0}, b{100000};
};

// On this thread: opens `from` and `into`, then loads the first rows of `from` into `into`
// kLoads times.
void loadRepeatedly(TvrlMemTable& from, TvrlMemTable& into) {
  from.Open();
  into.Open();
  into.SetLoadLimit(kLoadLimit);
  for (int i = 0; i < kLoads; ++i) Copying(into).LoadFromDataSet(&from, {CO::mtcpoAppend}, "");
  from.Close();
  into.Close();
}

TEST(CopyLockOrder, LoadsInOppositeDirectionsBetweenTwoStoresBothFinish) {
  // Held by the threads too: a thread that never finishes keeps what it uses.
  auto stores = std::make_shared<TStores>();
  ASSERT_FALSE(stores->a.owner.Common().Standalone());
  auto run = [stores](TvrlMemTable& from, TvrlMemTable& into) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([stores, done, &from, &into] {
      try {
        loadRepeatedly(from, into);
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    return std::make_pair(std::move(worker), std::move(finished));
  };
  auto [aToB, aToBDone] = run(stores->a.source, stores->b.destination);
  auto [bToA, bToADone] = run(stores->b.source, stores->a.destination);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const bool finished = aToBDone.wait_until(deadline) == std::future_status::ready &&
                        bToADone.wait_until(deadline) == std::future_status::ready;
  if (!finished) {
    aToB.detach();
    bToA.detach();
    FAIL() << "the two loads are still waiting for each other";
  }
  aToB.join();
  bToA.join();
  EXPECT_NO_THROW(aToBDone.get());
  EXPECT_NO_THROW(bToADone.get());
  for (TStore* s : {&stores->a, &stores->b}) {
    EXPECT_EQ(s->owner.Common().RecordCount(), kRows + kLoads * kLoadLimit);
    s->owner.Refresh();
    EXPECT_EQ(s->owner.RecordCount(), kRows + kLoads * kLoadLimit);
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(s->owner));
  }
}

}  // namespace
