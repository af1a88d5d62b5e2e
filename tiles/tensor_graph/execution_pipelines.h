#ifndef KORVEX_TILES_TENSOR_GRAPH_EXECUTION_PIPELINES_H_
#define KORVEX_TILES_TENSOR_GRAPH_EXECUTION_PIPELINES_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The chip pipeline each node runs on, and the tile where the pipeline
// belongs to one: a move's pipeline follows from the memories it connects,
// a compute always runs on pipeline 5 of its tile. Pipelines 2, 3 and 4
// have no tile; all others need one. A placement, once set, stays.

namespace korvex::tiles {

// "MEMORY_TYPE_" and the number.
std::string MemoryTypeName(int32_t memory_type);
// The text of a failed check that two memory types are equal:
// "<expression> (MEMORY_TYPE_<a> vs. MEMORY_TYPE_<b>)".
std::string MemoryTypeName(int32_t first, int32_t second,
                           absl::string_view expression);

// The pipeline of a move from `source` to `destination` memory; a pair no
// pipeline connects is fatal ("Cannot find tile pipeline type: source %s,
// dest %s").
int32_t TilePipelineType(int32_t source, int32_t destination,
                         const ChipConfig& config);

// The pipeline of the move's two memories, on the destination's tile (else
// the source's), with the source's tile unit (else the destination's).
void SetMoveNodePlacement(const ChipConfig& config, TensorGraphMove& move);
// Pipeline 5 on the parameter object's tile and unit, or, without
// parameters, on the output object's tile.
void SetComputeNodePlacement(TensorGraphCompute& compute);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_TENSOR_GRAPH_EXECUTION_PIPELINES_H_
