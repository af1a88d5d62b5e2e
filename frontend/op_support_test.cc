/*
 * Builds tiny TensorFlow Lite models in memory, runs node selection on them and compares the
 * support code of one node with an expected code. The builder functions return a model as a
 * string, and their parameters let a test case bend one property while the rest of the model stays
 * valid. The cases pair such a model with compile settings and a runtime version, and one
 * parameterized test body carries them out. Node numbers follow the order in which a model adds
 * its operators, so reordering those calls changes which node is checked. Two tests at the end
 * work outside the tables: one reads the selection's trace, the other calls the window ratio
 * itself.
 */
#include "frontend/op_support.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using test_graphs::Graph;
using test_graphs::Options;
using test_graphs::Q;
using test_graphs::Quantization;
using Op = test_graphs::BuiltinOperator;
using TensorType = test_graphs::TensorType;
namespace schema = tflite::schema;

// The same extent serves both directions, so windows and strides are square. With the default
// VALID padding, Pool(2, 2) over 8 rows gives (8 - 2) / 2 + 1 = 4, the output extent Pooling
// declares by default.
schema::Pool2DOptionsT Pool(int filter, int stride,
                            schema::Padding padding = schema::Padding::VALID) {
  schema::Pool2DOptionsT o;
  o.filter_width = o.filter_height = filter;
  o.stride_w = o.stride_h = stride;
  o.padding = padding;
  return o;
}

// Padding stays at the schema's default. The models that use these options declare an output as
// high and wide as the input, which is what SAME padding yields at stride 1. A stride of 0 is
// passed on purpose by a case that expects kMalformed.
schema::Conv2DOptionsT Conv(int stride = 1) {
  schema::Conv2DOptionsT o;
  o.stride_w = o.stride_h = stride;
  return o;
}

// The filters used with it have depth 4 over an input of depth 4, so multiplier 1 is the one that
// fits; 0 serves the refusal case.
schema::DepthwiseConv2DOptionsT Depthwise(int multiplier = 1) {
  schema::DepthwiseConv2DOptionsT o;
  o.stride_w = o.stride_h = 1;
  o.depth_multiplier = multiplier;
  return o;
}

// One binary operator over [1, 8, 8, 16] and `rhs_shape`.
std::string Binary(Op op, std::vector<int32_t> rhs_shape, int version = 1,
                   bool both_constant = false, bool third_input = false) {
  Graph g;
  // The left operand keeps its shape in both variants, so that the output below, also [1, 8, 8,
  // 16], stays right for any right operand that broadcasts to it.
  const int a = both_constant ? g.Filled({1, 8, 8, 16}, 1, "a")
                              : g.In({1, 8, 8, 16}, "a");
  const int b = g.Filled(rhs_shape, 2, "b");
  const int out = g.Act({1, 8, 8, 16}, "out");
  std::vector<int32_t> inputs = {a, b};
  // The extra input repeats the left operand. It is appended behind the second one, so index 1
  // still names the right operand when the next line replaces it.
  if (third_input) inputs.push_back(a);
  // By default both operands are non-constant; a constant right operand remains in the input list
  // only when the left one is constant as well. A case that needs one constant and one
  // non-constant operand therefore builds its own graph, as SubOfScalarConstant does.
  if (!both_constant) inputs[1] = g.In(rhs_shape, "b_in");
  g.Op(op, inputs, {out}, {}, version);
  return g.Build({out});
}

// `in` and `out` are the height and the width alike. The caller must keep `out` in step with
// filter, stride and padding, because a node whose declared shapes disagree with its options is
// refused even where the pooling rule would take it.
std::string Pooling(Op op, schema::Pool2DOptionsT options, int in = 8,
                    int out = 4, int version = 1) {
  Graph g;
  const int x = g.In({1, in, in, 4});
  const int y = g.Act({1, out, out, 4}, "out");
  g.Op(op, {x}, {y}, Options(std::move(options)), version);
  return g.Build({y});
}

// CONV_2D 3x3 from 4 to 8 channels; the filter and bias constant unless
// told otherwise.
std::string Conv2d(schema::Conv2DOptionsT options, int version = 1,
                   bool constant_filter = true) {
  Graph g;
  const int x = g.In({1, 8, 8, 4});
  // The filter's extents are output depth 8, height 3, width 3 and input depth 4, which is why the
  // output below is 8 deep while the input is 4 deep.
  const int filter = constant_filter ? g.Filled({8, 3, 3, 4}, 1, "filter")
                                     : g.In({8, 3, 3, 4}, "filter");
  // One int32 zero for each of the 8 output channels. The bias is constant here in both variants,
  // so a refusal with `constant_filter` false can only come from the filter.
  const int bias = g.I32({8}, std::vector<int32_t>(8, 0), "bias");
  const int y = g.Act({1, 8, 8, 8}, "out");
  g.Op(Op::CONV_2D, {x, filter, bias}, {y}, Options(std::move(options)),
       version);
  return g.Build({y});
}

// The filter is constant in both variants and the bias alone changes, the reverse of Conv2d. The
// filter's last extent counts the output channels: input depth 4 times multiplier 1 is 4.
std::string DepthwiseConv(schema::DepthwiseConv2DOptionsT options,
                          bool constant_bias = true) {
  Graph g;
  const int x = g.In({1, 8, 8, 4});
  const int filter = g.Filled({1, 3, 3, 4}, 1, "filter");
  // The non-constant variant keeps the shape and the INT32 type of the constant one, so the two
  // models differ in nothing but where the bias values come from.
  const int bias = constant_bias ? g.I32({4}, {0, 0, 0, 0}, "bias")
                                 : g.In({4}, "bias", TensorType::INT32);
  const int y = g.Act({1, 8, 8, 4}, "out");
  g.Op(Op::DEPTHWISE_CONV_2D, {x, filter, bias}, {y},
       Options(std::move(options)));
  return g.Build({y});
}

// The weights are [10, 16]: 10 outputs from 16 inputs, so {1, 10} is the shape that fits one row
// of input. The shape is a parameter to let a case declare an outer extent above 1, as {2, 10}
// does.
std::string FullyConnected(std::vector<int32_t> out_shape, int version = 1,
                           bool shuffled = false, bool constant = true) {
  Graph g;
  const int x = g.In({1, 16});
  const int w =
      constant ? g.Filled({10, 16}, 1, "weights") : g.In({10, 16}, "weights");
  const int y = g.Act(std::move(out_shape), "out");
  schema::FullyConnectedOptionsT o;
  if (shuffled) {
    // Only the format field changes; the weights' shape, type and values stay those of the
    // accepted model, so the refusal comes from the declared format and not from the data.
    o.weights_format =
        schema::FullyConnectedOptionsWeightsFormat::SHUFFLED4x16INT8;
  }
  // The bias slot is marked absent rather than left out, so the node still lists three inputs and
  // a wrong input count cannot be the reason for a refusal.
  g.Op(Op::FULLY_CONNECTED, {x, w, tflite::kOptionalTensor}, {y},
       Options(std::move(o)), version);
  return g.Build({y});
}

// A single-input operator from `in` to `out` with extra constant inputs.
std::string Unary(
    Op op, std::vector<int32_t> in, std::vector<int32_t> out, int version = 1,
    const std::function<std::vector<int32_t>(Graph&)>& extra = nullptr,
    schema::BuiltinOptionsUnion options = {}) {
  Graph g;
  const int x = g.In(std::move(in));
  std::vector<int32_t> inputs = {x};
  // A default argument of nullptr gives an empty function, which tests false and must not be
  // called. A given one adds its tensors to this same graph and returns their indices, which
  // follow the data input in the order returned.
  if (extra) {
    for (int t : extra(g)) inputs.push_back(t);
  }
  const int y = g.Act(std::move(out), "out");
  g.Op(op, inputs, {y}, std::move(options), version);
  return g.Build({y});
}

// The lambda copies shape and values, so it stays valid after this call has returned and can be
// called later, once Unary has a graph to add the tensor to. An empty shape makes a scalar and
// then needs exactly one value.
std::function<std::vector<int32_t>(Graph&)> Ints(std::vector<int32_t> shape,
                                                 std::vector<int32_t> values) {
  return [shape, values](Graph& g) {
    return std::vector<int32_t>{g.I32(shape, values, "ints")};
  };
}

// An empty `constant` makes the second input non-constant; otherwise it holds the input's raw
// bytes and must have 1 x 8 x 8 x 4 = 256 of them. Inputs and output share one zero point, so a
// constant is all real zeros exactly when its bytes, read in `type`, equal that zero point.
std::string Concatenation(std::vector<uint8_t> constant, TensorType type,
                          int64_t zero_point, int axis = 3, int inputs = 2,
                          bool activation = false) {
  Graph g;
  const int a = g.In({1, 8, 8, 16}, "a", type, Q(0.5f, zero_point));
  int b;
  if (constant.empty()) {
    b = g.In({1, 8, 8, 4}, "b", type, Q(0.5f, zero_point));
  } else {
    b = g.Const({1, 8, 8, 4}, constant, "b", type, Q(0.5f, zero_point));
  }
  // The depth of 20 is 16 + 4, right for two inputs joined along axis 3. The cases with another
  // axis or a single input keep this shape and still expect the concatenation rule's own code,
  // since the declared shapes matter only for a node that rule would take.
  const int y = g.Act({1, 8, 8, 20}, "out", type, Q(0.5f, zero_point));
  schema::ConcatenationOptionsT o;
  o.axis = axis;
  if (activation)
    o.fused_activation_function = schema::ActivationFunctionType::RELU;
  std::vector<int32_t> in = {a, b};
  // Dropping the second input leaves its tensor in the graph but off the node, which is what the
  // input count is judged by.
  if (inputs == 1) in = {a};
  g.Op(Op::CONCATENATION, in, {y}, Options(std::move(o)));
  return g.Build({y});
}

// An int8 [1, length] vector padded along its only axis, by a PAD or by
// appending a constant of zeros.
std::string PadVector(int32_t length, int32_t before, int32_t after) {
  // The vector's length is the depth that the identity convolution works on. Padding 2916 by 1 and
  // 2 gives 2919, and 2916 x 2919 = 8511804 stays below 8519680, even with 2919 rounded up to 2920
  // (8514720). Starting from 2918 the product is 2918 x 2921 = 8523478, which is past it.
  Graph g;
  const int x = g.In({1, length});
  // One pair of before and after for each axis, outermost first: the batch gets none, the length
  // gets both amounts.
  const int p = g.I32({2, 2}, {0, 0, before, after}, "paddings");
  const int y = g.Act({1, length + before + after}, "out");
  g.Op(Op::PAD, {x, p}, {y});
  return g.Build({y});
}

// Reaches the same lengths as PadVector by way of a concatenation, so both operators can be held
// to the same bound. 2916 and 3 zeros give 2919 again; with 8 zeros the length is 2924 and 2916 x
// 2924 = 8526384 is too much.
std::string ZeroExtendedVector(int32_t length, int32_t zeros) {
  Graph g;
  const int a = g.In({1, length}, "a");
  const int b = g.Filled({1, zeros}, 0, "b");
  const int y = g.Act({1, length + zeros}, "out");
  schema::ConcatenationOptionsT o;
  // Axis 1 is the innermost of a rank-2 tensor, hence the depth. Axis 0 would join along the
  // batch, which the concatenation rule answers with another code.
  o.axis = 1;
  g.Op(Op::CONCATENATION, {a, b}, {y}, Options(std::move(o)));
  return g.Build({y});
}

std::string Quantize(TensorType in, TensorType out) {
  Graph g;
  // A float tensor carries no quantization, so only the integer input types get the default one.
  // The output has it in all cases, which leaves the pair of types as the thing under test.
  const int x =
      g.In({1, 4}, "in", in, in == TensorType::FLOAT32 ? Quantization() : Q());
  const int y = g.Act({1, 4}, "out", out, Q());
  g.Op(Op::QUANTIZE, {x}, {y});
  return g.Build({y});
}

// With int8 data an element is one byte, so `elements` is also the size in bytes that the limit is
// stated in: 16000 is taken and 16001 is not, unless the support profile lifts the limit.
std::string Softmax(int elements) {
  Graph g;
  const int x = g.In({1, elements});
  const int y = g.Act({1, elements}, "out");
  g.Op(Op::SOFTMAX, {x}, {y}, Options(schema::SoftmaxOptionsT{}));
  return g.Build({y});
}

// The output is fixed at [1, 6, 10, 8], which fits rows 2 up to but not including 8 of the 10 at
// stride 1. Cases with other bounds, strides or masks expect a refusal by the operator's rule and
// do not need a matching output. `begin` and `end` must hold four values.
std::string StridedSlice(std::vector<int32_t> begin, std::vector<int32_t> end,
                         std::vector<int32_t> strides, int ellipsis = 0) {
  Graph g;
  const int x = g.In({1, 10, 10, 8});
  const int b = g.I32({4}, begin, "begin");
  const int e = g.I32({4}, end, "end");
  const int s =
      g.I32({static_cast<int32_t>(strides.size())}, strides, "strides");
  const int y = g.Act({1, 6, 10, 8}, "out");
  schema::StridedSliceOptionsT o;
  o.ellipsis_mask = ellipsis;
  g.Op(Op::STRIDED_SLICE, {x, b, e, s}, {y}, Options(std::move(o)));
  return g.Build({y});
}

// The axis is a scalar constant and comes before the data, the input order of SPLIT in TensorFlow
// Lite. The extent along the axis must divide evenly by `splits`, because the parts are computed
// by integer division.
std::string Split(int axis, int splits, std::vector<int32_t> shape) {
  Graph g;
  const int a = g.I32({}, {axis}, "axis");
  const int x = g.In(shape);
  std::vector<int32_t> outs;
  for (int i = 0; i < splits; ++i) {
    std::vector<int32_t> part = shape;
    // Turns an axis counted from the end into an index: -1 with rank 4 is 3, so a depth of 12 in 3
    // parts gives outputs of depth 4.
    const int index = axis < 0 ? axis + static_cast<int>(shape.size()) : axis;
    // A single part keeps the full shape, and skipping the division here also keeps an invalid
    // axis from being used as an index: -5 with rank 4 gives -1, which would write outside the
    // vector. A case with an axis out of range must therefore ask for one split.
    if (splits > 1) part[index] /= splits;
    outs.push_back(g.Act(part, "out" + std::to_string(i)));
  }
  schema::SplitOptionsT o;
  o.num_splits = splits;
  g.Op(Op::SPLIT, {a, x}, outs, Options(std::move(o)));
  return g.Build(outs);
}

// The alpha shape leaves out the batch. {1, 1, 16} has one slope per channel and is the form the
// rule takes; an extent above 1 in either of the first two places is refused, as {1, 8, 16} and
// {2, 1, 16} show.
std::string Prelu(std::vector<int32_t> alpha_shape, bool constant = true) {
  Graph g;
  const int x = g.In({1, 8, 8, 16});
  const int alpha =
      constant ? g.Filled(alpha_shape, 3, "alpha") : g.In(alpha_shape, "alpha");
  const int y = g.Act({1, 8, 8, 16}, "out");
  g.Op(Op::PRELU, {x, alpha}, {y});
  return g.Build({y});
}

std::string Pack(std::vector<int32_t> shape, int axis) {
  Graph g;
  const int a = g.In(shape, "a");
  const int b = g.In(shape, "b");
  std::vector<int32_t> out = shape;
  // The output gains an extent of 2, the number of inputs, at the packing axis: {4, 5} along axis
  // 2 becomes {4, 5, 2}, {2, 4, 5} along 0 becomes {2, 2, 4, 5}. The minimum keeps the insertion
  // point within the vector. A negative axis converts to a huge size_t and also lands at the end,
  // which is right for -1 alone.
  out.insert(out.begin() + std::min<size_t>(axis, out.size()), 2);
  const int y = g.Act(out, "out");
  schema::PackOptionsT o;
  o.values_count = 2;
  o.axis = axis;
  g.Op(Op::PACK, {a, b}, {y}, Options(std::move(o)));
  return g.Build({y});
}

// [1, 4, 4, 3] -> RESHAPE -> [4, 4, 3] at another scale.
std::string RequantizingReshape() {
  Graph g;
  const int x = g.In({1, 4, 4, 3});
  // The output has a scale and zero point of its own while the element count stays 48, so the node
  // has to convert values as well as change the shape.
  const int y = g.Act({4, 4, 3}, "out", TensorType::INT8,
                      Quantization::PerTensor(0.25f, 3));
  // The node has neither a shape input nor options; the target shape is given by the output tensor
  // alone.
  g.Op(Op::RESHAPE, {x}, {y});
  return g.Build({y});
}

// The output [1, 6, 8, 3] fits the paddings 1, 1 on the height and 2, 2 on the width: 4 + 1 + 1 =
// 6 and 4 + 2 + 2 = 8. Cases with other paddings expect a refusal by the operator's rule.
// `paddings_shape` must have as many elements as `paddings` has values.
std::string Pad(std::vector<int32_t> paddings_shape,
                std::vector<int32_t> paddings, bool int64 = false,
                Quantization out_quantization = Q()) {
  Graph g;
  const int x = g.In({1, 4, 4, 3});
  int p;
  if (int64) {
    // The 64-bit variant takes only the count of `paddings` and writes 8 zero bytes for each
    // value; the values themselves do not reach the model. That suffices, since the case is about
    // the tensor's type.
    std::vector<uint8_t> bytes(paddings.size() * 8, 0);
    p = g.Const(paddings_shape, bytes, "paddings", TensorType::INT64,
                Quantization());
  } else {
    p = g.I32(paddings_shape, paddings, "paddings");
  }
  const int y =
      g.Act({1, 6, 8, 3}, "out", TensorType::INT8, std::move(out_quantization));
  g.Op(Op::PAD, {x, p}, {y});
  return g.Build({y});
}

// The output drops the reduced axes, as TensorFlow Lite computes it.
std::string Mean(std::vector<int32_t> in, std::vector<int32_t> axes_shape,
                 std::vector<int32_t> axes, int version = 1) {
  std::vector<int32_t> out;
  const int32_t rank = static_cast<int32_t>(in.size());
  for (int32_t d = 0; d < rank; ++d) {
    // An axis counts as reduced whether it is named from the front or from the end. For rank 3,
    // axis 0 is also 0 - 3 = -3, so {0} and {-3} both turn {2, 3, 4} into {3, 4}, and a refusal of
    // the second is about its sign and not about a wrong output shape.
    if (std::find(axes.begin(), axes.end(), d) == axes.end() &&
        std::find(axes.begin(), axes.end(), d - rank) == axes.end()) {
      out.push_back(in[d]);
    }
  }
  // The default reducer options do not keep the reduced axes, in agreement with the shape computed
  // above. Setting them to keep the axes would require extents of 1 in `out`.
  return Unary(Op::MEAN, in, out, version, Ints(axes_shape, axes),
               Options(schema::ReducerOptionsT{}));
}

// The output [1, 5, 3] is right for axis 0. With -1 the new axis would come last, but the rule
// refuses a negative axis, so the shape stays as it is.
std::string ExpandDims(TensorType axis_type, int32_t axis, int inputs = 2) {
  Graph g;
  const int x = g.In({5, 3});
  int a;
  if (axis_type == TensorType::INT32) {
    a = g.I32({1}, {axis}, "axis");
  } else {
    // The four zero bytes hold one value of a 4-byte type such as FLOAT32, and `axis` is not used.
    // An 8-byte type needs a constant of its own size, so the INT64 case builds its graph itself.
    a = g.Const({1}, {0, 0, 0, 0}, "axis", axis_type, Quantization());
  }
  const int y = g.Act({1, 5, 3}, "out");
  std::vector<int32_t> in = {x, a};
  // The axis tensor is listed twice, which makes the input count wrong without adding another kind
  // of tensor.
  if (inputs == 3) in.push_back(a);
  g.Op(Op::EXPAND_DIMS, in, {y});
  return g.Build({y});
}

// One row of the tables. It is filled by position, so the order of the fields matters: a case that
// sets a later field has to spell out the defaults before it, as in 13, false, 0, ProfileThree.
// New fields belong at the end.
struct Case {
  // Becomes part of the test's name, so it must be unique within its table and made of letters,
  // digits and underscores, as GoogleTest requires.
  std::string name;
  // A function rather than a finished model, so the graph is built when the test runs and not when
  // the tables are registered.
  std::function<std::string()> model;
  // The expected support code; a literal 1 in the tables stands for support_code::kSupported.
  int32_t code;
  // Int8 data needs runtime version 12, so the default of 13 lets the int8 models pass the
  // data-type rule. A lower value, such as 11, is for cases about older runtimes.
  int32_t min_runtime_version = 13;
  // The direct translation's rules apply unless told otherwise.
  bool direct = true;
  // The node whose code is checked.
  int node = 0;
  // Further settings of the model.
  std::function<void(ModelCompileSpec&)> settings = nullptr;
};

// Moves two rules in opposite directions in the cases below: a softmax past 16000 bytes is taken,
// while an INT32 output is refused.
void ProfileThree(ModelCompileSpec& model_spec) {
  model_spec.set_support_profile(3);
}

// Opens the direct road to a RESHAPE with a batch of 2, but not to a RELU of such a batch. The
// cases check both, so that the setting does not spread to further operators unnoticed.
void BatchesAllowed(ModelCompileSpec& model_spec) {
  model_spec.set_allow_batch_dimensions(true);
}

// A RELU from `shape` to `shape`, its output of `type` and `quantization`.
std::string Relu(std::vector<int32_t> shape, TensorType type = TensorType::INT8,
                 Quantization quantization = Q()) {
  // `type` and `quantization` apply to the output alone; the input keeps the defaults, which lets
  // a case put the fault on the output's side.
  Graph g;
  const int x = g.In(shape);
  const int y = g.Act(shape, "out", type, std::move(quantization));
  g.Op(Op::RELU, {x}, {y});
  return g.Build({y});
}

// A uint8 RELU first, so that the partition's type is uint8; then, as the
// second node, a RELU of an int8 graph input and, as the third, a QUANTIZE
// of that RELU to uint8 or a QUANTIZE of a uint8 graph input to int8.
std::string AfterAUint8Node(bool quantize_the_int8_node) {
  Graph g;
  const int u = g.In({1, 4}, "u", TensorType::UINT8, Q(0.5f, 128));
  const int i = g.In({1, 4}, "i");
  const int v = g.In({1, 4}, "v", TensorType::UINT8, Q(0.5f, 128));
  const int a = g.Act({1, 4}, "a", TensorType::UINT8, Q(0.5f, 128));
  const int b = g.Act({1, 4}, "b");
  // This node must stay first: a partition takes its reference type from what is selected before,
  // and the int8 nodes are judged against it. The numbers in the cases, 1 for the int8 RELU and 2
  // for the QUANTIZE, depend on this order too.
  g.Op(Op::RELU, {u}, {a});
  g.Op(Op::RELU, {i}, {b});
  if (quantize_the_int8_node) {
    const int q = g.Act({1, 4}, "q", TensorType::UINT8, Q(0.5f, 128));
    // Reads the int8 RELU, so its input is written inside the model. In the other variant the
    // QUANTIZE reads a tensor that no node writes, and the RELU's result becomes a model output
    // because nothing else reads it.
    g.Op(Op::QUANTIZE, {b}, {q});
    return g.Build({a, q});
  }
  const int q = g.Act({1, 4}, "q");
  g.Op(Op::QUANTIZE, {v}, {q});
  return g.Build({a, b, q});
}

// Adds nothing to the GoogleTest base; it exists to tie the parameter type to the suite name that
// both tables instantiate.
class OperatorRuleTest : public ::testing::TestWithParam<Case> {};

// Runs one case from model to code. The base settings come first and the case's own settings after
// them, so that a case can change single values of either road without repeating the rest.
TEST_P(OperatorRuleTest, GivesTheRulesCode) {
  ModelCompileSpec model_spec =
      GetParam().direct ? test_graphs::DirectSettings() : ModelCompileSpec();
  // An empty function tests false; calling it would throw, so cases without settings skip this
  // step.
  if (GetParam().settings) GetParam().settings(model_spec);
  const test_graphs::Selection selection = test_graphs::Select(
      GetParam().model(), model_spec, GetParam().min_runtime_version);
  // Looks at one node alone. In models with several operators the codes of the others go
  // unchecked, and a case that cares about them needs a row of its own.
  EXPECT_EQ(test_graphs::CodeOf(selection, GetParam().node), GetParam().code);
}

// The basic decisions per operator: an accepted form next to forms that differ from it in one
// respect, so that a changed code points at one rule. The last argument names each test after its
// case instead of by its position, so inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(
    Table, OperatorRuleTest,
    ::testing::Values(
        Case{"Add",
             [] {
               return Binary(Op::ADD, {1, 8, 8, 16});
             },
             1},
        Case{"AddPerChannel", [] { return Binary(Op::ADD, {16}); }, 1},
        Case{"AddVersion3",
             [] {
               return Binary(Op::ADD, {1, 8, 8, 16}, 3);
             },
             code::kVersionNotSupported},
        Case{"MulVersion3",
             [] {
               // Version limits belong to the operator and not to the group that shares a check:
               // ADD is refused at version 3, where MUL is still taken and stops at 4.
               return Binary(Op::MUL, {1, 8, 8, 16}, 3);
             },
             1},
        Case{"MulVersion4",
             [] {
               return Binary(Op::MUL, {1, 8, 8, 16}, 4);
             },
             code::kVersionNotSupported},
        Case{"SubThreeInputs",
             [] {
               return Binary(Op::SUB, {1, 8, 8, 16}, 1, false, true);
             },
             code::kNotMapped},
        Case{"MaximumBothConstant",
             [] {
               return Binary(Op::MAXIMUM, {1, 8, 8, 16}, 1, true);
             },
             code::kBothInputsConstant},
        Case{"MinimumShapesDiffer",
             [] {
               // Depths 16 and 4 are neither equal nor is one of them 1, so they cannot broadcast.
               return Binary(Op::MINIMUM, {1, 8, 8, 4});
             },
             code::kShapesDoNotBroadcast},
        // An operand of depth 1 copied along a deeper one's depth from
        // more than one pixel.
        Case{"SubOfDepthOne",
             [] {
               return Binary(Op::SUB, {1, 8, 8, 1});
             },
             1},
        Case{"AddOfRowsOfDepthOne",
             [] {
               Graph g;
               const int a = g.In({4, 8}, "a");
               // The single value of each row spreads over the 8 columns of the other operand, at
               // rank 2 as the case before does at rank 4.
               const int b = g.In({4, 1}, "b");
               const int out = g.Act({4, 8}, "out");
               g.Op(Op::ADD, {a, b}, {out});
               return g.Build({out});
             },
             1},
        Case{"SubOfScalarConstant",
             [] {
               Graph g;
               const int a = g.In({1, 8, 8, 16}, "a");
               // One element against [1, 8, 8, 16], and a constant: it broadcasts over all axes,
               // and since the left operand is not constant the rule against two constants does
               // not apply.
               const int b = g.Filled({1}, 2, "b");
               const int out = g.Act({1, 8, 8, 16}, "out");
               g.Op(Op::SUB, {a, b}, {out});
               return g.Build({out});
             },
             1},
        Case{"AveragePool",
             [] { return Pooling(Op::AVERAGE_POOL_2D, Pool(2, 2)); }, 1},
        Case{"AveragePoolWithActivation",
             [] {
               // The same pool as the accepted case before it; the fused RELU is the one
               // difference.
               schema::Pool2DOptionsT o = Pool(2, 2);
               o.fused_activation_function =
                   schema::ActivationFunctionType::RELU;
               return Pooling(Op::AVERAGE_POOL_2D, std::move(o));
             },
             code::kUnsupportedActivation},
        Case{"AveragePoolUnevenWindows",
             [] {
               // At stride 1 the clipped windows hold 16 to 32 rows and as many columns. The
               // counts then include multiples of 17, 19, 23, 29 and 31, so their least common
               // multiple is enormous beside the smallest window of 16 x 16 = 256.
               return Pooling(Op::AVERAGE_POOL_2D,
                              Pool(32, 1, schema::Padding::SAME), 32, 32);
             },
             code::kPoolingWindowRatio},
        Case{"MaxPoolVersion3",
             [] { return Pooling(Op::MAX_POOL_2D, Pool(2, 2), 8, 4, 3); },
             code::kVersionNotSupported},
        Case{"ConcatenationTwoInputs",
             [] { return Concatenation({}, TensorType::INT8, 0); }, 1},
        Case{"ConcatenationOneInput",
             [] { return Concatenation({}, TensorType::INT8, 0, 3, 1); },
             code::kNotMapped},
        Case{"ConcatenationUint8ZeroConstant",
             [] {
               // With zero point 3 the byte 3 stands for the real value 0, so the constant only
               // extends the depth with zeros.
               return Concatenation(std::vector<uint8_t>(256, 3),
                                    TensorType::UINT8, 3);
             },
             1},
        // An int8 constant of real zeros: bytes equal to the negative zero
        // point, read signed.
        Case{"ConcatenationInt8ZeroConstant",
             [] {
               return Concatenation(std::vector<uint8_t>(256, 0x80),
                                    TensorType::INT8, -128);
             },
             1},
        Case{"ConcatenationNonZeroConstant",
             [] {
               // One step above the zero point, so the constant holds real values other than 0 and
               // the same shape is refused.
               return Concatenation(std::vector<uint8_t>(256, 4),
                                    TensorType::UINT8, 3);
             },
             code::kUnsupportedDataType},
        Case{"ConcatenationWithActivation",
             [] { return Concatenation({}, TensorType::INT8, 0, 3, 2, true); },
             code::kUnsupportedActivation},
        Case{"ConcatenationAlongTheBatch",
             [] { return Concatenation({}, TensorType::INT8, 0, 0); },
             code::kOuterDimension},
        Case{"Conv2d", [] { return Conv2d(Conv()); }, 1},
        Case{"Conv2dVersion4", [] { return Conv2d(Conv(), 4); },
             code::kVersionNotSupported},
        Case{"Conv2dFilterNotConstant", [] { return Conv2d(Conv(), 1, false); },
             code::kParameterNotConstant},
        Case{"DepthwiseConv2d", [] { return DepthwiseConv(Depthwise()); }, 1},
        Case{"DepthwiseConv2dBiasNotConstant",
             [] { return DepthwiseConv(Depthwise(), false); },
             code::kParameterNotConstant},
        Case{"FullyConnected",
             [] {
               return FullyConnected({1, 10});
             },
             1},
        Case{"FullyConnectedVersion5",
             [] {
               return FullyConnected({1, 10}, 5);
             },
             code::kVersionNotSupported},
        Case{"FullyConnectedShuffled",
             [] {
               return FullyConnected({1, 10}, 1, true);
             },
             code::kWeightsFormat},
        Case{"FullyConnectedWeightsNotConstant",
             [] {
               return FullyConnected({1, 10}, 1, false, false);
             },
             code::kParameterNotConstant},
        Case{"FullyConnectedTwoDimensionalOutput",
             [] {
               // An outer extent of 2 is refused by the fully connected rule itself, before the
               // declared shape is compared with the 16 input values.
               return FullyConnected({2, 10});
             },
             code::kOuterDimension},
        Case{"Logistic",
             [] {
               return Unary(Op::LOGISTIC, {1, 8}, {1, 8}, 2);
             },
             1},
        // The normalization's code covers one batch; the other unary
        // operators take any.
        Case{"L2NormalizationOfOneBatch",
             [] {
               return Unary(Op::L2_NORMALIZATION, {1, 3, 4, 8}, {1, 3, 4, 8});
             },
             1, 13, false},
        Case{"L2NormalizationOfThreeBatches",
             [] {
               return Unary(Op::L2_NORMALIZATION, {3, 1, 1, 32}, {3, 1, 1, 32});
             },
             code::kUnsupportedRank, 13, false},
        Case{"L2NormalizationOfBatchesFolded",
             [] {
               return Unary(Op::L2_NORMALIZATION, {2, 2, 1, 1, 32},
                            {2, 2, 1, 1, 32});
             },
             code::kUnsupportedRank, 13, false},
        Case{"LogisticOfThreeBatches",
             [] {
               return Unary(Op::LOGISTIC, {3, 1, 1, 32}, {3, 1, 1, 32});
             },
             1, 13, false},
        Case{"Relu6Version3",
             [] {
               return Unary(Op::RELU6, {1, 8}, {1, 8}, 3);
             },
             code::kVersionNotSupported},
        Case{"Abs",
             [] {
               return Unary(Op::ABS, {1, 8}, {1, 8});
             },
             1},
        Case{"AbsVersion2",
             [] {
               // The unary operators do not share one version limit: LOGISTIC is taken at version
               // 2, ABS is not.
               return Unary(Op::ABS, {1, 8}, {1, 8}, 2);
             },
             code::kVersionNotSupported},
        Case{"ReshapeKeepingTheInnermost",
             [] {
               // Dropping a leading 1 leaves the three innermost extents 4, 4 and 3 as they were.
               return Unary(Op::RESHAPE, {1, 4, 4, 3}, {4, 4, 3});
             },
             1},
        Case{"ReshapeTooLarge",
             [] {
               // Both sides hold 200000 elements, so the shapes agree; the innermost extent goes
               // from 1000 to 1, and it is the size of that rearrangement that is refused.
               return Unary(Op::RESHAPE, {1, 200, 1000}, {1000, 200, 1});
             },
             code::kTooLarge},
        // Both roads reshape while requantizing.
        Case{"ReshapeRequantizedOnTheDirectRoad",
             [] { return RequantizingReshape(); }, 1},
        Case{"ReshapeRequantizedOnTheMlirRoad",
             [] { return RequantizingReshape(); }, 1, 13, false},
        Case{"ReshapeVersion2",
             [] {
               return Unary(Op::RESHAPE, {1, 4, 4, 3}, {4, 4, 3}, 2);
             },
             code::kVersionNotSupported},
        Case{"Softmax16000Bytes", [] { return Softmax(16000); }, 1},
        Case{"Softmax16001Bytes", [] { return Softmax(16001); },
             code::kSoftmaxTooLarge},
        Case{"Pad",
             [] {
               return Pad({4, 2}, {0, 0, 1, 1, 2, 2, 0, 0});
             },
             1},
        Case{"PadPaddingsOfAnotherShape",
             [] {
               // Three pairs for a rank-4 input: the paddings need one row per axis.
               return Pad({3, 2}, {1, 1, 2, 2, 0, 0});
             },
             code::kUnsupportedShape},
        Case{"PadPaddingsNotInt32",
             [] {
               return Pad({4, 2}, {0, 0, 1, 1, 2, 2, 0, 0}, true);
             },
             code::kUnsupportedDataType},
        Case{"PadTheBatch",
             [] {
               // The first pair belongs to the batch; a single element before it is enough for the
               // refusal.
               return Pad({4, 2}, {1, 0, 1, 1, 2, 2, 0, 0});
             },
             code::kOuterDimension},
        // The MLIR road pads without requantizing.
        Case{"PadRequantizedOnTheDirectRoad",
             [] {
               return Pad({4, 2}, {0, 0, 1, 1, 2, 2, 0, 0}, false,
                          Quantization::PerTensor(0.25f, 3));
             },
             1},
        Case{"PadOnTheMlirRoad",
             [] {
               return Pad({4, 2}, {0, 0, 1, 1, 2, 2, 0, 0});
             },
             1, 13, false},
        Case{"PadRequantizedOnTheMlirRoad",
             [] {
               return Pad({4, 2}, {0, 0, 1, 1, 2, 2, 0, 0}, false,
                          Quantization::PerTensor(0.25f, 3));
             },
             code::kTooLarge, 13, false},
        // Padding along the depth is an identity convolution of depth x
        // padded depth bytes, at most 8519680 on this chip.
        Case{"PadVectorBelowTheIdentityBound",
             [] { return PadVector(2916, 1, 2); }, 1},
        Case{"PadVectorPastTheIdentityBound",
             [] { return PadVector(2918, 1, 2); }, code::kTooLarge},
        Case{"PadWaveformToAWindow", [] { return PadVector(16000, 0, 384); },
             code::kTooLarge},
        Case{"ZeroExtendedVectorBelowTheIdentityBound",
             [] { return ZeroExtendedVector(2916, 3); }, 1},
        Case{"ZeroExtendedVectorPastTheIdentityBound",
             [] { return ZeroExtendedVector(2916, 8); }, code::kTooLarge},
        Case{
            "Transpose",
            [] {
              return Unary(Op::TRANSPOSE, {1, 4}, {4, 1}, 1, Ints({2}, {1, 0}));
            },
            code::kOperationNotSupported},
        Case{"MeanAxis0OfRank3",
             [] {
               return Mean({2, 3, 4}, {}, {0});
             },
             1},
        Case{"MeanAxisMinus3OfRank3",
             [] {
               // Names the same axis as the accepted case before it, -3 + 3 = 0.
               return Mean({2, 3, 4}, {}, {-3});
             },
             code::kNegativeAxis},
        Case{"MeanAxis0OfRank4",
             [] {
               // At rank 4 axis 0 lies outside the three innermost axes; at rank 3 the same number
               // is among them and is taken.
               return Mean({1, 2, 3, 4}, {1}, {0});
             },
             code::kOuterDimension},
        Case{"MeanAxesOfRank2",
             [] {
               // The tensor holds one value, but its rank is 2, and it is the rank that is judged.
               return Mean({2, 3, 4}, {1, 1}, {1});
             },
             code::kAxesRank},
        Case{"MeanVersion3",
             [] {
               return Mean({2, 3, 4}, {}, {0}, 3);
             },
             code::kVersionNotSupported},
        Case{"Squeeze",
             [] {
               schema::SqueezeOptionsT o;
               o.squeeze_dims = {0, 1};
               return Unary(Op::SQUEEZE, {1, 1, 5, 3}, {5, 3}, 1, nullptr,
                            Options(std::move(o)));
             },
             1},
        Case{"SqueezeOfAnExtentAbove1",
             [] {
               schema::SqueezeOptionsT o;
               // Axis 2 has extent 5 and cannot be removed. The output repeats the input's shape,
               // since no shape without that axis would hold the 15 elements.
               o.squeeze_dims = {2};
               return Unary(Op::SQUEEZE, {1, 1, 5, 3}, {1, 1, 5, 3}, 1, nullptr,
                            Options(std::move(o)));
             },
             code::kMalformed},
        Case{"SqueezeRank5",
             [] {
               // Empty options name no axes, which in TensorFlow Lite removes all extents of 1 and
               // gives [5, 3]. The refusal comes from the input's rank of 5.
               return Unary(Op::SQUEEZE, {1, 1, 1, 5, 3}, {5, 3}, 1, nullptr,
                            Options(schema::SqueezeOptionsT{}));
             },
             code::kUnsupportedShape},
        Case{"StridedSlice",
             [] {
               return StridedSlice({0, 2, 0, 0}, {1, 8, 10, 8}, {1, 1, 1, 1});
             },
             1},
        Case{"StridedSliceStride2",
             [] {
               return StridedSlice({0, 2, 0, 0}, {1, 8, 10, 8}, {1, 2, 1, 1});
             },
             code::kNonUnitStride},
        Case{
            "StridedSliceEllipsis",
            [] {
              // A mask of 1 sets bit 0, the first axis. Begin, end and strides are those of the
              // accepted case.
              return StridedSlice({0, 2, 0, 0}, {1, 8, 10, 8}, {1, 1, 1, 1}, 1);
            },
            code::kStridedSliceMask},
        Case{"StridedSliceKeepingNothing",
             [] {
               // The rows begin at 8 and end at 2 with a stride of 1, so no row is kept.
               return StridedSlice({0, 8, 0, 0}, {1, 2, 10, 8}, {1, 1, 1, 1});
             },
             code::kMalformed},
        Case{"Split",
             [] {
               return Split(3, 3, {1, 8, 8, 12});
             },
             1},
        Case{"SplitAlongTheBatch",
             [] {
               return Split(0, 2, {2, 8, 8, 12});
             },
             code::kOuterDimension},
        Case{"SplitNegativeAxis",
             [] {
               return Split(-5, 1, {1, 8, 8, 12});
             },
             code::kNegativeSplitAxis},
        Case{"Prelu",
             [] {
               return Prelu({1, 1, 16});
             },
             1},
        Case{"PreluAlphaNotConstant",
             [] {
               return Prelu({1, 1, 16}, false);
             },
             code::kParameterNotConstant},
        Case{"PreluAlphaPerRow",
             [] {
               return Prelu({1, 8, 16});
             },
             code::kPreluAlphaShape},
        Case{"Greater",
             [] {
               return Binary(Op::GREATER, {1, 8, 8, 16});
             },
             code::kOperationNotSupported},
        // The MLIR road maps it; but nothing generates a SELECT layer yet.
        Case{"GreaterOnTheMlirRoad",
             [] {
               return Binary(Op::GREATER, {1, 8, 8, 16});
             },
             1, 13, false},
        Case{"SelectOnTheMlirRoad",
             [] {
               Graph g;
               // The condition is a BOOL tensor without quantization, unlike the two int8 operands
               // it chooses between.
               const int c = g.In({1, 4}, "c", TensorType::BOOL, {});
               const int x = g.In({1, 4}, "x");
               const int y = g.In({1, 4}, "y");
               const int out = g.Act({1, 4}, "out");
               g.Op(Op::SELECT, {c, x, y}, {out});
               return g.Build({out});
             },
             code::kTooLarge, 13, false},
        Case{"ExpandDims", [] { return ExpandDims(TensorType::INT32, 0); }, 1},
        Case{"ExpandDimsNegativeAxis",
             [] { return ExpandDims(TensorType::INT32, -1); },
             code::kUnsupportedRank},
        Case{"ExpandDimsFloatAxis",
             [] { return ExpandDims(TensorType::FLOAT32, 0); },
             code::kUnsupportedDataType},
        Case{"ExpandDimsThreeInputs",
             [] { return ExpandDims(TensorType::INT32, 0, 3); },
             code::kNotMapped},
        Case{"Pack",
             [] {
               return Pack({4, 5}, 2);
             },
             1},
        Case{"PackRank4",
             [] {
               return Pack({1, 2, 4, 5}, 4);
             },
             code::kUnsupportedRank},
        // The direct translation's rank rule refuses it first.
        Case{"PackAlongTheFourthAxis",
             [] {
               return Pack({2, 4, 5}, 0);
             },
             code::kOuterDimension, 13, false},
        Case{"QuantizeUint8ToInt8",
             [] { return Quantize(TensorType::UINT8, TensorType::INT8); }, 1},
        Case{"QuantizeUint8ToInt8BeforeRuntime12",
             [] { return Quantize(TensorType::UINT8, TensorType::INT8); },
             code::kQuantizeTypes, 11},
        Case{"QuantizeFloatToInt8",
             [] { return Quantize(TensorType::FLOAT32, TensorType::INT8); },
             code::kQuantizeTypes},
        Case{"Requantize",
             [] { return Quantize(TensorType::INT8, TensorType::INT8); }, 1},
        // What the layer model cannot hold stays on the CPU.
        Case{"Conv2dStride0", [] { return Conv2d(Conv(0)); }, code::kMalformed},
        Case{"DepthwiseStridedAndDilated",
             [] {
               schema::DepthwiseConv2DOptionsT o = Depthwise();
               // Stride and dilation are set together on the height; the width keeps stride 1 and
               // the default dilation.
               o.stride_h = 2;
               o.dilation_h_factor = 2;
               return DepthwiseConv(std::move(o));
             },
             code::kMalformed},
        Case{"Lstm",
             [] {
               Graph g;
               const int x = g.In({1, 4});
               const int y = g.Act({1, 4}, "out");
               // A single input is far from the list an LSTM node needs, so the count is refused
               // before the kernel type is looked at.
               g.Op(Op::LSTM, {x}, {y});
               return g.Build({y});
             },
             code::kNotMapped},
        Case{"DepthwiseMultiplier0", [] { return DepthwiseConv(Depthwise(0)); },
             code::kMalformed},
        Case{"AveragePoolFilter0",
             [] { return Pooling(Op::AVERAGE_POOL_2D, Pool(0, 1)); },
             code::kMalformed},
        Case{"InputOfScale0",
             [] {
               Graph g;
               const int x = g.In({1, 8}, "in", TensorType::INT8, Q(0.0f, 0));
               const int y = g.Act({1, 8}, "out");
               g.Op(Op::RELU, {x}, {y});
               return g.Build({y});
             },
             code::kMalformed},
        Case{"ReshapeToAShapeComputedAtRunTime",
             [] {
               Graph g;
               const int x = g.In({1, 4, 4, 3});
               // An INT32 tensor that is not a constant, so the target shape is unknown when the
               // node is selected, although the output tensor does declare one.
               const int shape =
                   g.In({3}, "shape", TensorType::INT32, Quantization());
               const int y = g.Act({4, 4, 3}, "out");
               g.Op(Op::RESHAPE, {x, shape}, {y});
               return g.Build({y});
             },
             code::kUnsupportedDataType},
        Case{
            "Uint8ZeroPointOutOfRange",
            [] {
              Graph g;
              // A uint8 zero point must lie in 0 to 255; 300 does not fit the type.
              const int x = g.In({1, 8}, "in", TensorType::UINT8, Q(0.5f, 300));
              const int y = g.Act({1, 8}, "out", TensorType::UINT8);
              g.Op(Op::RELU, {x}, {y});
              return g.Build({y});
            },
            code::kMalformed},
        Case{"InputWithoutQuantization",
             [] {
               Graph g;
               // Missing quantization on an input gives kMalformed, while on the output it gives
               // kUnsupportedDataType, as the second table checks. The node-level rule catches the
               // output; the input passes it and is stopped later.
               const int x =
                   g.In({1, 8}, "in", TensorType::INT8, Quantization());
               const int y = g.Act({1, 8}, "out");
               g.Op(Op::TANH, {x}, {y});
               return g.Build({y});
             },
             code::kMalformed},
        Case{"Int16FilterWithAZeroPoint",
             [] {
               Graph g;
               const int x = g.In({1, 4, 4, 2});
               // Four INT16 elements take 8 bytes. What matters is the zero point of 3, since
               // INT16 data in TensorFlow Lite is symmetric and has zero point 0.
               const int w = g.Const({2, 1, 1, 2}, std::vector<uint8_t>(8, 0),
                                     "filter", TensorType::INT16, Q(0.5f, 3));
               const int y = g.Act({1, 4, 4, 2}, "out");
               g.Op(Op::CONV_2D, {x, w, tflite::kOptionalTensor}, {y},
                    Options(Conv()));
               return g.Build({y});
             },
             code::kMalformed}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Limits, settings and refusals of the rules, each at its edge.
INSTANTIATE_TEST_SUITE_P(
    Limits, OperatorRuleTest,
    ::testing::Values(
        // A batch of 2 makes the data three-dimensional: no limit of
        // two-dimensional data applies.
        Case{"ThreeDimensionalOutputPastTheLimit",
             [] {
               // 2 x 50000 x 4 is 400000 bytes, more than the 393216 allowed for two-dimensional
               // data, and still taken.
               return Relu({2, 50000, 4});
             },
             1},
        Case{"ReshapeOfABatch",
             [] {
               // Both shapes hold 96 elements and keep the batch of 2. The same model is taken in
               // the next case, where the setting alone differs.
               return Unary(Op::RESHAPE, {2, 4, 4, 3}, {2, 16, 3});
             },
             code::kUnsupportedRank},
        Case{"ReshapeOfABatchWhereBatchesAreAllowed",
             [] {
               return Unary(Op::RESHAPE, {2, 4, 4, 3}, {2, 16, 3});
             },
             1, 13, true, 0, BatchesAllowed},
        Case{"ReluOfABatchWhereBatchesAreAllowed",
             [] {
               return Relu({2, 4, 4, 3});
             },
             code::kUnsupportedRank, 13, true, 0, BatchesAllowed},
        Case{"Int32OutputInProfileThree",
             [] {
               return Relu({1, 8}, TensorType::INT32);
             },
             code::kUnsupportedDataType, 13, false, 0, ProfileThree},
        Case{"OutputWithoutQuantization",
             [] {
               return Relu({1, 8}, TensorType::INT8, Quantization());
             },
             code::kUnsupportedDataType},
        Case{"OutputOfAnotherTypeThanThePartitions",
             [] { return AfterAUint8Node(false); }, code::kUnsupportedDataType,
             13, true, 1},
        // A QUANTIZE to int8 joins a partition of int8 only.
        Case{"QuantizeToInt8InAUint8Partition",
             [] { return AfterAUint8Node(false); }, code::kQuantizeTypes, 13,
             false, 2, ProfileThree},
        // Reading a selected int8 node, a QUANTIZE to uint8 leaves the
        // partition.
        Case{
            "QuantizeOfASelectedInt8Node",
            [] {
              Graph g;
              const int x = g.In({1, 4});
              const int a = g.Act({1, 4}, "a");
              const int q = g.Act({1, 4}, "q", TensorType::UINT8, Q(0.5f, 128));
              // Node 0 is selected first and writes the tensor that node 1, the one checked,
              // reads.
              g.Op(Op::RELU, {x}, {a});
              g.Op(Op::QUANTIZE, {a}, {q});
              return g.Build({q});
            },
            1, 13, true, 1},
        Case{"QuantizeOfASelectedInt8NodeInAUint8Partition",
             [] { return AfterAUint8Node(true); }, code::kQuantizeTypes, 13,
             false, 2, ProfileThree},
        Case{"ConcatenationVersion3",
             [] {
               Graph g;
               const int a = g.In({1, 8, 8, 16}, "a");
               const int b = g.In({1, 8, 8, 4}, "b");
               const int y = g.Act({1, 8, 8, 20}, "out");
               schema::ConcatenationOptionsT o;
               o.axis = 3;
               g.Op(Op::CONCATENATION, {a, b}, {y}, Options(std::move(o)), 3);
               return g.Build({y});
             },
             code::kVersionNotSupported},
        Case{"ConcatenationOfAConstantFirstInput",
             [] {
               Graph g;
               // The constant comes first here, while Concatenation() places it second; the place
               // in the input list is what this case changes.
               const int a = g.Filled({1, 8, 8, 16}, 0, "a");
               const int b = g.In({1, 8, 8, 4}, "b");
               const int y = g.Act({1, 8, 8, 20}, "out");
               schema::ConcatenationOptionsT o;
               o.axis = 3;
               g.Op(Op::CONCATENATION, {a, b}, {y}, Options(std::move(o)));
               return g.Build({y});
             },
             code::kUnsupportedDataType},
        Case{"PadVersion3",
             [] {
               return Unary(Op::PAD, {1, 4, 4, 3}, {1, 6, 8, 3}, 3,
                            Ints({4, 2}, {0, 0, 1, 1, 2, 2, 0, 0}));
             },
             code::kVersionNotSupported},
        Case{"PackVersion3",
             [] {
               Graph g;
               const int a = g.In({4, 5}, "a");
               const int b = g.In({4, 5}, "b");
               const int y = g.Act({4, 5, 2}, "out");
               schema::PackOptionsT o;
               o.values_count = 2;
               o.axis = 2;
               g.Op(Op::PACK, {a, b}, {y}, Options(std::move(o)), 3);
               return g.Build({y});
             },
             code::kVersionNotSupported},
        // On the direct road the rank-5 output is refused first.
        Case{"PackRank4OnTheMlirRoad",
             [] {
               return Pack({1, 2, 4, 5}, 4);
             },
             code::kUnsupportedRank, 13, false},
        Case{"PreluVersion2",
             [] {
               return Unary(Op::PRELU, {1, 8, 8, 16}, {1, 8, 8, 16}, 2,
                            [](Graph& g) {
                              // Supplies the alpha shape that is taken at version 1, so the
                              // version is the only reason left for a refusal. Prelu() has no
                              // version parameter.
                              return std::vector<int32_t>{
                                  g.Filled({1, 1, 16}, 3, "alpha")};
                            });
             },
             code::kVersionNotSupported},
        Case{"PreluAlphaOfTwoRows",
             [] {
               return Prelu({2, 1, 16});
             },
             code::kPreluAlphaShape},
        Case{"QuantizeVersion3",
             [] {
               Graph g;
               // The pair uint8 to int8 is taken at version 1 under the same runtime, which leaves
               // version 3 as the cause.
               const int x = g.In({1, 4}, "in", TensorType::UINT8, Q());
               const int y = g.Act({1, 4}, "out");
               g.Op(Op::QUANTIZE, {x}, {y}, {}, 3);
               return g.Build({y});
             },
             code::kVersionNotSupported},
        Case{"SplitVersion4",
             [] {
               Graph g;
               const int a = g.I32({}, {3}, "axis");
               const int x = g.In({1, 8, 8, 12});
               const int y = g.Act({1, 8, 8, 12}, "out0");
               schema::SplitOptionsT o;
               o.num_splits = 1;
               g.Op(Op::SPLIT, {a, x}, {y}, Options(std::move(o)), 4);
               return g.Build({y});
             },
             code::kVersionNotSupported},
        Case{"SplitAlongTheLastAxisCountedFromTheEnd",
             [] {
               return Split(-1, 3, {1, 8, 8, 12});
             },
             1},
        // Axis 0 of a rank-3 tensor is among the innermost three, but it
        // is the outermost.
        Case{"SplitAlongTheOutermostOfThree",
             [] {
               return Split(0, 2, {4, 8, 12});
             },
             code::kOuterDimension},
        Case{"SqueezeVersion2",
             [] {
               schema::SqueezeOptionsT o;
               o.squeeze_dims = {0, 1};
               return Unary(Op::SQUEEZE, {1, 1, 5, 3}, {5, 3}, 2, nullptr,
                            Options(std::move(o)));
             },
             code::kVersionNotSupported},
        Case{"StridedSliceVersion3",
             [] {
               Graph g;
               const int x = g.In({1, 10, 10, 8});
               const int b = g.I32({4}, {0, 2, 0, 0}, "begin");
               const int e = g.I32({4}, {1, 8, 10, 8}, "end");
               const int s = g.I32({4}, {1, 1, 1, 1}, "strides");
               const int y = g.Act({1, 6, 10, 8}, "out");
               g.Op(Op::STRIDED_SLICE, {x, b, e, s}, {y},
                    Options(schema::StridedSliceOptionsT{}), 3);
               return g.Build({y});
             },
             code::kVersionNotSupported},
        Case{
            "StridedSliceNewAxis",
            [] {
              Graph g;
              const int x = g.In({1, 10, 10, 8});
              const int b = g.I32({4}, {0, 2, 0, 0}, "begin");
              const int e = g.I32({4}, {1, 8, 10, 8}, "end");
              const int s = g.I32({4}, {1, 1, 1, 1}, "strides");
              const int y = g.Act({1, 6, 10, 8}, "out");
              schema::StridedSliceOptionsT o;
              // A mask of 2 sets bit 1, the second axis.
              o.new_axis_mask = 2;
              g.Op(Op::STRIDED_SLICE, {x, b, e, s}, {y}, Options(std::move(o)));
              return g.Build({y});
            },
            code::kStridedSliceMask},
        Case{"StridedSliceStridesOfRank2",
             [] {
               Graph g;
               const int x = g.In({1, 10, 10, 8});
               const int b = g.I32({4}, {0, 2, 0, 0}, "begin");
               const int e = g.I32({4}, {1, 8, 10, 8}, "end");
               // Four strides of 1 as in the accepted case, but in a tensor of shape [1, 4]
               // instead of a plain vector of 4.
               const int s = g.I32({1, 4}, {1, 1, 1, 1}, "strides");
               const int y = g.Act({1, 6, 10, 8}, "out");
               g.Op(Op::STRIDED_SLICE, {x, b, e, s}, {y},
                    Options(schema::StridedSliceOptionsT{}));
               return g.Build({y});
             },
             code::kUnsupportedShape},
        Case{"ExpandDimsInt64Axis",
             [] {
               Graph g;
               const int x = g.In({5, 3});
               // Eight zero bytes are one INT64 value, axis 0. Both integer widths are accepted
               // for the axis, unlike FLOAT32.
               const int a = g.Const({1}, std::vector<uint8_t>(8, 0), "axis",
                                     TensorType::INT64, Quantization());
               const int y = g.Act({1, 5, 3}, "out");
               g.Op(Op::EXPAND_DIMS, {x, a}, {y});
               return g.Build({y});
             },
             1},
        Case{"Conv2dBiasNotConstant",
             [] {
               Graph g;
               const int x = g.In({1, 8, 8, 4});
               const int filter = g.Filled({8, 3, 3, 4}, 1, "filter");
               // The filter stays constant so that the bias alone can cause the refusal.
               const int bias = g.In({8}, "bias", TensorType::INT32);
               const int y = g.Act({1, 8, 8, 8}, "out");
               g.Op(Op::CONV_2D, {x, filter, bias}, {y}, Options(Conv()));
               return g.Build({y});
             },
             code::kParameterNotConstant},
        Case{"DepthwiseConv2dFilterNotConstant",
             [] {
               Graph g;
               const int x = g.In({1, 8, 8, 4});
               const int filter = g.In({1, 3, 3, 4}, "filter");
               const int y = g.Act({1, 8, 8, 4}, "out");
               // With the bias absent, the filter is the only parameter left that could be
               // non-constant.
               g.Op(Op::DEPTHWISE_CONV_2D, {x, filter, tflite::kOptionalTensor},
                    {y}, Options(Depthwise()));
               return g.Build({y});
             },
             code::kParameterNotConstant},
        Case{"FullyConnectedBiasNotConstant",
             [] {
               Graph g;
               const int x = g.In({1, 16});
               const int w = g.Filled({10, 16}, 1, "weights");
               const int bias = g.In({10}, "bias", TensorType::INT32);
               const int y = g.Act({1, 10}, "out");
               g.Op(Op::FULLY_CONNECTED, {x, w, bias}, {y},
                    Options(schema::FullyConnectedOptionsT{}));
               return g.Build({y});
             },
             code::kParameterNotConstant},
        Case{"TransposeConvFilterNotConstant",
             [] {
               Graph g;
               // TRANSPOSE_CONV takes the output shape first, then the filter and the data last.
               // At stride 2 the 4 x 4 input grows to the 8 x 8 named here; the filter's extents
               // are output depth 4, height 3, width 3 and input depth 2.
               const int shape = g.I32({4}, {1, 8, 8, 4}, "shape");
               const int filter = g.In({4, 3, 3, 2}, "filter");
               const int x = g.In({1, 4, 4, 2}, "x");
               const int y = g.Act({1, 8, 8, 4}, "out");
               schema::TransposeConvOptionsT o;
               o.stride_w = o.stride_h = 2;
               g.Op(Op::TRANSPOSE_CONV, {shape, filter, x}, {y},
                    Options(std::move(o)));
               return g.Build({y});
             },
             code::kParameterNotConstant},
        Case{"SoftmaxPast16000BytesInProfileThree",
             [] { return Softmax(16001); }, 1, 13, false, 0, ProfileThree},
        // SAME windows of 2 x 13 over 2 x 13: sizes 1..2 times 7..13,
        // whose least common multiple is 102960 times the smallest.
        Case{"AveragePoolPastTheRatioLimit",
             [] {
               // The smallest window has 1 x 7 = 7 elements. The least common multiple of 7 to 13
               // is 360360; the windows of two rows, 16 among them, double it to 720720, and
               // 720720 / 7 = 102960.
               Graph g;
               const int x = g.In({1, 2, 13, 4});
               const int y = g.Act({1, 2, 13, 4}, "out");
               schema::Pool2DOptionsT o;
               o.filter_height = 2;
               o.filter_width = 13;
               o.stride_h = o.stride_w = 1;
               o.padding = schema::Padding::SAME;
               g.Op(Op::AVERAGE_POOL_2D, {x}, {y}, Options(std::move(o)));
               return g.Build({y});
             },
             code::kPoolingWindowRatio},
        // Footprints of reshapes that change the innermost extents: the
        // input's rows by 4 columns, the larger of both sides' rows, the
        // output's rows by 4 columns; at most 196608.
        Case{"ReshapeAtTheFootprintLimit",
             [] {
               // Both sides hold 147456 elements, below 196608, so the limit is not a plain
               // element count.
               return Unary(Op::RESHAPE, {3, 384, 128}, {9216, 16});
             },
             1},
        Case{"ReshapeJustPastTheFootprintLimit",
             [] {
               // With 143104 elements this is smaller than the accepted case before it and is
               // refused all the same: the split into rows decides, not the total.
               return Unary(Op::RESHAPE, {2, 559, 128}, {8944, 16});
             },
             code::kTooLarge},
        // Only the third-innermost extent changes.
        Case{"ReshapeOfTheThirdExtentPastTheFootprintLimit",
             [] {
               // Both sides hold 786432 elements, and the two innermost extents stay 256.
               return Unary(Op::RESHAPE, {1, 12, 256, 256}, {2, 6, 256, 256});
             },
             code::kTooLarge, 13, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Half of 4 x 196608 is 393216. Depth 3 counts as 4, so 98305 rows take 393220 bytes and 98304
// take exactly 393216. With an unpadded depth both would fit, so the pair also checks the
// rounding.
TEST(NodeSupportTest, TwoDimensionalOutputsFitHalfTheTilesMemory) {
  // 4 tiles of 196608 bytes: at most 393216 bytes, the depth rounded up to
  // a multiple of 4. Past it the node itself is refused ("f"); at it, the
  // operator's own rule decides ("o" or "x").
  EXPECT_EQ(test_graphs::Select(Relu({98305, 3})).log.node_trace(), "f");
  // Asserts only that the node-level rule lets the node through; whether the operator's rule then
  // takes it is left open.
  EXPECT_NE(test_graphs::Select(Relu({98304, 3})).log.node_trace(), "f");
  EXPECT_NE(test_graphs::Select(Relu({2, 50000, 4})).log.node_trace(), "f");
}

TEST(AveragePoolingWindowRatioTest, ValidCountsOfSamePadding) {
  // 3x3 windows with SAME padding over 4x4: edge windows hold 2 rows or
  // columns, inner ones 3, so the sizes are 4, 6 and 9: lcm 36 over 4.
  Graph g;
  const int x = g.In({1, 4, 4, 1});
  const int y = g.Act({1, 4, 4, 1}, "out");
  g.Op(Op::AVERAGE_POOL_2D, {x}, {y},
       Options(Pool(3, 1, schema::Padding::SAME)));
  // Must outlive the checks below, which use the interpreter's context and its node by reference.
  auto loaded = tflite::testing::Load(g.Build({y}));
  ConverterState state(test_graphs::DirectSettings(), 13);
  // A node names its tensors by index, so the state needs the context those indices refer to
  // before the ratio can look up the input's shape and the output's.
  state.set_context(loaded->interpreter->primary_subgraph().context());
  EXPECT_EQ(AveragePoolingWindowRatio(
                state, loaded->interpreter->node_and_registration(0)->first),
            9);
}

}  // namespace
}  // namespace korvex::frontend
