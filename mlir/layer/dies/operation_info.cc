/*
 * Gives operations a device kind in two phases. A walk over a function enters launches, and vtl
 * operations whose accelerator support settles the matter, into the map and collects the open ones
 * in a list. Rounds over that list then compare the bits an operation exchanges with neighbours
 * already in the map, so decisions spread outwards from the settled operations. The rounds have to
 * wait for the end of the walk, because a consumer is visited after its producer and would have no
 * entry yet.
 */
#include "mlir/layer/dies/operation_info.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_interfaces.h"
#include "support/logging.h"

namespace mlir::veltran_layer {
namespace {

std::string Printed(Operation* op) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  op->print(stream);
  return text;
}

// Bits a value carries: element width times element count for tensors,
// 0 for anything else (or a tensor of unknown size).
int64_t SizeInBits(Value value) {
  // A tensor<512xi8> weighs 8 * 512 = 4096 bits.
  auto tensor = llvm::dyn_cast<RankedTensorType>(value.getType());
  if (!tensor || !tensor.hasStaticShape()) return 0;
  Type element = tensor.getElementType();
  int64_t width = 0;
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    // The storage type counts, not the expressed one: i8 storage for an f32 value weighs 8 bits
    // per element, not 32.
    width = quantized.getStorageTypeIntegralWidth();
  } else if (element.isIntOrFloat()) {
    width = element.getIntOrFloatBitWidth();
  }
  return width * tensor.getNumElements();
}

// A launch states its own placement: DIE takes the instance id as die id, XELO has to be instance
// 0. The errors returned here are emitted at the launch by AddOperationInfo.
absl::Status ClassifyLaunch(DeviceLaunchOpInterface launch,
                            OperationInfoMap& map) {
  const llvm::StringRef device_type = launch.GetDeviceType();
  const uint32_t instance_id = launch.GetInstanceId();
  Operation* op = launch.getOperation();
  if (device_type == "DIE") {
    map.try_emplace(
        op, OperationInfo{static_cast<int32_t>(instance_id), kDieDeviceKind});
    return absl::OkStatus();
  }
  if (device_type == "XELO") {
    if (instance_id != 0) {
      return absl::InternalError(absl::StrFormat(
          "'instance_id' is not zero for XELO launch. got %d", instance_id));
    }
    map.try_emplace(op, OperationInfo{0, kXeloDeviceKind});
    return absl::OkStatus();
  }
  return absl::InternalError(
      absl::StrFormat("'device_type' %s is not handled", device_type.str()));
}

// Where `op` can run by itself; kUndecidedDeviceKind when its neighbours
// decide.
uint32_t FixedDeviceKind(Operation* op) {
  // Without a support check the operation goes to XELO. A failed check forces DIE, while a passed
  // one leaves the choice to the rounds.
  auto support = llvm::dyn_cast<XeloSupportOpInterface>(op);
  if (!support || !support.HasSupportCheck()) return kXeloDeviceKind;
  return support.CheckSupported() ? kUndecidedDeviceKind : kDieDeviceKind;
}

bool IsDieLaunch(Operation* op) {
  auto launch = llvm::dyn_cast_or_null<DeviceLaunchOpInterface>(op);
  return launch && launch.GetDeviceType() == "DIE";
}

// One resolution round; returns whether it decided any operation.
absl::StatusOr<bool> ResolveRound(std::vector<Operation*>& undecided,
                                  OperationInfoMap& map) {
  // Entries made in this round are already visible to the operations after it in the list. As the
  // walk lists producers before consumers, a decision can run down a whole chain in one round but
  // climbs it by one operation per round.
  bool decided_any = false;
  std::vector<Operation*> still_undecided;
  for (Operation* op : undecided) {
    if (map.contains(op)) {
      return absl::InternalError("Duplicate op found in operation_info_map.");
    }
    int64_t xelo_bits = 0;
    int64_t other_bits = 0;
    for (Value operand : op->getOperands()) {
      Operation* producer = operand.getDefiningOp();
      auto entry = producer ? map.find(producer) : map.end();
      // Block arguments, constants and operations that are still undecided have no entry and weigh
      // nothing.
      if (entry == map.end()) continue;
      // Bits coming from a die launch count for neither side, whereas bits going to one count as
      // other_bits below.
      if (entry->second.device_kind == kXeloDeviceKind) {
        xelo_bits += SizeInBits(operand);
      } else if (!IsDieLaunch(producer)) {
        other_bits += SizeInBits(operand);
      }
    }
    for (Value result : op->getResults()) {
      // Uses are counted one by one: a neighbour that takes the same 4096-bit result twice adds
      // 8192.
      for (OpOperand& use : result.getUses()) {
        auto entry = map.find(use.getOwner());
        if (entry == map.end()) continue;
        (entry->second.device_kind == kXeloDeviceKind ? xelo_bits
                                                      : other_bits) +=
            SizeInBits(result);
      }
    }
    // This covers 0 against 0 too, when no neighbour with a known size is settled yet; a later
    // round may break the tie.
    if (xelo_bits == other_bits) {
      still_undecided.push_back(op);
      continue;
    }
    const uint32_t kind =
        xelo_bits < other_bits ? kDieDeviceKind : kXeloDeviceKind;
    if (absl::Status status = InsertOperationInfo(op, kind, map); !status.ok())
      return status;
    decided_any = true;
  }
  // Decided operations drop out of the list here, so the next round does not run into the
  // duplicate check above.
  undecided = std::move(still_undecided);
  return decided_any;
}

}  // namespace

bool IsConstantLikeOp(Operation* op) {
  return llvm::isa<ParameterOp, ConstOp, GenericConstantOp, ConstNoneOp,
                   BiasParameterOp>(op);
}

absl::Status InsertOperationInfo(Operation* op, uint32_t device_kind,
                                 OperationInfoMap& map) {
  if (!map.try_emplace(op, OperationInfo{0, device_kind}).second) {
    return absl::InternalError("duplicated op found");
  }
  return absl::OkStatus();
}

WalkResult AddOperationInfo(Operation* op, Dialect* vtl_dialect,
                            OperationInfoMap& map,
                            std::vector<Operation*>& undecided) {
  // The walk also reaches the function itself and its terminators. Without an entry for them,
  // returning a value gives its producer no weight.
  if (llvm::isa<func::FuncOp>(op) || op->hasTrait<OpTrait::IsTerminator>()) {
    return WalkResult::advance();
  }
  const bool constant_like = IsConstantLikeOp(op);
  absl::Status status;
  if (!constant_like) {
    KORVEX_VLOG(10) << Printed(op);
    if (auto launch = llvm::dyn_cast<DeviceLaunchOpInterface>(op)) {
      status = ClassifyLaunch(launch, map);
    } else if (op->getDialect() == vtl_dialect) {
      const uint32_t kind = FixedDeviceKind(op);
      if (kind != kUndecidedDeviceKind) {
        KORVEX_VLOG(3) << Printed(op);
        status = InsertOperationInfo(op, kind, map);
      }
    } else {
      // This case yields two diagnostics: this one with the operation's name, then the status text
      // emitted below.
      op->emitOpError("is not supported on Veltran");
      status = absl::InternalError("Unsupported TF/TFLite op on Veltran.");
    }
  }
  if (!status.ok()) {
    emitError(op->getLoc(), std::string(status.message()));
    return WalkResult::interrupt();
  }
  // What is neither constant-like nor entered by now is a vtl operation that passed its support
  // check.
  if (!constant_like && !map.contains(op)) undecided.push_back(op);
  return WalkResult::advance();
}

absl::StatusOr<std::unique_ptr<OperationInfoMap>>
CreateFunctionOperationInfoMap(func::FuncOp function) {
  Dialect* vtl_dialect = function.getContext()->getLoadedDialect<VtlDialect>();
  if (vtl_dialect == nullptr) {
    return absl::UnknownError("VTL dialect is not registered");
  }
  auto map = std::make_unique<OperationInfoMap>();
  std::vector<Operation*> undecided;
  WalkResult walked = function->walk([&](Operation* op) {
    return AddOperationInfo(op, vtl_dialect, *map, undecided);
  });
  // The cause is already out as a diagnostic at the operation; the status carries just this
  // general text.
  if (walked.wasInterrupted()) {
    return absl::UnknownError("CreateOperationInfoMap failed");
  }
  // The loop terminates: a round that decides something shortens the list, and one that decides
  // nothing leaves the map as it was, so repeating it would change nothing.
  while (!undecided.empty()) {
    absl::StatusOr<bool> decided = ResolveRound(undecided, *map);
    if (!decided.ok()) return decided.status();
    if (!*decided) break;
  }
  for (Operation* op : undecided) {
    KORVEX_VLOG(3) << Printed(op);
    if (absl::Status status = InsertOperationInfo(op, kXeloDeviceKind, *map);
        !status.ok())
      return status;
  }
  return map;
}

absl::StatusOr<std::unique_ptr<OperationInfoMap>> CreateOperationInfoMap(
    ModuleOp module) {
  auto map = std::make_unique<OperationInfoMap>();
  for (auto function : module.getOps<func::FuncOp>()) {
    absl::StatusOr<std::unique_ptr<OperationInfoMap>> part =
        CreateFunctionOperationInfoMap(function);
    if (!part.ok()) return part.status();
    // The keys are operations, and the functions directly in a module share none, so no entry is
    // lost in the merge.
    for (const auto& [op, info] : **part) map->try_emplace(op, info);
  }
  return map;
}

}  // namespace mlir::veltran_layer
