#include "mlir/layer/dies/device_clusters.h"

#include <cmath>
#include <limits>
#include <optional>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/layer/dies/device_launch.h"

namespace mlir::veltran_layer {
namespace {

// The device id of a marked operation. A terminator never joins a cluster:
// the launch must stand before it.
std::optional<int32_t> DeviceId(Operation* op) {
  if (op->hasTrait<OpTrait::IsTerminator>()) return std::nullopt;
  auto id = op->getAttrOfType<IntegerAttr>(kDeviceIdAttr);
  if (!id) return std::nullopt;
  return static_cast<int32_t>(id.getValue().sextOrTrunc(32).getSExtValue());
}

// The runtime truncated toward zero; values beyond 32 bits saturate and an
// operation without an estimate costs nothing.
int32_t Runtime(Operation* op) {
  auto runtime = op->getAttrOfType<FloatAttr>(kRuntimeAttr);
  if (!runtime) return 0;
  double value = std::trunc(runtime.getValueAsDouble());
  if (std::isnan(value)) return 0;
  if (value <= std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  if (value >= std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

// The operations whose values `op` reads: its operands' producers and those
// of the operations nested in it that lie outside it. Block arguments have
// none.
llvm::SmallVector<Operation*> Producers(Operation* op) {
  llvm::SmallVector<Operation*> producers;
  auto add = [&](Value value) {
    Operation* producer = value.getDefiningOp();
    if (producer != nullptr && !op->isAncestor(producer)) {
      producers.push_back(producer);
    }
  };
  for (Value operand : op->getOperands()) add(operand);
  op->walk([&](Operation* nested) {
    if (nested == op) return;
    for (Value operand : nested->getOperands()) add(operand);
  });
  return producers;
}

class Sweep {
 public:
  Sweep(DeviceType device_type, int32_t budget, OpBuilder& builder)
      : device_type_(device_type), budget_(budget), builder_(builder) {}

  // Handles one operation of the block; true when a launch was created.
  bool Visit(Operation* op) {
    std::optional<int32_t> id = DeviceId(op);
    if (!id) {
      if (!cluster_.empty() && DependsOnCluster(op)) {
        Close();
        return true;
      }
      return false;
    }
    if (cluster_.empty()) {
      Open(op, *id);
      return false;
    }
    if (*id == cluster_id_) {
      if (EndsCluster(op) || remaining_ < Runtime(op)) {
        Close();
        Open(op, *id);
        return true;
      }
      cluster_.push_back(op);
      remaining_ -= Runtime(op);
      return false;
    }
    // Another device: it waits for a later sweep, and ends the cluster
    // only when it depends on it.
    if (DependsOnCluster(op)) {
      Close();
      return true;
    }
    return false;
  }

  // Launches the open cluster at the end of the sweep.
  bool Finish() {
    if (cluster_.empty()) return false;
    Close();
    return true;
  }

 private:
  void Open(Operation* op, int32_t id) {
    cluster_.assign({op});
    cluster_id_ = id;
    remaining_ = static_cast<int64_t>(budget_) - Runtime(op);
  }

  void Close() {
    CreateLaunchOpForCluster(cluster_, device_type_, cluster_id_, builder_);
    cluster_.clear();
  }

  // In the same block as the cluster's first operation and not before it.
  bool InRange(Operation* producer) const {
    Operation* first = cluster_.front();
    return producer->getBlock() == first->getBlock() &&
           !producer->isBeforeInBlock(first);
  }

  bool DependsOnCluster(Operation* op) const {
    return llvm::any_of(Producers(op),
                        [&](Operation* producer) { return InRange(producer); });
  }

  // A same-device operation can join only when everything it reads stands
  // before the cluster, has no inputs of its own and is unmarked, or is a
  // marked operation of this device within the cluster's span.
  bool EndsCluster(Operation* op) const {
    Operation* after_last = cluster_.back()->getNextNode();
    for (Operation* producer : Producers(op)) {
      if (!InRange(producer)) continue;
      std::optional<int32_t> producer_id = DeviceId(producer);
      if (producer->getNumOperands() == 0 && !producer_id) continue;
      if (producer_id == cluster_id_ && after_last != nullptr &&
          producer->isBeforeInBlock(after_last)) {
        continue;
      }
      return true;
    }
    return false;
  }

  DeviceType device_type_;
  int32_t budget_;
  OpBuilder& builder_;
  llvm::SmallVector<Operation*> cluster_;
  int32_t cluster_id_ = 0;
  // Wider than the budget: repeated subtraction must not wrap.
  int64_t remaining_ = 0;
};

}  // namespace

LogicalResult FormDeviceClusters(Block& block, DeviceType device_type,
                                 int32_t budget_us, OpBuilder& builder) {
  bool created = true;
  while (created) {
    created = false;
    Sweep sweep(device_type, budget_us, builder);
    Operation* next = nullptr;
    for (Operation* op = block.empty() ? nullptr : &block.front(); op;
         op = next) {
      next = op->getNextNode();
      created |= sweep.Visit(op);
    }
    created |= sweep.Finish();
  }
  return success();
}

}  // namespace mlir::veltran_layer
