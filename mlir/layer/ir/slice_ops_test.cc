#include "mlir/layer/ir/slice_ops.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct SliceCase {
  std::string name;
  std::string function;
  std::vector<int64_t> expected;  // empty: the inference fails
  std::string message = {};       // empty: silently
  int index = 0;                  // the operation asked
};

class SliceInferenceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceInferenceTest, InfersTheWindow) {
  const SliceCase& c = GetParam();
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(c.function, c.index);
  ASSERT_TRUE(inference.parsed);
  EXPECT_THAT(inference.silent_messages, IsEmpty());
  if (c.expected.empty()) {
    EXPECT_FALSE(inference.succeeded);
    if (c.message.empty())
      EXPECT_THAT(inference.messages, IsEmpty());
    else
      EXPECT_THAT(inference.messages, ElementsAre(c.message));
  } else {
    ASSERT_TRUE(inference.succeeded)
        << testing::PrintToString(inference.messages);
    EXPECT_THAT(inference.dims, ElementsAreArray(c.expected));
  }
}

std::string Slice(const std::string& input, const std::string& attributes) {
  return absl::StrCat("func.func @f(%a: tensor<", input,
                      "xf32>) {\n  %0 = \"vtl.slice\"(%a) {", attributes,
                      "} : (tensor<", input,
                      "xf32>) -> tensor<*xf32>\n  return\n}");
}

std::string DynamicSlice(const std::string& input,
                         const std::string& attributes) {
  return absl::StrCat(
      "func.func @f(%a: tensor<", input,
      "xf32>, %b: tensor<1xi32>) {\n  %0 = \"vtl.dynamic_slice\"(%a, %b) {",
      attributes, "} : (tensor<", input,
      "xf32>, tensor<1xi32>) -> tensor<*xf32>\n  return\n}");
}

std::string Split(const std::string& input, int axis, int count) {
  return absl::StrCat(
      "func.func @f(%a: tensor<", input,
      "xf32>) {\n  %d = \"vtl.generic_constant\"() {value = dense<", axis,
      "> : tensor<1xi32>} : () -> tensor<1xi32>\n  %0 = "
      "\"vtl.pseudo_split\"(%d, %a) {num_splits = ",
      count, " : i32} : (tensor<1xi32>, tensor<", input,
      "xf32>) -> tensor<*xf32>\n  return\n}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliceInferenceTest,
    ::testing::Values(
        // The update has another shape: the result is the updated input's.
        SliceCase{"DynamicUpdateSlice",
                  "func.func @f(%a: tensor<1x8x8x16xf32>, %u: "
                  "tensor<1x2x8x16xf32>, %b: tensor<1xi32>) {\n  %0 = "
                  "\"vtl.dynamic_update_slice\"(%a, %u, %b) {mode = 1 : "
                  "i32} : (tensor<1x8x8x16xf32>, tensor<1x2x8x16xf32>, "
                  "tensor<1xi32>) -> tensor<*xf32>\n  return\n}",
                  {1, 8, 8, 16}},
        SliceCase{
            "Slice",
            Slice("1x8x8x16",
                  "mode = -1 : i32, in_begin = 4 : i32, in_size = 8 : i32"),
            {1, 8, 8, 8}},
        SliceCase{
            "SliceEmpty",
            Slice("2x3",
                  "mode = 0 : i32, in_begin = 0 : i32, in_size = 0 : i32"),
            {0, 3}},
        SliceCase{"SliceNoMode",
                  Slice("2x3", "in_size = 1 : i32"),
                  {},
                  "'mode' attribute doesn't exist"},
        SliceCase{"SliceNegativeSize",
                  Slice("2x3", "mode = 0 : i32, in_size = -1 : i32"),
                  {},
                  "'in_size' attribute doesn't exist or has a negative "
                  "value"},
        SliceCase{"SliceModeOutside",
                  Slice("2x3", "mode = 2 : i32, in_size = 1 : i32"),
                  {},
                  "invalid slice mode (mode 2, input rank 2)"},
        SliceCase{
            "DynamicSlice",
            DynamicSlice("1x10x4", "mode = -2 : i32, slice_size = 3 : i32"),
            {1, 3, 4}},
        // Verification accepts mode 7; the inference does not.
        SliceCase{
            "DynamicSliceMode7",
            DynamicSlice("1x10x4", "mode = 7 : i32, slice_size = 3 : i32"),
            {},
            "invalid slice mode (mode 7, input rank 3)"},
        SliceCase{"DynamicSliceNoSize",
                  DynamicSlice("1x10x4", "mode = 1 : i32"),
                  {},
                  "'mode' or a positive 'slice_size' is missing"},
        SliceCase{"Split", Split("1x6x4", -2, 3), {1, 2, 4}, "", 1},
        SliceCase{"SplitUneven",
                  Split("1x6x4", 1, 4),
                  {},
                  "'num_splits' should evenly divide 'split_dim' axis",
                  1},
        SliceCase{"SplitAxisOutside",
                  Split("1x6x4", 3, 3),
                  {},
                  "'split_dim' should be in [-rank, rank)",
                  1},
        SliceCase{"SplitZero",
                  Split("1x6x4", 1, 0),
                  {},
                  "'num_splits' should be positive",
                  1}),
    [](const auto& info) { return info.param.name; });

TEST(SliceOpsTest, SplitInfersOneShapePerPart) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(Split("1x6x4", -2, 3));
  ASSERT_TRUE(module);
  Operation* split =
      &*std::next(VtlTestContext::FirstOp(*module)->getIterator());
  llvm::SmallVector<ShapedTypeComponents> inferred;
  ASSERT_TRUE(succeeded(
      llvm::cast<InferShapedTypeOpInterface>(split).inferReturnTypeComponents(
          test.context(), std::nullopt, split->getOperands(),
          split->getAttrDictionary(), split->getPropertiesStorage(),
          split->getRegions(), inferred)));
  ASSERT_EQ(inferred.size(), 3u);
  EXPECT_THAT(inferred[2].getDims(), ElementsAre(1, 2, 4));
}

TEST(SliceOpsTest, SplitOfAnArgumentAxisInfersNothing) {
  VtlTestContext test;
  VtlTestContext::Inference inference = test.Infer(R"(
    func.func @f(%d: tensor<1xi32>, %a: tensor<1x6x4xf32>) {
      %0:2 = "vtl.pseudo_split"(%d, %a) {num_splits = 2 : i32} : (tensor<1xi32>, tensor<1x6x4xf32>) -> (tensor<*xf32>, tensor<*xf32>)
      return
    })");
  EXPECT_FALSE(inference.succeeded);
  EXPECT_THAT(inference.messages, IsEmpty());
}

TEST(SliceOpsTest, BuildersAndInterfaceAnswers) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<1x8x8x16xf32>, %b: tensor<1xi32>, %i: tensor<4xi32>) { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  OpBuilder builder(test.context());
  builder.setInsertionPointToStart(&function.front());
  Location location = builder.getUnknownLoc();
  auto slice = builder.create<SliceOp>(
      location, function.getArgument(0), builder.getI32IntegerAttr(-1),
      builder.getI32IntegerAttr(4), builder.getI32IntegerAttr(8));
  EXPECT_EQ(slice.getType(),
            RankedTensorType::get({1, 8, 8, 8}, builder.getF32Type()));
  EXPECT_TRUE(succeeded(mlir::verify(slice)));
  auto dynamic = builder.create<DynamicSliceOp>(
      location, function.getArgument(0), function.getArgument(1),
      builder.getI32IntegerAttr(1), builder.getI32IntegerAttr(2));
  EXPECT_EQ(dynamic.getType(),
            RankedTensorType::get({1, 2, 8, 16}, builder.getF32Type()));
  auto axis = llvm::cast<AxisOpInterface>(dynamic.getOperation());
  EXPECT_EQ(axis.GetAxisAttributeName(), "mode");
  EXPECT_EQ(axis.GetAxisOperandIndex(), 0u);

  auto support = llvm::cast<XeloSupportOpInterface>(slice.getOperation());
  EXPECT_TRUE(support.IsSupported());
  auto integers = builder.create<SliceOp>(
      location, function.getArgument(2), builder.getI32IntegerAttr(0),
      builder.getI32IntegerAttr(0), builder.getI32IntegerAttr(2));
  EXPECT_FALSE(llvm::cast<XeloSupportOpInterface>(integers.getOperation())
                   .CheckSupported());
}

}  // namespace
}  // namespace mlir::veltran_layer
