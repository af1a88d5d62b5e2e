#ifndef KORVEX_BENCH_ALLOCATION_COUNTER_H_
#define KORVEX_BENCH_ALLOCATION_COUNTER_H_

// The bytes a benchmark binary holds through operator new, for memory
// counters that do not depend on what the allocator keeps from the
// operating system. Linking allocation_counter.cc into a binary replaces
// its global operator new and delete; memory taken with malloc directly is
// not counted.

#include <cstdint>

namespace korvex::bench {

// Bytes allocated through operator new and not yet freed.
int64_t LiveAllocatedBytes();
// The most bytes live at once since the last reset.
int64_t PeakAllocatedBytes();
// Starts a new peak at the bytes live now.
void ResetPeakAllocatedBytes();

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_ALLOCATION_COUNTER_H_
