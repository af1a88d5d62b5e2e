#ifndef KORVEX_CODEGEN_MOVEMENT_OBJECT_MEMORY_BUFFER_H_
#define KORVEX_CODEGEN_MOVEMENT_OBJECT_MEMORY_BUFFER_H_

// The narrow-memory buffer that a tensor-graph object occupies on its tile,
// as the move planners hand it to the movement emitters.

#include <cstdint>

#include "config/chip_config.pb.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// A plain buffer over `region` at `address`: the allocation is the
// bounding box of the region's box, the slice the region's bounding box.
// An invalid region gives empty boxes (the address is kept); a valid one
// without a complete box is fatal, as is a slice outside the allocation.
model::MemoryBuffer MakePlainMemoryBuffer(int32_t row_width, int32_t data_type,
                                          const model::Region& region,
                                          int32_t address);

// The object's buffer in narrow rows of the chip: 4-byte elements give data
// type 2, 2-byte ones 1, all others 0; the object's box is kept only when
// all its intervals are non-empty.
model::MemoryBuffer ObjectMemoryBuffer(const ChipConfig& config,
                                       const tiles::TensorGraphObject& object);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_OBJECT_MEMORY_BUFFER_H_
