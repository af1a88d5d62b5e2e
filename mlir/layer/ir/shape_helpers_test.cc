/*
 * Checks the shape helpers on literal inputs: strided slice bounds, index arithmetic, shape and
 * type rewriting, static shape lookup with its diagnostics, and the fatal exits. The slice tests
 * use an axis of size 5, so 4 is the last element, 5 the end of a forward walk and -1 the end of a
 * backward one. A VtlTestContext is made where types, attributes or messages are needed.
 */
#include "mlir/layer/ir/shape_helpers.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

TEST(StridedSliceTest, BeginCountsFromTheEndAndClamps) {
  // The arguments are mask, begin, stride, size and axis; -1 + 5 gives 4.
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0, -1, 1, 5, 0), 4);
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0, 7, 1, 5, 0), 4);
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0, -9, 1, 5, 0), 0);
  // A masked axis starts where the stride walks from.
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0b10, 3, -1, 5, 1), 4);
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0b10, 3, 2, 5, 1), 0);
  // Stride 0 takes the backward branch, so the masked begin is the last element.
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0b1, 3, 0, 5, 0), 4);
  // Bit 1 is set but the axis is 0, so the mask doesn't apply and begin 3 stays.
  EXPECT_EQ(CanonicalizeStridedSliceBegin(0b10, 3, 1, 5, 0), 3);
}

TEST(StridedSliceTest, EndClampsByTheStridesDirection) {
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0, 0, 10, 1, 5, 0, 0), 5);
  // -10 + 5 is -5, which a backward walk clamps to -1 and not to 0.
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0, 0, -10, -1, 5, 0, 4), -1);
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0, 0, -1, 1, 5, 0, 0), 4);
  // The shrink bit replaces the given end by the canonical begin plus one, 2 + 1.
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0, 0b1, 0, 1, 5, 0, 2), 3);
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0, 0b1, 100, -1, 5, 0, 2), 3);
  // With both bits set the end mask wins: 5, not 3.
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0b1, 0b1, 0, 1, 5, 0, 2), 5);
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0b1, 0, 0, -1, 5, 0, 2), -1);
  // Stride 0 clamps to size - 1 like a backward walk, so 9 becomes 4.
  EXPECT_EQ(CanonicalizeStridedSliceEnd(0, 0, 9, 0, 5, 0, 2), 4);
}

TEST(ShapeHelpersTest, DelinearizesRowMajor) {
  // One step along each dimension spans 6, 2 and 1 elements: 7 = 1 * 6 + 0 * 2 + 1 * 1.
  EXPECT_THAT(DelinearizeIndex(7, {2, 3, 2}), ElementsAre(1, 0, 1));
  EXPECT_THAT(DelinearizeIndex(11, {2, 3, 2}), ElementsAre(1, 2, 1));
  // A shape with no dimensions holds one element, whose coordinates are empty.
  EXPECT_THAT(DelinearizeIndex(0, {}), ElementsAre());
}

TEST(ShapeHelpersTest, ReplacesAndOnesDimensions) {
  VtlTestContext test;
  Builder builder(test.context());
  // Axis -1 is dimension 2 of three, so it and dimension 0 become 1 while the 3 stays.
  EXPECT_THAT(
      ShapeWithAxesSetToOne({2, 3, 4}, builder.getI32TensorAttr({-1, 0})),
      ElementsAre(1, 3, 1));
  EXPECT_THAT(ReplaceShapeDimension({2, 3, 4}, -2, 7), ElementsAre(2, 7, 4));
}

TEST(ShapeHelpersTest, ClonesTensorTypesWithAnotherElement) {
  VtlTestContext test;
  Builder builder(test.context());
  Type i8 = builder.getI8Type();
  // A dynamic size has to survive the change of element type.
  EXPECT_EQ(
      CloneTensorTypeWithElementType(
          RankedTensorType::get({2, ShapedType::kDynamic}, i8),
          builder.getF32Type()),
      RankedTensorType::get({2, ShapedType::kDynamic}, builder.getF32Type()));
  EXPECT_EQ(CloneTensorTypeWithElementType(UnrankedTensorType::get(i8),
                                           builder.getF32Type()),
            UnrankedTensorType::get(builder.getF32Type()));
  EXPECT_EQ(GetElementTypeOrSelf(RankedTensorType::get({3}, i8)), i8);
  EXPECT_EQ(GetElementTypeOrSelf(i8), i8);
  EXPECT_THAT(GetShapeOfRank1Or4(RankedTensorType::get({1, 2, 3, 4}, i8)),
              ElementsAre(1, 2, 3, 4));
}

TEST(ShapeHelpersTest, StaticOperandShapeReportsOnlyWithALocation) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<2x3xf32>, %b: tensor<?x3xf32>) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  Value fixed = function.getArgument(0);
  Value dynamic = function.getArgument(1);
  auto shape = GetStaticOperandShape(std::nullopt, fixed);
  ASSERT_TRUE(succeeded(shape));
  EXPECT_THAT(*shape, ElementsAre(2, 3));

  // Without a location the failure is silent; checking the empty list here shows that the message
  // found later comes from the call with a location.
  EXPECT_TRUE(failed(GetStaticOperandShape(std::nullopt, dynamic)));
  EXPECT_TRUE(test.messages().empty());
  EXPECT_TRUE(
      failed(GetStaticOperandShape(UnknownLoc::get(test.context()), dynamic)));
  EXPECT_THAT(test.messages(),
              ElementsAre("operand doesn't have a static shape: "
                          "'tensor<?x3xf32>'"));
}

TEST(ShapeHelpersDeathTest, BrokenPreconditionsEndTheProcess) {
  VtlTestContext test;
  Builder builder(test.context());
  Type rank2 = RankedTensorType::get({2, 2}, builder.getI8Type());
  EXPECT_FATAL_LINE((void)GetShapeOfRank1Or4(rank2), "GetShapeOfRank1Or4");
  EXPECT_FATAL_LINE(
      CloneTensorTypeWithElementType(builder.getI8Type(), builder.getF32Type()),
      "CloneTensorTypeWithElementType");
  // 2 * 3 * 2 is 12, so 11 is the last valid index and 12 the first one refused.
  EXPECT_FATAL_LINE(DelinearizeIndex(12, {2, 3, 2}),
                    "DelinearizeIndex: index 12");
  // Rank 2 allows axes -2 to 1; 2 here and -3 below lie just outside, and NormalizeAxis is what
  // ends the process.
  EXPECT_FATAL_LINE(ReplaceShapeDimension({2, 3}, 2, 1), "NormalizeAxis");
  EXPECT_FATAL_LINE(
      ShapeWithAxesSetToOne({2, 3}, builder.getI32TensorAttr({-3})),
      "NormalizeAxis");
}

}  // namespace
}  // namespace mlir::veltran_layer
