#ifndef KORVEX_LOOPS_BUILDERS_BUILDER_SUPPORT_H_
#define KORVEX_LOOPS_BUILDERS_BUILDER_SUPPORT_H_

#include <cstdint>
#include <string>

#include "loops/buffers/memory_buffer.h"
#include "loops/nests/loop_nest.h"

// The shared notation of the loop-nest builders: extents and offsets of a
// buffer's slice inside its allocation, and appending one loop at a time.
// Every broken precondition is a fatal check.

namespace korvex::tiles::builders_internal {

// Box dimensions.
inline constexpr int kZ = 0;
inline constexpr int kX = 1;
inline constexpr int kY = 2;
inline constexpr int kB = 3;

// ext of the allocated and of the slice interval of box dimension d.
int64_t BoxExtent(const MemoryBuffer& b, int d);
int64_t SliceExtent(const MemoryBuffer& b, int d);
// sl_d.first - box_d.first, which must not be negative.
int64_t Offset(const MemoryBuffer& b, int d);
// The product of the five slice extents, and that times element bytes.
int64_t Elements(const MemoryBuffer& b);
int64_t Bytes(const MemoryBuffer& b);

// a / b when b divides a (fatal otherwise).
int64_t Exact(int64_t a, int64_t b);
int32_t Narrow(int64_t value);

// Appends name [begin, end) step s with the given addressing and kinds and
// returns its index.
int Append(LoopNest& nest, const std::string& name, int64_t begin, int64_t end,
           int64_t step, bool addressed, std::initializer_list<int> kinds = {});
// The same, addressed unless the nest's address mode is 3.
int AppendDefault(LoopNest& nest, const std::string& name, int64_t begin,
                  int64_t end, int64_t step,
                  std::initializer_list<int> kinds = {});

// The dimension loop of d (1 x, 2 y, 3 batch) over the slice, strides
// built from `unit` and the allocated extents below d.
int AppendDimension(LoopNest& nest, const MemoryBuffer& b, int d, int64_t unit,
                    const std::string& name, bool addressed,
                    std::initializer_list<int> kinds = {});
// unit x the product of the allocated extents of the dimensions below d.
int64_t DimensionStride(const MemoryBuffer& b, int d, int64_t unit);

}  // namespace korvex::tiles::builders_internal

#endif  // KORVEX_LOOPS_BUILDERS_BUILDER_SUPPORT_H_
