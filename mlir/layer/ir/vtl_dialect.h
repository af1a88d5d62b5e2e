#ifndef KORVEX_MLIR_LAYER_IR_VTL_DIALECT_H_
#define KORVEX_MLIR_LAYER_IR_VTL_DIALECT_H_

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/Operation.h"
#include "mlir/layer/ir/vtl_dialect.h.inc"

namespace mlir::veltran_layer {

// Marks `function` as one the layer back end compiles: its attribute
// "vtl.codegen" becomes "model_compiler".
void MarkForCodegen(func::FuncOp function);

// Whether `op` is one of the graph input operations (vtl.input,
// vtl.input_shard, vtl.inter_die_input).
bool IsHostInputOp(Operation* op);
// Whether `op` is one of the graph output operations (vtl.output,
// vtl.output_shard, vtl.inter_die_output).
bool IsHostOutputOp(Operation* op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_VTL_DIALECT_H_
