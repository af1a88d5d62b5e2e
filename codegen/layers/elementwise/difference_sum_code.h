#ifndef KORVEX_CODEGEN_LAYERS_ELEMENTWISE_DIFFERENCE_SUM_CODE_H_
#define KORVEX_CODEGEN_LAYERS_ELEMENTWISE_DIFFERENCE_SUM_CODE_H_

// VECTOR SUM_OF_SQUARED_DIFFERENCE and SUM_OF_ABSOLUTE_DIFFERENCE: per tile
// holding output, the second input copied from narrow memory into the
// tile's wide "flattened_high_bandwidth_second_input" buffer (group 0),
// signalled once on flag 13, then one typed tensor operation that reads the
// first input as activations and the wide copy as parameters (group 1),
// waiting for that copy. Each operation needs its own capability of the
// chip (tile fields squared_ and absolute_difference_sum_supported).

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The difference sums GenerateDifferenceSumCode builds whole: the chip has
// the operation's capability and addresses narrow memory by row; neither
// input is a broadcast or a moved operand; 8- or 16-bit integer inputs;
// and every tile holding output has one work item holding data (the
// operation covers the first item only), its second input one run of
// whole rows of its allocation and of the output's size (the copy reads
// rows on from the slice's first), the wide buffer the copy fits, and a
// last line of whole lanes. Other layers stay on the CPU.
bool DifferenceSumCovers(const ModelCodeGenerator& context, const Layer& layer);

// INVALID_ARGUMENT "Operation is not supported by this system." on a chip
// without the operation's capability, UNIMPLEMENTED "unexpected op_type"
// for any other operation and "unimplemented" for an input broadcast or
// moved along the batch; emitter failures come back unchanged. A tile
// whose first work item holds no data still gets its copy and its flag 13
// advance, but no operation.
absl::Status GenerateDifferenceSumCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_ELEMENTWISE_DIFFERENCE_SUM_CODE_H_
