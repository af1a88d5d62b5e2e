/*
 * Works out, operator by operator, the output shape a node's input shapes and options imply and
 * compares it with the shape the model declares. CheckDeclaredShapes at the end picks the check by
 * operator code; the helpers at the top read the dims, count elements and compare, and convolution
 * and pooling share one window calculation built on WindowOutputExtent. A tensor that a check
 * needs and does not find makes the node malformed. Nothing is stored between calls: each check
 * reads the state and the node and returns a support code.
 */
#include "frontend/declared_shapes.h"

#include <algorithm>
#include <vector>

#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/slice_spec.h"
#include "frontend/support_rules.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
namespace schema = tflite::schema;
using Dims = std::vector<int64_t>;
using Op = schema::BuiltinOperator;
using tflite::Node;
using tflite::Tensor;

// Widens the dims to 64 bits, so the products and sums the checks build from them are not taken in
// a narrower type.
Dims DimsOf(const Tensor& tensor) {
  return Dims(tensor.dims.begin(), tensor.dims.end());
}

int64_t Elements(const Dims& dims) {
  // Starting at 1 makes a scalar (no dims) count as one element, while an extent of 0 makes the
  // whole count 0; [1, 4, 6] gives 24.
  int64_t count = 1;
  for (int64_t d : dims) count *= d;
  return count;
}

// The declared output `i` is `expected`.
bool OutputIs(const ConverterState& state, const Node& node, int i,
              const Dims& expected) {
  const Tensor* output = state.output(node, i);
  // The vectors compare by length as well as by value, so [4] does not match [1, 4] although both
  // hold four elements.
  return output != nullptr && DimsOf(*output) == expected;
}

bool SameAsInput(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  return input != nullptr && OutputIs(state, node, 0, DimsOf(*input));
}

// For operators that only relabel the extents: [1, 4, 6] may become [1, 24] or [4, 6], but not [1,
// 25].
bool SameElementCount(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* output = state.output(node, 0);
  return input != nullptr && output != nullptr &&
         Elements(DimsOf(*input)) == Elements(DimsOf(*output));
}

// [batch, height, width, channels] of a windowed layer's input and output.
struct Window {
  // The callers fill this struct with a plain brace list, so the order of the fields matters:
  // height before width in each pair, filter, stride, then dilation. Swapping two fields would
  // still compile and would mix up the values. Operators without a dilation option pass 1.
  int64_t filter_h, filter_w, stride_h, stride_w, dilation_h, dilation_w;
  schema::Padding padding;
};

// The output of `window` over the 4-D `input` with `channels` output
// channels; nothing when no window position fits.
std::optional<Dims> WindowOutput(const Dims& input, const Window& window,
                                 int64_t channels) {
  // Extents 1 and 2 are read as height and width below, so any other rank has to leave here.
  if (input.size() != 4) return std::nullopt;
  const bool same = window.padding == schema::Padding::SAME;
  const std::optional<int64_t> height = WindowOutputExtent(
      input[1], window.filter_h, window.stride_h, window.dilation_h, same);
  const std::optional<int64_t> width = WindowOutputExtent(
      input[2], window.filter_w, window.stride_w, window.dilation_w, same);
  if (!height || !width) return std::nullopt;
  // The batch passes through unchanged; the channel count is the caller's, since it depends on the
  // operator and not on the window.
  return Dims{input[0], *height, *width, channels};
}

int32_t CheckWindowed(const ConverterState& state, const Node& node,
                      const Window& window, int64_t channels) {
  const Tensor* input = state.input(node, 0);
  if (input == nullptr) return code::kMalformed;
  const std::optional<Dims> expected =
      WindowOutput(DimsOf(*input), window, channels);
  // A window that fits nowhere counts as a mismatch too, since no declared output could then be
  // right.
  return expected && OutputIs(state, node, 0, *expected) ? code::kSupported
                                                         : code::kMalformed;
}

int32_t CheckConv2d(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* filter = state.input(node, 1);
  if (input == nullptr || filter == nullptr || input->rank() != 4 ||
      filter->rank() != 4) {
    return code::kMalformed;
  }
  const int64_t channels = input->dims[3];
  const int64_t filter_channels = filter->dims[3];
  // The filter is laid out [output channels, height, width, input channels]. With 4 input
  // channels, a filter of 2 leaves no remainder and is reported as grouped; with 2 input channels,
  // a filter of 3 leaves 2 and is malformed. Testing filter_channels > 0 first keeps the remainder
  // from dividing by zero.
  if (filter_channels != channels) {
    // TensorFlow Lite runs a filter over a whole multiple of its channels
    // as a grouped convolution.
    return filter_channels > 0 && channels % filter_channels == 0
               ? code::kUnsupportedShape
               : code::kMalformed;
  }
  const auto& o = node.BuiltinOptionsOrDefault<schema::Conv2DOptions>();
  return CheckWindowed(
      state, node,
      {filter->dims[1], filter->dims[2], o.stride_h(), o.stride_w(),
       o.dilation_h_factor(), o.dilation_w_factor(), o.padding()},
      filter->dims[0]);
}

int32_t CheckDepthwiseConv2d(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* filter = state.input(node, 1);
  if (input == nullptr || filter == nullptr || input->rank() != 4 ||
      filter->rank() != 4) {
    return code::kMalformed;
  }
  const auto& o =
      node.BuiltinOptionsOrDefault<schema::DepthwiseConv2DOptions>();
  // Every input channel gives depth_multiplier output channels, one filter
  // channel each.
  const int64_t channels = int64_t{input->dims[3]} * o.depth_multiplier();
  if (filter->dims[3] != channels) return code::kMalformed;
  return CheckWindowed(
      state, node,
      {filter->dims[1], filter->dims[2], o.stride_h(), o.stride_w(),
       o.dilation_h_factor(), o.dilation_w_factor(), o.padding()},
      channels);
}

// The output size is input 0; the output is the input a convolution of the
// same window would shrink back to the data (input 2).
int32_t CheckTransposeConv(const ConverterState& state, const Node& node) {
  const Tensor* output_shape = state.input(node, 0);
  const Tensor* filter = state.input(node, 1);
  const Tensor* data = state.input(node, 2);
  const Tensor* output = state.output(node, 0);
  if (output_shape == nullptr || filter == nullptr || data == nullptr ||
      output == nullptr || filter->rank() != 4 || data->rank() != 4 ||
      output->rank() != 4) {
    return code::kMalformed;
  }
  // A size known only at run time cannot be compared here; the window check further down still
  // ties the declared output to the data.
  if (output_shape->is_constant()) {
    const std::vector<int32_t> values = TensorDataToIntVector(*output_shape);
    // This form of std::equal takes both ends, so a size input with fewer or more than four values
    // fails instead of being read past its end.
    if (!std::equal(values.begin(), values.end(), output->dims.begin(),
                    output->dims.end())) {
      return code::kMalformed;
    }
  }
  // The filter's first extent belongs to the output and its last to the data, so these two channel
  // counts are checked apart from the window.
  if (filter->dims[0] != output->dims[3] || filter->dims[3] != data->dims[3] ||
      data->dims[0] != output->dims[0]) {
    return code::kMalformed;
  }
  const auto& o = node.BuiltinOptionsOrDefault<schema::TransposeConvOptions>();
  // The check runs from output to data because one data extent can come from several outputs: with
  // SAME padding and stride 2, outputs of 3 and of 4 both shrink to 2, as (3 + 1) / 2 and (4 + 1)
  // / 2 show. Computing a single expected output from the data would refuse one of them.
  const std::optional<Dims> shrunk =
      WindowOutput(DimsOf(*output),
                   {filter->dims[1], filter->dims[2], o.stride_h(),
                    o.stride_w(), 1, 1, o.padding()},
                   data->dims[3]);
  return shrunk && *shrunk == DimsOf(*data) ? code::kSupported
                                            : code::kMalformed;
}

int32_t CheckPooling(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  if (input == nullptr || input->rank() != 4) return code::kMalformed;
  const auto& o = node.BuiltinOptionsOrDefault<schema::Pool2DOptions>();
  // Pooling has no filter tensor: the window comes from the options alone, and the channel count
  // of the input must reappear in the output.
  return CheckWindowed(state, node,
                       {o.filter_height(), o.filter_width(), o.stride_h(),
                        o.stride_w(), 1, 1, o.padding()},
                       input->dims[3]);
}

// The input is read as rows of the weights' width; each row gives one row
// of units.
int32_t CheckFullyConnected(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* weights = state.input(node, 1);
  const Tensor* output = state.output(node, 0);
  if (input == nullptr || weights == nullptr || output == nullptr ||
      weights->rank() != 2 || output->rank() == 0) {
    return code::kMalformed;
  }
  const int64_t units = weights->dims[0];
  const int64_t depth = weights->dims[1];
  const int64_t elements = Elements(DimsOf(*input));
  // The depth test comes first because it guards the remainder and the division below. The input's
  // own rank does not matter, only that its elements fill whole rows.
  if (depth < 1 || elements % depth != 0) return code::kMalformed;
  // With weights [3, 4], an input of [2, 4] has 8 / 4 = 2 rows and needs 6 output elements. Only
  // the last extent and the count are compared, so [2, 3] and [1, 2, 3] both pass. The rank test
  // above ensures that back() has an extent to read.
  const bool agree = output->dims.back() == units &&
                     Elements(DimsOf(*output)) == elements / depth * units;
  return agree ? code::kSupported : code::kMalformed;
}

// Both inputs broadcast against each other from the innermost extent.
int32_t CheckBroadcast(const ConverterState& state, const Node& node) {
  const Tensor* a = state.input(node, 0);
  const Tensor* b = state.input(node, 1);
  if (a == nullptr || b == nullptr) return code::kMalformed;
  const size_t rank = std::max(a->dims.size(), b->dims.size());
  Dims expected(rank);
  for (size_t k = 0; k < rank; ++k) {
    // k counts from the innermost extent, and the shorter shape is read as if padded with 1 on the
    // outside. [1, 4, 1, 3] and [5, 1] pair up as 3 with 1, 1 with 5, 4 with 1 and 1 with 1,
    // giving [1, 4, 5, 3].
    const int64_t ea = k < a->dims.size() ? a->dims[a->dims.size() - 1 - k] : 1;
    const int64_t eb = k < b->dims.size() ? b->dims[b->dims.size() - 1 - k] : 1;
    if (ea != eb && ea != 1 && eb != 1) return code::kMalformed;
    // Taking the other side when one is 1, rather than the larger of the two, keeps an extent of 0
    // against 1 at 0.
    expected[rank - 1 - k] = ea == 1 ? eb : ea;
  }
  return OutputIs(state, node, 0, expected) ? code::kSupported
                                            : code::kMalformed;
}

// Each extent of the input times its constant int32 multiple.
int32_t CheckTile(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* multiples = state.input(node, 1);
  if (input == nullptr || multiples == nullptr) return code::kMalformed;
  // Multiples that are not constant int32 data give no shape to compare with, so the node passes
  // here without a look at its output.
  if (!multiples->is_constant() ||
      multiples->type != schema::TensorType::INT32) {
    return code::kSupported;
  }
  const std::vector<int32_t> m = TensorDataToIntVector(*multiples);
  if (m.size() != input->dims.size()) return code::kMalformed;
  Dims expected = DimsOf(*input);
  for (size_t k = 0; k < m.size(); ++k) {
    // Every axis needs a multiple of at least 1; a 0 or a negative value would give an empty or
    // meaningless extent. [1, 4, 4, 2] by [1, 2, 1, 1] becomes [1, 8, 4, 2].
    if (m[k] < 1) return code::kMalformed;
    expected[k] *= m[k];
  }
  return OutputIs(state, node, 0, expected) ? code::kSupported
                                            : code::kMalformed;
}

int32_t CheckConcatenation(const ConverterState& state, const Node& node) {
  const Tensor* first = state.input(node, 0);
  if (first == nullptr) return code::kMalformed;
  const int32_t rank = first->rank();
  int32_t axis =
      node.BuiltinOptionsOrDefault<schema::ConcatenationOptions>().axis();
  // A negative axis counts from the end, so -1 with rank 3 is 2. The range test after it also
  // turns away a scalar, which has no axis to join along, before expected[axis] is written.
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return code::kMalformed;
  Dims expected = DimsOf(*first);
  // Cleared because the loop starts at input 0 and adds the first input's extent again; without
  // this it would count twice.
  expected[axis] = 0;
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const Tensor* input = state.input(node, static_cast<int>(i));
    if (input == nullptr || input->rank() != rank) return code::kMalformed;
    for (int32_t d = 0; d < rank; ++d) {
      // Off the axis, every input must match the first one; along it the extents may differ and
      // are summed, as 3 and 5 give 8.
      if (d != axis && input->dims[d] != first->dims[d]) {
        return code::kMalformed;
      }
    }
    expected[axis] += input->dims[axis];
  }
  return OutputIs(state, node, 0, expected) ? code::kSupported
                                            : code::kMalformed;
}

int32_t CheckPad(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* paddings = state.input(node, 1);
  if (input == nullptr || paddings == nullptr) return code::kMalformed;
  const std::vector<int32_t> values = TensorDataToIntVector(*paddings);
  // The paddings are a flat list of pairs, before and after, one pair for each axis, so the length
  // must be twice the rank for the indexing below to stay in range.
  if (values.size() != 2 * input->dims.size()) return code::kMalformed;
  Dims expected = DimsOf(*input);
  for (size_t d = 0; d < expected.size(); ++d) {
    // Widening the first value makes the whole sum 64-bit, so two large int32 paddings cannot
    // overflow. [1, 3, 3] with the pairs (0, 0), (1, 2), (0, 1) gives [1, 6, 4].
    expected[d] += int64_t{values[2 * d]} + values[2 * d + 1];
  }
  return OutputIs(state, node, 0, expected) ? code::kSupported
                                            : code::kMalformed;
}

// The reduced axes become 1 (keep_dims) or go; a repeated axis counts once.
// Without keep_dims only the element count must agree: the data is laid out
// alike whether the reduced axes are kept as 1 or dropped.
int32_t CheckReduction(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* axes = state.input(node, 1);
  if (input == nullptr || axes == nullptr) return code::kMalformed;
  const int32_t rank = input->rank();
  // One flag per input axis, set after negative axes are resolved, so that -1 and 2 mark the same
  // axis of a rank 3 input.
  std::vector<bool> reduced(rank, false);
  for (int32_t axis : TensorDataToIntVector(*axes)) {
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) return code::kMalformed;
    reduced[axis] = true;
  }
  const bool keep_dims =
      node.BuiltinOptionsOrDefault<schema::ReducerOptions>().keep_dims();
  // Reducing axis 1 of [2, 3, 4] gives [2, 1, 4] with keep_dims, which the output must match
  // exactly. Without it the result is [2, 4], and any output of 8 elements passes.
  Dims expected;
  for (int32_t d = 0; d < rank; ++d) {
    if (!reduced[d]) {
      expected.push_back(input->dims[d]);
    } else if (keep_dims) {
      expected.push_back(1);
    }
  }
  if (keep_dims) {
    return OutputIs(state, node, 0, expected) ? code::kSupported
                                              : code::kMalformed;
  }
  const Tensor* output = state.output(node, 0);
  return output != nullptr && Elements(DimsOf(*output)) == Elements(expected)
             ? code::kSupported
             : code::kMalformed;
}

// What each axis keeps, from the operator's own bounds (which its support
// rule has checked for being constant and complete).
int32_t CheckSlice(const ConverterState& state, const Node& node,
                   const SliceSpec& bounds) {
  const Tensor* output = state.output(node, 0);
  if (output == nullptr) return code::kMalformed;
  // Starts from the element count of the whole input and replaces one axis's extent at a time with
  // the size kept on it.
  int64_t kept = Elements(Dims(bounds.extents.begin(), bounds.extents.end()));
  for (const SliceRange& range : SlicedAxes(bounds)) {
    const int64_t extent = bounds.extents[range.axis];
    // An empty range has no valid output here, and an extent of 0 must not reach the division.
    if (range.size < 1 || extent < 1) return code::kMalformed;
    // Dividing before multiplying keeps the value small, and the division is exact while the
    // axis's full extent is still a factor of kept. Taking 2 of 4 on axis 1 of [1, 4] gives 4 / 4
    // * 2 = 2.
    kept = kept / extent * range.size;
  }
  // Only the count is compared, so an output that leaves out an axis of size 1 passes as well.
  return Elements(DimsOf(*output)) == kept ? code::kSupported
                                           : code::kMalformed;
}

int32_t CheckSplit(const ConverterState& state, const Node& node) {
  const Tensor* axis_tensor = state.input(node, 0);
  const Tensor* data = state.input(node, 1);
  if (axis_tensor == nullptr || data == nullptr) return code::kMalformed;
  // SPLIT takes the axis as input 0 and the data as input 1. The list may come back empty, so it
  // is tested before values[0] is read, and splits below 1 are refused before they are used as a
  // divisor.
  const std::vector<int32_t> values = TensorDataToIntVector(*axis_tensor);
  const int32_t splits =
      node.BuiltinOptionsOrDefault<schema::SplitOptions>().num_splits();
  if (values.empty() || splits < 1) return code::kMalformed;
  int32_t axis = values[0];
  if (axis < 0) axis += data->rank();
  if (axis < 0 || axis >= data->rank() || data->dims[axis] % splits != 0) {
    return code::kMalformed;
  }
  Dims expected = DimsOf(*data);
  expected[axis] /= splits;
  // All parts are equal, so one expected shape serves each output, and the first output that
  // differs fails the node.
  for (size_t i = 0; i < node.outputs.size(); ++i) {
    if (!OutputIs(state, node, static_cast<int>(i), expected)) {
      return code::kMalformed;
    }
  }
  return code::kSupported;
}

int32_t CheckPack(const ConverterState& state, const Node& node) {
  const Tensor* first = state.input(node, 0);
  if (first == nullptr) return code::kMalformed;
  const int32_t axis =
      PackAxis(first->rank(),
               node.BuiltinOptionsOrDefault<schema::PackOptions>().axis());
  // The axis may equal the rank, unlike in the other checks: packing adds a dimension, and it can
  // go after the last one.
  if (axis < 0 || axis > first->rank()) return code::kMalformed;
  Dims expected = DimsOf(*first);
  // Three inputs of [4, 2] packed on axis 1 give [4, 3, 2].
  expected.insert(expected.begin() + axis,
                  static_cast<int64_t>(node.inputs.size()));
  return OutputIs(state, node, 0, expected) ? code::kSupported
                                            : code::kMalformed;
}

int32_t CheckSpaceToDepth(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  if (input == nullptr || input->rank() != 4) return code::kMalformed;
  const int64_t block =
      node.BuiltinOptionsOrDefault<schema::SpaceToDepthOptions>().block_size();
  // Height and width must divide evenly into blocks. With a block of 2, [1, 4, 4, 2] becomes [1,
  // 2, 2, 8]: each side shrinks by the block and the channels grow by its square, so no element is
  // lost.
  if (block < 1 || input->dims[1] % block != 0 || input->dims[2] % block != 0) {
    return code::kMalformed;
  }
  return OutputIs(state, node, 0,
                  {input->dims[0], input->dims[1] / block,
                   input->dims[2] / block, input->dims[3] * block * block})
             ? code::kSupported
             : code::kMalformed;
}

// [batch, height, width, channels] with the height and width of the size
// input when it is constant.
int32_t CheckResize(const ConverterState& state, const Node& node) {
  const Tensor* input = state.input(node, 0);
  const Tensor* size = state.input(node, 1);
  const Tensor* output = state.output(node, 0);
  // The ranks are tested before the extents in the same condition, since dims[3] exists only once
  // the rank is known to be 4.
  if (input == nullptr || size == nullptr || output == nullptr ||
      input->rank() != 4 || output->rank() != 4 ||
      output->dims[0] != input->dims[0] || output->dims[3] != input->dims[3]) {
    return code::kMalformed;
  }
  // With a size known only at run time, the batch and channel tests above are all that can be
  // checked.
  if (!size->is_constant()) return code::kSupported;
  const std::vector<int32_t> values = TensorDataToIntVector(*size);
  return values.size() == 2 && values[0] == output->dims[1] &&
                 values[1] == output->dims[2]
             ? code::kSupported
             : code::kMalformed;
}

}  // namespace

std::optional<int64_t> WindowOutputExtent(int64_t input, int64_t filter,
                                          int64_t stride, int64_t dilation,
                                          bool same_padding) {
  // SAME padding rounds input / stride up and depends on neither the filter nor the dilation: 5
  // elements at stride 2 give (5 + 1) / 2 = 3.
  if (same_padding) return (input + stride - 1) / stride;
  // The span a dilated filter covers, gaps included: 3 elements at dilation 2 reach over 5. The
  // 64-bit type leaves room for this product.
  const int64_t effective = (filter - 1) * dilation + 1;
  // Without this test, the formula below could give 0 or a negative extent: 5 elements under a
  // span of 7 at stride 1 would give -1.
  if (input < effective) return std::nullopt;
  // One position at the start plus one for each full stride that still fits: 5 elements, a span of
  // 3 and stride 2 give (5 - 3 + 2) / 2 = 2.
  return (input - effective + stride) / stride;
}

// Each text states what must hold, and its code is the one the checks return when it does not. A
// check that starts returning another code needs an entry here.
std::vector<SupportCondition> DeclaredShapeConditions() {
  return {
      {"declared shapes that its inputs and options give", code::kMalformed},
      {"no grouped convolution", code::kUnsupportedShape}};
}

int32_t CheckDeclaredShapes(const ConverterState& state, const Node& node,
                            int32_t builtin_code) {
  switch (static_cast<Op>(builtin_code)) {
    case Op::CONV_2D:
      return CheckConv2d(state, node);
    case Op::DEPTHWISE_CONV_2D:
      return CheckDepthwiseConv2d(state, node);
    case Op::TRANSPOSE_CONV:
      return CheckTransposeConv(state, node);
    case Op::AVERAGE_POOL_2D:
    case Op::MAX_POOL_2D:
      return CheckPooling(state, node);
    case Op::FULLY_CONNECTED:
      return CheckFullyConnected(state, node);
    case Op::ADD:
    case Op::SUB:
    case Op::MUL:
    case Op::MAXIMUM:
    case Op::MINIMUM:
    case Op::GREATER:
    case Op::SQUARED_DIFFERENCE:
      return CheckBroadcast(state, node);
    case Op::TILE:
      return CheckTile(state, node);
    case Op::CONCATENATION:
      return CheckConcatenation(state, node);
    case Op::PAD:
      return CheckPad(state, node);
    case Op::MEAN:
    case Op::SUM:
    case Op::REDUCE_MAX:
    case Op::REDUCE_MIN:
      return CheckReduction(state, node);
    case Op::SLICE:
      // Both slice operators are first turned into the same bounds, so that one check serves the
      // two despite their different operands.
      return CheckSlice(state, node, SliceSpecOfSlice(state, node));
    case Op::STRIDED_SLICE:
      return CheckSlice(state, node, SliceSpecOfStridedSlice(state, node));
    case Op::SPLIT:
      return CheckSplit(state, node);
    case Op::PACK:
      return CheckPack(state, node);
    case Op::SPACE_TO_DEPTH:
      return CheckSpaceToDepth(state, node);
    case Op::RESIZE_BILINEAR:
    case Op::RESIZE_NEAREST_NEIGHBOR:
      return CheckResize(state, node);
    case Op::RESHAPE:
    case Op::SQUEEZE:
    case Op::EXPAND_DIMS:
      return SameElementCount(state, node) ? code::kSupported
                                           : code::kMalformed;
    // These work element by element or keep the shape of input 0, so the output must match it in
    // rank and in every extent. Further operands, such as the slopes of PRELU, are not looked at
    // here.
    case Op::ABS:
    case Op::L2_NORMALIZATION:
    case Op::LOGISTIC:
    case Op::PRELU:
    case Op::QUANTIZE:
    case Op::RELU:
    case Op::RELU6:
    case Op::RELU_N1_TO_1:
    case Op::RSQRT:
    case Op::SOFTMAX:
    case Op::TANH:
    case Op::ZEROS_LIKE:
      return SameAsInput(state, node) ? code::kSupported : code::kMalformed;
    // An operator without a case passes unchecked, so one whose output shape matters needs a case
    // of its own above.
    default:
      return code::kSupported;
  }
}

}  // namespace korvex::frontend
