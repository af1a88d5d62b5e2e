#ifndef KORVEX_MLIR_TRANSLATE_CONSTANT_DATA_H_
#define KORVEX_MLIR_TRANSLATE_CONSTANT_DATA_H_

#include <string>

#include "absl/status/statusor.h"
#include "mlir/IR/Operation.h"

namespace mlir::veltran_layer {

// The bytes of a constant operation's "value" (a dense or a dense resource
// elements attribute), packed as the layer model and the graph flatbuffer
// store constants: row-major, each element in w / 8 little-endian bytes at
// the width of the result's element type (IEEE bits for floats, the storage
// integers for quantized types), a boolean as one byte 0 or 1. Fails with
// INVALID_ARGUMENT for another attribute kind or an element type that does
// not pack into whole bytes (after an error on the operation), and with
// INTERNAL when the attribute and the result disagree in size.
absl::StatusOr<std::string> TranslateConstantValue(Operation* op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_CONSTANT_DATA_H_
