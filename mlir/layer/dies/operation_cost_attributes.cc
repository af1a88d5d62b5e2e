#include "mlir/layer/dies/operation_cost_attributes.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_layer {
namespace {

int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

int64_t IntegerValue(Operation* op, const char* name) {
  auto attr = op->getAttrOfType<IntegerAttr>(name);
  if (!attr) return 0;
  return attr.getValue().sextOrTrunc(64).getSExtValue();
}

}  // namespace

void SetOpCostAttributes(Operation* op, float runtime_us, int64_t num_macs,
                         int64_t parameter_size_bytes) {
  Builder builder(op->getContext());
  op->setAttr(kRuntimeAttr, builder.getF32FloatAttr(runtime_us));
  op->setAttr(kNumMacsAttr, builder.getI32IntegerAttr(Saturated(num_macs)));
  op->setAttr(kParameterSizeBytesAttr,
              builder.getI32IntegerAttr(Saturated(parameter_size_bytes)));
}

float GetOpRuntimeInUs(Operation* op) {
  auto attr = op->getAttrOfType<FloatAttr>(kRuntimeAttr);
  if (!attr) return 0;
  return static_cast<float>(attr.getValueAsDouble());
}

int64_t GetOpNumMacs(Operation* op) { return IntegerValue(op, kNumMacsAttr); }

int64_t GetOpParameterSizeBytes(Operation* op) {
  return IntegerValue(op, kParameterSizeBytesAttr);
}

}  // namespace mlir::veltran_layer
