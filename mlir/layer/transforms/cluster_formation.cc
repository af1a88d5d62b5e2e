// Each run of consecutive work for one device becomes one device launch,
// in the function's blocks and in the bodies of the launches already there.

#include <vector>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/layer/dies/device_clusters.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_CLUSTERFORMATIONPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kFailure = "vtl-cluster-formation pass failed.\n";

class ClusterFormationPass
    : public impl::ClusterFormationPassBase<ClusterFormationPass> {
 public:
  using ClusterFormationPassBase::ClusterFormationPassBase;

  void runOnOperation() override {
    func::FuncOp function = getOperation();
    if (function.isDeclaration()) return;
    OpBuilder builder(function.getContext());

    // Nested launches first: the walk is post-order. The launches the
    // clustering builds are not in the list, so never clustered again.
    std::vector<DeviceLaunchOp> launches;
    function.walk([&](DeviceLaunchOp launch) { launches.push_back(launch); });
    for (DeviceLaunchOp launch : launches) {
      if (launch.getBody().empty()) continue;
      if (failed(Cluster(launch.getBody().front(), builder))) {
        launch.emitError(kFailure);
        return signalPassFailure();
      }
    }

    for (Block& block : function.getBody()) {
      if (failed(Cluster(block, builder))) {
        function.emitError(kFailure);
        signalPassFailure();
      }
    }
  }

 private:
  LogicalResult Cluster(Block& block, OpBuilder& builder) {
    return FormDeviceClusters(block, device_type_,
                              runtime_budget_in_us_per_cluster_, builder);
  }
};

}  // namespace

std::unique_ptr<Pass> CreateClusterFormationPass() {
  return std::make_unique<ClusterFormationPass>();
}

}  // namespace mlir::veltran_layer
