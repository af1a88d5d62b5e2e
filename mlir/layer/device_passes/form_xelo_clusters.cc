// Operations the operation info map puts on the accelerator become XELO
// launches within a runtime budget, inside die launches first, then in the
// function's own blocks; the marks and cost estimates go afterwards.

#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/dies/device_clusters.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/dies/operation_cost_attributes.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/ir/device_launch_ops.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_FORMXELOCLUSTERS
#include "mlir/layer/device_passes/passes.h.inc"

namespace {

constexpr llvm::StringLiteral kFailure =
    "vtl-form-xelo-clusters pass failed.\n";
constexpr const char* kClusteringAttrs[] = {
    kDeviceIdAttr, kRuntimeAttr, kNumMacsAttr, kParameterSizeBytesAttr};

class FormXeloClusters : public impl::FormXeloClustersBase<FormXeloClusters> {
 public:
  using FormXeloClustersBase::FormXeloClustersBase;

  void runOnOperation() override {
    func::FuncOp function = getOperation();
    if (function.isDeclaration()) return;
    absl::StatusOr<std::unique_ptr<OperationInfoMap>> map =
        CreateFunctionOperationInfoMap(function);
    if (!map.ok()) {
      function.emitError(kFailure);
      return signalPassFailure();
    }
    OpBuilder builder(function.getContext());
    const auto device_id = builder.getI32IntegerAttr(0);
    for (const auto& [op, info] : **map) {
      if (info.device_kind == kXeloDeviceKind)
        op->setAttr(kDeviceIdAttr, device_id);
    }

    // The launches the clustering builds are not in the list, so never
    // clustered again.
    std::vector<DeviceLaunchOp> launches;
    function.walk([&](DeviceLaunchOp launch) { launches.push_back(launch); });
    for (DeviceLaunchOp launch : launches) {
      if (launch.getBody().empty()) continue;
      (void)FormDeviceClusters(launch.getBody().front(), DeviceType::XELO,
                               runtime_budget_in_us_per_cluster_, builder);
    }
    for (Block& block : function.getBody()) {
      (void)FormDeviceClusters(block, DeviceType::XELO,
                               runtime_budget_in_us_per_cluster_, builder);
    }

    function.walk([](Operation* op) {
      for (const char* name : kClusteringAttrs) op->removeAttr(name);
    });
  }
};

}  // namespace

std::unique_ptr<Pass> CreateFormXeloClustersPass(
    int32_t runtime_budget_in_us_per_cluster) {
  FormXeloClustersOptions options;
  options.runtime_budget_in_us_per_cluster_ = runtime_budget_in_us_per_cluster;
  return std::make_unique<FormXeloClusters>(options);
}

}  // namespace mlir::veltran_layer
