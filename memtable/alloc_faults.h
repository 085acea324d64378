#pragma once
// Allocation faults on demand, so that tests can make the engine run out of memory at every
// point where it grows a table and check that nothing is left half-done.
//
// The engine's growth points (a record block, a var-length block, the store's record list, an
// index's reference list) ask AllocationFails() before they allocate and raise rtl::EOutOfMemory
// when it answers true, exactly as when the system refuses the memory. Unarmed, the question is one
// relaxed load and a branch that is never taken.
//
// Threads: the countdown is process-wide and atomic; tests arm it on one thread while no other
// thread uses an engine.
#include <atomic>
#include <cstdint>

namespace vrl {

namespace alloc_faults {
extern std::atomic<intptr_t> gCountdown;   // allocations to pass before one fails; 0: unarmed
bool Tick() noexcept;
}  // namespace alloc_faults

// Whether this allocation is to fail (the armed countdown reached it). Disarms after the failure.
inline bool AllocationFails() noexcept {
  return alloc_faults::gCountdown.load(std::memory_order_relaxed) != 0 && alloc_faults::Tick();
}

// Makes the `n`-th growth-point allocation from now fail (n >= 1); 0 disarms. Resets the count
// AllocationsPassed reports.
void FailAllocationAt(intptr_t n) noexcept;
// Growth-point allocations asked about since FailAllocationAt was last called (the failing one
// included).
intptr_t AllocationsPassed() noexcept;

}  // namespace vrl
