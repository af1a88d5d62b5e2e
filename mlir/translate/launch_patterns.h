#ifndef KORVEX_MLIR_TRANSLATE_LAUNCH_PATTERNS_H_
#define KORVEX_MLIR_TRANSLATE_LAUNCH_PATTERNS_H_

// The host side's functions and launches in the legalization's one
// conversion: the arguments and results that travel between dies become
// virtual-traffic channels, die launches single-chip offloads, and
// accelerator launches offloads of their compiled executables.

#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/DialectConversion.h"
#include "mlir/translate/executable_info.h"

namespace mlir::veltran_graph {

// Functions legal once their arguments are buffers or channels and they
// return nothing; returns once they return nothing; vtl and vtg_tensor
// illegal, vtg legal.
void AddLegalizeVtlTarget(ConversionTarget& target);

// The vtid signature pattern (benefit 2, so that it acts before the
// buffer signature conversion), the die launch pattern and the
// accelerator launch pattern, which reads `executables` while it runs.
void PopulateLaunchPatterns(MLIRContext* context,
                            const ExecutableInfoMap* executables,
                            RewritePatternSet& patterns);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_LAUNCH_PATTERNS_H_
