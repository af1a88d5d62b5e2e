#ifndef KORVEX_MLIR_LAYER_DIES_OPERATION_INFO_H_
#define KORVEX_MLIR_LAYER_DIES_OPERATION_INFO_H_

// Which device every operation of a layer-dialect module runs on: the
// accelerator's tile array (XELO) or the rest of a die (DIE), and the die it
// is given.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "llvm/ADT/DenseMap.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Visitors.h"

namespace mlir::veltran_layer {

// Device kinds of an entry. They differ from `DeviceType`'s numbering.
inline constexpr uint32_t kUndecidedDeviceKind = 0;
inline constexpr uint32_t kXeloDeviceKind = 1;
inline constexpr uint32_t kDieDeviceKind = 2;

struct OperationInfo {
  // -1 when the operation has no die.
  int32_t die_id = 0;
  uint32_t device_kind = kUndecidedDeviceKind;
};

using OperationInfoMap = llvm::DenseMap<Operation*, OperationInfo>;

// Parameters, constants, bias parameters and the none constant: they get no
// entry and are ignored wherever producers are traced.
bool IsConstantLikeOp(Operation* op);

// Enters `op` with `device_kind` on die 0; an operation entered already
// leaves the map unchanged and is an INTERNAL error.
absl::Status InsertOperationInfo(Operation* op, uint32_t device_kind,
                                 OperationInfoMap& map);

// Classifies one operation of a post-order walk: launches by their device
// type, vtl operations by their accelerator support, anything else is an
// error emitted at the operation (the walk is then interrupted). Operations
// whose kind depends on their neighbours go to `undecided`.
WalkResult AddOperationInfo(Operation* op, Dialect* vtl_dialect,
                            OperationInfoMap& map,
                            std::vector<Operation*>& undecided);

// The map of one function: operations classified one by one, then the
// undecided ones settled in rounds by the bits they exchange with XELO and
// with other neighbours; what no round settles goes to XELO.
absl::StatusOr<std::unique_ptr<OperationInfoMap>>
CreateFunctionOperationInfoMap(func::FuncOp function);

// The maps of all functions of `module`; the first failure is returned.
absl::StatusOr<std::unique_ptr<OperationInfoMap>> CreateOperationInfoMap(
    ModuleOp module);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_OPERATION_INFO_H_
