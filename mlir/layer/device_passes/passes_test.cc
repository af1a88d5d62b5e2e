#include "mlir/layer/device_passes/passes.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

struct NamedPass {
  std::unique_ptr<Pass> pass;
  std::string name;
  std::string pipeline;
};

TEST(DevicePassesTest, NamesAndGivenOptions) {
  std::vector<NamedPass> passes;
  passes.push_back(
      {CreateFormXeloClustersPass(50), "FormXeloClusters",
       "vtl-form-xelo-clusters{runtime-budget-in-us-per-cluster=50}"});
  passes.push_back({CreateOptimizeDeviceLaunchRegionPass(),
                    "OptimizeDeviceLaunchRegionPass",
                    "vtl-optimize-device-launch-region"});
  passes.push_back({CreateOutlineOpRegionsPass(), "OutlineOpRegionsPass",
                    "vtl-outline-regional-ops"});
  passes.push_back({CreateDataParallelismPass(4), "DataParallelismPass",
                    "vtl-data-parallelism{num-data-parallelisms=4}"});
  passes.push_back(
      {CreateUseInterDieRingPass(), "CompilerPassA", "vtl-use-inter-die-ring"});
  passes.push_back(
      {CreateAddTraceOutputPass(8, 64), "AddTraceOutputPass",
       "vtl-add-trace-output{narrow-memory-rows-reserve-for-tracing=64 "
       "scalar-memory-rows-reserve-for-tracing=8}"});
  for (const NamedPass& named : passes) {
    EXPECT_EQ(named.pass->getName().str(), named.name);
    std::string pipeline;
    llvm::raw_string_ostream stream(pipeline);
    named.pass->printAsTextualPipeline(stream);
    EXPECT_EQ(pipeline, named.pipeline);
  }
}

struct DeviceTypeCase {
  std::string name;
  std::unique_ptr<Pass> (*create)();
  std::vector<std::string> messages;
};

class UnknownDeviceTypeTest : public ::testing::TestWithParam<DeviceTypeCase> {
};

// The verifier refuses such a launch, so it is built without it.
TEST_P(UnknownDeviceTypeTest, FailsNamingTheType) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main() {
      "vtl.device_launch_func"() {device_type = "GPU", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : () -> ()
      return
    }
    func.func private @x())mlir");
  ASSERT_TRUE(module);
  PassManager manager(context.context(), ModuleOp::getOperationName());
  manager.enableVerifier(false);
  manager.addPass(GetParam().create());
  EXPECT_TRUE(failed(manager.run(*module)));
  EXPECT_EQ(context.messages(), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, UnknownDeviceTypeTest,
    ::testing::Values(
        DeviceTypeCase{"Trace",
                       [] { return CreateAddTraceOutputPass(8, 64); },
                       {"Unsupported device type for add trace output: GPU",
                        "vtl-add-trace-output pass failed.\n"}},
        DeviceTypeCase{"DataParallelism",
                       [] { return CreateDataParallelismPass(2); },
                       {"Not supported device type for data parallelim: GPU",
                        "vtl-data-parallelism pass failed.\n"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mlir::veltran_layer
