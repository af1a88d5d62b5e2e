/*
 * Two passes that make launch creation reachable from textual tests. One hands each block of a
 * function to FormDeviceClusters with the device type and budget from its options. The other
 * gathers marked operations into clusters, checks them and gives them to
 * CreateLaunchOpsForClusters. Both resolve their device-type text first and fail if it names no
 * device type.
 */
#include "mlir/layer/dies/test_passes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llvm/Support/CommandLine.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/layer/dies/device_clusters.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/ir/vtl_dialect.h"

namespace mlir::veltran_layer {
namespace {

constexpr char kTestClusterAttr[] = "vtl_test_cluster";

// An unknown text is reported at `op` and gives nullopt; failing the pass is left to the caller.
std::optional<DeviceType> ParseDeviceType(Operation* op,
                                          const std::string& text) {
  std::optional<DeviceType> type = symbolizeDeviceType(text);
  if (!type) op->emitError() << "unknown device type '" << text << "'";
  return type;
}

struct TestFormDeviceClustersPass
    : public PassWrapper<TestFormDeviceClustersPass,
                         OperationPass<func::FuncOp>> {
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(TestFormDeviceClustersPass)

  TestFormDeviceClustersPass() = default;
  // Pass options cannot be copied, so only the base is; the options are built anew from their
  // initializers, and the pass infrastructure carries their values over when it clones a pass.
  TestFormDeviceClustersPass(const TestFormDeviceClustersPass& other)
      : PassWrapper(other) {}

  StringRef getArgument() const final {
    return "vtl-test-form-device-clusters";
  }
  StringRef getDescription() const final {
    return "Forms device launches from the operations marked with a device "
           "id.";
  }
  void getDependentDialects(DialectRegistry& registry) const override {
    // The launches created by the pass belong to this dialect, and a dialect has to be loaded
    // before the pass runs, not while it is running.
    registry.insert<VtlDialect>();
  }

  void runOnOperation() override {
    func::FuncOp function = getOperation();
    std::optional<DeviceType> type = ParseDeviceType(function, device_type_);
    if (!type) return signalPassFailure();
    for (Block& block : function.getBody()) {
      OpBuilder builder(&getContext());
      (void)FormDeviceClusters(block, *type, budget_, builder);
    }
  }

  Option<std::string> device_type_{*this, "device-type",
                                   llvm::cl::desc("DIE or XELO"),
                                   llvm::cl::init("XELO")};
  Option<int32_t> budget_{*this, "budget",
                          llvm::cl::desc("Runtime budget in microseconds"),
                          llvm::cl::init(0)};
};

// The position in die-ids is the cluster number. With die-ids=0,2 an operation marked
// vtl_test_cluster = 1 joins the second cluster, which goes to die 2, while a mark of 2 is an
// error.
struct TestDieLaunchesPass
    : public PassWrapper<TestDieLaunchesPass, OperationPass<ModuleOp>> {
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(TestDieLaunchesPass)

  TestDieLaunchesPass() = default;
  TestDieLaunchesPass(const TestDieLaunchesPass& other) : PassWrapper(other) {}

  StringRef getArgument() const final { return "vtl-test-die-launches"; }
  StringRef getDescription() const final {
    return "Wraps the clusters named by vtl_test_cluster into die launches.";
  }
  void getDependentDialects(DialectRegistry& registry) const override {
    registry.insert<VtlDialect>();
  }

  void runOnOperation() override {
    ModuleOp module = getOperation();
    std::optional<DeviceType> type = ParseDeviceType(module, device_type_);
    if (!type) return signalPassFailure();
    std::vector<DieCluster> clusters(die_ids_.size());
    for (size_t i = 0; i < die_ids_.size(); ++i) {
      clusters[i].die_id = die_ids_[i];
    }
    bool failed = false;
    Block* block = nullptr;
    // An error sets a flag and the walk goes on, so one run reports every bad mark. Operations
    // enter their cluster in walk order.
    module.walk([&](Operation* op) {
      auto index = op->getAttrOfType<IntegerAttr>(kTestClusterAttr);
      if (!index) return;
      // Taken off before the checks, so the mark does not show up on the operations in the output.
      op->removeAttr(kTestClusterAttr);
      // Launch creation takes clusters of one block without its terminator.
      if (op->hasTrait<OpTrait::IsTerminator>() ||
          (block != nullptr && op->getBlock() != block)) {
        op->emitError() << "cluster operations must be non-terminators of "
                           "one block";
        failed = true;
        return;
      }
      // The first marked non-terminator fixes the block that all later ones must share.
      block = op->getBlock();
      if (index.getInt() < 0 ||
          index.getInt() >= static_cast<int64_t>(clusters.size())) {
        op->emitError() << "cluster " << index.getInt() << " has no die id";
        failed = true;
        return;
      }
      clusters[index.getInt()].ops.push_back(op);
    });
    // A die id without operations is an error too. It can follow from an error above, when the
    // cluster's only operation was refused there.
    for (size_t i = 0; i < clusters.size(); ++i) {
      if (clusters[i].ops.empty()) {
        module.emitError() << "cluster " << i << " has no operation";
        failed = true;
      }
    }
    // No launch has been created up to here, so a failed check never leaves the module half
    // rewritten.
    if (failed) return signalPassFailure();
    OpBuilder builder(&getContext());
    CreateLaunchOpsForClusters(module, clusters, *type, builder);
  }

  Option<std::string> device_type_{*this, "device-type",
                                   llvm::cl::desc("DIE or XELO"),
                                   llvm::cl::init("DIE")};
  ListOption<int32_t> die_ids_{*this, "die-ids",
                               llvm::cl::desc("The die of each cluster")};
};

}  // namespace

void RegisterDieTestPasses() {
  // Registration constructs each pass with its default constructor to read the argument and
  // description, so that constructor has to stay beside the copy constructor.
  PassRegistration<TestFormDeviceClustersPass>();
  PassRegistration<TestDieLaunchesPass>();
}

}  // namespace mlir::veltran_layer
