#ifndef KORVEX_CODEGEN_LAYERS_COMMON_COMPUTE_OP_ARGS_H_
#define KORVEX_CODEGEN_LAYERS_COMMON_COMPUTE_OP_ARGS_H_

// The tensor operation of one compute graph, as the layer generators emit
// it: its nests, and the layer's output stage in the non-linear unit.

#include <cstdint>

#include "emit/instruction_emitter.h"
#include "loops/nests/loop_nest.h"
#include "model/layers/layer.h"
#include "tiles/compute_graph/compute_op_loops.h"

namespace korvex::codegen {

// The operation's kind and nests and the layer's non-linear-unit
// parameters; waits, bank and cell operator are left to the caller. A
// graph whose sums nest does not say whether and how it writes its output
// takes the whole input in one operation: its sums go out through the
// non-linear unit at the end (write mode 1); the nest is completed so.
emit::TensorOperationArgs ComputeOpArgs(const Layer& layer,
                                        tiles::ComputeOpLoops& op);

// The sums of an operation that writes its output through the non-linear
// unit (write mode 1): `outer` passes of `inner` from `offset`
// (AddInnerOuterLoops).
tiles::LoopNest OutputSumLoops(int32_t offset, int32_t inner, int32_t outer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_COMMON_COMPUTE_OP_ARGS_H_
