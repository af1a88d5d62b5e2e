#ifndef KORVEX_CODEGEN_LAYERS_POOLING_REDUCTION_CODE_H_
#define KORVEX_CODEGEN_LAYERS_POOLING_REDUCTION_CODE_H_

// The code of a REDUCTION layer over z. Per tile of the first tile group and
// per work item holding output, the item's input is streamed into the
// tile's wide "reduction" buffer and reduced there by one tensor operation;
// the two are tied by flags 1 and 13 of the item's position in the tile's
// list. A MAX of 8-bit data over a long z axis reduces in two stages: the
// whole tile into its narrow "reduction_max_z_buffer" first, then that
// buffer into the tile's output.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/core/model_code_generator.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flag_access.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The tensor-operation kind of a reduction: 1 for NORMALIZATION, 2 for a
// MAX REDUCTION, 3 for SUM and MEAN. Every other operation (MIN, the
// logical ones, unset) and every other layer kind is FAILED_PRECONDITION
// "Unsupported reduction op".
absl::StatusOr<int32_t> ReductionOperationKind(const Layer& layer);

// The values a reduction's operand walk takes.
struct ReductionOperands {
  // The input in narrow memory and where the reduced values go.
  const model::MemoryBuffer* input = nullptr;
  const model::MemoryBuffer* output = nullptr;
  // The wide copy of the input, and the partial sums when the tile has them.
  const model::TensorMemoryBuffer* wide = nullptr;
  const model::TensorMemoryBuffer* partial_sums = nullptr;
  // The step and end of the wide copy's z walk; `double_buffered` walks its
  // halves alternately.
  int32_t step = 0;
  int32_t end = 0;
  bool double_buffered = false;
  // The loop attribute whose loop signals each pass (0: none).
  int32_t signal_attribute = 0;
  // Whether the operation writes the layer's output: it then signals the
  // work item's progress (flag 0) once the output is written, which the
  // relocation of the output waits for.
  bool writes_layer_output = false;
};

// Fills `instruction` with the one tensor operation that reduces the input
// along z and gives it id 0. INTERNAL "Compiler internal error." when the
// output's z extent is not a whole number of lanes (unless the input is a
// broadcast or a duplicating movement); the kind's refusal and emitter
// failures are returned unchanged.
absl::Status EmitReductionOperation(
    ModelCodeGenerator& context, const Layer& layer,
    const ReductionOperands& operands,
    absl::Span<const tiles::SyncFlagAccess> waits, int32_t work_item,
    isa::InstructionProto& instruction);

// Whether REDUCTION takes two stages on the context's chip.
bool UsesTwoStageReduction(const ModelCodeGenerator& context,
                           const Layer& layer);

// Whether every tile's first stage of a two-stage REDUCTION writes its
// maxima in one block of the tile's cells: the valid count of an
// operation's output block is at most the cells of a tile.
bool FirstStageFitsOneBlock(const ModelCodeGenerator& context,
                            const Layer& layer);

// The REDUCTION layers GenerateReductionCode builds: z only, MAX, SUM or
// MEAN, in two stages only where each tile's first stage fits one block,
// floating-point maxima over negative bounds from their minus-infinity
// start, on chips without the per-thread switch.
bool CoversReduction(const ModelCodeGenerator& context, const Layer& layer);

// What the table registers for REDUCTION. The fences, the spline
// coefficients and the relocation fail as INTERNAL "Compiler internal
// error."; the operation's refusals and emitter failures are returned
// unchanged. A floating-point MAX over a negative bound is UNIMPLEMENTED.
absl::Status GenerateReductionCode(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_POOLING_REDUCTION_CODE_H_
