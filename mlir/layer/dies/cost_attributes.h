#ifndef KORVEX_MLIR_LAYER_DIES_COST_ATTRIBUTES_H_
#define KORVEX_MLIR_LAYER_DIES_COST_ATTRIBUTES_H_

// The per-operation cost estimates that die allocation and cluster formation
// read, and where an operation sits relative to control flow.

#include <cstdint>

#include "mlir/IR/Operation.h"

namespace mlir::veltran_layer {

// "vtl_runtime_in_us" is kRuntimeAttr (device_launch.h).
inline constexpr char kNumMacsAttr[] = "vtl_num_macs";
inline constexpr char kParameterSizeBytesAttr[] = "vtl_parameter_size_bytes";

// The attribute's value, 0 when it is missing or of another kind. The
// integers are read as signed 32-bit values.
float GetOpRuntimeInUs(Operation* op);
int64_t GetOpNumMacs(Operation* op);
int64_t GetOpParameterSizeBytes(Operation* op);

// Whether some enclosing operation is a `vtl.if` or a `vtl.while`.
bool IsInsideIfOrWhile(Operation* op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_COST_ATTRIBUTES_H_
