#include "rtl/hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace rtl {

char* MapHugeBlock(size_t bytes) {
  // Mapped one huge page over, then trimmed to the first aligned span.
  const size_t span = bytes + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (start > base) munmap(p, start - base);
  if (base + span > start + bytes) munmap(reinterpret_cast<void*>(start + bytes), base + span - (start + bytes));
  // Not advised as huge pages: see the header.
  return reinterpret_cast<char*>(start);
}

void UnmapHugeBlock(char* block, size_t bytes) noexcept { munmap(block, bytes); }

}  // namespace rtl
