#pragma once
// Record memory: fixed-size blocks carved from large chunks, one pool per block size, shared by
// every store of the process. A table of a million rows makes a few hundred chunk allocations
// instead of a million small ones: appending costs no allocator call per record, the records of
// a table lie next to each other in the order they were made (scans and sorts walk memory the
// processor can prefetch), and no per-allocation header is paid.
//
// Every caller still sees one allocation per record: TvrlCommon::InternalAllocRecord and
// InternalFreeRecord are the only users, and a record carries the number of the pool it came from
// (TvrlRecord::Pool), so any store may free it. Blocks too large for pooling come from the
// general allocator (pool number 0).
//
// A pool gives its chunks back when its last block is released. Under AddressSanitizer a free
// block is poisoned until it is handed out again, so a record used after it was freed is still
// reported. LiveBlocks counts what is handed out and not returned, for leak checks in tests.
//
// Threads: every operation locks the pool it touches (the registry when a size is first seen).
// Errors: rtl::EOutOfMemory when memory runs out (or a test makes the allocation fail, see
// alloc_faults.h); nothing else throws.
#include <cstddef>
#include <cstdint>

namespace vrl {

class TvrlRecordPools {
public:
  // The pool for blocks of `size` bytes (made on first use), or 0 for sizes not pooled.
  static uint16_t PoolFor(size_t size);
  // A block of the pool's size (pool 0: `size` bytes from the general allocator).
  static void* Allocate(uint16_t pool, size_t size);
  // `count` such blocks into `out`, for a thread allocating beside another: the pool's lock is
  // taken once. All or none: a failure gives back what was taken and raises EOutOfMemory.
  static void AllocateMany(uint16_t pool, size_t size, void** out, size_t count);
  // Returns a block to the pool it came from.
  static void Release(void* block, uint16_t pool);
  // The pool for blocks of at least `size` bytes, `size` rounded up to one of a few size classes
  // (steps of 16 bytes up to 256, then eight steps per doubling, at most an eighth lost), or 0
  // for sizes not pooled. For blocks of many sizes (var-length values); lock-free once a class
  // has its pool. The usable size of a block of the class is at least `size`.
  static uint16_t ClassPoolFor(size_t size);
  // Blocks handed out and not yet returned, over every pool.
  static size_t LiveBlocks();
};

}  // namespace vrl
