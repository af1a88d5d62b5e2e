#include "mlir/layer/dies/cost_attributes.h"

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/ir/region_control_flow_ops.h"

namespace mlir::veltran_layer {
namespace {

int64_t GetInt32Attr(Operation* op, llvm::StringRef name) {
  auto attr = op->getAttrOfType<IntegerAttr>(name);
  if (!attr || attr.getType().getIntOrFloatBitWidth() != 32) return 0;
  return static_cast<int32_t>(attr.getValue().getSExtValue());
}

}  // namespace

float GetOpRuntimeInUs(Operation* op) {
  auto attr = op->getAttrOfType<FloatAttr>(kRuntimeAttr);
  if (!attr) return 0.0f;
  return static_cast<float>(attr.getValueAsDouble());
}

int64_t GetOpNumMacs(Operation* op) { return GetInt32Attr(op, kNumMacsAttr); }

int64_t GetOpParameterSizeBytes(Operation* op) {
  return GetInt32Attr(op, kParameterSizeBytesAttr);
}

bool IsInsideIfOrWhile(Operation* op) {
  for (Operation* parent = op->getParentOp(); parent != nullptr;
       parent = parent->getParentOp()) {
    if (llvm::isa<IfOp, WhileOp>(parent)) return true;
  }
  return false;
}

}  // namespace mlir::veltran_layer
