/*
 * Builds small models in memory with `tflite::ModelBuilder`, runs them through the importer and
 * compares the operations, types, attributes and locations of the result with expected values or
 * printed text. Models needed by several cases come from helper functions and `ConvolutionModel`;
 * the others are built inside their test. Successful imports have their status asserted before the
 * module is inspected, since a failed import has no module. Tables of cases cover the variations
 * of one rule, and the last test gathers the inputs that must be refused together with the message
 * each should give.
 */
#include "mlir/tfl/flatbuffer_import.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Matchers.h"
#include "mlir/tfl/import_test_util.h"
#include "mlir/tfl/tfl_ops.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/model_builder.h"
#include "tflite/node.h"
#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {
namespace {

namespace schema = tflite::schema;
using schema::BuiltinOperator;
using schema::TensorType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Import;
using testing::Imported;
using tflite::Quantization;

// Copies the bit patterns, so -2 becomes the byte 0xfe, the two's complement form in which the
// model stores it.
std::vector<uint8_t> Bytes(const std::vector<int8_t>& values) {
  std::vector<uint8_t> bytes(values.size());
  std::memcpy(bytes.data(), values.data(), values.size());
  return bytes;
}

// Four bytes per value, in the byte order of the host.
std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Counts from the start of the operation's own block, so two positions can be compared only when
// both operations sit in the same block.
int PositionOf(mlir::Operation* op) {
  int position = 0;
  for (mlir::Operation& other : *op->getBlock()) {
    if (&other == op) return position;
    ++position;
  }
  return -1;
}

// Two convolutions and a depthwise one: per-axis filters on axis 0 and on
// axis 3, a rank-1 bias whose quantization names axis 3, a filter of one
// scale naming axis 3, an absent bias, a float constant added at the end.
struct ConvolutionModel {
  std::string bytes;

  ConvolutionModel() {
    tflite::ModelBuilder b;
    // Shared by the quantized activations, so no node in this model has to change quantization.
    // The zero point -1 shows up again in the expected type of the first argument.
    const auto activation = Quantization::PerTensor(0.5f, -1);
    const int x = b.AddInput(TensorType::INT8, {1, 4, 4, 2}, "x", activation);
    // Three output channels with 1 * 1 * 2 values each make six bytes, and axis 0 has one scale
    // per output channel.
    const int filter = b.AddConstant(
        TensorType::INT8, {3, 1, 1, 2}, Bytes({1, -2, 3, -4, 5, -6}), "filter",
        Quantization::PerAxis({0.1f, 0.2f, 0.3f}, {0, 0, 0}, 0));
    // The scales are the input scale 0.5 times the filter's 0.1, 0.2 and 0.3. Axis 3 does not
    // exist in a tensor of rank 1; the import is expected to use axis 0.
    const int bias = b.AddInt32Constant(
        {3}, {7, 8, 9}, "bias",
        Quantization::PerAxis({0.05f, 0.1f, 0.15f}, {0, 0, 0}, 3));
    const int conv =
        b.AddTensor(TensorType::INT8, {1, 4, 4, 3}, "conv", activation);
    b.AddConv2D(x, filter, bias, conv, 1, schema::Padding::SAME);
    // Here the channels lie along the last dimension, so the three scales belong to axis 3.
    const int depthwise_filter = b.AddConstant(
        TensorType::INT8, {1, 1, 1, 3}, Bytes({1, 2, 3}), "depthwise_filter",
        Quantization::PerAxis({0.1f, 0.2f, 0.3f}, {0, 0, 0}, 3));
    const int depthwise =
        b.AddTensor(TensorType::INT8, {1, 4, 4, 3}, "depthwise", activation);
    b.AddDepthwiseConv2D(conv, depthwise_filter, tflite::kOptionalTensor,
                         depthwise, 1, 1, schema::Padding::VALID);
    // One scale for a dimension of three elements, in per-axis form; it should come out as a
    // per-tensor type with zero point 2.
    const int single_filter =
        b.AddConstant(TensorType::INT8, {1, 1, 1, 3}, Bytes({4, 5, 6}),
                      "single_filter", Quantization::PerAxis({0.25f}, {2}, 3));
    const int single =
        b.AddTensor(TensorType::INT8, {1, 4, 4, 1}, "single", activation);
    b.AddConv2D(depthwise, single_filter, tflite::kOptionalTensor, single, 1,
                schema::Padding::SAME);
    // Leaves the quantized domain, which lets the addition below take a plain float constant.
    const int dequantized =
        b.AddTensor(TensorType::FLOAT32, {1, 4, 4, 1}, "dequantized");
    b.AddOperator(BuiltinOperator::DEQUANTIZE, {single}, {dequantized});
    // The sole unquantized constant of the model, which lets tests look it up by operation name
    // alone.
    const int offset =
        b.AddConstant(TensorType::FLOAT32, {1}, FloatBytes({1.5f}), "offset");
    const int sum = b.AddTensor(TensorType::FLOAT32, {1, 4, 4, 1}, "sum");
    b.AddAdd(dequantized, offset, sum);
    b.AddOutput(sum);
    bytes = b.Build();
  }
};

TEST(FlatbufferImportTest, QuantizedConstantsHoldStorageIntegersAndTheirType) {
  Imported imported = Import(ConvolutionModel().bytes);
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  std::vector<mlir::Operation*> constants = imported.Ops("tfl.pseudo_qconst");
  // In block order: the filter, its bias, the depthwise filter and the single-scale filter. The
  // absent biases contribute nothing here, and the float offset is a different operation.
  ASSERT_EQ(constants.size(), 4u);

  mlir::Operation* filter = constants[0];
  auto type =
      llvm::cast<mlir::RankedTensorType>(filter->getResult(0).getType());
  // The attribute must repeat the result type exactly, quantization included.
  EXPECT_EQ(filter->getAttrOfType<mlir::TypeAttr>("qtype").getValue(), type);
  auto value = filter->getAttrOfType<mlir::DenseIntElementsAttr>("value");
  ASSERT_TRUE(value);
  // The value holds the storage type, which is signless in MLIR; the sign is part of the quantized
  // type instead.
  EXPECT_TRUE(value.getElementType().isSignlessInteger(8));
  std::vector<int64_t> stored;
  for (const llvm::APInt& v : value.getValues<llvm::APInt>()) {
    // A signless integer has to be read with sign extension, or the stored -2 would come out as
    // 254.
    stored.push_back(v.getSExtValue());
  }
  EXPECT_THAT(stored, ElementsAre(1, -2, 3, -4, 5, -6));
  EXPECT_EQ(value.getType().getShape(), type.getShape());
  // Constant-like: it folds to its value.
  mlir::Attribute folded;
  EXPECT_TRUE(
      mlir::matchPattern(filter->getResult(0), mlir::m_Constant(&folded)));
  EXPECT_EQ(folded, value);
}

TEST(FlatbufferImportTest, ElementTypesFollowTheTensorTypes) {
  // Signed integers are expected as signless types such as i8, while unsigned ones keep their sign
  // in the type, as in ui8. Booleans become i1.
  const std::pair<TensorType, const char*> types[] = {
      {TensorType::INT8, "tensor<3xi8>"},
      {TensorType::UINT8, "tensor<3xui8>"},
      {TensorType::INT16, "tensor<3xi16>"},
      {TensorType::UINT16, "tensor<3xui16>"},
      {TensorType::INT32, "tensor<3xi32>"},
      {TensorType::UINT32, "tensor<3xui32>"},
      {TensorType::INT64, "tensor<3xi64>"},
      {TensorType::BOOL, "tensor<3xi1>"},
      {TensorType::FLOAT16, "tensor<3xf16>"},
      {TensorType::FLOAT32, "tensor<3xf32>"},
      {TensorType::FLOAT64, "tensor<3xf64>"},
  };
  for (const auto& [type, text] : types) {
    SCOPED_TRACE(text);
    tflite::ModelBuilder b;
    const int x = b.AddInput(type, {3}, "x");
    const int y = b.AddTensor(type, {3}, "y");
    // One operator with equal input and output types serves the whole table, so only the element
    // type varies between the cases.
    b.AddOperator(BuiltinOperator::ZEROS_LIKE, {x}, {y});
    b.AddOutput(y);
    Imported imported = Import(b.Build());
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    EXPECT_EQ(testing::Text(imported.main().getArgumentTypes()[0]), text);
  }
  // Unsigned 8-bit data quantizes over 0 to 255.
  tflite::ModelBuilder b;
  // Zero point 128 fits the unsigned range but lies above 127, the largest signed 8-bit value, so
  // reading the storage as signed would not accept it.
  const int x = b.AddInput(TensorType::UINT8, {3}, "x",
                           Quantization::PerTensor(0.5f, 128));
  const int y = b.AddTensor(TensorType::UINT8, {3}, "y",
                            Quantization::PerTensor(0.5f, 128));
  b.AddOperator(BuiltinOperator::RELU, {x}, {y});
  b.AddOutput(y);
  Imported imported = Import(b.Build());
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  EXPECT_EQ(testing::Text(imported.main().getArgumentTypes()[0]),
            "tensor<3x!quant.uniform<u8:f32, 5.000000e-01:128>>");
}

TEST(FlatbufferImportTest, BooleanAndHalfConstantsKeepTheirValues) {
  tflite::ModelBuilder b;
  // The byte 7 checks that any nonzero value reads as true, not just 1.
  const int condition = b.AddConstant(TensorType::BOOL, {3}, {1, 0, 7}, "c");
  // Low byte first: 0x3c00 is 1 and 0xc000 is -2 in half precision.
  const std::vector<uint8_t> halves = {0x00, 0x3c, 0x00, 0xc0};  // 1, -2
  const int x = b.AddConstant(TensorType::FLOAT16, {2}, halves, "x");
  // Stays an input, so exactly two constants remain to be checked: the condition and x.
  const int y = b.AddInput(TensorType::FLOAT16, {2}, "y");
  const int out = b.AddTensor(TensorType::FLOAT16, {2}, "out");
  b.AddOperator(BuiltinOperator::SELECT, {condition, x, y}, {out});
  b.AddOutput(out);
  Imported imported = Import(b.Build());
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  std::vector<mlir::Operation*> constants = imported.Ops("tfl.pseudo_const");
  ASSERT_EQ(constants.size(), 2u);
  // Constants are created in operand order, which puts the condition ahead of x.
  EXPECT_EQ(testing::AttributeText(constants[0]),
            "{value = dense<[true, false, true]> : tensor<3xi1>}");
  // Two different values, so a swap of the bytes or of the elements would show in the text.
  EXPECT_EQ(testing::AttributeText(constants[1]),
            "{value = dense<[1.000000e+00, -2.000000e+00]> : tensor<2xf16>}");
}

TEST(FlatbufferImportTest, QuantizationIsPerAxisAlongItsDimensionOrPerTensor) {
  Imported imported = Import(ConvolutionModel().bytes);
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  std::vector<mlir::Operation*> constants = imported.Ops("tfl.pseudo_qconst");
  ASSERT_EQ(constants.size(), 4u);
  auto element = [](mlir::Operation* op) {
    return llvm::cast<mlir::ShapedType>(op->getResult(0).getType())
        .getElementType();
  };
  // Returns the axis, or -1 for a type that is not per axis; -1 cannot be mistaken for an axis.
  auto axis_of = [&](mlir::Operation* op) -> int {
    auto per_axis =
        llvm::dyn_cast<mlir::quant::UniformQuantizedPerAxisType>(element(op));
    return per_axis ? per_axis.getQuantizedDimension() : -1;
  };
  EXPECT_EQ(axis_of(constants[0]), 0);  // the filter
  EXPECT_EQ(axis_of(constants[1]), 0);  // the rank-1 bias naming axis 3
  EXPECT_EQ(axis_of(constants[2]), 3);  // the depthwise filter
  auto single =
      llvm::dyn_cast<mlir::quant::UniformQuantizedType>(element(constants[3]));
  ASSERT_TRUE(single);  // one scale naming axis 3: per tensor
  // 0.25 is a power of two and exact in both float and double, so an equality test is sound.
  EXPECT_EQ(single.getScale(), 0.25);
  EXPECT_EQ(single.getZeroPoint(), 2);

  auto bias = llvm::cast<mlir::quant::UniformQuantizedPerAxisType>(
      element(constants[1]));
  EXPECT_TRUE(bias.isSigned());
  // Biases are stored in 32 bits and use the whole int32 range, with no value set aside.
  EXPECT_EQ(bias.getStorageTypeIntegralWidth(), 32u);
  EXPECT_EQ(bias.getStorageTypeMin(), INT32_MIN);
  EXPECT_EQ(bias.getStorageTypeMax(), INT32_MAX);
  EXPECT_TRUE(bias.getExpressedType().isF32());
  // The first argument is x, whose quantization came from the shared activation parameters.
  auto input = llvm::cast<mlir::quant::UniformQuantizedType>(
      llvm::cast<mlir::ShapedType>(imported.main().getArgumentTypes()[0])
          .getElementType());
  EXPECT_EQ(testing::Text(input), "!quant.uniform<i8:f32, 5.000000e-01:-1>");
}

TEST(FlatbufferImportTest,
     ConstantsComeBeforeTheirFirstUserAndAbsentOnesAreNoValue) {
  Imported imported = Import(ConvolutionModel().bytes);
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  std::vector<mlir::Operation*> convs = imported.Ops("tfl.conv_2d");
  mlir::Operation* depthwise = imported.Op("tfl.depthwise_conv_2d");
  ASSERT_EQ(convs.size(), 2u);
  ASSERT_NE(depthwise, nullptr);
  // Each constant sits between the node before its user and its user.
  mlir::Operation* depthwise_filter = depthwise->getOperand(1).getDefiningOp();
  // The depthwise filter must come after the first convolution, which shows that constants are
  // made at first use and not gathered at the top of the block.
  EXPECT_GT(PositionOf(depthwise_filter), PositionOf(convs[0]));
  EXPECT_LT(PositionOf(depthwise_filter), PositionOf(depthwise));
  EXPECT_EQ(convs[0]->getOperand(1).getDefiningOp()->getName().getStringRef(),
            "tfl.pseudo_qconst");

  // Operand 2 is the bias, given as `kOptionalTensor` in the model.
  mlir::Operation* absent = depthwise->getOperand(2).getDefiningOp();
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(absent->getName().getStringRef(), "tfl.no_value");
  EXPECT_TRUE(absent->getAttrOfType<mlir::UnitAttr>("value"));
  EXPECT_TRUE(llvm::isa<mlir::NoneType>(absent->getResult(0).getType()));
  // One no_value per absent operand.
  EXPECT_NE(convs[1]->getOperand(2).getDefiningOp(), absent);

  mlir::Operation* offset = imported.Op("tfl.pseudo_const");
  ASSERT_NE(offset, nullptr);
  // A tensor with a single element prints as a splat, without brackets.
  EXPECT_EQ(testing::AttributeText(offset),
            "{value = dense<1.500000e+00> : tensor<1xf32>}");
  // Constants and nodes are both located by tensor name: a constant by its own, a node by its
  // output's.
  EXPECT_EQ(testing::Text(offset->getLoc()), R"(loc("offset"))");
  EXPECT_EQ(testing::Text(convs[0]->getLoc()), R"(loc("conv"))");
  EXPECT_EQ(testing::Text(depthwise_filter->getLoc()),
            R"(loc("depthwise_filter"))");
  // The module stands for no tensor and therefore has no name to use.
  EXPECT_EQ(testing::Text(imported.module->getLoc()), "loc(unknown)");
}

TEST(FlatbufferImportTest, ReshapeWithoutShapeInputTakesNewShapeAsAConstant) {
  // Both variants lack the shape input; they differ in whether the options can still supply it.
  for (bool with_options : {true, false}) {
    SCOPED_TRACE(with_options ? "new_shape" : "no options");
    tflite::ModelBuilder b;
    const int x = b.AddInput(TensorType::FLOAT32, {1, 2, 4}, "x");
    const int y = b.AddTensor(TensorType::FLOAT32, {1, 8}, "y");
    b.AddReshape(x, y, {1, 8});
    // Drops the shape input and leaves the data input alone, so the importer sees a RESHAPE with
    // one input.
    b.subgraph().operators[0]->inputs.resize(1);
    // Without options there is no new_shape either, and the importer has nothing to make a
    // constant from.
    if (!with_options) b.subgraph().operators[0]->builtin_options.Reset();
    b.AddOutput(y);
    Imported imported = Import(b.Build());
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    mlir::Operation* reshape = imported.Op("tfl.reshape");
    ASSERT_NE(reshape, nullptr);
    // The operand count is the same in both variants: either a constant or a no_value fills the
    // second place.
    ASSERT_EQ(reshape->getNumOperands(), 2u);
    mlir::Operation* shape = reshape->getOperand(1).getDefiningOp();
    ASSERT_NE(shape, nullptr);
    if (with_options) {
      EXPECT_EQ(testing::AttributeText(shape),
                "{value = dense<[1, 8]> : tensor<2xi32>}");
      EXPECT_EQ(shape->getName().getStringRef(), "tfl.pseudo_const");
    } else {
      EXPECT_EQ(shape->getName().getStringRef(), "tfl.no_value");
    }
  }
}

// x [1, 2, 4] -> RESHAPE -> y [1, 8], whose shape constant {1, -1} is of
// type `type`, quantized `q`; with `relu_of_shape` a RELU also reads it.
std::string ReshapeWithShapeConstant(TensorType type, Quantization q,
                                     bool relu_of_shape = false) {
  tflite::ModelBuilder b;
  const int x = b.AddInput(TensorType::FLOAT32, {1, 2, 4}, "x");
  const int y = b.AddTensor(TensorType::FLOAT32, {1, 8}, "y");
  // Two int32 values, eight bytes, which is what the INT32 cases need for two elements. The same
  // bytes serve the string and resource cases, where the type is refused before the data is read.
  const int32_t values[] = {1, -1};
  std::vector<uint8_t> bytes(sizeof(values));
  std::memcpy(bytes.data(), values, sizeof(values));
  const int shape = b.AddConstant(type, {2}, bytes, "y/shape", std::move(q));
  schema::BuiltinOptionsUnion options;
  schema::ReshapeOptionsT reshape;
  // Holds the same -1 as the constant, so an expected [1, 8] can come only from the declared
  // extents of y.
  reshape.new_shape = {1, -1};
  options.Set(std::move(reshape));
  b.AddOperator(BuiltinOperator::RESHAPE, {x, shape}, {y}, std::move(options));
  b.AddOutput(y);
  if (relu_of_shape) {
    // z is INT32 even when the shape is a string tensor, so the failure stems from reading the
    // shape and not from typing this output.
    const int z = b.AddTensor(TensorType::INT32, {2}, "z");
    b.AddOperator(BuiltinOperator::RELU, {shape}, {z});
    b.AddOutput(z);
  }
  return b.Build();
}

// A shape constant MLIR cannot type is left out of the import: an i32
// constant of the declared output's extents, at the output's name, stands
// in for it (not the options' new_shape). One it types is imported as it
// is; one another node reads as well is still refused for that node.
TEST(FlatbufferImportTest, UntypableReshapeShapesYieldToTheDeclaredOutput) {
  // `shape` is the expected text of the constant that ends up as the reshape's second operand.
  struct Case {
    const char* what;
    TensorType type;
    Quantization q;
    const char* shape;
  };
  // The first three types cannot be expressed in MLIR and give way to [1, 8]. The last one can, so
  // its own [1, -1] must survive, including the -1.
  const Case cases[] = {
      {"string", TensorType::STRING, {}, "dense<[1, 8]> : tensor<2xi32>"},
      {"resource", TensorType::RESOURCE, {}, "dense<[1, 8]> : tensor<2xi32>"},
      {"zero scale", TensorType::INT32, Quantization::PerTensor(0.0f, 0),
       "dense<[1, 8]> : tensor<2xi32>"},
      {"plain int32", TensorType::INT32, {}, "dense<[1, -1]> : tensor<2xi32>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Imported imported = Import(ReshapeWithShapeConstant(c.type, c.q));
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    mlir::Operation* reshape = imported.Op("tfl.reshape");
    ASSERT_NE(reshape, nullptr);
    mlir::Operation* shape = reshape->getOperand(1).getDefiningOp();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->getName().getStringRef(), "tfl.pseudo_const");
    EXPECT_EQ(testing::AttributeText(shape),
              absl::StrCat("{value = ", c.shape, "}"));
    // Exactly one constant: the replacement must not appear next to an import of the original.
    EXPECT_EQ(imported.Ops("tfl.pseudo_const").size(), 1u);
  }
  // The RESHAPE alone would import, since its shape is replaced; the RELU reads the same tensor as
  // ordinary data and has no such replacement.
  Imported read_twice = Import(
      ReshapeWithShapeConstant(TensorType::STRING, {}, /*relu_of_shape=*/true));
  EXPECT_THAT(std::string(read_twice.status.message()),
              HasSubstr("string tensors are not imported"));
}

// A reshape between two quantizations is a reshape within the input's
// quantization, named after its output with "/reshaped", and a quantize
// into the output's, at the output's name; one within one quantization
// stays a lone reshape.
TEST(FlatbufferImportTest, RequantizingReshapeBecomesReshapeAndQuantize) {
  // The two runs differ just in the quantization of y, so the extra operation can be put down to
  // that difference.
  for (bool requantizes : {true, false}) {
    SCOPED_TRACE(requantizes ? "requantizing" : "within one quantization");
    tflite::ModelBuilder b;
    const int x = b.AddInput(TensorType::INT8, {1, 2, 4}, "x",
                             Quantization::PerTensor(0.5f, 0));
    const int y = b.AddTensor(TensorType::INT8, {1, 8}, "y",
                              requantizes ? Quantization::PerTensor(0.25f, 3)
                                          : Quantization::PerTensor(0.5f, 0));
    b.AddReshape(x, y, {1, 8});
    b.AddOutput(y);
    Imported imported = Import(b.Build());
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    mlir::Operation* reshape = imported.Op("tfl.reshape");
    ASSERT_NE(reshape, nullptr);
    mlir::Operation* quantize = imported.Op("tfl.quantize");
    // With equal quantization on both sides no quantize may appear, and the reshape keeps the
    // output's type.
    if (!requantizes) {
      EXPECT_EQ(quantize, nullptr);
      EXPECT_EQ(testing::Text(reshape->getResult(0).getType()),
                "tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01>>");
      continue;
    }
    // The intermediate value has the output's shape 1x8 but still the input's scale 0.5 and zero
    // point 0, which is not printed.
    EXPECT_EQ(testing::Text(reshape->getResult(0).getType()),
              "tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01>>");
    EXPECT_EQ(testing::Text(reshape->getLoc()), "loc(\"y/reshaped\")");
    ASSERT_NE(quantize, nullptr);
    // Chains the two operations, so the values are first rearranged and then rescaled.
    EXPECT_EQ(quantize->getOperand(0), reshape->getResult(0));
    EXPECT_EQ(testing::Text(quantize->getResult(0).getType()),
              "tensor<1x8x!quant.uniform<i8:f32, 2.500000e-01:3>>");
    EXPECT_EQ(testing::Text(quantize->getLoc()), "loc(\"y\")");
    // The function must return the requantized value; returning the reshape would give a result of
    // the wrong type.
    EXPECT_EQ(imported.main().front().getTerminator()->getOperand(0),
              quantize->getResult(0));
  }
}

// A convolution's or fully-connected layer's bias whose own quantization
// no quantized type holds is read at the input scale times the filter's
// (per channel along axis 0 for a per-channel filter), zero point 0; one
// whose operation implies no usable scale either is still refused.
TEST(FlatbufferImportTest, UntypableBiasesTakeTheScaleTheirOperationImplies) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // One bias with the filter and input scale around it, and the type the bias operand should get.
  struct Case {
    std::string name;
    Quantization bias;
    Quantization filter;
    float input_scale;
    std::string type;  // empty: refused
  };
  // With the input scale 0.5 used by most cases this implies 0.5 * 0.25 = 0.125, the 1.250000e-01
  // in the expected types.
  const Quantization filter = Quantization::PerTensor(0.25f, 0);
  // Implies 0.5 times each scale, that is 0.25, 0.125 and 0.0625, one for each of the three bias
  // elements along axis 0.
  const Quantization per_channel =
      Quantization::PerAxis({0.5f, 0.25f, 0.125f}, {0, 0, 0}, 0);
  // The zero point 1 << 31 is one more than the largest int32, while its scale alone would be
  // fine. The case with a usable scale of its own has 0.0625 where 0.125 is implied, so the
  // expected type shows which of the two was taken.
  const std::vector<Case> cases = {
      {"negative scale", Quantization::PerTensor(-1.0f, 0), filter, 0.5f,
       "tensor<3x!quant.uniform<i32:f32, 1.250000e-01>>"},
      {"zero scale", Quantization::PerTensor(0.0f, 0), filter, 0.5f,
       "tensor<3x!quant.uniform<i32:f32, 1.250000e-01>>"},
      {"NaN scale", Quantization::PerTensor(kNaN, 0), filter, 0.5f,
       "tensor<3x!quant.uniform<i32:f32, 1.250000e-01>>"},
      {"zero point past int32",
       Quantization::PerTensor(0.125f, int64_t{1} << 31), filter, 0.5f,
       "tensor<3x!quant.uniform<i32:f32, 1.250000e-01>>"},
      {"per-channel filter", Quantization::PerTensor(-1.0f, 0), per_channel,
       0.5f,
       "tensor<3x!quant.uniform<i32:f32:0, {2.500000e-01,1.250000e-01,"
       "6.250000e-02}>>"},
      {"a usable own scale", Quantization::PerTensor(0.0625f, 0), filter, 0.5f,
       "tensor<3x!quant.uniform<i32:f32, 6.250000e-02>>"},
      {"no usable input scale", Quantization::PerTensor(-1.0f, 0), filter, kNaN,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tflite::ModelBuilder b;
    const int x = b.AddInput(TensorType::INT8, {1, 2}, "x",
                             Quantization::PerTensor(c.input_scale, 0));
    // Three rows for three output units, matching both the three per-channel scales and the three
    // bias values.
    const int weights =
        b.AddConstant(TensorType::INT8, {3, 2}, Bytes({1, 2, 3, 4, 5, 6}),
                      "weights", c.filter);
    const int bias = b.AddInt32Constant({3}, {7, 8, 9}, "bias", c.bias);
    const int y = b.AddTensor(TensorType::INT8, {1, 3}, "y",
                              Quantization::PerTensor(0.5f, 0));
    b.AddFullyConnected(x, weights, bias, y);
    b.AddOutput(y);
    Imported imported = Import(b.Build());
    if (c.type.empty()) {
      EXPECT_FALSE(imported.status.ok());
      continue;
    }
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    mlir::Operation* fully_connected = imported.Op("tfl.fully_connected");
    ASSERT_NE(fully_connected, nullptr);
    // Operand 2 is the bias; its type shows the quantization it was read with.
    EXPECT_EQ(testing::Text(fully_connected->getOperand(2).getType()), c.type);
  }
}

// A full-kernel LSTM whose states are variables, not inputs, with absent
// peephole and layer-norm operands and five intermediates; and a basic one
// writing two of its four results.
std::string LstmModel(schema::LSTMKernelType kernel) {
  // Both variants share the input, the states and the output, then part ways: the basic one
  // returns early with five inputs and two outputs, the full one goes on to fill twenty inputs.
  tflite::ModelBuilder b;
  // This and the 1/2048 and 1/4096 below are powers of two, so the scales are exact and their
  // printed form is predictable.
  const auto q = Quantization::PerTensor(1.0f / 128, 0);
  const int x = b.AddInput(TensorType::INT8, {1, 2}, "x", q);
  // Makes a constant in which each weight byte is 1; only shapes, names and types matter to these
  // tests.
  auto matrix = [&](int rows, int columns, const std::string& name) {
    return b.AddConstant(TensorType::INT8, {rows, columns},
                         std::vector<uint8_t>(rows * columns, 1), name,
                         Quantization::PerTensor(0.01f, 0));
  };
  schema::LSTMOptionsT options;
  options.kernel_type = kernel;
  schema::BuiltinOptionsUnion u;
  u.Set(std::move(options));
  const int h_prev = b.AddTensor(TensorType::INT8, {1, 2}, "h_prev", q);
  const int c_prev = b.AddTensor(TensorType::INT16, {1, 2}, "c_prev",
                                 Quantization::PerTensor(1.0f / 2048, 0));
  // Without this mark the states would be tensors that nothing provides, since they are neither
  // inputs, constants nor node outputs.
  b.subgraph().tensors[h_prev]->is_variable = true;
  b.subgraph().tensors[c_prev]->is_variable = true;
  const int out = b.AddTensor(TensorType::INT8, {1, 2}, "out", q);
  if (kernel == schema::LSTMKernelType::BASIC) {
    // Eight rows for four gates of two units each, four columns for two input values and two state
    // values.
    const int weights = matrix(8, 4, "weights");
    const int bias =
        b.AddInt32Constant({8}, std::vector<int32_t>(8, 1), "bias");
    const int state = b.AddTensor(TensorType::INT16, {1, 2}, "state",
                                  Quantization::PerTensor(1.0f / 2048, 0));
    b.AddOperator(BuiltinOperator::LSTM, {x, h_prev, weights, bias, c_prev},
                  {out, state}, std::move(u), 2);
    b.AddOutput(out);
    b.AddOutput(state);
    return b.Build();
  }
  // Starts with all twenty inputs absent, so those not filled in below stay absent.
  std::vector<int32_t> inputs(20, tflite::kOptionalTensor);
  inputs[0] = x;
  // Fills positions 1 to 4, 5 to 8 and 12 to 15. Positions 9 to 11 and 16 to 17 are skipped and
  // remain absent.
  for (int g = 0; g < 4; ++g) {
    inputs[1 + g] = matrix(2, 2, "w_i" + std::to_string(g));
    inputs[5 + g] = matrix(2, 2, "w_r" + std::to_string(g));
    inputs[12 + g] = b.AddInt32Constant({2}, {1, 1}, "b" + std::to_string(g));
  }
  inputs[18] = h_prev;
  inputs[19] = c_prev;
  const int op =
      b.AddOperator(BuiltinOperator::LSTM, inputs, {out}, std::move(u));
  // Four for the gates and one for the hidden state, five in all, in the order in which the
  // importer assigns its attribute names.
  std::vector<int32_t> intermediates;
  for (int i = 0; i < 4; ++i) {
    intermediates.push_back(
        b.AddTensor(TensorType::INT16, {1}, "gate" + std::to_string(i),
                    Quantization::PerTensor(1.0f / 4096, 0)));
  }
  intermediates.push_back(b.AddTensor(TensorType::INT8, {1}, "hidden", q));
  // Set on the operator after it has been added, as the intermediates are neither inputs nor
  // outputs of the node.
  b.subgraph().operators[op]->intermediates = intermediates;
  b.AddOutput(out);
  return b.Build();
}

TEST(FlatbufferImportTest,
     LstmStatesAreArgumentsAndIntermediatesTypeAttributes) {
  Imported imported = Import(LstmModel(schema::LSTMKernelType::FULL));
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  auto lstm =
      llvm::dyn_cast_or_null<mlir::tfl::LstmOp>(imported.Op("tfl.lstm"));
  ASSERT_TRUE(lstm);
  // The model lists twenty inputs; the other four are added by the importer.
  ASSERT_EQ(lstm->getNumOperands(), 24u);
  mlir::Block& entry = imported.main().front();
  // x is the one declared input; the two states follow as further arguments, in the order the node
  // reads them.
  ASSERT_EQ(entry.getNumArguments(), 3u);
  EXPECT_EQ(lstm->getOperand(0), entry.getArgument(0));
  EXPECT_EQ(lstm->getOperand(18), entry.getArgument(1));
  EXPECT_EQ(lstm->getOperand(19), entry.getArgument(2));
  // Positions 9 to 17 in this list are absent in the model itself, while 20 to 23 lie past the end
  // of its input list. Both kinds must look the same in the operation.
  for (int absent : {9, 10, 11, 16, 17, 20, 21, 22, 23}) {
    EXPECT_TRUE(llvm::isa<mlir::NoneType>(lstm->getOperand(absent).getType()))
        << "operand " << absent;
  }
  auto stateful =
      llvm::cast<mlir::tfl::StatefulOpInterface>(lstm.getOperation());
  // The states must sit at the positions the operation reports as stateful, or passes that rely on
  // the interface would look at the wrong operands.
  EXPECT_THAT(stateful.GetStatefulOperands(), ElementsAre(18, 19));
  auto entry_function =
      imported.main()->getAttrOfType<mlir::DictionaryAttr>("tf.entry_function");
  // The states are listed along with the input, so the names match the arguments one to one.
  EXPECT_EQ(testing::Text(entry_function),
            R"({inputs = "x,h_prev,c_prev", outputs = "out"})");

  // Gives "absent" for a missing attribute, so the comparison fails with readable text and not by
  // using a null attribute.
  auto type_of = [&](const char* name) {
    auto attr = lstm->getAttrOfType<mlir::TypeAttr>(name);
    return attr ? testing::Text(attr.getValue()) : std::string("absent");
  };
  // 1/4096 is 2.44140625E-4, the scale of the gate intermediates.
  EXPECT_EQ(type_of("input_to_input_intermediate"),
            "tensor<1x!quant.uniform<i16:f32, 2.44140625E-4>>");
  EXPECT_EQ(type_of("input_to_output_intermediate"),
            "tensor<1x!quant.uniform<i16:f32, 2.44140625E-4>>");
  // The fifth intermediate has the activation's scale 1/128, which is 7.812500e-03, and i8
  // storage, so a shift in the order of the names would be noticed.
  EXPECT_EQ(type_of("effective_hidden_scale_intermediate"),
            "tensor<1x!quant.uniform<i8:f32, 7.812500e-03>>");
}

TEST(FlatbufferImportTest, BasicLstmWritingTwoOutputsHasNoneTypedTemporaries) {
  Imported imported = Import(LstmModel(schema::LSTMKernelType::BASIC));
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  mlir::Operation* lstm = imported.Op("tfl.basic_lstm");
  ASSERT_NE(lstm, nullptr);
  EXPECT_EQ(lstm->getNumOperands(), 5u);
  // The operation has four results although the node writes two; the remaining ones are typed none
  // and not dropped.
  ASSERT_EQ(lstm->getNumResults(), 4u);
  EXPECT_FALSE(llvm::isa<mlir::NoneType>(lstm->getResult(1).getType()));
  EXPECT_TRUE(llvm::isa<mlir::NoneType>(lstm->getResult(2).getType()));
  EXPECT_TRUE(llvm::isa<mlir::NoneType>(lstm->getResult(3).getType()));
  // The location is fused from the names of the two real outputs; the unnamed results add nothing
  // to it.
  EXPECT_EQ(testing::Text(lstm->getLoc()), R"(loc(fused["out", "state"]))");
}

TEST(FlatbufferImportTest, CustomOperatorsKeepTheirCodeAndOptionBytes) {
  tflite::ModelBuilder b;
  const int x = b.AddInput(TensorType::FLOAT32, {2}, "x");
  const int y = b.AddTensor(TensorType::FLOAT32, {2}, "y");
  const int z = b.AddTensor(TensorType::FLOAT32, {2}, "z");
  // Chosen to be awkward in text: a leading zero byte, a byte that is not valid UTF-8, a comma, a
  // quote and a control character.
  const std::vector<uint8_t> options = {0x00, 0xff, ',', '"', 0x7f, 'a'};
  // Two outputs show that a custom operation takes its result count from the node.
  b.AddCustomOperator("MaxUnpooling2D", {x}, {y, z}, options);
  b.AddOutput(y);
  b.AddOutput(z);
  Imported imported = Import(b.Build());
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  mlir::Operation* custom = imported.Op("tfl.custom");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->getAttrOfType<mlir::StringAttr>("custom_code").getValue(),
            "MaxUnpooling2D");
  const llvm::StringRef bytes =
      custom->getAttrOfType<mlir::StringAttr>("custom_option").getValue();
  // Compares the raw bytes, so a value cut at the zero byte or altered by an encoding step would
  // fail.
  EXPECT_EQ(std::vector<uint8_t>(bytes.bytes_begin(), bytes.bytes_end()),
            options);
  EXPECT_EQ(custom->getNumResults(), 2u);
  auto [printed, reprinted] = testing::RoundTrip(imported);
  // Both printed forms must agree, which checks that the option bytes survive being written out as
  // escaped text.
  EXPECT_EQ(printed, reprinted);
}

TEST(FlatbufferImportTest, MainIsPublicAndItsEntryNamesMendCommas) {
  tflite::ModelBuilder b;
  // Unmended, this name would read as two entries in a list that describes two arguments, making
  // three.
  const int a = b.AddInput(TensorType::FLOAT32, {2}, "a,b");
  const int c = b.AddInput(TensorType::FLOAT32, {2}, "c");
  const int sum = b.AddTensor(TensorType::FLOAT32, {2}, "sum,,");
  b.AddAdd(a, c, sum);
  b.AddOutput(sum);
  // No node produces c, so the function has to return its argument directly.
  b.AddOutput(c);  // an input that is also an output
  Imported imported = Import(b.Build());
  ASSERT_TRUE(imported.status.ok()) << imported.status;
  mlir::func::FuncOp main = imported.main();
  ASSERT_TRUE(main);
  EXPECT_TRUE(main.isPublic());
  EXPECT_EQ(testing::Text(main.getFunctionType()),
            "(tensor<2xf32>, tensor<2xf32>) -> (tensor<2xf32>, tensor<2xf32>)");
  // Each comma turns into an underscore on its own: "sum,," becomes "sum__" and not "sum_".
  EXPECT_EQ(testing::Text(main->getAttr("tf.entry_function")),
            R"({inputs = "a_b,c", outputs = "sum__,c"})");
  // Locations keep the names as they are.
  EXPECT_EQ(testing::Text(imported.Op("tfl.add")->getLoc()), R"(loc("sum,,"))");
}

// One input that must be refused. `message` is a part of the expected text; an empty one means
// that the status must equal the one the model layer gives for the same bytes.
struct Refusal {
  const char* what;
  std::string bytes;
  const char* message;
};

// Input and output share type and quantization, but the input is typed first, so messages are
// expected to name tensor 0, "t".
std::string OneTensorModel(TensorType type, Quantization q) {
  tflite::ModelBuilder b;
  const int x = b.AddInput(type, {3}, "t", q);
  const int y = b.AddTensor(type, {3}, "u", q);
  b.AddOperator(BuiltinOperator::RELU, {x}, {y});
  b.AddOutput(y);
  return b.Build();
}

// Makes as many inputs as asked for, whether or not the operator takes that many, which is how the
// case with too many inputs is built.
std::string OneOperator(BuiltinOperator op, int inputs) {
  tflite::ModelBuilder b;
  std::vector<int32_t> in;
  for (int i = 0; i < inputs; ++i) {
    in.push_back(
        b.AddInput(TensorType::FLOAT32, {2}, "in" + std::to_string(i)));
  }
  const int y = b.AddTensor(TensorType::FLOAT32, {2}, "y");
  b.AddOperator(op, in, {y});
  b.AddOutput(y);
  return b.Build();
}

// A WHILE whose condition and body are subgraphs 1 and 2.
std::string WhileModel() {
  // The builder's own helpers fill the main subgraph; the other two are put together by hand below
  // and appended to the model.
  tflite::ModelBuilder b;
  const int x = b.AddInput(TensorType::INT32, {1}, "x");
  const int y = b.AddTensor(TensorType::INT32, {1}, "y");
  schema::WhileOptionsT options;
  options.cond_subgraph_index = 1;
  options.body_subgraph_index = 2;
  schema::BuiltinOptionsUnion u;
  u.Set(std::move(options));
  b.AddOperator(BuiltinOperator::WHILE, {x}, {y}, std::move(u));
  b.AddOutput(y);
  // The condition yields a BOOL and the body an INT32. Each is a lone CAST from tensor 0 to tensor
  // 1, enough to make the subgraphs complete.
  for (TensorType out : {TensorType::BOOL, TensorType::INT32}) {
    auto subgraph = std::make_unique<schema::SubGraphT>();
    for (TensorType type : {TensorType::INT32, out}) {
      auto tensor = std::make_unique<schema::TensorT>();
      tensor->type = type;
      tensor->shape = {1};
      // Buffer 0 is the empty buffer by the format's convention, so these tensors hold no constant
      // data.
      tensor->buffer = 0;
      subgraph->tensors.push_back(std::move(tensor));
    }
    subgraph->inputs = {0};
    subgraph->outputs = {1};
    auto cast = std::make_unique<schema::OperatorT>();
    auto code = std::make_unique<schema::OperatorCodeT>();
    code->builtin_code = BuiltinOperator::CAST;
    // The format keeps small codes in this older field as well, so both are set to the same
    // operator.
    code->deprecated_builtin_code = static_cast<int8_t>(BuiltinOperator::CAST);
    code->version = 1;
    b.model().operator_codes.push_back(std::move(code));
    // The code has just been appended, so its index is the new size less one. Code and operator
    // must be added in this order.
    cast->opcode_index = b.model().operator_codes.size() - 1;
    cast->inputs = {0};
    cast->outputs = {1};
    subgraph->operators.push_back(std::move(cast));
    b.model().subgraphs.push_back(std::move(subgraph));
  }
  return b.Build();
}

TEST(FlatbufferImportTest, RefusalsAreInvalidArgumentNamingTheFault) {
  // Plain text without the structure of a model, so it fails in the model layer before any node is
  // looked at.
  const std::string not_a_model = "this is not a TensorFlow Lite model";
  const absl::Status loading =
      tflite::FlatBufferModel::VerifyAndBuildFromBuffer(not_a_model).status();
  // Confirms that the loader itself refuses these bytes, without which comparing against its
  // status would prove nothing.
  ASSERT_FALSE(loading.ok());
  // Ordered roughly by the stage that refuses: loading, the node checks, the operand count, and
  // then the typing of tensors. Expected messages include the node or tensor at fault, so a
  // refusal for another reason does not pass.
  const Refusal refusals[] = {
      {"non-model bytes", not_a_model, ""},
      {"empty bytes", "", ""},
      {"a builtin outside the subset", OneOperator(BuiltinOperator::SVDF, 1),
       "node 0 (SVDF): the operator is outside the tfl dialect subset"},
      {"an operator calling subgraphs", WhileModel(),
       "node 0 (WHILE): operators that call subgraphs are not imported"},
      {"more inputs than operands", OneOperator(BuiltinOperator::ABS, 2),
       "node 0 (ABS): 2 inputs, more than the 1 operands of tfl.abs"},
      {"a string tensor", OneTensorModel(TensorType::STRING, {}),
       R"(tensor 0 ("t"): string tensors are not imported)"},
      {"a complex tensor", OneTensorModel(TensorType::COMPLEX64, {}),
       R"(tensor 0 ("t"): complex tensors are not imported)"},
      {"a zero scale",
       OneTensorModel(TensorType::INT8, Quantization::PerTensor(0.0f, 0)),
       R"(tensor 0 ("t"): quantization MLIR refuses: illegal scale: 0.000000e+00)"},
      {"an infinite scale",
       OneTensorModel(
           TensorType::INT8,
           Quantization::PerTensor(std::numeric_limits<float>::infinity(), 0)),
       R"(tensor 0 ("t"): quantization MLIR refuses: illegal scale: INF)"},
      {"a NaN scale",
       OneTensorModel(
           TensorType::INT8,
           Quantization::PerTensor(std::numeric_limits<float>::quiet_NaN(), 0)),
       R"(tensor 0 ("t"): quantization MLIR refuses: illegal scale: nan)"},
      {"a zero point outside the storage",
       OneTensorModel(TensorType::INT8, Quantization::PerTensor(0.5f, 200)),
       R"(tensor 0 ("t"): zero point 200 outside the storage range [-128, 127])"},
      {"a negative per-axis scale",
       OneTensorModel(TensorType::INT8,
                      Quantization::PerAxis({1.0f, -1.0f, 1.0f}, {0, 0, 0}, 0)),
       R"(tensor 0 ("t"): quantization MLIR refuses: illegal scale: -1.000000e+00)"},
      {"64-bit storage",
       OneTensorModel(TensorType::INT64,
                      Quantization::PerAxis({1.0f, 1.0f, 1.0f}, {0, 0, 0}, 0)),
       R"(tensor 0 ("t"): quantization MLIR refuses: illegal storage type size: 64)"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    Imported imported = Import(refusal.bytes);
    // The code is the same for all causes, whichever stage notices the problem.
    EXPECT_EQ(imported.status.code(), absl::StatusCode::kInvalidArgument)
        << imported.status;
    // A failed import must not hand back a partly built module, even when `main` had already been
    // created, as with the surplus input of ABS.
    EXPECT_FALSE(imported.module);
    if (*refusal.message == '\0') {
      // The model layer's own message, passed on.
      const absl::Status expected =
          tflite::FlatBufferModel::VerifyAndBuildFromBuffer(refusal.bytes)
              .status();
      // Compares the whole status and not just a part of the message, so any wording added on the
      // way would fail.
      EXPECT_EQ(imported.status, expected);
    } else {
      // Matches a part of the message, which leaves room for more text around it.
      EXPECT_THAT(std::string(imported.status.message()),
                  HasSubstr(refusal.message));
    }
  }
}

}  // namespace
}  // namespace korvex::mlir_tfl
