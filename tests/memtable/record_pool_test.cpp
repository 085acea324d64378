// The record pools: blocks handed out, reused last in first out, given back with the last one; and
// a check over the whole test program that every record of every table was freed (records come
// from pools, where the leak checker cannot see a lost one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "memtable/memtable.h"
#include "memtable/alloc_faults.h"
#include "memtable/record_pool.h"
#include "rtl/exceptions.h"

namespace {

using namespace vrl;

TEST(RecordPools, BlocksAreReusedAndCountedUntilTheLastGoesBack) {
  const size_t before = TvrlRecordPools::LiveBlocks();
  const uint16_t pool = TvrlRecordPools::PoolFor(200);
  ASSERT_NE(pool, 0);
  EXPECT_EQ(TvrlRecordPools::PoolFor(200), pool);   // one pool per size
  EXPECT_NE(TvrlRecordPools::PoolFor(400), pool);
  EXPECT_EQ(TvrlRecordPools::PoolFor(1 << 20), 0);   // too large to pool: the general allocator

  std::vector<void*> blocks;
  for (int i = 0; i < 20000; ++i) {   // chunks of every kind, the last ones mapped as huge pages
    void* b = TvrlRecordPools::Allocate(pool, 200);
    std::memset(b, i & 0xFF, 200);   // the whole block is usable
    blocks.push_back(b);
  }
  for (size_t i = 1; i < blocks.size(); ++i) ASSERT_NE(blocks[i], blocks[i - 1]);
  for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(*static_cast<uint8_t*>(blocks[i]), i & 0xFF);
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before + 20000);
  void* last = blocks.back();
  TvrlRecordPools::Release(last, pool);
  EXPECT_EQ(TvrlRecordPools::Allocate(pool, 200), last);   // last in, first out
  for (void* b : blocks) TvrlRecordPools::Release(b, pool);
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before);

  void* big = TvrlRecordPools::Allocate(0, 1 << 20);
  TvrlRecordPools::Release(big, 0);
}

// Blocks taken many at once are distinct and counted, come back one by one, and a batch that
// cannot be had gives back what it took.
TEST(RecordPools, BlocksTakenManyAtOnceAreAllOrNone) {
  const size_t before = TvrlRecordPools::LiveBlocks();
  const uint16_t pool = TvrlRecordPools::PoolFor(176);
  std::vector<void*> blocks(3000);
  for (size_t i = 0; i < blocks.size(); i += 100) {
    TvrlRecordPools::AllocateMany(pool, 176, blocks.data() + i, 100);
    if (i == 1000)   // some back in between: the next batch takes them again
      for (size_t k = 950; k < 1000; ++k) TvrlRecordPools::Release(blocks[k], pool);
    if (i == 1000) TvrlRecordPools::AllocateMany(pool, 176, blocks.data() + 950, 50);
  }
  for (void* b : blocks) std::memset(b, 0x5A, 176);
  std::vector<void*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before + blocks.size());

  void* batch[40];
  FailAllocationAt(25);
  EXPECT_THROW(TvrlRecordPools::AllocateMany(pool, 176, batch, 40), rtl::EOutOfMemory);
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before + blocks.size());
  FailAllocationAt(3);
  EXPECT_THROW(TvrlRecordPools::AllocateMany(0, 20000, batch, 10), rtl::EOutOfMemory);   // not pooled
  FailAllocationAt(0);
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before + blocks.size());
  for (void* b : blocks) TvrlRecordPools::Release(b, pool);
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before);
}

TEST(RecordPools, RecordsOfAnEmptiedTableAreAllGivenBack) {
  const size_t before = TvrlRecordPools::LiveBlocks();
  {
    TvrlMemTable t;
    t.FieldDefs().Add("N", db::ftInteger);
    t.Open();
    for (int i = 0; i < 500; ++i) t.AppendRecord({i});
    EXPECT_GE(TvrlRecordPools::LiveBlocks(), before + 500);
    t.EmptyTable();
  }
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), before);
}

#if defined(__SANITIZE_ADDRESS__)
// Pooling must not hide a record used after it was freed: the freed block is poisoned.
TEST(RecordPoolsDeathTest, ARecordReadAfterItWasFreedIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const uint16_t pool = TvrlRecordPools::PoolFor(96);
        void* keep = TvrlRecordPools::Allocate(pool, 96);   // the pool stays alive
        auto* freed = static_cast<volatile uint8_t*>(TvrlRecordPools::Allocate(pool, 96));
        TvrlRecordPools::Release(const_cast<uint8_t*>(freed), pool);
        const uint8_t byte = freed[40];
        TvrlRecordPools::Release(keep, pool);
        std::printf("%d\n", byte);
      },
      "use-after-poison");
}
#endif

// After every test of this program: no record is left handed out.
class NoRecordLeftBehind : public ::testing::Environment {
public:
  void TearDown() override { EXPECT_EQ(TvrlRecordPools::LiveBlocks(), 0u) << "records were never freed"; }
};
const auto* const kLeakCheck = ::testing::AddGlobalTestEnvironment(new NoRecordLeftBehind);

}  // namespace
