/*
 * Decides whether a rescaling does nothing but convert types by requiring its other parts to be
 * absent or neutral.
 */
#include "mlir/layer/transforms/trivial_rescaling.h"

#include <optional>

#include "mlir/IR/BuiltinTypes.h"

namespace mlir::veltran_layer {

bool IsIdentityPreprocessing(RescalingOp op) {
  std::optional<llvm::StringRef> function = op.getPreprocessingFunction();
  // Absence is tested first, as an empty optional may not be dereferenced.
  return !function || *function == "IDENTITY";
}

bool IsTrivialRescaling(RescalingOp op) {
  return llvm::isa<NoneType>(op.getBias().getType()) &&
         IsIdentityPreprocessing(op) &&
         op.getOutputActivationPerZOutScales().empty() &&
         op.getPerZOutScalesPadding() == "NONE" &&
         op.getActivationFunction().IsIdentity();
}

}  // namespace mlir::veltran_layer
