#ifndef KORVEX_EMIT_UOP_STREAMS_H_
#define KORVEX_EMIT_UOP_STREAMS_H_

#include <algorithm>
#include <cstdint>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "tiles/instructions/uop_builder.h"

// Streams the primitives build loop by loop: a builder over an emptied
// stream whose loops add to `base`.

namespace korvex::emit {

// The most loops a stream of the chip holds: completion pads every stream
// to its unit's count, so its loop list is sized for that once.
inline int32_t MostStreamLoops(const ChipConfig& config) {
  const TraversalLoopConfig& l = config.isa_field_widths();
  return std::max({l.scalar_loop_count(), l.tile_dma_loop_count(),
                   l.tensor_operand_loop_count(),
                   l.narrow_memory_dma_loop_count(), l.mesh_dma_loop_count(),
                   l.global_index_loop_count()});
}

inline tiles::UopBuilder StreamBuilder(const ChipConfig& config, int32_t base,
                                       isa::TtuConfigProto& stream) {
  stream.Clear();
  stream.mutable_loops()->Reserve(MostStreamLoops(config));
  tiles::TensorTraversalLoops start;
  start.base = base;
  return tiles::UopBuilder(&config, start, 0, &stream);
}

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_UOP_STREAMS_H_
