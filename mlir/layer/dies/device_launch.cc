#include "mlir/layer/dies/device_launch.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "mlir/IR/Region.h"
#include "mlir/layer/dies/constant_hoisting.h"
#include "mlir/layer/ir/device_launch_ops.h"
#include "mlir/layer/ir/region_control_flow_ops.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

bool IsInside(Region& region, Operation* user) {
  return region.isAncestor(user->getParentRegion());
}

}  // namespace

void CreateLaunchOpForCluster(llvm::ArrayRef<Operation*> ops,
                              DeviceType device_type, int32_t instance_id,
                              OpBuilder& builder) {
  KORVEX_CHECK(!ops.empty());
  Operation* after = ops.back()->getNextNode();
  KORVEX_CHECK(after != nullptr);
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPoint(after);

  auto region = std::make_unique<Region>();
  Block* body = new Block();
  region->push_back(body);
  for (Operation* op : ops) {
    op->moveBefore(body, body->end());
    op->removeAttr(kDeviceIdAttr);
  }

  llvm::SetVector<Value> outputs;
  for (Operation& op : *body) {
    for (Value result : op.getResults()) {
      for (OpOperand& use : result.getUses()) {
        if (!IsInside(*region, use.getOwner())) {
          outputs.insert(result);
          break;
        }
      }
    }
  }
  Location unknown = builder.getUnknownLoc();
  {
    OpBuilder::InsertionGuard at_end(builder);
    builder.setInsertionPointToEnd(body);
    builder.create<YieldOp>(unknown, outputs.getArrayRef());
  }

  llvm::SmallVector<Type> types;
  for (Value output : outputs) types.push_back(output.getType());
  OperationState state(unknown, DeviceLaunchOp::getOperationName());
  state.addTypes(types);
  state.addAttribute("device_type",
                     builder.getStringAttr(stringifyDeviceType(device_type)));
  state.addAttribute("instance_id", builder.getI32IntegerAttr(instance_id));
  state.addRegion(std::move(region));
  Operation* launch = builder.create(state);

  Region& launch_body = launch->getRegion(0);
  for (auto [index, value] : llvm::enumerate(outputs)) {
    Value output = value;
    output.replaceUsesWithIf(launch->getResult(index), [&](OpOperand& use) {
      return !IsInside(launch_body, use.getOwner());
    });
  }
}

bool EachClusterInOneBlock(llvm::ArrayRef<DieCluster> clusters) {
  for (const DieCluster& cluster : clusters) {
    for (Operation* op : cluster.ops) {
      if (op->getBlock() != cluster.ops.front()->getBlock()) return false;
    }
  }
  return true;
}

void CreateLaunchOpsForClusters(ModuleOp module,
                                llvm::ArrayRef<DieCluster> clusters,
                                DeviceType device_type, OpBuilder& builder) {
  std::vector<DieCluster> sorted(clusters.begin(), clusters.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DieCluster& a, const DieCluster& b) {
                     return a.die_id < b.die_id;
                   });
  for (DieCluster& cluster : sorted) {
    KORVEX_CHECK(!cluster.ops.empty());
    for (Operation* op : cluster.ops) {
      KORVEX_CHECK(op->getBlock() == cluster.ops.front()->getBlock());
    }
    llvm::sort(cluster.ops, [](Operation* a, Operation* b) {
      return a->isBeforeInBlock(b);
    });
  }

  MoveConstantsToBlockStart(module);

  // Moving an operation right before a later cluster's first operation
  // keeps both clusters' own orders, so each list stays in block order.
  // Every move spoils the block's cached operation order, so the operations
  // to move are found by one walk from the later cluster's first operation
  // instead of asking for each whether it comes before it.
  for (size_t a = 0; a < sorted.size(); ++a) {
    const llvm::SmallPtrSet<Operation*, 16> members(sorted[a].ops.begin(),
                                                    sorted[a].ops.end());
    Block* block = sorted[a].ops.front()->getBlock();
    for (size_t b = a + 1; b < sorted.size(); ++b) {
      if (sorted[a].die_id == sorted[b].die_id) continue;
      Operation* first_of_b = sorted[b].ops.front();
      if (first_of_b->getBlock() != block) continue;
      llvm::SmallVector<Operation*> after;
      for (Operation* op = first_of_b->getNextNode(); op != nullptr;
           op = op->getNextNode()) {
        if (members.contains(op)) after.push_back(op);
      }
      for (Operation* op : after) op->moveBefore(first_of_b);
    }
  }

  for (const DieCluster& cluster : sorted) {
    CreateLaunchOpForCluster(cluster.ops, device_type, cluster.die_id, builder);
  }
}

}  // namespace mlir::veltran_layer
