// A pool whose free stack held the blocks of a large table (hundreds of thousands) and was emptied
// again by the next one gives the stack's pages back. The blocks that stayed handed out meanwhile
// keep their contents, and the stack fills and empties again as before, one block at a time and
// many at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "memtable/record_pool.h"

namespace {

using vrl::TvrlRecordPools;

// More blocks than the stack holds before its pages are worth giving back (2 MiB of addresses).
constexpr size_t kBlocks = 600000;
// A block size of its own, so that no other test's blocks share the pool.
constexpr size_t kSize = 208;

void Stamp(void* block, size_t i) { std::memcpy(block, &i, sizeof i); }
size_t StampOf(const void* block) {
  size_t i;
  std::memcpy(&i, block, sizeof i);
  return i;
}

TEST(RecordPoolReuse, ALargeStackEmptiedTwiceKeepsTheBlocksInUseAndHandsOutEachFreeOneOnce) {
  const uint16_t pool = TvrlRecordPools::PoolFor(kSize);
  ASSERT_NE(pool, 0);
  const size_t liveBefore = TvrlRecordPools::LiveBlocks();
  std::vector<void*> blocks(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks[i] = TvrlRecordPools::Allocate(pool, kSize);
    Stamp(blocks[i], i);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Every odd block goes back, then as many are taken again (half one by one, half at once):
    // the stack empties.
    for (size_t i = 1; i < kBlocks; i += 2) TvrlRecordPools::Release(blocks[i], pool);
    ASSERT_EQ(TvrlRecordPools::LiveBlocks(), liveBefore + kBlocks / 2);
    const size_t half = kBlocks / 4;
    std::vector<void*> taken(kBlocks / 2);
    for (size_t k = 0; k < half; ++k) taken[k] = TvrlRecordPools::Allocate(pool, kSize);
    TvrlRecordPools::AllocateMany(pool, kSize, taken.data() + half, taken.size() - half);
    ASSERT_EQ(TvrlRecordPools::LiveBlocks(), liveBefore + kBlocks);
    // The blocks taken are the ones given back, each once; the even ones kept what they held.
    const std::set<void*> odd = [&] {
      std::set<void*> s;
      for (size_t i = 1; i < kBlocks; i += 2) s.insert(blocks[i]);
      return s;
    }();
    ASSERT_EQ(std::set<void*>(taken.begin(), taken.end()), odd);
    for (size_t i = 0; i < kBlocks; i += 2) ASSERT_EQ(StampOf(blocks[i]), i) << "block " << i;
    for (size_t k = 0; k < taken.size(); ++k) blocks[2 * k + 1] = taken[k];
    for (size_t i = 1; i < kBlocks; i += 2) Stamp(blocks[i], i);
  }
  for (void* b : blocks) TvrlRecordPools::Release(b, pool);
  EXPECT_EQ(TvrlRecordPools::LiveBlocks(), liveBefore);
}

}  // namespace
