#ifndef KORVEX_MLIR_TRANSLATE_LEGALIZE_VTL_CONVERSION_H_
#define KORVEX_MLIR_TRANSLATE_LEGALIZE_VTL_CONVERSION_H_

// The legalization's last step: the host side, once its device functions
// are compiled and gone, from vtl through vtg_tensor into vtg in one full
// conversion.

#include "mlir/IR/BuiltinOps.h"
#include "mlir/Support/LogicalResult.h"
#include "mlir/translate/executable_info.h"

namespace mlir::veltran_graph {

// Accelerator launches become offloads of their records in `executables`.
// On failure the module carries the error "legalize-vtl pass failed."
// after the conversion's own; the pass then fails.
LogicalResult ConvertHostToVtg(ModuleOp module,
                               const ExecutableInfoMap& executables);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_TRANSLATE_LEGALIZE_VTL_CONVERSION_H_
