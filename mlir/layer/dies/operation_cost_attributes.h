#ifndef KORVEX_MLIR_LAYER_DIES_OPERATION_COST_ATTRIBUTES_H_
#define KORVEX_MLIR_LAYER_DIES_OPERATION_COST_ATTRIBUTES_H_

// The estimated cost an accelerator operation carries for die allocation
// and cluster formation: runtime, multiply-accumulates and parameter bytes.

#include <cstdint>

#include "mlir/IR/Operation.h"
#include "mlir/layer/dies/device_launch.h"

namespace mlir::veltran_layer {

// 32-bit float; kRuntimeAttr (device_launch.h) is "vtl_runtime_in_us".
inline constexpr char kNumMacsAttr[] = "vtl_num_macs";
inline constexpr char kParameterSizeBytesAttr[] = "vtl_parameter_size_bytes";

// Sets the three attributes. The counts become 32-bit signless integers,
// saturating at the 32-bit bounds rather than wrapping: a huge operation
// must not look free to the allocation.
void SetOpCostAttributes(Operation* op, float runtime_us, int64_t num_macs,
                         int64_t parameter_size_bytes);

// The attributes' values; 0 when an attribute is missing or of another
// kind.
float GetOpRuntimeInUs(Operation* op);
int64_t GetOpNumMacs(Operation* op);
int64_t GetOpParameterSizeBytes(Operation* op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_OPERATION_COST_ATTRIBUTES_H_
