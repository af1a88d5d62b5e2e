#ifndef KORVEX_MLIR_LAYER_DIES_CONSTANT_HOISTING_H_
#define KORVEX_MLIR_LAYER_DIES_CONSTANT_HOISTING_H_

#include "mlir/IR/BuiltinOps.h"

namespace mlir::veltran_layer {

// Moves the constant-like operations (generic constants, parameters, bias
// parameters and none constants) of every function's body to the start of
// its block, keeping their order, so that launches cut out of the block
// never take a constant another launch still needs. Declarations are passed
// over; a body of several blocks is fatal: launch creation only ever sees
// straight-line functions.
void MoveConstantsToBlockStart(ModuleOp module);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_CONSTANT_HOISTING_H_
