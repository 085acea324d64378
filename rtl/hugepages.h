#pragma once
// Large blocks straight from the system, aligned to and advised as huge pages where the system
// offers them. A table of a million rows then faults in a few hundred pages instead of tens of
// thousands (each fault is dear, above all in a virtual machine), and its memory goes back to the
// system as soon as the block is unmapped (the general allocator would keep such blocks in its
// heap after raising its mapping threshold).
#include <cstddef>

namespace rtl {

constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` of zeroed memory starting on a huge-page boundary, or null when the system refuses.
// Released only by UnmapHugeBlock with the same size.
char* MapHugeBlock(size_t bytes);
void UnmapHugeBlock(char* block, size_t bytes) noexcept;

}  // namespace rtl
