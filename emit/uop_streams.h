#ifndef KORVEX_EMIT_UOP_STREAMS_H_
#define KORVEX_EMIT_UOP_STREAMS_H_

#include <cstdint>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "tiles/program/uop_builder.h"

// Streams the primitives build loop by loop: a builder over an emptied
// stream whose loops add to `base`.

namespace korvex::emit {

inline tiles::UopBuilder StreamBuilder(const ChipConfig& config, int32_t base,
                                       isa::TtuConfigProto& stream) {
  stream.Clear();
  tiles::TensorTraversalLoops start;
  start.base = base;
  return tiles::UopBuilder(&config, start, 0, &stream);
}

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_UOP_STREAMS_H_
