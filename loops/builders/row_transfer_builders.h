#ifndef KORVEX_LOOPS_BUILDERS_ROW_TRANSFER_BUILDERS_H_
#define KORVEX_LOOPS_BUILDERS_ROW_TRANSFER_BUILDERS_H_

#include <cstdint>
#include <optional>

#include "loops/buffers/memory_buffer.h"
#include "loops/nests/loop_nest.h"

// Loop families of row transfers between the narrow and wide memories, the
// ring and the mesh: an innermost row loop whose access size is attribute
// 16, the dimension loops left after contiguous dimensions merge into the
// row run, repeat and replicate loops, narrow slices written into
// parameter-shaped wide buffers, and the prologue of a nest.

namespace korvex::tiles {

// The transfer shape a finished nest describes.
struct TtuTransferShape {
  int32_t rows = 0;
  int32_t count = 0;
  int32_t last_rows = 0;
  int32_t last_count = 0;
  int32_t outer_count = 1;
};

// The nest of the ring-transfer generators; the ring emitter copies the
// three step counts into its instruction.
struct RingLoopNest : LoopNest {
  int32_t steps_before = 0;
  int32_t steps_within = 0;
  int32_t steps_after = 0;
};

// Narrow-to-wide y blocking: `length` rows per block, `pitch` y positions
// between blocks, `count` blocks.
struct YBlocking {
  int32_t length = 0;
  int32_t pitch = 0;
  int32_t count = 0;
};

void AddSourceTileLoops(LoopNest& nest, const MemoryBuffer& buffer,
                        int32_t row_step, std::optional<int32_t> source_tiles,
                        bool unaddressed, bool mark_y);
void AddInnermostRepeatBatchLoops(LoopNest& nest, const MemoryBuffer& buffer,
                                  int32_t row_step,
                                  const TtuTransferShape& shape);
void AddInnermostBatchLoops(LoopNest& nest, const MemoryBuffer& buffer,
                            int32_t row_step);
TtuTransferShape TtuLoopShape(const LoopNest& nest);
void AddDummyLoop(RingLoopNest& nest, const MemoryBuffer& buffer, int32_t rows,
                  int32_t bytes, int32_t step_index);
void AddPartialReplicateLoops(LoopNest& nest, const MemoryBuffer& buffer,
                              int32_t size, int32_t rows, int32_t count);
// The narrow side of a narrow slice written into a parameter-shaped wide
// buffer: by row over the narrow buffer, its plain slice loops when each
// wide row takes whole rows of it (and `always_partial` is false), else
// the partial, replicate and row loops.
LoopNest InitPartialReplicate(const MemoryBuffer& narrow,
                              const TensorMemoryBuffer& wide,
                              bool always_partial);
void AddRepeatPartialLoops(LoopNest& nest, const MemoryBuffer& buffer,
                           int32_t rows, int32_t size, int32_t count);
// The narrow side of a copy into a parameter-shaped wide buffer repeated
// `count` times, `rows` narrow rows per step: by row over the narrow
// buffer, its innermost and batch loops and a "repeat" loop when each wide
// row is filled, else the repeat-partial loops; attribute 16 := rows x
// row width.
LoopNest InitForRepeatedCopy(const MemoryBuffer& narrow, int32_t rows,
                             const TensorMemoryBuffer& wide, int32_t count);
// The narrow side of a copy of per-position values into a wide buffer
// whose rows are not full: by row over `narrow` (its z slice one whole
// row), each row repeated over one slice of `wide` (its slice bytes times
// its line bytes), the whole `count` times. Fatal when that slice fills a
// wide row.
LoopNest InitForPartialRowRepeat(const MemoryBuffer& narrow,
                                 const TensorMemoryBuffer& wide, int32_t count);
// The narrow side of a move between a narrow slice and a parameter-shaped
// wide buffer, its batch loops included: the slice's rows in the order the
// wide rows take them, optionally in y blocks.
void AddNarrowToWideLoops(LoopNest& nest, const MemoryBuffer& source,
                          const TensorMemoryBuffer& wide,
                          const std::optional<YBlocking>& y_blocking);
void AddNarrowToWideRepeatLoops(LoopNest& nest, const MemoryBuffer& source,
                                const TensorMemoryBuffer& wide, int32_t count);
void AddParameterBatchLoops(LoopNest& nest, const MemoryBuffer& source,
                            const TensorMemoryBuffer& parameters,
                            int32_t count);
void AddInnermostXYOutZZOutLoopsB(LoopNest& nest, int32_t rows_before,
                                  int32_t a, int32_t bytes, int32_t b,
                                  int32_t count, int32_t xy_count,
                                  int32_t step);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_ROW_TRANSFER_BUILDERS_H_
