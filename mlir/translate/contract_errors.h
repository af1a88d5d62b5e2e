#ifndef KORVEX_MLIR_TRANSLATE_CONTRACT_ERRORS_H_
#define KORVEX_MLIR_TRANSLATE_CONTRACT_ERRORS_H_

#include <string>

#include "absl/status/status.h"
#include "mlir/IR/Operation.h"

namespace mlir::veltran_layer {

// Input the lowering should never hand over (a shape of the wrong rank, an
// axis out of range, a quantization the layer model cannot hold): an error
// on the operation and INVALID_ARGUMENT "'<op name>' op <text>", so that the
// caller can name the operation and keep its partition on the CPU.
absl::Status ContractError(Operation* op, const std::string& text);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_CONTRACT_ERRORS_H_
