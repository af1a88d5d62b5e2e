#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_VECTOR_LAYER_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_VECTOR_LAYER_CODE_H_

// The tile code of a VECTOR layer: fenced off from what came before, the
// spline coefficients of its activation loaded, the generator of its
// operation run, then the relocation of a concatenation it feeds and a
// closing fence.

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/transfers/relocation.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// What the table registers for VECTOR. ADD and SUBTRACT return their
// generator's failure unchanged; the fences, the coefficients and the
// relocation fail as INTERNAL "Compiler internal error.", and so does every
// failure of MULTIPLY and of the difference sums. Layers VectorCodeCovers
// does not hold for (difference sums on chips without their capability or
// outside DifferenceSumCovers, broadcast operands on chips outside their
// roads, and the operations that never have a generator here: 0, 4, 5, 8
// to 19) are refused with UNIMPLEMENTED before anything is emitted.
absl::Status GenerateVectorCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles);

// The VECTOR layers GenerateVectorCode builds: ADD and SUBTRACT of the
// data types whose scaling constants are built (BuildsElementWiseRescaling)
// without a broadcast or movement operand, with one broadcast along the
// batch (CoversBatchBroadcastElementWise) or otherwise (read through the
// reshaping of the other operand), MULTIPLY of 8- and 16-bit integers, and the
// difference sums DifferenceSumCovers holds for.
bool VectorCodeCovers(const ModelCodeGenerator& context, const Layer& layer);

// The relocation's per-tile waits after an element-wise operation whose
// z step is known: per work item holding data, at its position in the
// tile's list, the operation's progress (counter 0) one past its current
// value.
RelocationSyncHook TileSyncWaits(const ModelCodeGenerator& context,
                                 const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_VECTOR_LAYER_CODE_H_
