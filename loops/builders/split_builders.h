#ifndef KORVEX_LOOPS_BUILDERS_SPLIT_BUILDERS_H_
#define KORVEX_LOOPS_BUILDERS_SPLIT_BUILDERS_H_

#include <cstdint>
#include <optional>

#include "loops/buffers/memory_buffer.h"
#include "loops/nests/loop_nest.h"
#include "model/shapes/tensor_layout.h"

// Cutting a dimension loop by a factor, nests initialised from a buffer,
// walks shaped after a parameter buffer's layout or another buffer's
// region, and walks that read two source buffers alternately.
//
// A split appends its inner loop and returns the outer loop for the caller
// to append where it belongs. When the factor leaves a remainder the inner
// loop ends early on the last outer pass: its trigger is the placeholder -1
// until the outer loop (marked as a trigger) is appended. A factor that
// divides the extent sets no alternate end.

namespace korvex::tiles {

// The dimension to split (LoopPosition: 3 z, 4 x, 5 y, 6 batch; the plain
// split also takes 7 for z) and the factor.
struct LoopSplit {
  int32_t position = 0;
  std::optional<int32_t> factor;
};

// A nest whose generators cut dimension loops.
class SplittableLoopNest : public LoopNest {
 public:
  virtual NestLoop SplitDimensionLoop(const MemoryBuffer& buffer,
                                      const LoopSplit& split) = 0;
};

// Marks the outer loop with its position's kind; z splits in access
// elements of the factor.
class MarkingSplitLoopNest : public SplittableLoopNest {
 public:
  NestLoop SplitDimensionLoop(const MemoryBuffer& buffer,
                              const LoopSplit& split) override;
};

// Plain loops; a z split steps by the largest common divisor of the block
// and its remainder.
class PlainSplitLoopNest : public SplittableLoopNest {
 public:
  NestLoop SplitDimensionLoop(const MemoryBuffer& buffer,
                              const LoopSplit& split) override;
};

// Takes the buffer's address (which must be set), row width, element kind
// and element bytes, and address mode 1, keeping the nest's loops.
void CopyGeometry(LoopNest& nest, const MemoryBufferBase& buffer);
// Takes the buffer's address (which must be set), row width, element kind
// and element bytes, address mode 1, and nothing else.
void InitNestFromBuffer(LoopNest& nest, const MemoryBufferBase& buffer);
// Takes the buffer's start row (its address must be set), row width,
// element kind and element bytes, address mode 2, and nothing else.
void InitNestByRow(LoopNest& nest, const MemoryBufferBase& buffer);
// InitNestFromBuffer and attribute 16 := {v, v}, v the bytes of `count`
// elements or, without a count, of the slice's z extent (0 when empty).
void InitForBuffer(LoopNest& nest, const MemoryBuffer& buffer,
                   std::optional<int32_t> count = std::nullopt);
// InitNestFromBuffer, then the z, x, y, b loops with that z step.
void InitFromBuffer(LoopNest& nest, const MemoryBuffer& buffer, int32_t z_step);
// InitNestByRow, then the z, x, y, b loops with that z step, all in rows:
// the walk of a stream that addresses narrow memory by row.
void InitRowsFromBuffer(LoopNest& nest, const MemoryBuffer& buffer,
                        int32_t z_step);
// InitFromBuffer by whole rows and attribute 17 := {row width, row width}.
void InitWithAttribute17(LoopNest& nest, const MemoryBuffer& buffer);

// Inner "z" over `access` elements per step in blocks of the factor;
// returns outer "zz".
NestLoop SplitZLoop(LoopNest& nest, const MemoryBuffer& buffer, int32_t access,
                    const LoopSplit& split);
// The loop of one dimension (0 z once, 1 x, 2 y, 3 batch).
int AddDimensionLoop(LoopNest& nest, const MemoryBuffer& buffer, int dimension);
// A marking-split nest walking z in blocks of `block` elements accessed
// `access_bytes` at a time, "zz" directly outside dimension `position`.
void InitWithZBlocks(MarkingSplitLoopNest& nest, const MemoryBuffer& buffer,
                     int32_t access_bytes, int32_t block, int position);

// The narrow side of a copy of `slice` into the rows of `parameters`:
// blocks of c x m elements (c the elements of one of the buffer's lines,
// m the lines of its row that hold data), each block's m lines read c at
// a time, one block per pass of the outer "xx" loop, which carries the
// row transfer (kRowTransferKind): each pass fills one wide row.
void AddLoopsForSplit(LoopNest& nest, const MemoryBuffer& slice,
                      const TensorMemoryBuffer& parameters);
// The wide side of that copy: "row" over the buffer's rows, one row per
// block of the split, in the order the narrow side reads the blocks, so
// that block i lands in row i. The block is split by the same line and row
// sizes (c must divide m, as there), and the blocks must fit the buffer's
// rows; either failing is fatal.
void AddLoopsForMatmulOperand(LoopNest& nest,
                              const TensorMemoryBuffer& parameters,
                              const MemoryBuffer& operand);
void AddLoopsForRegion(LoopNest& nest, const MemoryBuffer& buffer,
                       const MemoryBuffer& other);
void AddLoopsForPattern(LoopNest& nest, const MemoryBuffer& buffer,
                        const TensorMemoryBuffer& parameters);
void AddLoopsWithAttribute17(LoopNest& nest, const MemoryBuffer& a,
                             const MemoryBuffer& b);

void AddSourceLoops(LoopNest& nest, const MemoryBuffer& lhs,
                    const MemoryBuffer& rhs, int32_t z_step, int32_t z_length);
void AddSourceBatchLoops(LoopNest& nest, const MemoryBuffer& lhs,
                         const MemoryBuffer& rhs, int32_t z_step,
                         int32_t z_length, const model::TensorBox& counts);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_SPLIT_BUILDERS_H_
