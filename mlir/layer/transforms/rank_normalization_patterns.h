#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_RANK_NORMALIZATION_PATTERNS_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_RANK_NORMALIZATION_PATTERNS_H_

// The conversion patterns that rewrite one vtl operation to
// four-dimensional results: by its own shape inference on the rewritten
// operands, by the four-dimensional type rule, or by a rule of its own
// (constants, host inputs, transposes, reshapes).

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/DialectConversion.h"

namespace mlir::veltran_layer {

// Every operand (but those of a host input, and those a
// vtl.bias_parameter gives) and every result is of rank 4, unranked or no
// shaped type.
bool IsRankNormalized(Operation* op);

// `op`'s attributes with its axis attribute carried over to the rank of
// `operands` (the rewritten ones); fails when an axis cannot be.
FailureOr<DictionaryAttr> RemapAxisAttributes(Operation* op,
                                              ValueRange operands);

// The 28 per-operation patterns.
void PopulateNormalizeTensorRankPatterns(RewritePatternSet& patterns,
                                         MLIRContext* context);

// vtl.input and vtl.inter_die_input: batch-aware results when `batch`.
void AddNormalizeInputRankPatterns(RewritePatternSet& patterns,
                                   MLIRContext* context, bool batch);

// vtl.reshape: batch-aware when `batch_aware` and the reshape keeps a
// batch it was given.
void AddNormalizeReshapeRankPattern(RewritePatternSet& patterns,
                                    MLIRContext* context, bool batch_aware);

// The host outputs and vtl.yield keep their result types and only take
// their rewritten operands.
void AddRankNormalizedOperandPatterns(RewritePatternSet& patterns,
                                      MLIRContext* context);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_RANK_NORMALIZATION_PATTERNS_H_
