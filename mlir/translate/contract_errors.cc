/*
 * One text goes out twice: as a diagnostic on the operation and as the status returned to the
 * caller.
 */
#include "mlir/translate/contract_errors.h"

#include "absl/strings/str_cat.h"

namespace mlir::veltran_layer {

absl::Status ContractError(Operation* op, const std::string& text) {
  op->emitOpError(text);
  return absl::InvalidArgumentError(
      absl::StrCat("'", op->getName().getStringRef().str(), "' op ", text));
}

}  // namespace mlir::veltran_layer
