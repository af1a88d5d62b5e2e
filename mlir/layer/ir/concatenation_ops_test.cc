/*
 * Runs short textual MLIR functions through the concatenation, gather and reverse ops and checks
 * the messages, inferred shapes and interface answers that come back. Every test makes its own
 * VtlTestContext and goes through its Verify, Infer or Parse. The inference texts declare their
 * result as tensor<*xf32>, so the expected dimensions must come from the operand types and the
 * axis attribute, not from the text. The last test parses a module and steps through its ops in
 * the order they are written.
 */
#include "mlir/layer/ir/concatenation_ops.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exact text: the prefix is followed by two blanks.
TEST(ConcatenationOpTest, OneInputIsRefusedWithTwoBlanks) {
  VtlTestContext test;
  EXPECT_THAT(test.Verify(R"(
    func.func @f(%a: tensor<1x4xf32>) {
      %0 = "vtl.concatenation"(%a) {mode = 1 : i32} : (tensor<1x4xf32>) -> tensor<1x4xf32>
      return
    })"),
              ElementsAre("'vtl.concatenation' op  must have at least two "
                          "input operands"));
}

TEST(ConcatenationOpTest, InfersTheSumAlongTheAxis) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%a: tensor<1x4x4x3xf32>, %b: tensor<1x4x4x5xf32>) {
      %0 = "vtl.concatenation"(%a, %b) {mode = -1 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<*xf32>
      return
    })");
  ASSERT_TRUE(inference.succeeded);
  // Mode -1 counts from the back: at rank 4 it is axis 3, where 3 + 5 = 8. The other dimensions
  // agree and are carried over.
  EXPECT_THAT(inference.dims, ElementsAre(1, 4, 4, 8));

  inference = test.Infer(R"(
    func.func @f(%a: tensor<1x4x4x3xf32>, %b: tensor<1x2x4x5xf32>) {
      %0 = "vtl.concatenation"(%a, %b) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x2x4x5xf32>) -> tensor<*xf32>
      return
    })");
  // The operands differ in dimension 1 (4 against 2) while the axis is 3. Sizes may differ along
  // the axis alone, so there is no shape to infer.
  EXPECT_FALSE(inference.succeeded);
  EXPECT_THAT(inference.silent_messages, IsEmpty());
  EXPECT_THAT(inference.messages,
              ElementsAre("operands don't have compatible shapes"));

  inference = test.Infer(R"(
    func.func @f(%a: tensor<1x4x3xf32>, %b: tensor<1x2x4x5xf32>) {
      %0 = "vtl.concatenation"(%a, %b) {mode = 0 : i32} : (tensor<1x4x3xf32>, tensor<1x2x4x5xf32>) -> tensor<*xf32>
      return
    })");
  // Ranks 3 and 4 get the rank message, not the shape one, although their sizes do not line up
  // either.
  EXPECT_THAT(inference.messages,
              ElementsAre("operands don't have the same rank"));
}

TEST(GatherOpTest, InfersParamsAroundTheIndices) {
  VtlTestContext test;
  // The indices' shape 2x3 replaces the axis dimension of the 5x6x7 params: axis 1 gives 5, then
  // 2, 3, then 7. Axes -1 and 3 lie outside 0 to 2; for them the inference still succeeds and
  // gives the params shape unchanged, so -1 is not counted from the back as it is for
  // concatenation.
  for (auto [axis, expected] :
       std::vector<std::pair<int, std::vector<int64_t>>>{{1, {5, 2, 3, 7}},
                                                         {-1, {5, 6, 7}},
                                                         {3, {5, 6, 7}},
                                                         {0, {2, 3, 6, 7}}}) {
    VtlTestContext::Inference inference = test.Infer(
        std::string(R"(
    func.func @f(%p: tensor<5x6x7xf32>, %i: tensor<2x3xi32>) {
      %0 = "vtl.gather"(%p, %i) {axis = )") +
        std::to_string(axis) +
        R"( : i32} : (tensor<5x6x7xf32>, tensor<2x3xi32>) -> tensor<*xf32>
      return
    })");
    ASSERT_TRUE(inference.succeeded) << axis;
    EXPECT_EQ(inference.dims, expected) << axis;
  }
}

TEST(ConcatenationOpTest, InterfaceAnswers) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1x8x8x3xf16>, %i: tensor<1xi32>, %p: tensor<4xf32>) {
      %0 = "vtl.reverse"(%a) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x8x8x3xf16>) -> tensor<1x8x8x3xf16>
      %1 = "vtl.gather"(%p, %i) {axis = 0 : i32} : (tensor<4xf32>, tensor<1xi32>) -> tensor<1xf32>
      %2 = "vtl.concatenation"(%a, %a) {mode = 3 : i32} : (tensor<1x8x8x3xf16>, tensor<1x8x8x3xf16>) -> tensor<1x8x8x6xf16>
      return
    })");
  ASSERT_TRUE(module);
  auto& block = (*module->getOps<func::FuncOp>().begin()).front();
  // The iterator advances once per cast, so the casts below must keep the order of the ops in the
  // text: reverse, gather, concatenation.
  auto it = block.begin();
  auto reverse = llvm::cast<ReverseOp>(*it++);
  EXPECT_THAT(reverse.getPaddedShape(), ElementsAre(1, 8, 8, 3));
  auto padded = llvm::cast<ArrayAttr>(
      reverse.materializeDerivedAttributes().get("padded_shape"));
  ASSERT_EQ(padded.size(), 4u);
  // The derived attribute has one entry per dimension, held as padding pattern attributes, whereas
  // getPaddedShape above gives plain integers.
  EXPECT_TRUE(llvm::isa<InternalPaddingPatternAttr>(padded[1]));
  EXPECT_EQ(llvm::cast<AxisOpInterface>(reverse.getOperation())
                .GetAxisAttributeName(),
            "dimensions");
  auto gather = llvm::cast<XeloSupportOpInterface>(&*it++);
  // The two support answers are independent: this gather has a check, and the check refuses it.
  EXPECT_FALSE(gather.CheckSupported());
  EXPECT_TRUE(gather.HasSupportCheck());
  // Having an `axis` attribute does not make an op an AxisOpInterface; gather has one and does not
  // implement the interface.
  EXPECT_FALSE(llvm::isa<AxisOpInterface>(gather.getOperation()));
  auto concatenation = llvm::cast<AxisOpInterface>(&*it++);
  EXPECT_EQ(concatenation.GetAxisAttributeName(), "mode");
  EXPECT_EQ(concatenation.GetAxisOperandIndex(), 0u);
}

}  // namespace
}  // namespace mlir::veltran_layer
