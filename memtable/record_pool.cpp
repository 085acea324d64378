// TvrlRecordPools: fixed-size record blocks carved from chunks (see record_pool.h).
#include "memtable/record_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "memtable/alloc_faults.h"
#include "rtl/exceptions.h"
#include "rtl/hugepages.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VRL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VRL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VRL_POISON(p, n) ((void)(p), (void)(n))
#define VRL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vrl {

namespace {

// Blocks above this size are rare (records of very wide tables) and come from the allocator.
constexpr size_t kLargestPooledBlock = 16 * 1024;
constexpr size_t kFirstChunkBlocks = 64;
constexpr size_t kLargestChunkBytes = size_t{4} << 20;
// Chunks from this size on are mapped (mapChunk), in whole pages; smaller ones come from malloc.
constexpr size_t kMappedChunk = size_t{2} << 20;
constexpr size_t kPage = 4096;

// A pool's lock: held for a few instructions per block, so a plain spin lock costs less than a
// mutex's two calls and two atomic operations. A waiter spins a little first (the holder is
// usually done within that), then yields while the holder runs (a pool that gives its chunks
// back holds it for the unmapping): a yield is a system call, dear in a virtual machine.
class SpinLock {
public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spin = 0; spin < kSpins && locked_.load(std::memory_order_relaxed); ++spin) pause();
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
  static constexpr int kSpins = 256;
  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> locked_{false};
};

// A large chunk is mapped straight from the system (it goes back when unmapped) in ordinary pages,
// faulted in as one step when it is mapped. Huge pages were tried: in a fresh process, where a
// user meets a large load or append first, the system often has to find and clear each 2 MiB page
// on the fault (a million records took twice as long as with ordinary pages), and a table's
// records are written in order, so prefaulting the chunk saves the page faults as well.
char* mapChunk(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}
void unmapChunk(char* chunk, size_t bytes) noexcept { munmap(chunk, bytes); }

class Pool {
public:
  explicit Pool(size_t blockSize) : blockSize_(blockSize) {}
  ~Pool() { releaseChunks(); }

  void* allocate() {
    std::lock_guard<SpinLock> lock(lock_);
    void* block = take();
    // Returned blocks lie anywhere and are rarely cached: the one handed out a few steps on is
    // fetched while the caller fills this one, so that a run of allocations (a load) does not
    // wait on each. (A taker of many blocks at once fetches its own as it uses them.)
    if (free_.size() > kFetchAhead) __builtin_prefetch(free_[free_.size() - 1 - kFetchAhead], 1);
    ++live_;
    return block;
  }

  // `count` blocks under one lock; `done` counts those handed out so far, also when growing fails.
  void allocateMany(void** out, size_t count, size_t& done) {
    std::lock_guard<SpinLock> lock(lock_);
    for (; done < count; ++done) {
      out[done] = take();
      ++live_;
    }
  }

  void release(void* block) {
    std::lock_guard<SpinLock> lock(lock_);
    if (--live_ == 0) {
      // The last block is back: the memory goes back too (an emptied table keeps nothing).
      releaseChunks();
      return;
    }
    free_.push_back(block);   // within the capacity grow() made: cannot allocate
    freeHigh_ = std::max(freeHigh_, free_.size());
    VRL_POISON(block, blockSize_);
  }

  size_t live() {
    std::lock_guard<SpinLock> lock(lock_);
    return live_;
  }
  size_t blockSize() const { return blockSize_; }

private:
  // A returned block, else the next untouched one; the lock is held. The free blocks are a stack
  // of addresses, not a chain through the blocks, so that finding the next one never waits on
  // memory, and a batch is taken without touching its blocks.
  void* take() {
    void* block;
    if (!free_.empty()) {
      block = free_.back();
      free_.pop_back();
      if (free_.empty() && freeHigh_ >= kDroppedFreeStack) dropFreeStackPages();
    } else {
      if (next_ == end_) grow();
      block = next_;
      next_ += blockSize_;
    }
    VRL_UNPOISON(block, blockSize_);
    return block;
  }

  void grow() {
    const size_t blocks = chunks_.empty() ? kFirstChunkBlocks
                                          : std::min(lastBlocks_ * 2, std::max<size_t>(kLargestChunkBytes / blockSize_, 1));
    size_t bytes = blocks * blockSize_;
    const bool mapped = bytes >= kMappedChunk;
    if (mapped) bytes = (bytes + kPage - 1) / kPage * kPage;
    // Room in the free stack for every block there will be, so that a release never allocates.
    const size_t carved = carved_ + bytes / blockSize_;
    if (free_.capacity() < carved) free_.reserve(std::max(carved, free_.capacity() * 3 / 2));
    chunks_.reserve(chunks_.size() + 1);
    char* chunk = mapped ? mapChunk(bytes) : static_cast<char*>(std::malloc(bytes));
    if (!chunk) rtl::OutOfMemoryError();
    chunks_.emplace_back(chunk, bytes);
    lastBlocks_ = blocks;
    next_ = chunk;
    end_ = chunk + bytes / blockSize_ * blockSize_;
    carved_ = carved;
    VRL_POISON(chunk, bytes);
  }

  // The free stack of a large table that was freed and whose blocks were all taken again (a table
  // loaded anew) would keep its pages for nothing, eight bytes for each of those blocks: they go
  // back to the system, and come back zeroed when the stack fills again. Only after that many
  // blocks came back and went out again, so that a table posting and deleting a record at a time
  // never makes the call.
  void dropFreeStackPages() noexcept {
    freeHigh_ = 0;
    const size_t bytes = free_.capacity() * sizeof(void*);
    // From a huge page on, the stack is a mapping of its own (THugePageAllocator), page-aligned.
    if (bytes < rtl::kHugePage) return;
    madvise(free_.data(), bytes / kPage * kPage, MADV_DONTNEED);
  }

  void releaseChunks() {
    for (auto [c, bytes] : chunks_) {
      VRL_UNPOISON(c, bytes);
      if (bytes >= kMappedChunk) unmapChunk(c, bytes);
      else std::free(c);
    }
    chunks_.clear();
    TFreeStack().swap(free_);
    freeHigh_ = 0;
    next_ = end_ = nullptr;
    lastBlocks_ = 0;
    carved_ = 0;
  }

  static constexpr size_t kFetchAhead = 2;
  static constexpr size_t kDroppedFreeStack = rtl::kHugePage / sizeof(void*);
  const size_t blockSize_;
  SpinLock lock_;
  std::vector<std::pair<char*, size_t>> chunks_;
  size_t lastBlocks_ = 0;
  size_t carved_ = 0;      // blocks the chunks hold
  char* next_ = nullptr;   // the untouched rest of the newest chunk
  char* end_ = nullptr;
  using TFreeStack = std::vector<void*, rtl::THugePageAllocator<void*>>;
  TFreeStack free_;           // returned blocks, last in first out
  size_t freeHigh_ = 0;       // the most free_ held since its pages were last dropped
  size_t live_ = 0;
};

// Pools live for the whole process and never move, so a pool is reached by its number without a
// lock: the number was published under the registry lock before anyone could hold it.
constexpr size_t kMaxPools = 4096;

struct Registry {
  std::mutex mutex;
  size_t count = 0;
  std::atomic<Pool*> pools[kMaxPools] = {};   // pool n is pools[n - 1]
};

Registry& registry() {
  static Registry* r = new Registry;   // outlives every store, also those destroyed at exit
  return *r;
}

Pool& pool(uint16_t n) { return *registry().pools[static_cast<size_t>(n) - 1].load(std::memory_order_acquire); }

}  // namespace

uint16_t TvrlRecordPools::PoolFor(size_t size) {
  if (size == 0 || size > kLargestPooledBlock) return 0;
  // Blocks hold pointers (the free list) and records hold pointer-size fields: keep them aligned.
  size = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (size_t i = 0; i < r.count; ++i)
    if (r.pools[i].load(std::memory_order_relaxed)->blockSize() == size) return static_cast<uint16_t>(i + 1);
  if (r.count >= kMaxPools) return 0;
  r.pools[r.count].store(new Pool(size), std::memory_order_release);
  return static_cast<uint16_t>(++r.count);
}

namespace {

// Size classes of ClassPoolFor: 16-byte steps up to 256 bytes, then eight steps per power of two
// up to kLargestPooledBlock.
constexpr size_t kClassStep = 16;
constexpr size_t kSmallClassLimit = 256;

size_t classIndex(size_t size, size_t& classSize) {
  if (size <= kSmallClassLimit) {
    classSize = (size + kClassStep - 1) / kClassStep * kClassStep;
    return classSize / kClassStep - 1;   // 0 .. 15
  }
  const int log = std::bit_width(size - 1) - 1;          // 2^log < size <= 2^(log + 1)
  const size_t step = (size_t{1} << log) / 8;
  const size_t k = (size - (size_t{1} << log) + step - 1) / step;   // 1 .. 8
  classSize = (size_t{1} << log) + k * step;
  return kSmallClassLimit / kClassStep + static_cast<size_t>(log - 8) * 8 + (k - 1);
}

constexpr size_t kClassCount = kSmallClassLimit / kClassStep + 8 * 6;   // up to 2^14 = 16 KiB
std::atomic<uint16_t> gClassPools[kClassCount] = {};

}  // namespace

uint16_t TvrlRecordPools::ClassPoolFor(size_t size) {
  if (size == 0 || size > kLargestPooledBlock) return 0;
  size_t classSize = 0;
  const size_t k = classIndex(size, classSize);
  if (const uint16_t n = gClassPools[k].load(std::memory_order_acquire)) return n;
  const uint16_t n = PoolFor(classSize);   // the same pool for the same size, whoever asks first
  gClassPools[k].store(n, std::memory_order_release);
  return n;
}

void* TvrlRecordPools::Allocate(uint16_t n, size_t size) {
  if (AllocationFails()) rtl::OutOfMemoryError();
  if (n == 0) {
    void* block = ::operator new(size, std::nothrow);
    if (!block) rtl::OutOfMemoryError();
    return block;
  }
  return pool(n).allocate();
}

void TvrlRecordPools::AllocateMany(uint16_t n, size_t size, void** out, size_t count) {
  size_t done = 0;
  try {
    if (n == 0) {
      for (; done < count; ++done) out[done] = Allocate(0, size);
      return;
    }
    for (size_t i = 0; i < count; ++i)
      if (AllocationFails()) rtl::OutOfMemoryError();
    pool(n).allocateMany(out, count, done);
  } catch (...) {
    for (size_t i = 0; i < done; ++i) Release(out[i], n);
    throw;
  }
}

void TvrlRecordPools::Release(void* block, uint16_t n) {
  if (!block) return;
  if (n == 0) {
    ::operator delete(block);
    return;
  }
  pool(n).release(block);
}

size_t TvrlRecordPools::LiveBlocks() {
  Registry& r = registry();
  size_t count;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    count = r.count;
  }
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) n += r.pools[i].load(std::memory_order_acquire)->live();
  return n;
}

// ---- Allocation faults (alloc_faults.h) -------------------------------------------------------------

namespace alloc_faults {
std::atomic<intptr_t> gCountdown{0};
namespace {
std::atomic<intptr_t> gPassed{0};
}
bool Tick() noexcept {
  gPassed.fetch_add(1, std::memory_order_relaxed);
  if (gCountdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
  return true;   // the countdown is 0 now: unarmed again
}
}  // namespace alloc_faults

void FailAllocationAt(intptr_t n) noexcept {
  alloc_faults::gPassed.store(0, std::memory_order_relaxed);
  alloc_faults::gCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

intptr_t AllocationsPassed() noexcept { return alloc_faults::gPassed.load(std::memory_order_relaxed); }

}  // namespace vrl
