// One small int8 model per operator the front end selects, compiled in the
// compile child's way with the partitions converted directly and through
// MLIR: the MLIR road must map what the direct road maps, compile every
// partition it maps into a package that verifies, and leave on the CPU,
// whole and runnable, every partition it cannot convert.

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/algorithm/container.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/logging.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tflite/builtin_names.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex {
namespace {

namespace schema = tflite::schema;
using schema::BuiltinOperator;
using schema::TensorType;
using tflite::ModelBuilder;
using tflite::Quantization;
using Op = BuiltinOperator;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Quantization Q(float scale = 0.05f, int64_t zero_point = 0) {
  return Quantization::PerTensor(scale, zero_point);
}

template <typename T>
schema::BuiltinOptionsUnion Options(T options) {
  schema::BuiltinOptionsUnion u;
  u.Set(std::move(options));
  return u;
}

// Builds one model: inputs and activations int8 at Q() unless told.
class Model {
 public:
  int In(std::vector<int32_t> shape, const std::string& name = "in") {
    return b.AddInput(TensorType::INT8, std::move(shape), name, Q());
  }
  int Act(std::vector<int32_t> shape, const std::string& name = "out",
          Quantization q = Q()) {
    return b.AddTensor(TensorType::INT8, std::move(shape), name, std::move(q));
  }
  int Bool(std::vector<int32_t> shape, const std::string& name) {
    return b.AddTensor(TensorType::BOOL, std::move(shape), name);
  }
  int Filled(std::vector<int32_t> shape, uint8_t value, const std::string& name,
             Quantization q = Q()) {
    int64_t count = 1;
    for (int32_t d : shape) count *= d;
    return b.AddConstant(TensorType::INT8, std::move(shape),
                         std::vector<uint8_t>(count, value), name,
                         std::move(q));
  }
  int I32(std::vector<int32_t> shape, std::vector<int32_t> values,
          const std::string& name, Quantization q = {}) {
    return b.AddInt32Constant(std::move(shape), values, name, std::move(q));
  }
  void Node(Op op, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
            schema::BuiltinOptionsUnion options = {}, int32_t version = 1) {
    b.AddOperator(op, std::move(inputs), std::move(outputs), std::move(options),
                  version);
  }
  std::string Build(std::vector<int> outputs) {
    for (int output : outputs) b.AddOutput(output);
    return b.Build();
  }
  ModelBuilder b;
};

constexpr int kH = 4, kW = 4, kC = 8;
const std::vector<int32_t> kImage = {1, kH, kW, kC};

// in -> op -> out over images, for operators of one input and no options.
std::string Unary(Op op, Quantization out_q = Q(), int32_t version = 1) {
  Model m;
  const int in = m.In(kImage);
  const int out = m.Act(kImage, "out", std::move(out_q));
  m.Node(op, {in}, {out}, {}, version);
  return m.Build({out});
}

std::string Binary(Op op, schema::BuiltinOptionsUnion options = {}) {
  Model m;
  const int a = m.In(kImage, "a");
  const int b = m.In(kImage, "b");
  const int out = m.Act(kImage);
  m.Node(op, {a, b}, {out}, std::move(options));
  return m.Build({out});
}

std::string Pool(Op op) {
  Model m;
  const int in = m.In(kImage);
  const int out = m.Act({1, 2, 2, kC});
  schema::Pool2DOptionsT o;
  o.stride_w = o.stride_h = o.filter_width = o.filter_height = 2;
  m.Node(op, {in}, {out}, Options(o));
  return m.Build({out});
}

std::string Convolution(Op op) {
  Model m;
  const int in = m.In(kImage);
  const bool depthwise = op == Op::DEPTHWISE_CONV_2D;
  const int filter = m.Filled(depthwise ? std::vector<int32_t>{1, 3, 3, kC}
                                        : std::vector<int32_t>{kC, 3, 3, kC},
                              1, "filter", Q(0.01f));
  const int bias =
      m.I32({kC}, std::vector<int32_t>(kC, 0), "bias", Q(0.05f * 0.01f));
  const int out = m.Act(kImage, "out", Q(0.5f));
  if (depthwise) {
    schema::DepthwiseConv2DOptionsT o;
    o.stride_w = o.stride_h = o.depth_multiplier = 1;
    o.padding = schema::Padding::SAME;
    m.Node(op, {in, filter, bias}, {out}, Options(o));
  } else {
    schema::Conv2DOptionsT o;
    o.stride_w = o.stride_h = 1;
    o.padding = schema::Padding::SAME;
    m.Node(op, {in, filter, bias}, {out}, Options(o));
  }
  return m.Build({out});
}

std::string TransposeConvolution() {
  Model m;
  const int shape = m.I32({4}, {1, 8, 8, kC}, "shape");
  const int filter = m.Filled({kC, 2, 2, kC}, 1, "filter", Q(0.01f));
  const int in = m.In(kImage);
  const int out = m.Act({1, 8, 8, kC}, "out", Q(0.5f));
  schema::TransposeConvOptionsT o;
  o.stride_w = o.stride_h = 2;
  o.padding = schema::Padding::VALID;
  m.Node(Op::TRANSPOSE_CONV, {shape, filter, in}, {out}, Options(o));
  return m.Build({out});
}

std::string FullyConnected() {
  Model m;
  const int in = m.In({1, 16});
  const int weights = m.Filled({8, 16}, 1, "weights", Q(0.01f));
  const int bias =
      m.I32({8}, std::vector<int32_t>(8, 0), "bias", Q(0.05f * 0.01f));
  const int out = m.Act({1, 8}, "out", Q(0.5f));
  m.Node(Op::FULLY_CONNECTED, {in, weights, bias}, {out},
         Options(schema::FullyConnectedOptionsT()));
  return m.Build({out});
}

std::string Concatenation() {
  Model m;
  const int a = m.In(kImage, "a");
  const int b = m.In(kImage, "b");
  const int out = m.Act({1, kH, kW, 2 * kC});
  schema::ConcatenationOptionsT o;
  o.axis = 3;
  m.Node(Op::CONCATENATION, {a, b}, {out}, Options(o));
  return m.Build({out});
}

// in -> op(in, axes) -> out, keeping dimensions.
std::string Reduction(Op op) {
  Model m;
  const int in = m.In(kImage);
  const int axes = m.I32({2}, {1, 2}, "axes");
  const int out = m.Act({1, 1, 1, kC});
  schema::ReducerOptionsT o;
  o.keep_dims = true;
  m.Node(op, {in, axes}, {out}, Options(o));
  return m.Build({out});
}

std::string Reshape() {
  Model m;
  const int in = m.In(kImage);
  const int shape = m.I32({2}, {1, kH * kW * kC}, "shape");
  const int out = m.Act({1, kH * kW * kC});
  schema::ReshapeOptionsT o;
  o.new_shape = {1, kH * kW * kC};
  m.Node(Op::RESHAPE, {in, shape}, {out}, Options(o));
  return m.Build({out});
}

std::string Resize(Op op) {
  Model m;
  const int in = m.In(kImage);
  const int size = m.I32({2}, {8, 8}, "size");
  const int out = m.Act({1, 8, 8, kC});
  if (op == Op::RESIZE_BILINEAR) {
    m.Node(op, {in, size}, {out}, Options(schema::ResizeBilinearOptionsT()));
  } else {
    m.Node(op, {in, size}, {out},
           Options(schema::ResizeNearestNeighborOptionsT()));
  }
  return m.Build({out});
}

std::string Softmax(Op op) {
  Model m;
  const int in = m.In({1, 16});
  const int out =
      m.Act({1, 16}, "out",
            op == Op::SOFTMAX ? Q(1.0f / 256, -128) : Q(16.0f / 256, 127));
  if (op == Op::SOFTMAX) {
    schema::SoftmaxOptionsT o;
    o.beta = 1;
    m.Node(op, {in}, {out}, Options(o));
  } else {
    m.Node(op, {in}, {out}, Options(schema::LogSoftmaxOptionsT()));
  }
  return m.Build({out});
}

std::string Pad() {
  Model m;
  const int in = m.In(kImage);
  const int paddings = m.I32({4, 2}, {0, 0, 1, 1, 1, 1, 0, 0}, "paddings");
  const int out = m.Act({1, kH + 2, kW + 2, kC});
  m.Node(Op::PAD, {in, paddings}, {out});
  return m.Build({out});
}

std::string Transpose() {
  Model m;
  const int in = m.In(kImage);
  const int perm = m.I32({4}, {0, 2, 1, 3}, "perm");
  const int out = m.Act(kImage);
  m.Node(Op::TRANSPOSE, {in, perm}, {out});
  return m.Build({out});
}

std::string Squeeze() {
  Model m;
  const int in = m.In({1, 1, 1, kC});
  const int out = m.Act({1, kC});
  schema::SqueezeOptionsT o;
  o.squeeze_dims = {1, 2};
  m.Node(Op::SQUEEZE, {in}, {out}, Options(o));
  return m.Build({out});
}

std::string Slice(Op op) {
  Model m;
  const int in = m.In(kImage);
  const int begin = m.I32({4}, {0, 1, 1, 0}, "begin");
  const int out = m.Act({1, 2, 2, kC});
  if (op == Op::SLICE) {
    const int size = m.I32({4}, {1, 2, 2, kC}, "size");
    m.Node(op, {in, begin, size}, {out});
  } else {
    const int end = m.I32({4}, {1, 3, 3, kC}, "end");
    const int strides = m.I32({4}, {1, 1, 1, 1}, "strides");
    m.Node(op, {in, begin, end, strides}, {out},
           Options(schema::StridedSliceOptionsT()));
  }
  return m.Build({out});
}

std::string Split() {
  Model m;
  const int axis = m.I32({}, {3}, "axis");
  const int in = m.In(kImage);
  const int a = m.Act({1, kH, kW, kC / 2}, "a");
  const int b = m.Act({1, kH, kW, kC / 2}, "b");
  schema::SplitOptionsT o;
  o.num_splits = 2;
  m.Node(Op::SPLIT, {axis, in}, {a, b}, Options(o));
  return m.Build({a, b});
}

std::string Prelu() {
  Model m;
  const int in = m.In(kImage);
  const int alpha = m.Filled({1, 1, kC}, 20, "alpha", Q(0.01f));
  const int out = m.Act(kImage);
  m.Node(Op::PRELU, {in, alpha}, {out});
  return m.Build({out});
}

std::string ExpandDims() {
  Model m;
  const int in = m.In({1, kC});
  const int axis = m.I32({}, {1}, "axis");
  const int out = m.Act({1, 1, kC});
  m.Node(Op::EXPAND_DIMS, {in, axis}, {out});
  return m.Build({out});
}

std::string Pack() {
  Model m;
  const int a = m.In({kW, kC}, "a");
  const int b = m.In({kW, kC}, "b");
  const int out = m.Act({2, kW, kC});
  schema::PackOptionsT o;
  o.values_count = 2;
  o.axis = 0;
  m.Node(Op::PACK, {a, b}, {out}, Options(o));
  return m.Build({out});
}

std::string Quantize() {
  Model m;
  const int in = m.In(kImage);
  const int out = m.Act(kImage, "out", Q(0.1f, 3));
  m.Node(Op::QUANTIZE, {in}, {out});
  return m.Build({out});
}

std::string L2Normalization() {
  Model m;
  const int in = m.In(kImage);
  const int out = m.Act(kImage, "out", Q(1.0f / 128));
  m.Node(Op::L2_NORMALIZATION, {in}, {out}, Options(schema::L2NormOptionsT()));
  return m.Build({out});
}

std::string Greater() {
  Model m;
  const int a = m.In(kImage, "a");
  const int b = m.In(kImage, "b");
  const int out = m.Bool(kImage, "out");
  m.Node(Op::GREATER, {a, b}, {out});
  return m.Build({out});
}

std::string Select() {
  Model m;
  const int a = m.In(kImage, "a");
  const int b = m.In(kImage, "b");
  const int c = m.Bool(kImage, "c");
  const int out = m.Act(kImage);
  m.Node(Op::GREATER, {a, b}, {c});
  m.Node(Op::SELECT, {c, a, b}, {out});
  return m.Build({out});
}

std::string Tile() {
  Model m;
  const int in = m.In(kImage);
  const int multiples = m.I32({4}, {1, 2, 1, 1}, "multiples");
  const int out = m.Act({1, 2 * kH, kW, kC});
  m.Node(Op::TILE, {in, multiples}, {out});
  return m.Build({out});
}

std::string AddN() {
  Model m;
  const int a = m.In(kImage, "a");
  const int b = m.In(kImage, "b");
  const int c = m.In(kImage, "c");
  const int out = m.Act(kImage);
  m.Node(Op::ADD_N, {a, b, c}, {out});
  return m.Build({out});
}

std::string BatchMatMul() {
  Model m;
  const int a = m.In({1, 4, 8}, "a");
  const int b = m.In({1, 8, 4}, "b");
  const int out = m.Act({1, 4, 4}, "out", Q(0.5f));
  m.Node(Op::BATCH_MATMUL, {a, b}, {out},
         Options(schema::BatchMatMulOptionsT()));
  return m.Build({out});
}

struct OperatorCase {
  std::string name;
  std::function<std::string()> model;
};

std::vector<OperatorCase> OperatorCases() {
  return {
      {"ADD", [] { return Binary(Op::ADD, Options(schema::AddOptionsT())); }},
      {"MUL", [] { return Binary(Op::MUL, Options(schema::MulOptionsT())); }},
      {"SUB", [] { return Binary(Op::SUB, Options(schema::SubOptionsT())); }},
      {"MAXIMUM", [] { return Binary(Op::MAXIMUM); }},
      {"MINIMUM", [] { return Binary(Op::MINIMUM); }},
      {"AVERAGE_POOL_2D", [] { return Pool(Op::AVERAGE_POOL_2D); }},
      {"MAX_POOL_2D", [] { return Pool(Op::MAX_POOL_2D); }},
      {"CONCATENATION", Concatenation},
      {"CONV_2D", [] { return Convolution(Op::CONV_2D); }},
      {"DEPTHWISE_CONV_2D", [] { return Convolution(Op::DEPTHWISE_CONV_2D); }},
      {"FULLY_CONNECTED", FullyConnected},
      {"L2_NORMALIZATION", L2Normalization},
      {"LOGISTIC", [] { return Unary(Op::LOGISTIC, Q(1.0f / 256, -128)); }},
      {"RELU", [] { return Unary(Op::RELU); }},
      {"RELU_N1_TO_1", [] { return Unary(Op::RELU_N1_TO_1); }},
      {"RELU6", [] { return Unary(Op::RELU6); }},
      {"TANH", [] { return Unary(Op::TANH, Q(1.0f / 128)); }},
      {"ABS", [] { return Unary(Op::ABS); }},
      {"SLICE", [] { return Slice(Op::SLICE); }},
      {"STRIDED_SLICE", [] { return Slice(Op::STRIDED_SLICE); }},
      {"RESHAPE", Reshape},
      {"RESIZE_BILINEAR", [] { return Resize(Op::RESIZE_BILINEAR); }},
      {"RESIZE_NEAREST_NEIGHBOR",
       [] { return Resize(Op::RESIZE_NEAREST_NEIGHBOR); }},
      {"SOFTMAX", [] { return Softmax(Op::SOFTMAX); }},
      {"LOG_SOFTMAX", [] { return Softmax(Op::LOG_SOFTMAX); }},
      {"PAD", Pad},
      {"TRANSPOSE", Transpose},
      {"LOG", [] { return Unary(Op::LOG); }},
      {"MEAN", [] { return Reduction(Op::MEAN); }},
      {"SUM", [] { return Reduction(Op::SUM); }},
      {"REDUCE_MAX", [] { return Reduction(Op::REDUCE_MAX); }},
      {"REDUCE_MIN", [] { return Reduction(Op::REDUCE_MIN); }},
      {"SQUEEZE", Squeeze},
      {"SPLIT", Split},
      {"PRELU", Prelu},
      {"TRANSPOSE_CONV", TransposeConvolution},
      {"EXPAND_DIMS", ExpandDims},
      {"PACK", Pack},
      {"QUANTIZE", Quantize},
      {"SPACE_TO_DEPTH",
       [] {
         Model m;
         const int in = m.In(kImage);
         const int out = m.Act({1, kH / 2, kW / 2, 4 * kC});
         schema::SpaceToDepthOptionsT o;
         o.block_size = 2;
         m.Node(Op::SPACE_TO_DEPTH, {in}, {out}, Options(o));
         return m.Build({out});
       }},
      // Only the MLIR road maps these.
      {"GREATER", Greater},
      {"SELECT", Select},
      {"TILE", Tile},
      {"RSQRT", [] { return Unary(Op::RSQRT, Q(0.1f)); }},
      {"ZEROS_LIKE", [] { return Unary(Op::ZEROS_LIKE); }},
      {"SQUARED_DIFFERENCE", [] { return Binary(Op::SQUARED_DIFFERENCE); }},
      {"ADD_N", AddN},
      {"BATCH_MATMUL", BatchMatMul},
  };
}

// "t" -> RELU -> "t" -> RELU -> "t": layers take their tensors' names,
// which the translation must find unique.
std::string OneNameThrice() {
  Model m;
  const int in = m.In(kImage, "t");
  const int a = m.Act(kImage, "t");
  const int b = m.Act(kImage, "t");
  m.Node(Op::RELU, {in}, {a});
  m.Node(Op::RELU, {a}, {b});
  return m.Build({b});
}

// in -> `op` -> out: a 1x1 CONV_2D or DEPTHWISE_CONV_2D over the image, or
// a FULLY_CONNECTED over [1, kC], with a zero bias quantized `bias_q` and
// the filter quantized `filter_q` (per channel when it has several scales).
std::string WeightedWithBias(Op op, Quantization bias_q,
                             Quantization filter_q = Q(0.01f)) {
  Model m;
  const bool fully_connected = op == Op::FULLY_CONNECTED;
  const std::vector<int32_t> shape =
      fully_connected ? std::vector<int32_t>{1, kC} : kImage;
  const int in = m.In(shape);
  const std::vector<int32_t> filter_shape =
      op == Op::CONV_2D             ? std::vector<int32_t>{kC, 1, 1, kC}
      : op == Op::DEPTHWISE_CONV_2D ? std::vector<int32_t>{1, 1, 1, kC}
                                    : std::vector<int32_t>{kC, kC};
  const int filter = m.Filled(filter_shape, 1, "filter", std::move(filter_q));
  const int bias =
      m.I32({kC}, std::vector<int32_t>(kC, 0), "bias", std::move(bias_q));
  const int out = m.Act(shape, "out", Q(0.5f));
  schema::BuiltinOptionsUnion options;
  if (op == Op::CONV_2D) {
    schema::Conv2DOptionsT o;
    o.stride_w = o.stride_h = 1;
    options = Options(o);
  } else if (op == Op::DEPTHWISE_CONV_2D) {
    schema::DepthwiseConv2DOptionsT o;
    o.stride_w = o.stride_h = 1;
    o.depth_multiplier = 1;
    options = Options(o);
  } else {
    options = Options(schema::FullyConnectedOptionsT());
  }
  m.Node(op, {in, filter, bias}, {out}, std::move(options));
  return m.Build({out});
}

// in -> RELU -> a -> `op` -> b, at another scale, (-> RELU -> out when
// `relu_after`): a RESHAPE of the image into [1, 2, 8, 8] or a PAD of its
// rows.
std::string RequantizingAfterARelu(Op op, bool relu_after = true) {
  Model m;
  const int in = m.In(kImage);
  const int a = m.Act(kImage, "a");
  m.Node(Op::RELU, {in}, {a});
  const bool reshape = op == Op::RESHAPE;
  const std::vector<int32_t> shape =
      reshape ? std::vector<int32_t>{1, 2, 8, 8}
              : std::vector<int32_t>{1, kH + 2, kW, kC};
  const int operand = reshape
                          ? m.I32({4}, shape, "shape")
                          : m.I32({4, 2}, {0, 0, 1, 1, 0, 0, 0, 0}, "paddings");
  const int b = m.Act(shape, "b", Q(0.1f, 3));
  m.Node(op, {a, operand}, {b});
  if (!relu_after) return m.Build({b});
  const int out = m.Act(shape, "out", Q(0.1f, 3));
  m.Node(Op::RELU, {b}, {out});
  return m.Build({out});
}

// in -> RELU -> a -> TILE (`multiples`, a constant unless told) -> out, and
// the tiled result through another RELU.
std::string TileAfterARelu(std::vector<int32_t> in_shape,
                           std::vector<int32_t> multiples,
                           bool constant = true) {
  Model m;
  const int in = m.In(in_shape);
  const int a = m.Act(in_shape, "a");
  m.Node(Op::RELU, {in}, {a});
  const int count = static_cast<int>(multiples.size());
  const int operand =
      constant ? m.I32({count}, multiples, "multiples")
               : m.b.AddInput(TensorType::INT32, {count}, "multiples");
  std::vector<int32_t> shape = in_shape;
  for (size_t k = 0; k < shape.size() && k < multiples.size(); ++k)
    shape[k] *= multiples[k];
  const int b = m.Act(shape, "b");
  m.Node(Op::TILE, {a, operand}, {b});
  const int out = m.Act(shape, "out");
  m.Node(Op::RELU, {b}, {out});
  return m.Build({out});
}

// in -> RELU -> a, then BATCH_MATMUL(a, b) -> out with the given shapes
// and flags.
std::string BatchMatMulAfterARelu(std::vector<int32_t> a_shape,
                                  std::vector<int32_t> b_shape,
                                  std::vector<int32_t> out_shape,
                                  bool adj_x = false, bool adj_y = false) {
  Model m;
  const int in = m.In(a_shape, "in");
  const int b = m.In(b_shape, "b");
  const int a = m.Act(a_shape, "a");
  m.Node(Op::RELU, {in}, {a});
  const int out = m.Act(out_shape, "out", Q(0.5f));
  schema::BatchMatMulOptionsT options;
  options.adj_x = adj_x;
  options.adj_y = adj_y;
  m.Node(Op::BATCH_MATMUL, {a, b}, {out}, Options(options));
  return m.Build({out});
}

// in -> RELU -> a, then `op`(a, in) with the fused activation `fused` ->
// out: an ADD, SUB or MUL.
std::string BinaryAfterARelu(Op op, schema::ActivationFunctionType fused) {
  Model m;
  const int in = m.In(kImage);
  const int a = m.Act(kImage, "a");
  m.Node(Op::RELU, {in}, {a});
  const int out = m.Act(kImage, "out", Q(1.0f / 128));
  schema::BuiltinOptionsUnion options;
  if (op == Op::ADD) {
    schema::AddOptionsT o;
    o.fused_activation_function = fused;
    options = Options(o);
  } else if (op == Op::SUB) {
    schema::SubOptionsT o;
    o.fused_activation_function = fused;
    options = Options(o);
  } else {
    schema::MulOptionsT o;
    o.fused_activation_function = fused;
    options = Options(o);
  }
  m.Node(op, {a, in}, {out}, std::move(options));
  return m.Build({out});
}

// in -> RELU -> a -> `op` to 8 x 8 -> b -> RELU -> out, whose size input
// `size` builds; b is the output without the second RELU.
std::string ResizeAfterARelu(Op op, const std::function<int(Model&)>& size,
                             bool half_pixel_centers = false,
                             bool relu_after = true) {
  Model m;
  const int in = m.In(kImage);
  const int a = m.Act(kImage, "a");
  m.Node(Op::RELU, {in}, {a});
  const int operand = size(m);
  const std::vector<int32_t> shape = {1, 8, 8, kC};
  const int b = m.Act(shape, "b");
  if (op == Op::RESIZE_BILINEAR) {
    schema::ResizeBilinearOptionsT o;
    o.half_pixel_centers = half_pixel_centers;
    m.Node(op, {a, operand}, {b}, Options(o));
  } else {
    schema::ResizeNearestNeighborOptionsT o;
    o.half_pixel_centers = half_pixel_centers;
    m.Node(op, {a, operand}, {b}, Options(o));
  }
  if (!relu_after) return m.Build({b});
  const int out = m.Act(shape);
  m.Node(Op::RELU, {b}, {out});
  return m.Build({out});
}

int ConstantSize(Model& m) { return m.I32({2}, {8, 8}, "size"); }

// in -> RELU -> a -> RESHAPE to [1, 2, 8, 8] -> out, whose shape constant
// is of type `type` (four 32-bit values), quantized `q`.
std::string ReshapeWithShapeOfType(TensorType type, Quantization q = {}) {
  Model m;
  const int in = m.In(kImage);
  const int a = m.Act(kImage, "a");
  m.Node(Op::RELU, {in}, {a});
  std::vector<uint8_t> bytes(16, 0);
  const int32_t values[] = {1, 2, 8, 8};
  std::memcpy(bytes.data(), values, sizeof(values));
  const int shape = m.b.AddConstant(type, {4}, bytes, "shape", std::move(q));
  const int out = m.Act({1, 2, 8, 8});
  m.Node(Op::RESHAPE, {a, shape}, {out});
  return m.Build({out});
}

// in -> RELU -> a -> `op`, which lists `a` twice -> out: a LOGISTIC over
// the image or a SOFTMAX over [1, kC].
std::string ReadingItsInputTwice(Op op) {
  Model m;
  const std::vector<int32_t> shape =
      op == Op::SOFTMAX ? std::vector<int32_t>{1, kC} : kImage;
  const int in = m.In(shape);
  const int a = m.Act(shape, "a");
  m.Node(Op::RELU, {in}, {a});
  const int out = m.Act(shape, "out", Q(1.0f / 256, -128));
  schema::BuiltinOptionsUnion options;
  if (op == Op::SOFTMAX) {
    schema::SoftmaxOptionsT o;
    o.beta = 1.0f;
    options = Options(o);
  }
  m.Node(op, {a, a}, {out}, std::move(options));
  return m.Build({out});
}

// in -> RELU -> a -> FULLY_CONNECTED keeping its dimensions -> out, over
// weights of 8 units and depth `depth`: `in` is [1, depth] when that is
// kC, else the image, whose depth differs.
std::string FullyConnectedKeepingDims(int depth) {
  Model m;
  const std::vector<int32_t> shape =
      depth == kC ? std::vector<int32_t>{1, kC} : kImage;
  const int in = m.In(shape);
  const int a = m.Act(shape, "a");
  m.Node(Op::RELU, {in}, {a});
  const int weights = m.Filled({8, depth}, 1, "weights", Q(0.01f));
  const int bias =
      m.I32({8}, std::vector<int32_t>(8, 0), "bias", Q(0.05f * 0.01f));
  const int out = m.Act({1, 8}, "out", Q(0.5f));
  schema::FullyConnectedOptionsT o;
  o.keep_num_dims = true;
  m.Node(Op::FULLY_CONNECTED, {a, weights, bias}, {out}, Options(o));
  return m.Build({out});
}

// in -> RELU -> a -> RESHAPE -> out, the shape constant `shape` while
// `out` is declared `declared` (128 elements, as the image, by default).
std::string ReshapeAgainstItsDeclaredOutput(std::vector<int32_t> shape_values,
                                            std::vector<int32_t> declared = {
                                                1, 2, 8, 8}) {
  Model m;
  const int in = m.In(kImage);
  const int a = m.Act(kImage, "a");
  m.Node(Op::RELU, {in}, {a});
  const int size = static_cast<int>(shape_values.size());
  const int shape = m.I32({size}, std::move(shape_values), "shape");
  const int out = m.Act(std::move(declared), "out");
  m.Node(Op::RESHAPE, {a, shape}, {out});
  return m.Build({out});
}

// x -> CONV_2D -> t, which nothing reads, and x -> CONV_2D -> y, the
// model's output: one partition whose first operation the MLIR conversion
// would drop.
std::string DeadConvolutionBesideALiveOne() {
  Model m;
  const int x = m.In(kImage, "x");
  const int filter = m.Filled({kC, 1, 1, kC}, 1, "filter", Q(0.01f));
  const int bias =
      m.I32({kC}, std::vector<int32_t>(kC, 0), "bias", Q(0.05f * 0.01f));
  schema::Conv2DOptionsT o;
  o.stride_w = o.stride_h = 1;
  const int t = m.Act(kImage, "t", Q(0.5f));
  m.Node(Op::CONV_2D, {x, filter, bias}, {t}, Options(o));
  const int y = m.Act(kImage, "y", Q(0.5f));
  m.Node(Op::CONV_2D, {x, filter, bias}, {y}, Options(o));
  return m.Build({y});
}

// x -> CONV_2D -> t, which nothing reads, and x -> CUSTOM -> y, the model's
// output: the convolution's partition has no output at all.
std::string DeadConvolutionBesideACustomOperator() {
  Model m;
  const int x = m.In(kImage, "x");
  const int filter = m.Filled({kC, 1, 1, kC}, 1, "filter", Q(0.01f));
  const int bias =
      m.I32({kC}, std::vector<int32_t>(kC, 0), "bias", Q(0.05f * 0.01f));
  const int t = m.Act(kImage, "t", Q(0.5f));
  schema::Conv2DOptionsT o;
  o.stride_w = o.stride_h = 1;
  m.Node(Op::CONV_2D, {x, filter, bias}, {t}, Options(o));
  const int y = m.Act(kImage, "y");
  m.b.AddCustomOperator("vendor", {x}, {y}, {});
  return m.Build({y});
}

class MlirRoadModelsTest : public ::korvex::testing::CompilerTest {
 protected:
  // The compile child's run of the command line's request for `bytes`,
  // with the partitions converted through MLIR or directly.
  CompileResponse CompileInProcess(const std::string& bytes, bool mlir) {
    const std::string path = WriteModel("model.tflite", bytes);
    const CompileRequest request =
        driver::BuildCompileRequest({path}, {}, 13, false, false);
    frontend::DelegatedCompileSettings settings;
    settings.convert_directly = !mlir;
    CompileResponse response;
    frontend::RunDelegatedCompileWithSettings(request, &response, settings);
    return response;
  }
};

std::vector<int32_t> Codes(const CompileResponse& response) {
  if (response.stats().model_stats_size() == 0) return {};
  const auto& codes =
      response.stats().model_stats(0).operation_log().node_codes();
  return {codes.begin(), codes.end()};
}

// The MLIR road's compile of `bytes` gives `codes` and one package that
// verifies.
void ExpectCodesAndAVerifiedPackage(const CompileResponse& mlir,
                                    const std::vector<int32_t>& codes) {
  ASSERT_EQ(mlir.status().code(), 1) << mlir.status().message();
  EXPECT_EQ(Codes(mlir), codes);
  absl::StatusOr<testing::OutputModelPackages> packages =
      testing::CheckOutputModelPackages(
          mlir.compiled_models(0), LoadChipConfig(kFirstGenerationChipKind));
  ASSERT_TRUE(packages.ok()) << packages.status();
  EXPECT_EQ(packages->packages.size(), 1u);
}

// The builtin codes of a model's nodes, in plan order.
std::vector<int32_t> Operators(const std::string& bytes) {
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(bytes);
  EXPECT_TRUE(loaded.ok()) << loaded.status();
  std::vector<int32_t> operators;
  if (!loaded.ok()) return operators;
  const tflite::Interpreter& interpreter = *loaded->interpreter;
  for (int index : interpreter.execution_plan()) {
    operators.push_back(
        interpreter.node_and_registration(index)->second.builtin_code);
  }
  return operators;
}

// What the MLIR road must do with each operator: what the direct road does
// (`mlir_code` unset), or, for the operators only it maps, compile it
// (code 1) or leave it out of the selection (15: no generator takes what
// it lowers to; 4: GREATER writes booleans).
struct ExpectedCase {
  OperatorCase operation;
  std::optional<int32_t> mlir_code;
};

TEST_F(MlirRoadModelsTest, EachOperatorMapsAsOnTheDirectRoad) {
  std::vector<ExpectedCase> cases;
  for (OperatorCase& c : OperatorCases()) cases.push_back({std::move(c), {}});
  const std::vector<std::pair<std::string, int32_t>> mlir_only = {
      {"GREATER", 4}, {"SELECT", 15},     {"TILE", 1},
      {"RSQRT", 1},   {"ZEROS_LIKE", 1},  {"SQUARED_DIFFERENCE", 15},
      {"ADD_N", 15},  {"BATCH_MATMUL", 1}};
  for (ExpectedCase& c : cases) {
    for (const auto& [name, code] : mlir_only) {
      if (c.operation.name == name) c.mlir_code = code;
    }
  }
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  for (const ExpectedCase& c : cases) {
    SCOPED_TRACE(c.operation.name);
    const std::string bytes = c.operation.model();
    const CompileResponse direct = CompileInProcess(bytes, false);
    const CompileResponse mlir = CompileInProcess(bytes, true);
    ASSERT_EQ(direct.status().code(), 1) << direct.status().message();
    ASSERT_EQ(mlir.status().code(), 1) << mlir.status().message();
    const std::vector<int32_t> codes = Codes(mlir);
    if (c.mlir_code.has_value()) {
      EXPECT_EQ(codes.back(), *c.mlir_code);
    } else {
      EXPECT_EQ(codes, Codes(direct));
    }
    // Every package verifies, and there is one when the operator mapped.
    absl::StatusOr<testing::OutputModelPackages> packages =
        testing::CheckOutputModelPackages(mlir.compiled_models(0), chip);
    ASSERT_TRUE(packages.ok()) << packages.status();
    EXPECT_EQ(packages->packages.size(), codes.back() == 1 ? 1u : 0u);
  }
}

// From the command line, the operators only the MLIR road maps each map.
TEST_F(MlirRoadModelsTest, MlirOnlyOperatorsMapFromTheCommandLine) {
  for (const OperatorCase& c : OperatorCases()) {
    if (c.name != "TILE" && c.name != "RSQRT" && c.name != "ZEROS_LIKE" &&
        c.name != "BATCH_MATMUL") {
      continue;
    }
    SCOPED_TRACE(c.name);
    const std::string stem = absl::AsciiStrToLower(c.name);
    const std::string path = WriteModel(stem + ".tflite", c.model());
    const testing::RunResult run = Compile({"-s", "-o", out_, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_THAT(run.standard_output,
                ::testing::MatchesRegex("(.|\n)*\n" + c.name +
                                        " +1 +Mapped to Korvex\n(.|\n)*"));
    absl::StatusOr<testing::OutputModelPackages> output = CheckedOutput(stem);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->packages.size(), 1u);
  }
}

// A partition the MLIR road cannot convert stays on the CPU whole, at
// whatever stage it fails: the compile succeeds, its nodes get code 10,
// the logged reason names the operation, and the output model holds the
// partition's own operators for the CPU to run.
TEST_F(MlirRoadModelsTest, PartitionsThatDoNotConvertStayOnTheCpu) {
  struct Case {
    std::string stage;
    std::string model;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"translation", OneNameThrice(),
       "Translation into a layer model failed: Name t is already mapped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    SetVerboseLevel(1);
    ::testing::internal::CaptureStderr();
    const CompileResponse response = CompileInProcess(c.model, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetVerboseLevel(0);
    ASSERT_EQ(response.status().code(), 1) << response.status().message();
    EXPECT_THAT(Codes(response), ::testing::Each(10));
    EXPECT_THAT(log, HasSubstr(absl::StrCat("A partition stays on the CPU: ",
                                            c.reason)));
    ASSERT_EQ(response.compiled_models_size(), 1);
    EXPECT_EQ(Operators(response.compiled_models(0)), Operators(c.model));
    EXPECT_EQ(response.stats().model_stats(0).subgraphs_size(), 0);
  }
}

// Nodes whose tensors MLIR reads otherwise than the model states map as on
// the direct road, into a package that verifies: a bias whose own
// quantization no quantized type holds (negative, zero or NaN scale, a
// zero point past int32) is read at the input scale times the filter's,
// per channel too; a requantizing RESHAPE reshapes and then rescales; a
// shape constant that gives another shape of the same elements, that
// MLIR cannot type (a string, resource or variant, a zero scale) or whose
// values are no signed 32-bit integers (floats, unsigned) yields to the
// declared output.
TEST_F(MlirRoadModelsTest, NodesMapAsOnTheDirectRoad) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Quantization per_channel = Quantization::PerAxis(
      std::vector<float>(kC, 0.01f), std::vector<int64_t>(kC, 0), 0);
  struct Case {
    std::string name;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"a convolution's bias zero point past int32",
       WeightedWithBias(Op::CONV_2D, Q(0.05f * 0.01f, int64_t{1} << 31))},
      {"a convolution's negative bias scale",
       WeightedWithBias(Op::CONV_2D, Q(-0.0005f))},
      {"a per-channel convolution's zero bias scale",
       WeightedWithBias(Op::CONV_2D, Q(0.0f), per_channel)},
      {"a depthwise convolution's NaN bias scale",
       WeightedWithBias(Op::DEPTHWISE_CONV_2D, Q(kNaN))},
      {"a fully-connected layer's negative bias scale",
       WeightedWithBias(Op::FULLY_CONNECTED, Q(-1.0f))},
      {"a requantizing reshape", RequantizingAfterARelu(Op::RESHAPE)},
      {"a shape constant of other extents",
       ReshapeAgainstItsDeclaredOutput({1, 8, 2, 8})},
      {"a shape constant of another rank",
       ReshapeAgainstItsDeclaredOutput({1, 128})},
      {"a shape constant with -1",
       ReshapeAgainstItsDeclaredOutput({1, -1, 8, 8})},
      {"a string shape constant", ReshapeWithShapeOfType(TensorType::STRING)},
      {"a resource shape constant",
       ReshapeWithShapeOfType(TensorType::RESOURCE)},
      {"a variant shape constant", ReshapeWithShapeOfType(TensorType::VARIANT)},
      {"a float shape constant", ReshapeWithShapeOfType(TensorType::FLOAT32)},
      {"an unsigned shape constant",
       ReshapeWithShapeOfType(TensorType::UINT32)},
      {"a shape constant of zero scale",
       ReshapeWithShapeOfType(TensorType::INT32, Q(0.0f))},
      {"an addition with a fused RELU_N1_TO_1",
       BinaryAfterARelu(Op::ADD, schema::ActivationFunctionType::RELU_N1_TO_1)},
      {"a fully-connected layer keeping its dimensions",
       FullyConnectedKeepingDims(kC)},
  };
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompileResponse direct = CompileInProcess(c.model, false);
    EXPECT_THAT(Codes(direct), ::testing::Each(1));
    const CompileResponse mlir = CompileInProcess(c.model, true);
    ASSERT_EQ(mlir.status().code(), 1) << mlir.status().message();
    EXPECT_EQ(Codes(mlir), Codes(direct));
    absl::StatusOr<testing::OutputModelPackages> packages =
        testing::CheckOutputModelPackages(mlir.compiled_models(0), chip);
    ASSERT_TRUE(packages.ok()) << packages.status();
    EXPECT_EQ(packages->packages.size(), 1u);
  }
}

// The nodes the MLIR conversion cannot take stay on the CPU, each with its
// code, where the direct road maps every node: a requantizing PAD (15; the
// RELU behind it lies past the one region), an operation whose result
// nothing reads (15), a node of more inputs than its operation takes,
// which the import refuses (10), an ADD, SUB or MUL with a fused TANH,
// which no legalization pattern takes (6), and a nearest-neighbour resize
// centring pixels, which no resize rule converts (10). What is left
// compiles into a package that verifies.
TEST_F(MlirRoadModelsTest, NodesMlirCannotTakeStayOnTheCpu) {
  struct Case {
    std::string name;
    std::string model;
    std::vector<int32_t> codes;
  };
  const std::vector<Case> cases = {
      {"a requantizing pad", RequantizingAfterARelu(Op::PAD), {1, 15, 2}},
      {"a dead result", DeadConvolutionBesideALiveOne(), {15, 1}},
      {"a softmax of more inputs than its operation",
       ReadingItsInputTwice(Op::SOFTMAX),
       {1, 10}},
      {"an addition with a fused tanh",
       BinaryAfterARelu(Op::ADD, schema::ActivationFunctionType::TANH),
       {1, 6}},
      {"a subtraction with a fused tanh",
       BinaryAfterARelu(Op::SUB, schema::ActivationFunctionType::TANH),
       {1, 6}},
      {"a multiplication with a fused tanh",
       BinaryAfterARelu(Op::MUL, schema::ActivationFunctionType::TANH),
       {1, 6}},
      {"a nearest-neighbour resize centring pixels",
       ResizeAfterARelu(Op::RESIZE_NEAREST_NEIGHBOR, ConstantSize,
                        /*half_pixel_centers=*/true),
       {1, 10, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompileResponse direct = CompileInProcess(c.model, false);
    EXPECT_THAT(Codes(direct), ::testing::Each(1));
    ExpectCodesAndAVerifiedPackage(CompileInProcess(c.model, true), c.codes);
  }
}

// Nodes TensorFlow Lite refuses to run stay on the CPU as malformed (18)
// on both roads, and the RELU before each maps: a RESHAPE whose shape
// constant or declared output holds another number of elements than its
// input, or whose -1 completes another shape than the declared one, a
// LOGISTIC or a QUANTIZE of two inputs, a FULLY_CONNECTED keeping its
// dimensions over an input whose depth is not the weights', and a resize
// to a size that is not two int32 values.
TEST_F(MlirRoadModelsTest, MalformedNodesStayOnTheCpuOnBothRoads) {
  struct Case {
    std::string name;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"a shape constant of 256 elements",
       ReshapeAgainstItsDeclaredOutput({1, 8, 4, 8})},
      {"a shape constant whose -1 leaves a remainder",
       ReshapeAgainstItsDeclaredOutput({-1, 3, 8})},
      {"a declared output of 256 elements",
       ReshapeAgainstItsDeclaredOutput({1, 2, 8, 8}, {1, 4, 8, 8})},
      {"a shape constant whose -1 gives another shape",
       ReshapeAgainstItsDeclaredOutput({-1, 2, 4, 8})},
      {"a logistic of two inputs", ReadingItsInputTwice(Op::LOGISTIC)},
      {"a quantize of two inputs", ReadingItsInputTwice(Op::QUANTIZE)},
      {"a resize to an int8 size",
       ResizeAfterARelu(
           Op::RESIZE_NEAREST_NEIGHBOR,
           [](Model& m) { return m.Filled({2}, 8, "size"); },
           /*half_pixel_centers=*/false, /*relu_after=*/false)},
      {"a resize to a size of three values",
       ResizeAfterARelu(
           Op::RESIZE_BILINEAR,
           [](Model& m) {
             return m.I32({3}, {8, 8, 1}, "size");
           },
           /*half_pixel_centers=*/false, /*relu_after=*/false)},
      {"a fully-connected layer keeping the dimensions of an image",
       FullyConnectedKeepingDims(kH * kW * kC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool mlir : {false, true}) {
      SCOPED_TRACE(mlir ? "MLIR" : "direct");
      const CompileResponse response = CompileInProcess(c.model, mlir);
      ASSERT_EQ(response.status().code(), 1) << response.status().message();
      EXPECT_THAT(Codes(response), ElementsAre(1, 18));
    }
  }
}

// From the command line: a convolution whose result nothing reads, beside
// the model's only output from a CUSTOM node, compiles with only those
// nodes on the CPU; a requantizing reshape behind a RELU maps with it.
TEST_F(MlirRoadModelsTest, DeadResultsStayOnTheCpuAndRequantizingReshapesMap) {
  constexpr char kLimited[] =
      "Operation is otherwise supported, but not mapped due to some "
      "unspecified limitation";
  struct Case {
    std::string stem;
    std::string model;
    std::vector<std::string> rows;
    size_t packages;
  };
  const std::vector<Case> cases = {
      {"dead_result",
       DeadConvolutionBesideACustomOperator(),
       {absl::StrCat("CONV_2D                        1          ", kLimited),
        "CUSTOM                         1          Operation not supported"},
       0},
      {"requantizing_reshape",
       RequantizingAfterARelu(Op::RESHAPE, /*relu_after=*/false),
       {"RELU                           1          Mapped to Korvex",
        "RESHAPE                        1          Mapped to Korvex"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string path = WriteModel(c.stem + ".tflite", c.model);
    const testing::RunResult run = Compile({"-s", "-o", out_, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    for (const std::string& row : c.rows) {
      EXPECT_THAT(run.standard_output, HasSubstr("\n" + row + "\n"));
    }
    absl::StatusOr<testing::OutputModelPackages> output = CheckedOutput(c.stem);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->packages.size(), c.packages);
  }
}

// A TILE whose multiples its rewrite cannot build stays on the CPU alone,
// with the code of the rule the rewrite shares with selection, where it
// failed its whole partition: a repetition of the batch or of another axis
// outside the innermost three (8), multiples that repeat nothing (10) or
// are no constant (7). The RELU before it maps into a package that
// verifies; a tile within the innermost three axes maps with both RELUs.
TEST_F(MlirRoadModelsTest, TilesTheRewriteCannotBuildStayOnTheCpuAlone) {
  struct Case {
    std::string name;
    std::string model;
    std::vector<int32_t> codes;
  };
  const std::vector<Case> cases = {
      {"the batch repeated", TileAfterARelu(kImage, {2, 1, 1, 1}), {1, 8, 2}},
      {"the outermost of five axes repeated",
       TileAfterARelu({1, 1, 4, 4, 8}, {1, 2, 1, 1, 1}),
       {1, 8, 2}},
      {"nothing repeated", TileAfterARelu(kImage, {1, 1, 1, 1}), {1, 10, 2}},
      {"multiples that are no constant",
       TileAfterARelu(kImage, {1, 2, 1, 1}, /*constant=*/false),
       {1, 7, 2}},
      {"rows repeated", TileAfterARelu(kImage, {1, 2, 1, 1}), {1, 1, 1}},
      {"the innermost three of five axes repeated",
       TileAfterARelu({1, 1, 4, 4, 8}, {1, 1, 2, 1, 2}),
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCodesAndAVerifiedPackage(CompileInProcess(c.model, true), c.codes);
  }
}

// A batch matrix multiply the rewrite leaves (its "adj_x" set, or shapes
// that make no matrix multiply) stays on the CPU alone; the RELU before it
// still maps.
TEST_F(MlirRoadModelsTest, BatchMatMulsTheRewriteCannotBuildStayOnTheCpuAlone) {
  struct Case {
    std::string name;
    std::string model;
    std::vector<int32_t> codes;
  };
  const std::vector<Case> cases = {
      {"rows by columns",
       BatchMatMulAfterARelu({1, 4, 8}, {1, 8, 4}, {1, 4, 4}),
       {1, 1}},
      {"the right operand transposed",
       BatchMatMulAfterARelu({1, 4, 8}, {1, 4, 8}, {1, 4, 4}, false, true),
       {1, 1}},
      {"the left operand transposed",
       BatchMatMulAfterARelu({1, 8, 4}, {1, 8, 4}, {1, 4, 4}, true, false),
       {1, 10}},
      {"columns that miss the rows",
       BatchMatMulAfterARelu({1, 4, 8}, {1, 4, 8}, {1, 4, 8}),
       {1, 12}},
      {"a result of another shape",
       BatchMatMulAfterARelu({1, 4, 8}, {1, 8, 4}, {1, 4, 8}),
       {1, 12}},
      {"batches that differ",
       BatchMatMulAfterARelu({1, 4, 8}, {2, 8, 4}, {1, 4, 4}),
       {1, 12}},
      {"a shape vector in place of a matrix",
       BatchMatMulAfterARelu({1, 4, 8}, {2}, {1, 4, 4}),
       {1, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCodesAndAVerifiedPackage(CompileInProcess(c.model, true), c.codes);
  }
}

// Batch matrix multiplies whose right operand has more z_in blocks than one
// wide buffer holds map: 64 x 256 times 256 x 64 (which stayed on the CPU)
// and 5 x 1000 times 1000 x 3 with the right operand transposed (whose
// movement wrote past its buffer and ended the compile), their operands
// passing through the buffer's two halves in turn.
TEST_F(MlirRoadModelsTest, BatchMatMulsOfLongRightOperandsMap) {
  struct Case {
    std::string name;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"rows by columns",
       BatchMatMulAfterARelu({1, 64, 256}, {1, 256, 64}, {1, 64, 64})},
      {"the right operand transposed",
       BatchMatMulAfterARelu({1, 5, 1000}, {1, 3, 1000}, {1, 5, 3}, false,
                             true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCodesAndAVerifiedPackage(CompileInProcess(c.model, true), {1, 1});
  }
}

}  // namespace
}  // namespace korvex
