/*
 * Checks how axes, dimension lists, strings and small attributes turn into fields of the layer
 * model. Where a conversion takes an operation, the fixture parses a one-operation function and
 * passes that operation on, since its kind and result rank decide the encoding and its name goes
 * into errors. One module is held at a time, so each operation is used up before the next is
 * built.
 */
#include "mlir/translate/attribute_encodings.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class AttributeEncodingsTest : public ::testing::Test {
 protected:
  // The first operation of a function of one f32 argument of `type`.
  Operation* Op(const std::string& type, const std::string& op) {
    // Assigning here destroys the module of the previous call, and with it the operation that call
    // returned, so an older pointer must not be used again.
    module_ = context_.Parse("func.func @f(%a: " + type + ") {\n  " + op +
                             "\n  return\n}");
    EXPECT_TRUE(module_) << op;
    return VtlTestContext::FirstOp(*module_);
  }
  // The cast needs the text of a dense integer attribute; text that fails to parse gives a null
  // attribute, which the cast does not accept.
  DenseIntElementsAttr Ints(const std::string& text) {
    return llvm::cast<DenseIntElementsAttr>(
        parseAttribute(text, context_.context()));
  }

  // Declared before `module_` so that it is destroyed after it: the module's types and attributes
  // live in the context.
  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
};

constexpr char kRank4[] = "tensor<1x2x3x4xf32>";

std::string Unary(const std::string& kind, const std::string& result) {
  return "%0 = \"vtl." + kind + "\"(%a) : (tensor<1x2x3x4xf32>) -> " + result;
}

// The letter follows from rank - 1 - axis, once a negative axis has the rank added: -1 in rank 4
// becomes 3 and gives distance 0, "Z", while 2 gives distance 1, "X".
TEST_F(AttributeEncodingsTest, AxisLettersCountFromTheInnermostDimension) {
  EXPECT_EQ(AxisLetter(-1, 4), "Z");
  EXPECT_EQ(AxisLetter(2, 4), "X");
  EXPECT_EQ(AxisLetter(1, 4), "Y");
  EXPECT_EQ(AxisLetter(0, 4), "BATCH");
  EXPECT_EQ(AxisLetter(0, 1), "Z");
  EXPECT_EQ(AxisLetter(0, 5), "INVALID");
}

TEST_F(AttributeEncodingsTest, AxisModesOfEachKind) {
  LayerProto layer;
  Operation* concat = Op(kRank4, Unary("concatenation", kRank4));
  ASSERT_TRUE(SetAxisMode(-1, concat, layer).ok());
  EXPECT_EQ(layer.concatenation().mode(), 1);
  // The layer model's concatenation names the batch dimension itself.
  ASSERT_TRUE(SetAxisMode(0, concat, layer).ok());
  EXPECT_EQ(layer.concatenation().mode(),
            korvex::model::ConcatenationLayerParameters::BATCH);
  // In rank 2 axis 0 is one step from the innermost dimension, so it is mode 2 here where rank 4
  // made it the batch. Building this operation ends the life of `concat`.
  Operation* flat = Op("tensor<2x3xf32>",
                       "%0 = \"vtl.concatenation\"(%a) : (tensor<2x3xf32>) -> "
                       "tensor<2x3xf32>");
  ASSERT_TRUE(SetAxisMode(0, flat, layer).ok());
  EXPECT_EQ(layer.concatenation().mode(), 2);

  ASSERT_TRUE(SetAxisMode(1, Op(kRank4, Unary("slice", kRank4)), layer).ok());
  EXPECT_EQ(layer.slice().mode(), 3);
  // A slice along the batch dimension still succeeds but records the invalid mode, whereas zero
  // padding fails for the same axis in the next test.
  ASSERT_TRUE(SetAxisMode(0, Op(kRank4, Unary("slice", kRank4)), layer).ok());
  EXPECT_EQ(layer.slice().mode(), korvex::model::DIMENSION_MODE_INVALID);
  ASSERT_TRUE(
      SetAxisMode(-2, Op(kRank4, Unary("interleave", kRank4)), layer).ok());
  EXPECT_EQ(layer.interleave().mode(), 2);
  // One-hot numbers run the other way: axis 3, the innermost, is stored as 3 and axis 1 as 1,
  // where a slice along axis 1 gets mode 3. Axis 2 is 2 in both schemes, so it alone could not
  // tell them apart.
  ASSERT_TRUE(
      SetAxisMode(3, Op(kRank4, Unary("one_hot_xelo", kRank4)), layer).ok());
  EXPECT_EQ(layer.one_hot().dimension_index(), 3);
  ASSERT_TRUE(
      SetAxisMode(1, Op(kRank4, Unary("one_hot_xelo", kRank4)), layer).ok());
  EXPECT_EQ(layer.one_hot().dimension_index(), 1);
  ASSERT_TRUE(
      SetAxisMode(2, Op(kRank4, Unary("one_hot_xelo", kRank4)), layer).ok());
  EXPECT_EQ(layer.one_hot().dimension_index(), 2);
}

// Rank 4 admits -4 to 3, so 4 is the first axis past the upper end and -5 the first below the
// lower.
TEST_F(AttributeEncodingsTest, AxesOutOfRangeAreErrorsNamingTheOperation) {
  LayerProto layer;
  EXPECT_EQ(
      SetAxisMode(4, Op(kRank4, Unary("slice", kRank4)), layer),
      absl::InvalidArgumentError("'vtl.slice' op axis 4 is outside [-4, 4)"));
  EXPECT_THAT(context_.messages(),
              ElementsAre("'vtl.slice' op axis 4 is outside [-4, 4)"));
  EXPECT_EQ(
      SetAxisMode(-5, Op(kRank4, Unary("dynamic_slice", kRank4)), layer).code(),
      absl::StatusCode::kInvalidArgument);
  // Zero padding and interleave have no batch mode.
  EXPECT_EQ(SetAxisMode(0, Op(kRank4, Unary("zero_padding", kRank4)), layer),
            absl::InvalidArgumentError(
                "'vtl.zero_padding' op axis 0 names no z, x or y dimension"));
  // One bad element fails the whole list, even after a valid one: 0 is in range, 4 is not.
  google::protobuf::RepeatedField<int> numbers;
  EXPECT_EQ(
      TranslateDimensionList(Ints("dense<[0, 4]> : tensor<2xi32>"),
                             Op(kRank4, Unary("transpose", kRank4)), numbers),
      absl::InvalidArgumentError(
          "'vtl.transpose' op axis 4 is outside [-4, 4)"));
}

TEST_F(AttributeEncodingsTest, DimensionListsOfReductionsAndTransposes) {
  google::protobuf::RepeatedField<int> reduction;
  Operation* reduce = Op(kRank4, Unary("reduction", kRank4));
  ASSERT_TRUE(TranslateDimensionList(Ints("dense<[1, 2]> : tensor<2xi32>"),
                                     reduce, reduction)
                  .ok());
  EXPECT_THAT(reduction, ElementsAre(3, 2));
  // The conversion appends, so the earlier 3 and 2 would otherwise stay in front.
  reduction.Clear();
  // A splat stores one value but counts as four elements, and repeated dimensions are kept.
  ASSERT_TRUE(TranslateDimensionList(Ints("dense<0> : tensor<4xi32>"), reduce,
                                     reduction)
                  .ok());
  EXPECT_THAT(reduction, ElementsAre(4, 4, 4, 4));

  // Transposes and reverses write the layer model's DimensionKind: z 1,
  // x 2, y 3, batch 4.
  google::protobuf::RepeatedField<int> permutation;
  // Order is kept and each axis is mapped by itself: 0, 3, 1, 2 become 4, 1, 3, 2.
  ASSERT_TRUE(TranslateDimensionList(
                  Ints("dense<[0, 3, 1, 2]> : tensor<4xi32>"),
                  Op(kRank4, Unary("transpose", kRank4)), permutation)
                  .ok());
  EXPECT_THAT(
      permutation,
      ElementsAre(korvex::model::DIMENSION_BATCH, korvex::model::DIMENSION_Z,
                  korvex::model::DIMENSION_Y, korvex::model::DIMENSION_X));
  google::protobuf::RepeatedField<int> reversed;
  ASSERT_TRUE(TranslateDimensionList(Ints("dense<[-1]> : tensor<1xi32>"),
                                     Op(kRank4, Unary("reverse", kRank4)),
                                     reversed)
                  .ok());
  EXPECT_THAT(reversed, ElementsAre(korvex::model::DIMENSION_Z));

  // A dimension outside the inner four of a rank-5 result has no number.
  google::protobuf::RepeatedField<int> outer;
  ASSERT_TRUE(TranslateDimensionList(
                  Ints("dense<[0, 1]> : tensor<2xi32>"),
                  Op("tensor<5x1x2x3x4xf32>",
                     "%0 = \"vtl.reverse\"(%a) {dimensions = dense<[0, 1]> : "
                     "tensor<2xi32>} : (tensor<5x1x2x3x4xf32>) -> "
                     "tensor<5x1x2x3x4xf32>"),
                  outer)
                  .ok());
  // Axis 0 lies four steps out and is written as 0 without an error, so the list keeps one number
  // per element; axis 1 lies three steps out and is the batch.
  EXPECT_THAT(outer, ElementsAre(0, korvex::model::DIMENSION_BATCH));
}

TEST_F(AttributeEncodingsTest, SmallAttributeForms) {
  EXPECT_EQ(PaddingTypeFromString("VALID"), korvex::model::VALID);
  EXPECT_EQ(PaddingTypeFromString("SAME"), korvex::model::SAME);
  EXPECT_EQ(PaddingTypeFromString("CUSTOM"), 255);
  EXPECT_EQ(SpillLocationFromString("INVALID"), 0);
  EXPECT_EQ(SpillLocationFromString("WIDE_MEMORY"), 1);
  EXPECT_EQ(SpillLocationFromString("DRAM"), 2);

  korvex::model::ScalarValueProto integer =
      ScalarValueFromAttribute(parseAttribute("-3 : i32", context_.context()));
  EXPECT_EQ(integer.int_value(), -3);
  korvex::model::ScalarValueProto floating =
      ScalarValueFromAttribute(parseAttribute("0.5 : f32", context_.context()));
  EXPECT_EQ(floating.float_value(), 0.5f);

  korvex::model::BlockShapeProto block =
      BlockShapeFromAttribute(Ints("dense<[2, 3]> : tensor<2xi32>"));
  EXPECT_EQ(block.y_dim(), 2u);
  EXPECT_EQ(block.x_dim(), 3u);
  korvex::model::Padding2dProto padding =
      Padding2dFromAttribute(Ints("dense<[[1, 2], [3, 4]]> : tensor<2x2xi32>"));
  EXPECT_EQ(padding.y_before(), 1);
  EXPECT_EQ(padding.y_after(), 2);
  EXPECT_EQ(padding.x_before(), 3);
  EXPECT_EQ(padding.x_after(), 4);
  korvex::model::ImageInterpolationSubParameters sub =
      InterpolationSubParametersFromAttribute(
          Ints("dense<[5, 6, 7]> : tensor<3xi32>"));
  EXPECT_EQ(sub.offset(), 5u);
  EXPECT_EQ(sub.stride(), 6u);
  EXPECT_EQ(sub.fractional_bits(), 7);
  // Presence is checked because the value alone could not tell an unset field from one set to its
  // default.
  EXPECT_FALSE(InterpolationSubParametersFromAttribute(nullptr).has_offset());
}

}  // namespace
}  // namespace mlir::veltran_layer
