/*
 * Checks how the die-boundary operations read their dimensions, how they and the graph output are
 * classed as host input or output, and which shapes are inferred. The first test walks the
 * operations of one parsed function in order; the second infers unranked results for the
 * die-boundary, spill and fetch operations.
 */
#include "mlir/layer/ir/die_boundary_ops.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/graph_io_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

TEST(DieBoundaryOpsTest, DimensionsComeFromTheResult) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1x16xf32>) {
      %0 = "vtl.inter_die_input"(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<1x1x4x4xf32>
      %1 = "vtl.inter_die_input"(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<4x4xf32>
      %2 = "vtl.inter_die_output"(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<16xf32>
      %3 = "vtl.output"(%a) : (tensor<1x16xf32>) -> tensor<1x16xf32>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  auto it = block.begin();
  // The operand is 1x16 for both inputs, while the results are 1x1x4x4 and 4x4. Both must answer
  // 1, 1, 4, 4, so the operand is not the source, and leading dimensions absent from the result
  // read as 1.
  for (int i = 0; i < 2; ++i) {
    auto input = llvm::cast<InterDieInputOp>(*it++);
    EXPECT_EQ(input.getBatchInDim(), 1);
    EXPECT_EQ(input.getYInDim(), 1);
    EXPECT_EQ(input.getXInDim(), 4);
    EXPECT_EQ(input.getZInDim(), 4);
    EXPECT_EQ(input.materializeDerivedAttributes().size(), 4u);
    EXPECT_TRUE(IsHostInputOp(input));
  }
  // The increment leaves the iterator on vtl.output, which the last two checks examine.
  Operation* output = &*it++;
  EXPECT_TRUE(IsHostOutputOp(output));
  EXPECT_FALSE(IsHostInputOp(output));
  EXPECT_TRUE(IsHostOutputOp(&*it));
  EXPECT_FALSE(IsHostInputOp(&*it));
}

// The die-boundary, spill and fetch operations infer their operand's shape.
TEST(DieBoundaryOpsTest, ResultsTakeTheFirstOperandsShape) {
  for (const char* op : {"vtl.inter_die_input", "vtl.inter_die_output"}) {
    // Both operations run through the same lines, so the trace tells which one failed.
    SCOPED_TRACE(op);
    VtlTestContext test;
    // The result is written as tensor<*xi8>, so 1, 4, 4, 8 can only come from the inference.
    ExpectInferred(
        test.Infer(
            std::string(R"(
      func.func @f(%a: tensor<1x4x4x8xi8>) {
        %0 = ")") +
            op +
            R"("(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x4x4x8xi8>) -> tensor<*xi8>
        return
      })"),
        {1, 4, 4, 8}, "");
  }
  VtlTestContext test;
  ExpectInferred(test.Infer(R"(
    func.func @f(%a: tensor<1x2x3x8xi8>) {
      %0 = "vtl.spill"(%a) {spill_location = "DRAM"} : (tensor<1x2x3x8xi8>) -> tensor<*xi8>
      return
    })"),
                 {1, 2, 3, 8}, "");
  ExpectInferred(test.Infer(R"(
    func.func @f(%a: tensor<1x2x3x8xi8>) {
      %0 = "vtl.fetch"(%a) {spill_location = "DRAM"} : (tensor<1x2x3x8xi8>) -> tensor<*xi8>
      return
    })"),
                 {1, 2, 3, 8}, "");
}

}  // namespace
}  // namespace mlir::veltran_layer
