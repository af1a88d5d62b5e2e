/*
 * Parses a module with both launch forms, reads them through their common interface and builds
 * further launches beside them. The first two tests share the kLaunches text, each in its own
 * context. The built launches check what the builders add by themselves, and a final verification
 * checks that the traced and untraced calls fit their callee. The last test covers a trace request
 * with too few results.
 */
#include "mlir/layer/ir/device_launch_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

// @device comes first and carries the attribute that a launch on XELO demands of its callee. @host
// holds a launch with an inline body, whose result feeds the launch by symbol.
constexpr char kLaunches[] = R"(
  func.func @device(%a: tensor<4xi8>) -> tensor<4xi8>
      attributes {vtl.codegen = "model_compiler"} {
    return %a : tensor<4xi8>
  }
  func.func @host(%a: tensor<4xi8>) -> tensor<4xi8> {
    %0 = "vtl.device_launch"() ({
      vtl.yield %a : tensor<4xi8>
    }) {device_type = "DIE", instance_id = 3 : i32} : () -> tensor<4xi8>
    %1 = "vtl.device_launch_func"(%0) {device_type = "XELO",
        instance_id = 4294967 : i32, num_data_parallelisms = 1 : i32,
        func = @device} : (tensor<4xi8>) -> tensor<4xi8>
    return %1 : tensor<4xi8>
  })";

TEST(DeviceLaunchOpsTest, LaunchAnswers) {
  VtlTestContext test;
  auto module = test.Parse(kLaunches);
  ASSERT_TRUE(module);
  ASSERT_TRUE(succeeded(verify(*module)));
  llvm::SmallVector<DeviceLaunchOpInterface> launches;
  // Neither launch is nested in the other, so the walk meets them in text order and index 0 is the
  // inline one.
  module->walk([&](DeviceLaunchOpInterface op) { launches.push_back(op); });
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].GetDeviceType(), "DIE");
  EXPECT_EQ(launches[0].GetInstanceId(), 3u);
  EXPECT_EQ(launches[1].GetDeviceType(), "XELO");
  EXPECT_EQ(launches[1].GetInstanceId(), 4294967u);
  auto call = llvm::cast<DeviceLaunchFuncOp>(*launches[1]);
  EXPECT_EQ(call.getFunc(), "device");
  EXPECT_EQ(call.getNumDataParallelisms(), 1u);
  EXPECT_FALSE(call.getHasExtraTraceOutput());
}

TEST(DeviceLaunchOpsTest, BuildersAddTheRegionAndTheTraceMarkerWhenAsked) {
  VtlTestContext test;
  auto module = test.Parse(kLaunches);
  ASSERT_TRUE(module);
  // @host is the second function in the text, hence the single step from begin().
  auto host = *std::next(module->getOps<func::FuncOp>().begin());
  // New operations go in front of the return, which has to stay last in its block.
  OpBuilder builder(&host.front().back());
  Type i32 = builder.getI32Type();
  auto launch = builder.create<DeviceLaunchOp>(host.getLoc(), TypeRange{},
                                               builder.getStringAttr("XELO"),
                                               builder.getIntegerAttr(i32, 0));
  EXPECT_EQ(launch->getNumRegions(), 1u);
  // The builder adds the region but no block, so the caller still has to fill it.
  EXPECT_TRUE(launch.getBody().empty());

  Value a = host.getArgument(0);
  auto untraced = builder.create<DeviceLaunchFuncOp>(
      host.getLoc(), TypeRange{a.getType()}, "XELO", 0, ValueRange{a}, 1,
      /*has_extra_trace_output=*/false, "device");
  // A false flag leaves the attribute off altogether instead of storing a false value.
  EXPECT_FALSE(untraced->hasAttr("has_extra_trace_output"));
  // The signedness must be given: a plain 8-bit integer type is signless, and the launch verifier
  // would refuse it as a trace result.
  Type trace = RankedTensorType::get(
      {16}, IntegerType::get(test.context(), 8, IntegerType::Unsigned));
  // @device returns one tensor<4xi8>. The launch lists that type plus two trace tensors, so
  // dropping the last two leaves an exact match.
  auto traced = builder.create<DeviceLaunchFuncOp>(
      host.getLoc(), TypeRange{a.getType(), trace, trace}, "XELO", 0,
      ValueRange{a}, 1, /*has_extra_trace_output=*/true, "device");
  EXPECT_TRUE(traced.getHasExtraTraceOutput());
  // This launch has an empty body and would fail the one-block check, so it is removed before the
  // module is verified.
  launch->erase();
  EXPECT_TRUE(succeeded(verify(*module)));
}

// The only result already is a ui8 tensor, so it is the count that fails here. The message ends in
// the callee's own type, () -> ().
TEST(DeviceLaunchOpsTest, TraceOutputNeedsTwoResults) {
  VtlTestContext test;
  EXPECT_THAT(
      test.Verify(R"(
        func.func @device() attributes {vtl.codegen = "model_compiler"} {
          return
        }
        func.func @host() {
          %0 = "vtl.device_launch_func"() {device_type = "XELO",
              instance_id = 0 : i32, num_data_parallelisms = 1 : i32,
              has_extra_trace_output, func = @device} : () -> tensor<4xui8>
          return
        })"),
      ElementsAre("'vtl.device_launch_func' op requires at least two results "
                  "if has_extra_trace_output attribute is present on launch "
                  "function (() -> ())"));
}

}  // namespace
}  // namespace mlir::veltran_layer
