#ifndef KORVEX_MLIR_GRAPH_TRANSFORMS_LEGALIZE_VTG_TENSOR_H_
#define KORVEX_MLIR_GRAPH_TRANSFORMS_LEGALIZE_VTG_TENSOR_H_

// The patterns and type conversion that turn vtg_tensor operations into
// their vtg buffer twins; the layer legalization applies them inside its
// own conversion too.

#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/DialectConversion.h"

namespace mlir::veltran_graph {

// Tensors become memrefs (identity layout, memory space 0), per-tensor
// quantized elements their storage integers of the quantized signedness;
// other types stay. Null when the tensor's elements have no buffer form
// (per-axis quantized, for instance) or `type` is null.
Type ConvertTensorTypeToMemRef(Type type);

// Converts every input and result of `type`, recording each input in
// `conversion`: the first `original_inputs` as replacements of the block's
// arguments, the rest as new arguments. Null as soon as one fails.
FunctionType ConvertFunctionSignature(
    FunctionType type, unsigned original_inputs,
    TypeConverter::SignatureConversion& conversion);

// `converter` must outlive `patterns`.
void PopulateVtgTensorToVtgPatterns(MLIRContext* context,
                                    TypeConverter& converter,
                                    RewritePatternSet& patterns);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_TRANSFORMS_LEGALIZE_VTG_TENSOR_H_
