#ifndef KORVEX_MLIR_TRANSLATE_VTL_TO_VTG_TENSOR_PATTERNS_H_
#define KORVEX_MLIR_TRANSLATE_VTL_TO_VTG_TENSOR_PATTERNS_H_

// The host side's vtl tensor operations as their vtg_tensor twins, for the
// legalization's one conversion: each pattern turns one vtl operation,
// under a condition on its attributes or operand types, into one
// vtg_tensor operation with the same results. Types are left to the
// vtg_tensor lowering of the same run.

#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/PatternMatch.h"

namespace mlir::veltran_graph {

// Appends the 29 patterns, all of benefit 1. The vtg_tensor dialect must be
// loaded before they run.
void PopulateVtlToVtgTensorPatterns(MLIRContext* context,
                                    RewritePatternSet& patterns);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_VTL_TO_VTG_TENSOR_PATTERNS_H_
