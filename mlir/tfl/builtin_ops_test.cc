// One row per builtin of the dialect subset: the operation it becomes, its
// operands in input order, its attributes (names, kinds, enumeration
// spellings) and its result count; every row's module also round-trips
// through text.

#include "mlir/tfl/builtin_ops.h"

#include <string>
#include <utility>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/tfl/import_test_util.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {
namespace {

namespace schema = tflite::schema;
using schema::ActivationFunctionType;
using schema::BuiltinOperator;
using schema::BuiltinOptionsUnion;
using testing::Import;
using testing::Imported;

// Wraps an options object in the union that the model builder takes. The union's type tag follows
// from the argument's static type, so a row cannot pair a tag with the wrong options. The
// parameter is taken by value, so the rows can pass their local object and it is moved from here.
template <typename Options>
BuiltinOptionsUnion Set(Options options) {
  BuiltinOptionsUnion u;
  u.Set(std::move(options));
  return u;
}

// An empty union, meaning the operator stores no options at all. Its signature matches
// Row::options, so rows name it directly where others write a lambda.
BuiltinOptionsUnion None() { return {}; }

// One model with one operator and what its import should give. The counts are used twice, to build
// the model and to check the operation. They must therefore equal the counts the table declares
// wherever those are fixed, or the import would pad the operation beyond the row's numbers.
struct Row {
  BuiltinOperator op;
  int inputs;
  int outputs;
  // A function, not a value, so each model gets freshly made options. Lambdas without captures
  // convert to it.
  BuiltinOptionsUnion (*options)();
  const char* name;
  // The exact text of the whole attribute dictionary, "{}" if it is empty. The names are in
  // alphabetical order, whatever order the code adds them in, and an unexpected extra attribute
  // fails the row too.
  const char* attributes;
};

// Inputs "in<i>" are the graph inputs in order, so operand i must be
// argument i.
std::string OneOperatorModel(const Row& row) {
  tflite::ModelBuilder b;
  std::vector<int32_t> inputs, outputs;
  // Every tensor gets the same float type and shape, whatever the operator. The rows thus check
  // the mapping of operators, not whether a shape or element type makes sense for them.
  for (int i = 0; i < row.inputs; ++i) {
    inputs.push_back(b.AddInput(schema::TensorType::FLOAT32, {1, 2, 2, 4},
                                "in" + std::to_string(i)));
  }
  for (int i = 0; i < row.outputs; ++i) {
    outputs.push_back(b.AddTensor(schema::TensorType::FLOAT32, {1, 2, 2, 4},
                                  "out" + std::to_string(i)));
    // Each output is also an output of the graph, so every result of the operation is used.
    b.AddOutput(outputs.back());
  }
  b.AddOperator(row.op, inputs, outputs, row.options());
  return b.Build();
}

// Both table tests walk this list. Nothing compares it with the table in builtin_ops.cc, so a
// builtin added there is covered only once a row is added here. Where a row sets options, it
// favours values that differ from the schema's defaults, since a default would also appear if the
// stored options were ignored.
const Row kRows[] = {
    {BuiltinOperator::ADD, 2, 1,
     [] {
       schema::AddOptionsT o;
       o.fused_activation_function = ActivationFunctionType::RELU6;
       return Set(o);
     },
     "tfl.add", R"({fused_activation_function = "RELU6"})"},
    {BuiltinOperator::SUB, 2, 1,
     [] {
       schema::SubOptionsT o;
       o.fused_activation_function = ActivationFunctionType::RELU;
       return Set(o);
     },
     "tfl.sub", R"({fused_activation_function = "RELU"})"},
    {BuiltinOperator::MUL, 2, 1,
     [] {
       schema::MulOptionsT o;
       o.fused_activation_function = ActivationFunctionType::TANH;
       return Set(o);
     },
     "tfl.mul", R"({fused_activation_function = "TANH"})"},
    // No options stored: the schema's defaults.
    {BuiltinOperator::DIV, 2, 1, None, "tfl.div",
     R"({fused_activation_function = "NONE"})"},
    {BuiltinOperator::MINIMUM, 2, 1, None, "tfl.minimum", "{}"},
    {BuiltinOperator::MAXIMUM, 2, 1, None, "tfl.maximum", "{}"},
    {BuiltinOperator::POW, 2, 1, None, "tfl.pow", "{}"},
    {BuiltinOperator::SQUARED_DIFFERENCE, 2, 1, None, "tfl.squared_difference",
     "{}"},
    {BuiltinOperator::EQUAL, 2, 1, None, "tfl.equal", "{}"},
    {BuiltinOperator::NOT_EQUAL, 2, 1, None, "tfl.not_equal", "{}"},
    {BuiltinOperator::GREATER, 2, 1, None, "tfl.greater", "{}"},
    {BuiltinOperator::GREATER_EQUAL, 2, 1, None, "tfl.greater_equal", "{}"},
    {BuiltinOperator::LESS, 2, 1, None, "tfl.less", "{}"},
    {BuiltinOperator::LESS_EQUAL, 2, 1, None, "tfl.less_equal", "{}"},
    {BuiltinOperator::LOGICAL_AND, 2, 1, None, "tfl.logical_and", "{}"},
    {BuiltinOperator::LOGICAL_OR, 2, 1, None, "tfl.logical_or", "{}"},
    {BuiltinOperator::ADD_N, 3, 1, None, "tfl.add_n", "{}"},
    {BuiltinOperator::ABS, 1, 1, None, "tfl.abs", "{}"},
    {BuiltinOperator::NEG, 1, 1, None, "tfl.neg", "{}"},
    {BuiltinOperator::EXP, 1, 1, None, "tfl.exp", "{}"},
    {BuiltinOperator::LOG, 1, 1, None, "tfl.log", "{}"},
    {BuiltinOperator::SIN, 1, 1, None, "tfl.sin", "{}"},
    {BuiltinOperator::COS, 1, 1, None, "tfl.cos", "{}"},
    {BuiltinOperator::SQRT, 1, 1, None, "tfl.sqrt", "{}"},
    {BuiltinOperator::RSQRT, 1, 1, None, "tfl.rsqrt", "{}"},
    {BuiltinOperator::SQUARE, 1, 1, None, "tfl.square", "{}"},
    {BuiltinOperator::FLOOR, 1, 1, None, "tfl.floor", "{}"},
    {BuiltinOperator::ELU, 1, 1, None, "tfl.elu", "{}"},
    {BuiltinOperator::LOGISTIC, 1, 1, None, "tfl.logistic", "{}"},
    {BuiltinOperator::TANH, 1, 1, None, "tfl.tanh", "{}"},
    {BuiltinOperator::RELU, 1, 1, None, "tfl.relu", "{}"},
    {BuiltinOperator::RELU6, 1, 1, None, "tfl.relu6", "{}"},
    {BuiltinOperator::RELU_N1_TO_1, 1, 1, None, "tfl.relu_n1_to_1", "{}"},
    {BuiltinOperator::LEAKY_RELU, 1, 1,
     [] {
       // 0.25 has an exact binary form, so the printed float is predictable. The same holds for
       // the other floats set in these rows.
       schema::LeakyReluOptionsT o;
       o.alpha = 0.25f;
       return Set(o);
     },
     "tfl.leaky_relu", "{alpha = 2.500000e-01 : f32}"},
    {BuiltinOperator::PRELU, 2, 1, None, "tfl.prelu", "{}"},
    {BuiltinOperator::ZEROS_LIKE, 1, 1, None, "tfl.zeros_like", "{}"},
    {BuiltinOperator::SOFTMAX, 1, 1,
     [] {
       schema::SoftmaxOptionsT o;
       o.beta = 0.5f;
       return Set(o);
     },
     "tfl.softmax", "{beta = 5.000000e-01 : f32}"},
    {BuiltinOperator::LOG_SOFTMAX, 1, 1, None, "tfl.log_softmax", "{}"},
    {BuiltinOperator::L2_NORMALIZATION, 1, 1,
     [] {
       schema::L2NormOptionsT o;
       o.fused_activation_function = ActivationFunctionType::SIGN_BIT;
       return Set(o);
     },
     "tfl.l2_normalization", R"({fused_activation_function = "SIGN_BIT"})"},
    {BuiltinOperator::CAST, 1, 1, None, "tfl.cast", "{}"},
    {BuiltinOperator::QUANTIZE, 1, 1, None, "tfl.quantize",
     "{qtype = tensor<1x2x2x4xf32>}"},
    {BuiltinOperator::DEQUANTIZE, 1, 1, None, "tfl.dequantize", "{}"},
    {BuiltinOperator::CONV_2D, 3, 1,
     [] {
       // Four different numbers, 2 to 5, so that a swap of width and height, or of stride and
       // dilation, changes the text. The names print sorted, which puts the dilations before the
       // strides.
       schema::Conv2DOptionsT o;
       o.padding = schema::Padding::VALID;
       o.stride_w = 2;
       o.stride_h = 3;
       o.dilation_w_factor = 4;
       o.dilation_h_factor = 5;
       o.fused_activation_function = ActivationFunctionType::RELU_N1_TO_1;
       return Set(o);
     },
     "tfl.conv_2d",
     "{dilation_h_factor = 5 : i32, dilation_w_factor = 4 : i32, "
     R"(fused_activation_function = "RELU_N1_TO_1", padding = "VALID", )"
     "stride_h = 3 : i32, stride_w = 2 : i32}"},
    {BuiltinOperator::DEPTHWISE_CONV_2D, 3, 1,
     [] {
       // The dilations and the activation are left unset: the expected 1, 1 and "NONE" are schema
       // defaults filled in although the node does store options. depth_multiplier is added last
       // by the code but sorts first in the text.
       schema::DepthwiseConv2DOptionsT o;
       o.padding = schema::Padding::SAME;
       o.stride_w = 1;
       o.stride_h = 2;
       o.depth_multiplier = 3;
       return Set(o);
     },
     "tfl.depthwise_conv_2d",
     "{depth_multiplier = 3 : i32, dilation_h_factor = 1 : i32, "
     R"(dilation_w_factor = 1 : i32, fused_activation_function = "NONE", )"
     R"(padding = "SAME", stride_h = 2 : i32, stride_w = 1 : i32})"},
    {BuiltinOperator::TRANSPOSE_CONV, 4, 1,
     [] {
       schema::TransposeConvOptionsT o;
       o.padding = schema::Padding::VALID;
       o.stride_w = 2;
       o.stride_h = 2;
       o.fused_activation_function = ActivationFunctionType::RELU;
       return Set(o);
     },
     "tfl.transpose_conv",
     R"({fused_activation_function = "RELU", padding = "VALID", )"
     "stride_h = 2 : i32, stride_w = 2 : i32}"},
    {BuiltinOperator::MAX_POOL_2D, 1, 1,
     [] {
       // Filter and stride sizes are all different, so this row would show any mix-up among the
       // four.
       schema::Pool2DOptionsT o;
       o.padding = schema::Padding::SAME;
       o.stride_w = 1;
       o.stride_h = 2;
       o.filter_width = 3;
       o.filter_height = 4;
       return Set(o);
     },
     "tfl.max_pool_2d",
     "{filter_height = 4 : i32, filter_width = 3 : i32, "
     R"(fused_activation_function = "NONE", padding = "SAME", )"
     "stride_h = 2 : i32, stride_w = 1 : i32}"},
    {BuiltinOperator::AVERAGE_POOL_2D, 1, 1,
     [] {
       // Uses the same attribute function as the row before. All sizes are 2, so it cannot show a
       // swap; what it adds is the other padding and an activation that is not the default.
       schema::Pool2DOptionsT o;
       o.padding = schema::Padding::VALID;
       o.stride_w = 2;
       o.stride_h = 2;
       o.filter_width = 2;
       o.filter_height = 2;
       o.fused_activation_function = ActivationFunctionType::RELU6;
       return Set(o);
     },
     "tfl.average_pool_2d",
     "{filter_height = 2 : i32, filter_width = 2 : i32, "
     R"(fused_activation_function = "RELU6", padding = "VALID", )"
     "stride_h = 2 : i32, stride_w = 2 : i32}"},
    {BuiltinOperator::FULLY_CONNECTED, 3, 1,
     [] {
       // Only one flag is set, which shows that keep_num_dims does not leak into
       // asymmetric_quantize_inputs; the next row sets the other one.
       schema::FullyConnectedOptionsT o;
       o.keep_num_dims = true;
       return Set(o);
     },
     "tfl.fully_connected",
     "{asymmetric_quantize_inputs = false, "
     R"(fused_activation_function = "NONE", keep_num_dims = true, )"
     R"(weights_format = "DEFAULT"})"},
    // The shuffled format writes a second output.
    {BuiltinOperator::FULLY_CONNECTED, 3, 2,
     [] {
       schema::FullyConnectedOptionsT o;
       o.weights_format =
           schema::FullyConnectedOptionsWeightsFormat::SHUFFLED4x16INT8;
       o.asymmetric_quantize_inputs = true;
       return Set(o);
     },
     "tfl.fully_connected",
     "{asymmetric_quantize_inputs = true, "
     R"(fused_activation_function = "NONE", keep_num_dims = false, )"
     R"(weights_format = "SHUFFLED4x16INT8"})"},
    {BuiltinOperator::RESHAPE, 2, 1, None, "tfl.reshape", "{}"},
    {BuiltinOperator::EXPAND_DIMS, 2, 1, None, "tfl.expand_dims", "{}"},
    {BuiltinOperator::SQUEEZE, 1, 1,
     [] {
       // The negative dimension must survive unchanged. The numbers print without a type suffix
       // because they are 64-bit integers, the default of the text form. The row after this one
       // has no options and expects an empty list, not a missing attribute.
       schema::SqueezeOptionsT o;
       o.squeeze_dims = {0, -1};
       return Set(o);
     },
     "tfl.squeeze", "{squeeze_dims = [0, -1]}"},
    {BuiltinOperator::SQUEEZE, 1, 1, None, "tfl.squeeze",
     "{squeeze_dims = []}"},
    {BuiltinOperator::PAD, 2, 1, None, "tfl.pad", "{}"},
    {BuiltinOperator::TRANSPOSE, 2, 1, None, "tfl.transpose", "{}"},
    {BuiltinOperator::CONCATENATION, 3, 1,
     [] {
       // A negative axis is expected back as written, not resolved to 3 for these tensors of rank
       // 4.
       schema::ConcatenationOptionsT o;
       o.axis = -1;
       o.fused_activation_function = ActivationFunctionType::RELU;
       return Set(o);
     },
     "tfl.concatenation",
     R"({axis = -1 : i32, fused_activation_function = "RELU"})"},
    {BuiltinOperator::PACK, 2, 1,
     [] {
       // values_count agrees with the row's two inputs because the row says so; the import copies
       // the option.
       schema::PackOptionsT o;
       o.values_count = 2;
       o.axis = 1;
       return Set(o);
     },
     "tfl.pack", "{axis = 1 : i32, values_count = 2 : i32}"},
    {BuiltinOperator::UNPACK, 1, 3,
     [] {
       // Three outputs and num = 3, with an axis of 2 so that the two attributes cannot be
       // confused. The entry accepts any number of results, so the three expected ones come from
       // the node.
       schema::UnpackOptionsT o;
       o.num = 3;
       o.axis = 2;
       return Set(o);
     },
     "tfl.unpack", "{axis = 2 : i32, num = 3 : i32}"},
    {BuiltinOperator::SPLIT, 2, 2,
     [] {
       schema::SplitOptionsT o;
       o.num_splits = 2;
       return Set(o);
     },
     "tfl.split", "{num_splits = 2 : i32}"},
    {BuiltinOperator::SPLIT_V, 3, 3,
     [] {
       schema::SplitVOptionsT o;
       o.num_splits = 3;
       return Set(o);
     },
     "tfl.split_v", "{num_splits = 3 : i32}"},
    {BuiltinOperator::SLICE, 3, 1, None, "tfl.slice", "{}"},
    {BuiltinOperator::STRIDED_SLICE, 4, 1,
     [] {
       // Five different masks, chosen to tell the fields apart and not to describe a meaningful
       // slice. In the expected text ellipsis_mask comes before end_mask, since the names are
       // sorted.
       schema::StridedSliceOptionsT o;
       o.begin_mask = 1;
       o.end_mask = 2;
       o.ellipsis_mask = 3;
       o.new_axis_mask = 4;
       o.shrink_axis_mask = 5;
       o.offset = true;
       return Set(o);
     },
     "tfl.strided_slice",
     "{begin_mask = 1 : i32, ellipsis_mask = 3 : i32, end_mask = 2 : i32, "
     "new_axis_mask = 4 : i32, offset = true, shrink_axis_mask = 5 : i32}"},
    {BuiltinOperator::TILE, 2, 1, None, "tfl.tile", "{}"},
    {BuiltinOperator::FILL, 2, 1, None, "tfl.fill", "{}"},
    {BuiltinOperator::REVERSE_V2, 2, 1, None, "tfl.reverse_v2", "{}"},
    {BuiltinOperator::GATHER, 2, 1,
     [] {
       schema::GatherOptionsT o;
       o.axis = 1;
       o.batch_dims = 2;
       return Set(o);
     },
     "tfl.gather", "{axis = 1 : i32, batch_dims = 2 : i32}"},
    {BuiltinOperator::ONE_HOT, 4, 1,
     [] {
       schema::OneHotOptionsT o;
       o.axis = -1;
       return Set(o);
     },
     "tfl.one_hot", "{axis = -1 : i32}"},
    {BuiltinOperator::SELECT, 3, 1, None, "tfl.select", "{}"},
    {BuiltinOperator::BATCH_MATMUL, 2, 1,
     [] {
       // Sets adj_y alone, so an exchange of the two adjoint flags would show.
       schema::BatchMatMulOptionsT o;
       o.adj_y = true;
       return Set(o);
     },
     "tfl.batch_matmul",
     "{adj_x = false, adj_y = true, asymmetric_quantize_inputs = false}"},
    {BuiltinOperator::RESIZE_BILINEAR, 2, 1,
     [] {
       // This row sets one of the two flags and the nearest-neighbor row sets the other. Together
       // they would show a swap in the attribute function that both operators share.
       schema::ResizeBilinearOptionsT o;
       o.align_corners = true;
       return Set(o);
     },
     "tfl.resize_bilinear",
     "{align_corners = true, half_pixel_centers = false}"},
    {BuiltinOperator::RESIZE_NEAREST_NEIGHBOR, 2, 1,
     [] {
       schema::ResizeNearestNeighborOptionsT o;
       o.half_pixel_centers = true;
       return Set(o);
     },
     "tfl.resize_nearest_neighbor",
     "{align_corners = false, half_pixel_centers = true}"},
    {BuiltinOperator::SPACE_TO_BATCH_ND, 3, 1, None, "tfl.space_to_batch_nd",
     "{}"},
    {BuiltinOperator::BATCH_TO_SPACE_ND, 3, 1, None, "tfl.batch_to_space_nd",
     "{}"},
    {BuiltinOperator::SPACE_TO_DEPTH, 1, 1,
     [] {
       // The block size is 2 here and 3 for DEPTH_TO_SPACE.
       schema::SpaceToDepthOptionsT o;
       o.block_size = 2;
       return Set(o);
     },
     "tfl.space_to_depth", "{block_size = 2 : i32}"},
    {BuiltinOperator::DEPTH_TO_SPACE, 1, 1,
     [] {
       schema::DepthToSpaceOptionsT o;
       o.block_size = 3;
       return Set(o);
     },
     "tfl.depth_to_space", "{block_size = 3 : i32}"},
    {BuiltinOperator::MEAN, 2, 1,
     [] {
       // The only reduction with stored options. The remaining ones have none and expect the
       // default false, all through the same attribute function.
       schema::ReducerOptionsT o;
       o.keep_dims = true;
       return Set(o);
     },
     "tfl.mean", "{keep_dims = true}"},
    {BuiltinOperator::SUM, 2, 1, None, "tfl.sum", "{keep_dims = false}"},
    {BuiltinOperator::REDUCE_MAX, 2, 1, None, "tfl.reduce_max",
     "{keep_dims = false}"},
    {BuiltinOperator::REDUCE_MIN, 2, 1, None, "tfl.reduce_min",
     "{keep_dims = false}"},
    {BuiltinOperator::REDUCE_ANY, 2, 1, None, "tfl.reduce_any",
     "{keep_dims = false}"},
    {BuiltinOperator::REDUCE_PROD, 2, 1, None, "tfl.reduce_prod",
     "{keep_dims = false}"},
    {BuiltinOperator::LSTM, 24, 1,
     [] {
       // The clips differ, so exchanging cell_clip and proj_clip would show. All 24 inputs are
       // present, and the padding of absent operands is not exercised here.
       schema::LSTMOptionsT o;
       o.fused_activation_function = ActivationFunctionType::TANH;
       o.cell_clip = 1.5f;
       o.proj_clip = 2.0f;
       o.kernel_type = schema::LSTMKernelType::FULL;
       return Set(o);
     },
     "tfl.lstm",
     "{asymmetric_quantize_inputs = false, cell_clip = 1.500000e+00 : f32, "
     R"(fused_activation_function = "TANH", kernel_type = "FULL", )"
     "proj_clip = 2.000000e+00 : f32}"},
    {BuiltinOperator::LSTM, 5, 4,
     [] {
       // The same builtin as the row above with another kernel type, which alone changes the
       // operation's name and its operand and result counts. The expected text has no
       // asymmetric_quantize_inputs, an attribute that only the full LSTM carries.
       schema::LSTMOptionsT o;
       o.kernel_type = schema::LSTMKernelType::BASIC;
       return Set(o);
     },
     "tfl.basic_lstm",
     R"({cell_clip = 0.000000e+00 : f32, fused_activation_function = "NONE", )"
     R"(kernel_type = "BASIC", proj_clip = 0.000000e+00 : f32})"},
};

// Imports each row's model and compares name, attributes, operands and result count with the row.
TEST(BuiltinOpsTest, EachBuiltinBecomesItsOperation) {
  for (const Row& row : kRows) {
    // Names the builtin and the operation, since some builtins have several rows and a failure
    // should show which loop pass it came from.
    SCOPED_TRACE(std::string(schema::EnumNameBuiltinOperator(row.op)) + " " +
                 row.name);
    Imported imported = Import(OneOperatorModel(row));
    // Fatal, because everything below reads the imported module. The first row that fails to
    // import therefore ends the test, and the rows after it are not tried.
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    mlir::Operation* op = imported.Op(row.name);
    // On failure the whole module is printed, which shows what the operator became instead.
    ASSERT_NE(op, nullptr) << testing::Print(imported.module->getOperation());
    EXPECT_EQ(testing::AttributeText(op), row.attributes);
    // Fatal as well: the loop below asks for operand i up to row.inputs, and that is only valid if
    // the counts agree.
    ASSERT_EQ(op->getNumOperands(), static_cast<unsigned>(row.inputs));
    mlir::Block& entry = imported.main().front();
    for (int i = 0; i < row.inputs; ++i) {
      // Compares identity, not type. All inputs have the same type, so only this would reveal
      // operands in the wrong order.
      EXPECT_EQ(op->getOperand(i), entry.getArgument(i)) << "operand " << i;
    }
    EXPECT_EQ(op->getNumResults(), static_cast<unsigned>(row.outputs));
  }
}

TEST(BuiltinOpsTest, EveryModelOfTheTableRoundTripsThroughText) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Imported imported = Import(OneOperatorModel(row));
    ASSERT_TRUE(imported.status.ok()) << imported.status;
    // The first text is the imported module's and the second is printed after reading the first
    // back. Equal texts mean that the printed form keeps what it shows, for each operation name
    // and attribute in the table.
    auto [printed, reprinted] = testing::RoundTrip(imported);
    EXPECT_EQ(printed, reprinted);
  }
}

// Tries all 6 x 2 = 12 combinations on a max pool, an operator that has both fields. The expected
// names are spelled out here, not taken from the schema's own name functions, so the test does not
// rely on the functions it checks.
TEST(BuiltinOpsTest, EveryActivationAndPaddingIsSpelledAsTheSchemaNamesIt) {
  const std::pair<ActivationFunctionType, const char*> activations[] = {
      {ActivationFunctionType::NONE, "NONE"},
      {ActivationFunctionType::RELU, "RELU"},
      {ActivationFunctionType::RELU_N1_TO_1, "RELU_N1_TO_1"},
      {ActivationFunctionType::RELU6, "RELU6"},
      {ActivationFunctionType::TANH, "TANH"},
      {ActivationFunctionType::SIGN_BIT, "SIGN_BIT"}};
  const std::pair<schema::Padding, const char*> paddings[] = {
      {schema::Padding::SAME, "SAME"}, {schema::Padding::VALID, "VALID"}};
  for (const auto& [activation, activation_name] : activations) {
    for (const auto& [padding, padding_name] : paddings) {
      SCOPED_TRACE(std::string(activation_name) + " " + padding_name);
      tflite::ModelBuilder b;
      const int in = b.AddInput(schema::TensorType::FLOAT32, {1, 4, 4, 1}, "x");
      const int out =
          b.AddTensor(schema::TensorType::FLOAT32, {1, 4, 4, 1}, "y");
      b.AddOutput(out);
      b.AddPool2D(BuiltinOperator::MAX_POOL_2D, in, out, 2, 1, padding);
      // AddPool2D receives no activation, so it is set in the operator that was just added, number
      // 0 of the subgraph. This has to happen before Build serializes the model.
      b.subgraph()
          .operators[0]
          ->builtin_options.AsPool2DOptions()
          ->fused_activation_function = activation;
      Imported imported = Import(b.Build());
      ASSERT_TRUE(imported.status.ok()) << imported.status;
      mlir::Operation* op = imported.Op("tfl.max_pool_2d");
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->getAttrOfType<mlir::StringAttr>("fused_activation_function")
                    .getValue(),
                activation_name);
      EXPECT_EQ(op->getAttrOfType<mlir::StringAttr>("padding").getValue(),
                padding_name);
    }
  }
}

TEST(BuiltinOpsTest, EnumerationValuesTheSchemaDoesNotNameAreDecimalText) {
  // The loader refuses such values; a node built by hand still has them.
  flatbuffers::FlatBufferBuilder fbb;
  // Serializes the options table alone, as the root of its own buffer, with the unnamed values 7
  // for the padding and 42 for the activation. The two numbers between them are the strides.
  fbb.Finish(
      schema::CreateConv2DOptions(fbb, static_cast<schema::Padding>(7), 1, 1,
                                  static_cast<ActivationFunctionType>(42)));
  tflite::Node node;
  // The type tag and the pointer have to agree, because the tag tells how the pointer is to be
  // read. The pointer refers into the builder's buffer, so `fbb` has to outlive the use of `node`.
  node.builtin_options_type = schema::BuiltinOptions::Conv2DOptions;
  node.builtin_options =
      flatbuffers::GetRoot<schema::Conv2DOptions>(fbb.GetBufferPointer());
  const BuiltinOp* op =
      FindBuiltinOp(static_cast<int32_t>(BuiltinOperator::CONV_2D), node);
  ASSERT_NE(op, nullptr);
  // The context owns the attributes created through the builder, so it must exist for as long as
  // they are compared.
  mlir::MLIRContext context;
  mlir::Builder builder(&context);
  mlir::NamedAttrList attributes;
  // Calls the entry's function directly, without a model or the importer, since the importer's
  // path starts with the loader.
  op->add_attributes(node, builder, attributes);
  // String attributes are uniqued within a context, so equality holds exactly when the text is the
  // same: the decimal digits as a string, not an integer attribute.
  EXPECT_EQ(attributes.get("padding"), builder.getStringAttr("7"));
  EXPECT_EQ(attributes.get("fused_activation_function"),
            builder.getStringAttr("42"));
}

TEST(BuiltinOpsTest, BuiltinsOutsideTheSubsetHaveNoOperation) {
  // A node without options is enough, as none of the codes looked up here is LSTM, the one case in
  // which the lookup reads them.
  const tflite::Node node;
  EXPECT_EQ(FindBuiltinOp(static_cast<int32_t>(BuiltinOperator::SVDF), node),
            nullptr);
  // SELECT is in the table, but its newer variant must not be taken for it.
  EXPECT_EQ(
      FindBuiltinOp(static_cast<int32_t>(BuiltinOperator::SELECT_V2), node),
      nullptr);
  // A number that is no builtin at all must give null too, not a failure.
  EXPECT_EQ(FindBuiltinOp(-3, node), nullptr);
  // Two of the four builtins that run subgraphs, and an ordinary one as the counterexample.
  EXPECT_TRUE(CallsSubgraphs(static_cast<int32_t>(BuiltinOperator::WHILE)));
  EXPECT_TRUE(CallsSubgraphs(static_cast<int32_t>(BuiltinOperator::IF)));
  EXPECT_FALSE(CallsSubgraphs(static_cast<int32_t>(BuiltinOperator::ADD)));
}

}  // namespace
}  // namespace korvex::mlir_tfl
