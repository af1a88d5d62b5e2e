#ifndef KORVEX_LOOPS_BUILDERS_LAYER_LOOP_BUILDERS_H_
#define KORVEX_LOOPS_BUILDERS_LAYER_LOOP_BUILDERS_H_

#include <cstdint>
#include <optional>

#include "loops/buffers/memory_buffer.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/nests/loop_nest.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/tensor_layout.h"

// The loop-nest builders of the layer generators: parameter and
// partial-sum buffers, element-wise and normalisation walks, copies between
// the narrow memory and parameter-laid-out buffers, and the conversion of a
// compute traversal into a loop nest. For a tensor buffer T, "rows" are its
// required rows, "address rows" its lines, and it is double-buffered when
// its memory part holds two buffer copies.

namespace korvex::tiles {

// A nest whose row access is described by two values of its own. The copy
// nests between parameter-laid-out buffers are of this kind: their row
// access is the row bytes of the buffer they walk (ZOutPerRow x line_bytes)
// from its start.
struct RowAccessLoopNest : LoopNest {
  int32_t row_access_bytes = 0;
  int32_t row_access_start = 0;
};

// Every loop of the traversal, counted and marked for the tensor
// operation; alternate ends shorter than one step are dropped.
void FromTraversalLoops(LoopNest& nest, const TensorTraversalLoops& loops);
// Every loop of `source` as a counter of the same iterations; the nest
// takes over its attributes.
void AppendCounterLoops(LoopNest& nest, const LoopNest& source);

void AddRowLoop(LoopNest& nest, const MemoryBufferBase& buffer);
void AddStrideLoop(LoopNest& nest, const MemoryBufferBase& buffer,
                   int32_t count, int32_t step);
void AddIterLoop(LoopNest& nest, const model::TensorBox& box, int32_t divisor);
void AddBufferLoop(LoopNest& nest, const TensorMemoryBuffer& buffer);
void AddBufferLoopB(LoopNest& nest, const TensorMemoryBuffer& buffer,
                    int32_t step);
void AddBufferLoopC(LoopNest& nest, const TensorMemoryBuffer& buffer,
                    int32_t data_type, int32_t mode);
void AddOperandRowLoop(LoopNest& nest, const TensorMemoryBuffer& buffer,
                       const MemoryBuffer& box_buffer);
void AddBatchLoopB(LoopNest& nest, const MemoryBufferBase& buffer,
                   int32_t count);

void AddElementWiseLoops(LoopNest& nest, int32_t data_type,
                         const model::TensorBox& box, int32_t divisor,
                         int32_t count, bool zz_last);
void AddElementWiseInputLoops(LoopNest& nest, const model::TensorBox& box,
                              int32_t divisor, int32_t count, bool z_last);
void AddZiXYBLoops(LoopNest& nest, const LoopNest& source,
                   const MemoryBuffer& buffer);

// An optional y split of a copy: `rows` y positions per block, `count`
// blocks.
struct CopySplit {
  int32_t rows = 0;
  int32_t count = 0;
};
void AddCopyRowLoops(LoopNest& nest, const TensorMemoryBuffer& tensor,
                     const MemoryBuffer& buffer);
void AddCopyLoops(LoopNest& nest, const TensorMemoryBuffer& tensor,
                  const MemoryBuffer& buffer,
                  const std::optional<CopySplit>& split);
void AddCopyDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& source,
                              const TensorMemoryBuffer& destination,
                              int32_t bytes);
// The double-buffered copy of `bytes` between two tensor buffers of equal
// rows: by row over the one with the lower start row (the second on a
// tie), AddCopyDoubleBufferLoops from there.
// A copy nest by row over the buffer, without loops.
RowAccessLoopNest InitCopyByRow(const TensorMemoryBuffer& buffer);
RowAccessLoopNest InitForCopy(const TensorMemoryBuffer& first,
                              const TensorMemoryBuffer& second, int32_t bytes);
void AddXYBSliceLoops(LoopNest& nest, const TensorMemoryBuffer& source,
                      const TensorMemoryBuffer& destination,
                      const MemoryBuffer& buffer);

void AddParameterDoubleBufferLoops(LoopNest& nest,
                                   const TensorMemoryBuffer& buffer,
                                   int32_t step, int32_t bytes);
void AddPsumDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& buffer,
                              int32_t partials, int32_t passes, int32_t blocks);
void AddBatchYXDoubleBufferLoops(LoopNest& nest,
                                 const TensorMemoryBuffer& buffer, int32_t step,
                                 int32_t bytes, int32_t count);
void AddInnerOuterBufferLoops(LoopNest& nest, const TensorMemoryBuffer& buffer,
                              int32_t inner, int32_t outer);
void AddInnerOuterLoops(LoopNest& nest, int32_t offset, int32_t inner,
                        int32_t outer);
void InitWithAttribute17ForBuffer(RowAccessLoopNest& nest,
                                  const TensorMemoryBuffer& buffer,
                                  const MemoryBuffer& box_buffer);
// The buffer once over by its elements (AddBufferLoop) from its address,
// a row access taking a row's lines; attribute 17 from its layout.
void InitBufferLoop(RowAccessLoopNest& nest, const TensorMemoryBuffer& buffer);
// The buffer's rows by `step` bytes (the operation's position loop),
// `count` times over, from its address; attribute 17 from its layout (the
// z_out lines of a row and of the tensor's last row).
void InitRepeatedBuffer(LoopNest& nest, const TensorMemoryBuffer& buffer,
                        int32_t step, int32_t count);
// The same with the buffer's rows by whole lines (AddBufferLoopC, with a
// "bb" loop over the line's elements in `mode` 2 for two-byte data).
void InitRepeatedBufferC(LoopNest& nest, const TensorMemoryBuffer& buffer,
                         int32_t data_type, int32_t mode, int32_t count);
// The double-buffered buffer read half by half (AddBatchYXDoubleBufferLoops:
// `step` bytes at a time, `bytes` per pass, `count` passes), from its
// address; attribute 17 from its layout.
void InitBatchYXDoubleBuffer(LoopNest& nest, const TensorMemoryBuffer& buffer,
                             int32_t step, int32_t bytes, int32_t count);
void AddXYBLoops(LoopNest& nest, const TensorMemoryBuffer& buffer,
                 const MemoryBuffer& box_buffer, int32_t step, int32_t end,
                 bool double_buffered);
void AddZziXYBLoop(LoopNest& nest, const TensorMemoryBuffer& buffer,
                   const MemoryBuffer& box_buffer);
void AddZOutDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& buffer,
                              const MemoryBuffer& box_buffer, bool x_rows,
                              int32_t repeat);

// "row" over the first `rows` rows of each of `count` blocks `step` rows
// apart ("zo"): the copy of a buffer's leading rows per z-out block, as the
// scale and bias rows of a parameter buffer are read.
void AddRowZoLoops(LoopNest& nest, const TensorMemoryBuffer& buffer,
                   int32_t rows, int32_t step, int32_t count);
void AddOuterRowLoop(LoopNest& nest, const TensorMemoryBuffer& buffer,
                     int32_t rows_per_block);

// Walks with a prologue: b rows form a block, c blocks a z_out group, d
// groups the walk, each group walked e times, a rows of prologue per group.
// Applied to a nest without loops.
void AddZOutXyOutLoops(LoopNest& nest, const MemoryBufferBase& prologue,
                       const TensorMemoryBuffer& buffer, int32_t a, int32_t b,
                       int32_t c, int32_t d, int32_t e, bool source);
void AddInnermostXYOutZZOutLoops(LoopNest& nest, int32_t a, int32_t b,
                                 int32_t c, int32_t d, int32_t e);
// The parameter walk of the convolution generator: one sync block per
// step, alternating between the halves of a double-buffered buffer (each
// half at least one sync block); a single buffer holds exactly one.
void AddSyncBlockLoops(LoopNest& nest, const MemoryBufferBase& prologue,
                       const TensorMemoryBuffer& buffer,
                       const PackedParameterLayout& layout,
                       std::optional<int32_t> z_out_count);

// The parameter stream of a layer: a copy nest over the parameter buffer
// (row addresses) that walks the packed parameters either in z-in blocks
// (several sync blocks loaded several times; the row bytes `value` become
// the nest's access bytes) or as one double-buffered run of rows: the whole
// layout, or with `whole_rows` the parameter rows once per load.
class ParameterLoopNest : public LoopNest {
 public:
  ParameterLoopNest(const MemoryBufferBase& buffer,
                    const PackedParameterLayout& layout, int32_t value,
                    bool whole_rows);
};

// One "row" loop over `bytes` in the buffer's rows (rounded up).
void AddRowLoop(LoopNest& nest, const MemoryBufferBase& buffer, int32_t bytes);
// The loops of a scale/bias stream of `bytes` per z-out position into the
// scale buffer, the bias buffer, or both one after the other (at least one
// of them); the rows of each buffer are counted in pairs (an odd count is
// fatal).
void AddScaleBiasLoops(LoopNest& nest, const MemoryBufferBase* scale,
                       const MemoryBufferBase* bias, int32_t bytes,
                       int32_t z_out_count);
// `rows` rows per z-out position, `groups` times.
void AddRowsLoop(LoopNest& nest, const MemoryBufferBase& buffer, int32_t rows,
                 int32_t z_out_count, int32_t groups);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_LAYER_LOOP_BUILDERS_H_
