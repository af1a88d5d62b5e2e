#ifndef KORVEX_CODEGEN_RESHAPE_RESHAPE_MOVEMENTS_H_
#define KORVEX_CODEGEN_RESHAPE_RESHAPE_MOVEMENTS_H_

// All data movement of a reshape whose input and output are spread over
// the tile mesh: the data that stays in its tile is copied in passes
// through the narrow-to-narrow generator, then the inter-tile chunks are
// moved hop by hop as their schedule says, timestep by timestep, resting
// in the tiles' staging buffers on the way. A barrier (a fence on all of
// the model's programs) precedes every local pass and every sub-step of
// every timestep.

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/status/status.h"
#include "codegen/reshape/batch_model.h"
#include "codegen/reshape/schedule_driver.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "isa/instruction.pb.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The barrier of the reshape's steps.
using ReshapeBarrier = std::function<absl::Status()>;

// `columns` is the chip's tile columns; `storage_capacity` (elements) is
// each tile's staging capacity, which also bounds merged chunks. A failing
// barrier becomes INTERNAL "Compiler internal error."; a hop that cannot
// be emitted INTERNAL "Code generation for reshape layer(<name>) failed
// while emitting instructions for the inter-tile movements at timestep
// <t>"; the other failures are returned naming the layer. A reshape whose
// movements cannot be planned (tile boxes of part words, runs a tile
// buffer spaces out, a search that gives up, stays that overflow the
// staging buffers) is refused
// (AsLayerRefusal). Instructions emitted before a failure stay in
// `program`.
absl::Status GenerateReshapeMovements(
    const Layer& layer, const LayerTileInfo& tiles, int32_t columns,
    int32_t storage_capacity, const ReshapeBarrier& barrier,
    std::vector<isa::InstructionProto>& program,
    NarrowToNarrowCodeGeneratorInterface& narrow_to_narrow,
    MeshCodeGenerator& mesh, const BatchSolver& solve = SolveReshapeBatch,
    ReshapeScheduleCache& cache = ReshapeScheduleCache::Global());

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_RESHAPE_MOVEMENTS_H_
