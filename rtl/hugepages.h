#pragma once
// Large blocks straight from the system, aligned to huge pages, and their memory goes back to the
// system as soon as the block is unmapped (the general allocator would keep such blocks in its
// heap after raising its mapping threshold).
//
// They are not advised as huge pages (MADV_HUGEPAGE): where huge pages come only on request, a
// request takes a free 2 MiB run of memory, and in a virtual machine whose host takes back the
// memory its guest leaves free such runs are the ones the host no longer backs. Faulting one in
// then costs the host's work for every small page of it: a fresh process filling 128 MiB took
// 237 ms in advised huge pages against 42 ms in small pages (which come from memory freed
// recently, still backed), and a first load of a million rows 220 ms against 60 ms. Where the
// system uses huge pages for every mapping, the alignment still lets a block use them.
#include <cstddef>
#include <new>

namespace rtl {

constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` of zeroed memory starting on a huge-page boundary, or null when the system refuses.
// Released only by UnmapHugeBlock with the same size.
char* MapHugeBlock(size_t bytes);
void UnmapHugeBlock(char* block, size_t bytes) noexcept;

// An allocator for containers that grow large (a table's record list, an index's references):
// arrays of a huge page or more are mapped by MapHugeBlock, rounded up to whole huge pages;
// smaller ones come from the general allocator. Throws std::bad_alloc when memory runs out, as
// std::allocator does. The memory is not zeroed for the container's sake (the mapping happens to
// be).
template <typename T>
struct THugePageAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && alignof(T) <= kHugePage);
  using value_type = T;
  THugePageAllocator() noexcept = default;
  template <typename U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    char* block = MapHugeBlock(Mapped(bytes));
    if (!block) throw std::bad_alloc();
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) ::operator delete(p);
    else UnmapHugeBlock(reinterpret_cast<char*>(p), Mapped(bytes));
  }
  // Mapped blocks hold whole huge pages: asking for what they hold anyway costs nothing.
  static size_t Mapped(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

  template <typename U>
  bool operator==(const THugePageAllocator<U>&) const noexcept { return true; }
};

}  // namespace rtl
