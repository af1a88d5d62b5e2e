/*
 * Each conversion test writes a few layer operations as MLIR text, turns them into a model proto
 * and checks the fields of the resulting layer. Body wraps the text in a function whose input
 * layer is %x and expands two shorthands, T for the input type and a bare NONE for the activation
 * attribute. Walk, from the fixture, runs the translation, and Layer picks a layer by the name in
 * its loc, so an operation under test needs a loc of its own. Converted joins these steps for
 * bodies that must succeed, while tests that expect an error or need two layers of one model call
 * Walk themselves.
 */
#include "mlir/translate/layer_converters.h"

#include <regex>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/translate/translation_test_fixture.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;
using korvex::model::ModelProto;
using ::testing::ElementsAre;

// Body puts this attribute where a test writes activation_function = NONE without quotes.
// Operations that take the activation as a plain string write "NONE" in quotes, which the
// replacement does not match.
constexpr char kNone[] = "#vtl.activation_function<{name = \"NONE\"}>";

// Matching is case-sensitive, so the placeholder "POOL" leaves "vtl.pooling" alone. The searched
// text must not be empty, because an empty one matches at every position and the loop would not
// end.
std::string Replace(std::string text, const std::string& from,
                    const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // searched text is not expanded again.
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every `T` that stands alone becomes `type`.
std::string WithType(const std::string& text, const std::string& type) {
  // The word boundaries keep names such as SOFTMAX_ON_TILE and TENSORFLOW_DEFAULT intact, since
  // their T touches another word character, while both types in "(T, T)" are replaced.
  return std::regex_replace(text, std::regex("\\bT\\b"), type);
}

// A function of one input %x of type T: `body` then returns nothing.
std::string Body(const std::string& body,
                 const std::string& type = "tensor<1x4x4x16xf32>") {
  // The input operation carries loc("x"), which is why the tests expect "x" among the input
  // layers. The appended return ends the last block, so a body that opens a second block must end
  // its first one itself.
  std::string text =
      "func.func @f(%in: T) {\n"
      "  %x = \"vtl.input\"(%in) : (T) -> T loc(\"x\")\n" +
      body + "\n  return\n}";
  return WithType(Replace(text, "activation_function = NONE",
                          std::string("activation_function = ") + kNone),
                  type);
}

class LayerConvertersTest : public TranslationTest {
 protected:
  // The layer `name` of the walked body.
  LayerProto Converted(const std::string& body, const std::string& name,
                       const std::string& type = "tensor<1x4x4x16xf32>") {
    // Body gets the same type that the test's T stands for. Tests override it when the default
    // 1x4x4x16 does not fit the operation.
    absl::StatusOr<ModelProto> model = Walk(Body(body, type));
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here, with the status and the body, and the next line leaves by hand.
    EXPECT_TRUE(model.ok()) << model.status() << body;
    // Reading a failed result would abort the whole test binary. The empty layer lets the caller's
    // own checks fail instead.
    if (!model.ok()) return LayerProto();
    // The layer is returned by value because the model it belongs to is destroyed when this
    // function ends.
    return Layer(*model, name);
  }
};

// The lookup returns null for a kind without a converter, so both outcomes are checked.
TEST_F(LayerConvertersTest, EveryConvertedKindHasAConverter) {
  for (const char* kind :
       {"vtl.output", "vtl.branch", "vtl.convolution", "vtl.depth_to_space",
        "vtl.fully_connected", "vtl.reverse", "vtl.zero_padding", "vtl.jump"})
    EXPECT_NE(FindLayerConverter(kind), nullptr) << kind;
  for (const char* kind :
       {"vtl.gather", "vtl.input", "vtl.const", "vtl.loop_info", "vtl.if"})
    EXPECT_EQ(FindLayerConverter(kind), nullptr) << kind;
}

// The weights are laid out as output depth, y, x, input depth. For 32x3x3x16 that gives a 3 by 3
// kernel and 32 output channels.
TEST_F(LayerConvertersTest, ConvolutionReadsItsWeightShape) {
  // Strides (x 2, y 1) and dilation rates (x 3, y 4) differ between the axes, so a swap of x and y
  // would show.
  LayerProto conv = Converted(R"(
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<32x3x3x16xf32>} : () -> tensor<32x3x3x16xf32> loc("w")
  %b = "vtl.const_none"() : () -> none loc("none")
  %c = "vtl.convolution"(%x, %w, %b) {x_stride = 2 : i32, y_stride = 1 : i32, x_dilation_rate = 3 : i32, y_dilation_rate = 4 : i32, activation_function = #vtl.activation_function<{name = "RELU"}>, pad = "SAME", cell_operation = "SSD"} : (T, tensor<32x3x3x16xf32>, none) -> tensor<1x4x2x32xf32> loc("conv"))",
                              "conv");
  EXPECT_THAT(conv.input_layers(), ElementsAre("x"));
  EXPECT_EQ(conv.convolution().z_out_dim(), 32);
  EXPECT_EQ(conv.kernel_y_dim(), 3);
  EXPECT_EQ(conv.kernel_x_dim(), 3);
  EXPECT_EQ(conv.y_stride(), 1);
  EXPECT_EQ(conv.x_stride(), 2);
  EXPECT_EQ(conv.convolution().window().padding(), korvex::model::SAME);
  EXPECT_EQ(conv.convolution().window().y_dilation_rate(), 4);
  EXPECT_EQ(conv.convolution().window().x_dilation_rate(), 3);
  // The operation names SAME and lists no amounts, so the custom padding field must stay unset.
  EXPECT_FALSE(conv.convolution().window().has_custom_padding());
  EXPECT_EQ(conv.convolution().cell_operation(), korvex::model::SSD);
  // The activation is given here as an attribute, not a string. RELU then appears as a clamp in
  // the flexible activation function, and the plain actv_function field stays unset, as checked
  // below.
  EXPECT_TRUE(conv.convolution().flexible_activation_function().has_clamp());
  // The weights are the first parameter of the body, so they get index 0. They are referred to by
  // index and type and do not appear among the input layers.
  EXPECT_EQ(conv.parameter_index(), 0);
  EXPECT_THAT(conv.parameter_type().shape(), ElementsAre(32, 3, 3, 16));
  // A bias operand made by vtl.const_none means no bias, and then neither the index nor the type
  // may be set.
  EXPECT_FALSE(conv.has_bias_index());
  EXPECT_FALSE(conv.has_bias_type());
  EXPECT_FALSE(conv.has_actv_function());
  EXPECT_THAT(conv.output_type().shape(), ElementsAre(1, 4, 2, 32));
}

// Kernels of 5x3 and 2x3 have different y and x sizes, which the square kernel of the previous
// test cannot tell apart.
TEST_F(LayerConvertersTest, DepthwiseAndTransposedConvolutions) {
  LayerProto depthwise = Converted(R"(
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<1x5x3x16xf32>} : () -> tensor<1x5x3x16xf32> loc("w")
  %b = "vtl.bias_parameter"() {value = dense<1.0> : tensor<16xf32>} : () -> tensor<16xf32> loc("b")
  %d = "vtl.depthwise_convolution"(%x, %w, %b) {x_stride = 1 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, depth_multiplier = 1 : i32, activation_function = NONE, pad = "VALID", cell_operation = "MAC"} : (T, tensor<1x5x3x16xf32>, tensor<16xf32>) -> T loc("dw"))",
                                   "dw");
  EXPECT_EQ(depthwise.kernel_y_dim(), 5);
  EXPECT_EQ(depthwise.kernel_x_dim(), 3);
  EXPECT_EQ(depthwise.y_stride(), 2);
  EXPECT_EQ(depthwise.depthwise_convolution().depth_multiplier(), 1);
  EXPECT_EQ(depthwise.depthwise_convolution().window().padding(),
            korvex::model::VALID);
  // The bias is the second parameter in the body, after the weights, hence index 1.
  EXPECT_EQ(depthwise.bias_index(), 1);

  LayerProto transposed = Converted(R"(
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<8x2x3x16xf32>} : () -> tensor<8x2x3x16xf32> loc("w")
  %b = "vtl.const_none"() : () -> none loc("none")
  %t = "vtl.transposed_convolution"(%x, %w, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = NONE, pad = "CUSTOM", cell_operation = "SAD"} : (T, tensor<8x2x3x16xf32>, none) -> tensor<1x8x9x8xf32> loc("up"))",
                                    "up");
  const auto& parameters = transposed.transposed_convolution();
  // CUSTOM has its own padding code, 255. Because the operation gives no amounts,
  // has_custom_padding is still false.
  EXPECT_EQ(parameters.window().padding(), 255);
  EXPECT_FALSE(parameters.window().has_custom_padding());
  // The output sizes match the result type 1x8x9x8, where x is 9 and y is 8, so reading the wrong
  // spatial dimension would fail.
  EXPECT_EQ(parameters.y_out_dim(), 8);
  EXPECT_EQ(parameters.x_out_dim(), 9);
  EXPECT_EQ(parameters.z_out_dim(), 8);
  EXPECT_EQ(parameters.cell_operation(), korvex::model::SAD);
  EXPECT_EQ(transposed.kernel_y_dim(), 2);
  EXPECT_EQ(transposed.kernel_x_dim(), 3);
  EXPECT_EQ(transposed.x_stride(), 2);
}

// Here the activation is a plain string and lands in actv_function, unlike the convolutions, whose
// attribute goes to the flexible activation function.
TEST_F(LayerConvertersTest, FullyConnectedWithoutBias) {
  LayerProto fc = Converted(R"(
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<10x1x1x16xf32>} : () -> tensor<10x1x1x16xf32> loc("w")
  %b = "vtl.const_none"() : () -> none loc("none")
  %f = "vtl.fully_connected"(%x, %w, %b) {activation_function = "RELU6", cell_operation = "MAC"} : (T, tensor<10x1x1x16xf32>, none) -> tensor<1x1x1x10xf32> loc("fc"))",
                            "fc");
  EXPECT_EQ(fc.fully_connected().z_out_dim(), 10);
  EXPECT_EQ(fc.actv_function(), korvex::model::RELU6);
  EXPECT_TRUE(fc.has_parameter_index());
  EXPECT_TRUE(fc.has_parameter_type());
  // As with the convolution, a vtl.const_none bias leaves both bias fields unset, while the
  // weights still have an index and a type.
  EXPECT_FALSE(fc.has_bias_index());
  EXPECT_FALSE(fc.has_bias_type());
}

// The depth is the weights' last dimension, not their first.
TEST_F(LayerConvertersTest, SparseFullyConnectedTakesItsDepthFromTheWeights) {
  // The weights are 8x1x1x10. A converter that read the first dimension, as is right for the dense
  // layer, would give 8 and not 10. The input is narrowed to 1x1x1x16 for this body.
  LayerProto sfc = Converted(R"(
  %w = "vtl.sparse_parameter"() {value = dense<1.0> : tensor<8x1x1x10xf32>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<1xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<8x1x1x10xf32> loc("w")
  %b = "vtl.bias_parameter"() {value = dense<1.0> : tensor<10xf32>} : () -> tensor<10xf32> loc("b")
  %f = "vtl.sparse_fully_connected"(%x, %w, %b) {activation_function = "RELU", cell_operation = "SAD"} : (T, tensor<8x1x1x10xf32>, tensor<10xf32>) -> tensor<1x1x1x10xf32> loc("sfc"))",
                             "sfc", "tensor<1x1x1x16xf32>");
  EXPECT_TRUE(sfc.has_sfc());
  EXPECT_THAT(sfc.input_layers(), ElementsAre("x"));
  EXPECT_EQ(sfc.sfc().z_out_dim(), 10);
  EXPECT_EQ(sfc.sfc().cell_operation(), korvex::model::SAD);
  EXPECT_EQ(sfc.actv_function(), korvex::model::RELU);
  EXPECT_THAT(sfc.parameter_type().shape(), ElementsAre(8, 1, 1, 10));
  EXPECT_THAT(sfc.bias_type().shape(), ElementsAre(10));
  EXPECT_THAT(sfc.output_type().shape(), ElementsAre(1, 1, 1, 10));
}

// The same string can have different codes in different kinds: ADD is 1 for vtl.cwise and 5 for
// vtl.scalar. Reusing one kind's table for another would therefore pick the wrong operation.
TEST_F(LayerConvertersTest, StringCodesDependOnTheKind) {
  EXPECT_EQ(
      Converted(
          R"(%v = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = NONE} : (T, T) -> T loc("v"))",
          "v")
          .vector()
          .op(),
      1);
  EXPECT_EQ(
      Converted(
          R"(%v = "vtl.cwise"(%x, %x) {op_type = "MAXIMUM", activation_function = NONE} : (T, T) -> T loc("v"))",
          "v")
          .vector()
          .op(),
      5);
  LayerProto scalar = Converted(
      R"(%s = "vtl.scalar"(%x, %x) {op_type = "ADD"} : (T, T) -> T loc("s"))",
      "s");
  EXPECT_EQ(scalar.scalar_op().op(), 5);
  // With two operands there is no immediate, and the field must be absent rather than 0. The
  // one-operand form below carries immediate = 3 into the proto.
  EXPECT_FALSE(scalar.scalar_op().has_immediate());
  // The same value used twice is listed twice, so the number of input layers matches the number of
  // operands.
  EXPECT_THAT(scalar.input_layers(), ElementsAre("x", "x"));
  EXPECT_EQ(
      Converted(
          R"(%s = "vtl.scalar"(%x) {op_type = "ADD", immediate = 3 : i32} : (T) -> T loc("s"))",
          "s")
          .scalar_op()
          .immediate(),
      3);
  LayerProto reduction = Converted(
      R"(%r = "vtl.reduction"(%x) {op_type = "MAX", dimensions = dense<[1, 2]> : tensor<2xi32>} : (T) -> tensor<1x1x1x16xf32> loc("r"))",
      "r");
  EXPECT_EQ(reduction.reduction().op(), 1);
  // Dimension indices become the layer model's dimension kinds. For four dimensions this amounts
  // to 4 minus the index, so [1, 2], which is y and x, becomes 3, 2 with the order kept.
  EXPECT_THAT(reduction.reduction().dimensions(), ElementsAre(3, 2));
  // dense<3> over three elements stores a single value for all of them. The converter must still
  // yield three entries, each index 3 turned into kind 1, and must not drop the duplicates.
  EXPECT_THAT(
      Converted(
          R"(%r = "vtl.reduction"(%x) {op_type = "MIN", dimensions = dense<3> : tensor<3xi32>} : (T) -> tensor<1x4x4x1xf32> loc("r"))",
          "r")
          .reduction()
          .dimensions(),
      ElementsAre(1, 1, 1));
  // Kernel and stride sizes differ between y and x, so swapped axes would fail the checks. The
  // POOL placeholder lets the same text serve for MAX and ARGMAX.
  const std::string pooling =
      R"(%p = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 3 : i32, pad = "SAME", y_stride = 2 : i32, x_stride = 1 : i32, activation_function = "RELU", pool = "POOL"} : (T) -> T loc("p"))";
  LayerProto max = Converted(Replace(pooling, "POOL", "MAX"), "p");
  EXPECT_EQ(max.pooling().mode(), 1);
  EXPECT_EQ(max.kernel_y_dim(), 2);
  EXPECT_EQ(max.kernel_x_dim(), 3);
  EXPECT_EQ(max.y_stride(), 2);
  EXPECT_EQ(max.x_stride(), 1);
  EXPECT_EQ(max.actv_function(), korvex::model::RELU);
  EXPECT_EQ(max.pooling().window().padding(), korvex::model::SAME);
  EXPECT_EQ(Converted(Replace(pooling, "POOL", "ARGMAX"), "p").pooling().mode(),
            4);
  LayerProto classifier = Converted(
      R"(%c = "vtl.classifier"(%x) {op_type = "SOFTMAX_ON_TILE", beta = 0.5 : f32} : (T) -> T loc("c"))",
      "c");
  EXPECT_EQ(classifier.classifier().op(), 2);
  EXPECT_EQ(classifier.classifier().beta(), 0.5f);
}

// Each kind numbers its strings its own way; a name not in a kind's list
// is 0.
TEST_F(LayerConvertersTest, EveryStringCodeOfEachKind) {
  // The tables pin the numeric codes that end up in the proto. Renumbering an entry changes the
  // meaning of a translated model, so a new name needs a code of its own.
  const std::pair<const char*, int> vector_codes[] = {
      {"ADD", 1},
      {"MULTIPLY", 2},
      {"SUBTRACT", 3},
      {"MINIMUM", 4},
      {"MAXIMUM", 5},
      {"SUM_OF_SQUARED_DIFFERENCE", 6},
      {"SUM_OF_ABSOLUTE_DIFFERENCE", 7},
      {"EQUAL", 8},
      {"NOT_EQUAL", 9},
      {"GREATER", 10},
      {"GREATER_EQUAL", 11},
      {"LESS", 12},
      {"LESS_EQUAL", 13},
      {"ARITHMETIC_RIGHT_SHIFT", 14},
      {"BITWISE_AND", 15},
      {"LOGICAL_AND", 16},
      {"POW", 17},
      {"LOGICAL_OR", 18},
      {"DIVIDE", 19}};
  for (const auto& [name, code] : vector_codes) {
    // All entries share one assertion, so the trace adds the name of the failing entry to the
    // message.
    SCOPED_TRACE(name);
    EXPECT_EQ(
        Converted(
            Replace(
                R"(%v = "vtl.cwise"(%x, %x) {op_type = "OP", activation_function = NONE} : (T, T) -> T loc("v"))",
                "OP", name),
            "v")
            .vector()
            .op(),
        code);
  }
  // GREATER is the unlisted case for this kind and gives 0, although vtl.cwise knows it as 10.
  const std::pair<const char*, int> scalar_codes[] = {
      {"NOT_EQUAL", 1}, {"EQUAL", 2},    {"LESS", 3},
      {"IDENTITY", 4},  {"ADD", 5},      {"MULTIPLY", 6},
      {"DIVIDE", 7},    {"SUBTRACT", 8}, {"GREATER", 0}};
  for (const auto& [name, code] : scalar_codes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        Converted(
            Replace(
                R"(%s = "vtl.scalar"(%x, %x) {op_type = "OP"} : (T, T) -> T loc("s"))",
                "OP", name),
            "s")
            .scalar_op()
            .op(),
        code);
  }
  // MIN is 4 and MAX is 1 here, while vtl.cwise gives its MINIMUM 4 and its MAXIMUM 5, so a
  // partial match between two tables proves nothing.
  const std::pair<const char*, int> reduction_codes[] = {
      {"MAX", 1}, {"SUM", 2},         {"MEAN", 3},
      {"MIN", 4}, {"LOGICAL_AND", 5}, {"LOGICAL_OR", 6}};
  for (const auto& [name, code] : reduction_codes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        Converted(
            Replace(
                R"(%r = "vtl.reduction"(%x) {op_type = "OP", dimensions = dense<3> : tensor<1xi32>} : (T) -> tensor<1x4x4x1xf32> loc("r"))",
                "OP", name),
            "r")
            .reduction()
            .op(),
        code);
  }
  // Only the first entry spells out the pair type. The element type of the list is deduced from
  // it, and the braces that follow are converted to it.
  for (const auto& [name, code] :
       {std::pair<const char*, int>{"SOFTMAX", 1}, {"SOFTMAX_ON_TILE", 2}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        Converted(
            Replace(
                R"(%c = "vtl.classifier"(%x) {op_type = "OP", beta = 1.0 : f32} : (T) -> T loc("c"))",
                "OP", name),
            "c")
            .classifier()
            .op(),
        code);
  }
  // The pooling codes are not consecutive: ARGMAX is 4 and follows AVERAGE at 2, so a code cannot
  // be derived from the position in this list.
  for (const auto& [name, code] :
       {std::pair<const char*, int>{"MAX", 1}, {"AVERAGE", 2}, {"ARGMAX", 4}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        Converted(
            Replace(
                R"(%p = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "OP"} : (T) -> tensor<1x2x2x16xf32> loc("p"))",
                "OP", name),
            "p")
            .pooling()
            .mode(),
        code);
  }
  // The fully connected layer needs weights and a bias operand, so its body has three operations.
  // Only the cell operation changes between rounds.
  for (const auto& [name, code] :
       {std::pair<const char*, int>{"MAC", 0}, {"SSD", 1}, {"SAD", 2}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        Converted(
            Replace(
                R"(%w = "vtl.parameter"() {value = dense<1.0> : tensor<10x1x1x16xf32>} : () -> tensor<10x1x1x16xf32> loc("w")
  %b = "vtl.const_none"() : () -> none loc("none")
  %f = "vtl.fully_connected"(%x, %w, %b) {activation_function = "NONE", cell_operation = "OP"} : (T, tensor<10x1x1x16xf32>, none) -> tensor<1x1x1x10xf32> loc("fc"))",
                "OP", name),
            "fc")
            .fully_connected()
            .cell_operation(),
        code);
  }
}

TEST_F(LayerConvertersTest, AxisModesAndShapes) {
  const std::string concat =
      R"(%c = "vtl.concatenation"(%x, %x, %x) {mode = MODE : i32} : (T, T, T) -> T loc("c"))";
  LayerProto z = Converted(Replace(concat, "MODE", "-1"), "c");
  // A negative mode counts from the end. For four dimensions -1 is index 3, the depth, whose
  // dimension kind is 1.
  EXPECT_EQ(z.concatenation().mode(), 1);
  EXPECT_THAT(z.input_layers(), ElementsAre("x", "x", "x"));
  // Index 0 is the batch dimension. Together with -1 above, this covers both ends of the index
  // range.
  EXPECT_EQ(Converted(Replace(concat, "MODE", "0"), "c").concatenation().mode(),
            korvex::model::ConcatenationLayerParameters::BATCH);
  LayerProto interleave = Converted(
      R"(%i = "vtl.interleave"(%x, %x, %x) {mode = 2 : i32} : (T, T, T) -> T loc("i"))",
      "i");
  EXPECT_THAT(interleave.input_layers(), ElementsAre("x", "x", "x"));
  EXPECT_EQ(interleave.interleave().mode(), 2);
  LayerProto slice = Converted(
      R"(%s = "vtl.slice"(%x) {mode = 1 : i32, in_begin = 1 : i32, in_size = 2 : i32} : (T) -> tensor<1x2x4x16xf32> loc("s"))",
      "s");
  // Mode 1 is the index of y in the operand, and the proto names the dimension instead. The result
  // type agrees: y shrinks from 4 to the slice size 2.
  EXPECT_EQ(slice.slice().mode(), korvex::model::DIMENSION_MODE_Y);
  EXPECT_EQ(slice.slice().in_start(), 1);
  EXPECT_EQ(slice.slice().in_size(), 2);
  LayerProto transpose = Converted(
      R"(%t = "vtl.transpose"(%x) {permutation = dense<[0, 3, 1, 2]> : tensor<4xi32>} : (T) -> tensor<1x16x4x4xf32> loc("t"))",
      "t");
  // The layer model's dimension kinds: batch 4, z 1, y 3, x 2.
  EXPECT_THAT(transpose.transpose().permutation(), ElementsAre(4, 1, 3, 2));
  LayerProto reverse = Converted(
      R"(%r = "vtl.reverse"(%x) {dimensions = dense<[2]> : tensor<1xi32>} : (T) -> T loc("r"))",
      "r");
  EXPECT_THAT(reverse.reverse().dimensions(), ElementsAre(2));
  // The reverse layer also records a shape. With no padding involved, it is the dense region of
  // the 1x4x4x16 tensor.
  EXPECT_EQ(korvex::model::RegionFromProto(reverse.reverse().padded_shape()),
            korvex::model::DenseRegion(1, 4, 4, 16));
  LayerProto zero_padding = Converted(
      R"(%z = "vtl.zero_padding"(%x) {dimension = 3 : i32, pre_padding = 1 : i32, post_padding = 2 : i32} : (T) -> tensor<1x4x4x19xf32> loc("z"))",
      "z");
  // Dimension 3 is the depth and becomes kind 1. The amounts fit the result type, since 16 + 1 + 2
  // = 19.
  EXPECT_EQ(zero_padding.zero_padding().padding_dimension(), 1);
  EXPECT_EQ(zero_padding.zero_padding().post_padding(), 2u);
}

TEST_F(LayerConvertersTest, SizesOfFlatResults) {
  // A result with one dimension is read as pure depth. The 1x1x6x8 input holds 48 elements, so z
  // is 48 and the missing batch, y and x sizes count as 1.
  LayerProto reshape =
      Converted(R"(%r = "vtl.reshape"(%x) : (T) -> tensor<48xf32> loc("r"))",
                "r", "tensor<1x1x6x8xf32>");
  EXPECT_EQ(reshape.reshape().batch_out_dim(), 1);
  EXPECT_EQ(reshape.reshape().y_out_dim(), 1);
  EXPECT_EQ(reshape.reshape().x_out_dim(), 1);
  EXPECT_EQ(reshape.reshape().z_out_dim(), 48);
  // Every size apart, so that no two can swap.
  const korvex::model::ReshapeLayerParameters four =
      Converted(
          R"(%r = "vtl.reshape"(%x) : (T) -> tensor<5x2x3x8xf32> loc("r"))",
          "r", "tensor<1x5x6x8xf32>")
          .reshape();
  EXPECT_EQ(four.batch_out_dim(), 5);
  EXPECT_EQ(four.y_out_dim(), 2);
  EXPECT_EQ(four.x_out_dim(), 3);
  EXPECT_EQ(four.z_out_dim(), 8);
  // The same rule holds for interpolation: a flat result of 8 elements has no y or x of its own,
  // so both are 1.
  LayerProto interpolation = Converted(
      R"(%i = "vtl.image_interpolation"(%x) {algorithm = "NEAREST_NEIGHBOR", stride_method = "TENSORFLOW_DEFAULT"} : (T) -> tensor<8xf32> loc("i"))",
      "i", "tensor<1x1x1x4xf32>");
  EXPECT_EQ(interpolation.image_interpolation().y_out_dim(), 1);
  EXPECT_EQ(interpolation.image_interpolation().x_out_dim(), 1);
  EXPECT_EQ(interpolation.image_interpolation().mode(), 0);
  EXPECT_EQ(interpolation.image_interpolation().stride_mode(), 0);
  // Without y and x attributes the fields must be absent, so that a reader can tell them from
  // settings given as zeros.
  EXPECT_FALSE(interpolation.image_interpolation().has_y());
  EXPECT_FALSE(interpolation.image_interpolation().has_x());
  LayerProto custom = Converted(
      R"(%i = "vtl.image_interpolation"(%x) {algorithm = "BILINEAR", stride_method = "CUSTOM", y = dense<[1, 2, 3]> : tensor<3xi32>} : (T) -> tensor<1x8x8x16xf32> loc("i"))",
      "i");
  EXPECT_EQ(custom.image_interpolation().mode(), 2);
  EXPECT_EQ(custom.image_interpolation().stride_mode(), 3);
  // The three numbers of the y attribute fill one message, and fractional_bits takes the value 3
  // of the last entry. The x attribute is not given and stays absent even though y is set.
  EXPECT_EQ(custom.image_interpolation().y().fractional_bits(), 3);
  EXPECT_FALSE(custom.image_interpolation().has_x());
}

TEST_F(LayerConvertersTest, HostOutputsAndBlockMoves) {
  LayerProto output =
      Converted(R"(%o = "vtl.output"(%x) : (T) -> tensor<400xf32> loc("o"))",
                "o", "tensor<1x10x10x4xf32>");
  EXPECT_THAT(output.input_layers(), ElementsAre("x"));
  // The operation's own result is flat, 400 = 1 * 10 * 10 * 4, but the layer reports the shape of
  // its input, and the output region follows the same shape.
  EXPECT_THAT(output.output_type().shape(), ElementsAre(1, 10, 10, 4));
  EXPECT_EQ(korvex::model::RegionFromProto(output.output().output_region()),
            korvex::model::DenseRegion(1, 10, 10, 4));
  // Walk is called directly because both the jump and the copy are read from one model. The jump
  // ends the first block, and the return that Body appends ends ^next.
  absl::StatusOr<ModelProto> jumps = Walk(Body(R"(
  vtl.jump ^next(%x, %x : T, T) loc("j")
^next(%a: T, %b: T):
  %c = "vtl.argument_copy"(%a) : (T) -> T loc("c"))"));
  // The checks below read the model, so the test must stop here if there is none.
  ASSERT_TRUE(jumps.ok()) << jumps.status();
  // Without the driver's block names the target has none.
  const LayerProto& jump = Layer(*jumps, "j");
  EXPECT_TRUE(jump.has_jump_op());
  EXPECT_EQ(jump.jump_op().target_branch(), "");
  EXPECT_THAT(jump.input_layers(), ElementsAre("x", "x"));
  // A jump has no result, so there is no output type to record. Nothing marks it as part of a loop
  // either.
  EXPECT_FALSE(jump.has_output_type());
  EXPECT_FALSE(jump.has_loop_info());
  const LayerProto& copy = Layer(*jumps, "c");
  EXPECT_TRUE(copy.has_argument_copy());
  // The copied value is a block argument, which no operation defines. Its name comes from its
  // position in the block.
  EXPECT_THAT(copy.input_layers(), ElementsAre("arg0"));
}

TEST_F(LayerConvertersTest, RescalingAndMatrixMultiply) {
  LayerProto plain = Converted(R"(
  %n = "vtl.const_none"() : () -> none loc("none")
  %r = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [0.5 : f32, 2.0 : f32], per_z_out_scales_padding = "FLOAT_ZERO", activation_function = NONE} : (T, none) -> T loc("r"))",
                               "r");
  // IDENTITY has code 0, so the value alone cannot tell it from a missing attribute. This case and
  // the next one check presence in both directions.
  EXPECT_FALSE(plain.rescaling().has_preprocessing_function());
  EXPECT_THAT(plain.rescaling().output_activation_per_z_out_scales(),
              ElementsAre(0.5f, 2.0f));
  EXPECT_EQ(plain.rescaling().per_z_out_scales_padding(), 3);
  // The second operand is vtl.const_none, and it must leave no trace as a bias or as a parameter.
  EXPECT_FALSE(plain.has_bias_index());
  EXPECT_FALSE(plain.has_parameter_index());
  // An empty list of scales is accepted, and the explicit IDENTITY must be stored although its
  // code is 0.
  LayerProto identity = Converted(R"(
  %n = "vtl.const_none"() : () -> none loc("none")
  %r = "vtl.rescaling"(%x, %n) {preprocessing_function = "IDENTITY", output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = NONE} : (T, none) -> T loc("r"))",
                                  "r");
  ASSERT_TRUE(identity.rescaling().has_preprocessing_function());
  EXPECT_EQ(identity.rescaling().preprocessing_function(), 0);
  LayerProto matmul = Converted(
      R"(%m = "vtl.matrix_multiply"(%x, %x) : (T, T) -> T loc("m"))", "m");
  // The operation text says nothing about transposing, yet the field is written explicitly as
  // false and not left out.
  ASSERT_TRUE(matmul.matrix_multiply().has_transpose_rhs());
  EXPECT_FALSE(matmul.matrix_multiply().transpose_rhs());
  EXPECT_THAT(matmul.input_layers(), ElementsAre("x", "x"));
}

TEST_F(LayerConvertersTest, Normalizations) {
  // EPSILON directly follows the closing quote of "L2", so the replacement brings its own comma,
  // and an empty replacement still gives valid text.
  const std::string l2 =
      R"(%n = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2"EPSILON} : (T) -> T loc("n"))";
  LayerProto plain = Converted(Replace(l2, "EPSILON", ""), "n");
  ASSERT_TRUE(
      plain.normalization().normalization_type().has_l2_normalization());
  // An epsilon that is not given stays unset, so the layer does not claim a value that the
  // operation never stated.
  EXPECT_FALSE(plain.normalization()
                   .normalization_type()
                   .l2_normalization()
                   .has_epsilon());
  EXPECT_EQ(plain.actv_function(), korvex::model::RECIPROCAL_SQRT);
  EXPECT_THAT(plain.input_layers(), ElementsAre("x"));
  LayerProto with_epsilon =
      Converted(Replace(l2, "EPSILON", ", epsilon = 0.25 : f32"), "n");
  EXPECT_EQ(with_epsilon.normalization()
                .normalization_type()
                .l2_normalization()
                .epsilon(),
            0.25f);
  LayerProto biased = Converted(
      R"(%n = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED", alpha = 2.0 : f32} : (T) -> T loc("n"))",
      "n");
  // BIASED selects the other branch of the normalization type, which carries alpha in place of
  // epsilon.
  EXPECT_EQ(biased.normalization()
                .normalization_type()
                .biased_normalization()
                .alpha(),
            2.0f);
  // Failing bodies go through Walk, since Converted would report the expected error as a test
  // failure. The comparison covers both the status code and the message.
  absl::StatusOr<ModelProto> relu = Walk(Body(
      R"(%n = "vtl.normalization"(%x) {activation_function = "RELU", normalization_type = "L2"} : (T) -> T loc("n"))"));
  EXPECT_EQ(relu.status(),
            absl::InternalError("Bad normalization activation function"));
  // The activation is the accepted RECIPROCAL_SQRT, so the error can only come from the unknown
  // type.
  absl::StatusOr<ModelProto> unknown = Walk(Body(
      R"(%n = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "GROUP"} : (T) -> T loc("n"))"));
  EXPECT_EQ(unknown.status(),
            absl::UnimplementedError("Unknown normalization type"));
}

TEST_F(LayerConvertersTest, SmallerKinds) {
  LayerProto one_hot = Converted(
      R"(%o = "vtl.one_hot_xelo"(%x) {depth = 16 : i32, on_value = 1 : i32, off_value = 0.5 : f32, dimension_index = -1 : i32} : (T) -> T loc("o"))",
      "o");
  EXPECT_EQ(one_hot.one_hot().depth(), 16);
  // The type of the attribute picks the field: 1 : i32 is stored as an integer, and 0.5 : f32 as a
  // float.
  EXPECT_EQ(one_hot.one_hot().on_value().int_value(), 1);
  EXPECT_EQ(one_hot.one_hot().off_value().float_value(), 0.5f);
  // The index is only normalized here, from -1 to 3. It is not turned into a dimension kind, which
  // would give 1.
  EXPECT_EQ(one_hot.one_hot().dimension_index(), 3);
  EXPECT_EQ(
      Converted(
          R"(%t = "vtl.top_k"(%x) {z_out_dim = 5 : i32} : (T) -> tensor<1x4x4x5xf32> loc("t"))",
          "t")
          .top_k()
          .z_out_dim(),
      5);
  LayerProto multinomial = Converted(
      R"(%m = "vtl.multinomial"(%x, %x) {is_normalized = true} : (T, T) -> tensor<1x4x4x2xf32> loc("m"))",
      "m");
  // The operation has no attribute for the number of samples. It is taken from the last dimension
  // of the result type, 1x4x4x2.
  EXPECT_EQ(multinomial.multinomial().z_out_dim(), 2);
  EXPECT_TRUE(multinomial.multinomial().is_normalized());
  EXPECT_EQ(
      Converted(
          R"(%s = "vtl.spill"(%x) {spill_location = "DRAM"} : (T) -> T loc("s"))",
          "s")
          .spill()
          .spill_location(),
      korvex::model::DRAM);
  LayerProto space = Converted(
      R"(%s = "vtl.space_to_batch"(%x) {block_size = dense<[2, 2]> : tensor<2xi32>, padding_amount = dense<[[0, 1], [1, 0]]> : tensor<2x2xi32>} : (T) -> tensor<4x3x3x16xf32> loc("s"))",
      "s");
  EXPECT_EQ(space.space_to_batch().block_size().x_dim(), 2u);
  // The amounts are pairs of before and after, first for y and then for x. [[0, 1], [1, 0]]
  // therefore puts 1 after y and 1 before x.
  EXPECT_EQ(space.space_to_batch().padding_amount().y_after(), 1);
  EXPECT_EQ(space.space_to_batch().padding_amount().x_before(), 1);
  // Block and crop in y then x; two block sizes and four crops apart.
  LayerProto batch = Converted(
      R"(%b = "vtl.batch_to_space"(%x) {block_size = dense<[2, 3]> : tensor<2xi32>, crop_amount = dense<[[0, 1], [2, 0]]> : tensor<2x2xi32>} : (T) -> tensor<1x3x7x16xf32> loc("b"))",
      "b", "tensor<6x2x3x16xf32>");
  // The numbers fit together: batch 6 / (2 * 3) = 1, y is 2 * 2 - 0 - 1 = 3, and x is 3 * 3 - 2 -
  // 0 = 7.
  EXPECT_THAT(batch.input_layers(), ElementsAre("x"));
  EXPECT_EQ(batch.batch_to_space().block_size().y_dim(), 2u);
  EXPECT_EQ(batch.batch_to_space().block_size().x_dim(), 3u);
  EXPECT_EQ(batch.batch_to_space().crop_amount().y_before(), 0);
  EXPECT_EQ(batch.batch_to_space().crop_amount().y_after(), 1);
  EXPECT_EQ(batch.batch_to_space().crop_amount().x_before(), 2);
  EXPECT_EQ(batch.batch_to_space().crop_amount().x_after(), 0);
  EXPECT_THAT(batch.output_type().shape(), ElementsAre(1, 3, 7, 16));
  LayerProto depth = Converted(
      R"(%d = "vtl.space_to_depth"(%x) {block_size = 2 : i32} : (T) -> tensor<1x2x2x64xf32> loc("d"))",
      "d");
  EXPECT_EQ(depth.space_to_depth().block_size(), 2u);
  LayerProto update = Converted(
      R"(%u = "vtl.dynamic_update_slice"(%x, %x, %x) {mode = 2 : i32} : (T, T, T) -> T loc("u"))",
      "u");
  EXPECT_THAT(update.input_layers(), ElementsAre("x", "x", "x"));
  // Mode 2 is the index of x, which is named in the proto just as for vtl.slice.
  EXPECT_EQ(update.dynamic_update_slice().mode(),
            korvex::model::DIMENSION_MODE_X);
  LayerProto unpool = Converted(
      R"(%i = "vtl.parameter"() {value = dense<0> : tensor<1x3x4x16xi32>} : () -> tensor<1x3x4x16xi32> loc("i")
  %u = "vtl.index_unpool"(%x, %i) {y_out_length = 6 : i32, x_out_length = 8 : i32} : (T, tensor<1x3x4x16xi32>) -> tensor<1x6x8x16xf32> loc("u"))",
      "u", "tensor<1x3x4x16xf32>");
  // A parameter used as an ordinary operand is listed as an input layer under its own name, unlike
  // the weights of a convolution, which are referred to by index.
  EXPECT_THAT(unpool.input_layers(), ElementsAre("x", "i"));
  EXPECT_EQ(unpool.index_unpool().y_out_length(), 6);
  EXPECT_EQ(unpool.index_unpool().x_out_length(), 8);
  LayerProto dynamic_slice = Converted(
      R"(%i = "vtl.parameter"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32> loc("i")
  %d = "vtl.dynamic_slice"(%x, %i) {mode = 1 : i32, slice_size = 3 : i32} : (T, tensor<1xi32>) -> tensor<1x3x4x16xf32> loc("d"))",
      "d");
  EXPECT_THAT(dynamic_slice.input_layers(), ElementsAre("x", "i"));
  // The start position is the second input, not an attribute, so only the dimension and the size 3
  // are stored in the parameters.
  EXPECT_EQ(dynamic_slice.dynamic_slice().mode(),
            korvex::model::DIMENSION_MODE_Y);
  EXPECT_EQ(dynamic_slice.dynamic_slice().slice_size(), 3);
  // Each entry of output_shape becomes one range: pattern_repeat is its multiplier, and each
  // triple is a segment given as padding flag, first and last.
  LayerProto padding = Converted(
      R"(%p = "vtl.internal_padding"(%x) {output_shape = [{pattern = [[false, 0, 0]], pattern_repeat = 1 : i32}, {pattern = [[false, 0, 3], [true, 4, 4]], pattern_repeat = 2 : i32}]} : (T) -> T loc("p"))",
      "p");
  const korvex::model::RegionProto& region =
      padding.internal_padding().output_region();
  // The size checks are fatal because the lines below index into these lists.
  ASSERT_EQ(region.ranges_size(), 2);
  EXPECT_EQ(region.ranges(1).multiplier(), 2);
  ASSERT_EQ(region.ranges(1).segments_size(), 2);
  EXPECT_TRUE(region.ranges(1).segments(1).padding());
  EXPECT_EQ(region.ranges(1).segments(1).first(), 4);
  EXPECT_EQ(region.ranges(1).segments(0).last(), 3);
  // The operation gives only an output shape, so the input region must stay unset.
  EXPECT_FALSE(padding.internal_padding().has_input_region());
}

}  // namespace
}  // namespace mlir::veltran_layer
